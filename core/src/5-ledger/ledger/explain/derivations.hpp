// How Integrations derived one repository path: the derivations an
// explanation reports for the Run whose result it explains.
//
// A path state produced by an Integration Run was not written by an Actor:
// the Integration derived it from the results of its source Runs, and those
// may themselves be Integration Runs. explain_integration_derivations follows
// that chain from one Run. For each Integration that produced the explained
// entry it recomputes the Integration (computing mode: nothing is stored)
// to learn how the path was derived, reports each derivation with its
// source Runs and each Conflict Resolution that settled a conflict on the
// path, and then explains every source Run the same way, depth first.
//
// Invariants of one call:
//   - every Run is explained at most once, under the first Integration that
//     reaches it in pre-order;
//   - within one Integration the derivations come in the computation's
//     order, each followed at once by the explanations of its sources, and
//     after all of them the conflict-resolution derivations in the Conflict
//     Set's record order, each followed by the explanation of its selected
//     source;
//   - a recorded path covers the explained path when it is that path byte
//     for byte or an ancestor directory of it (the byte after it is "/"),
//     and only the most specific covering derivations are reported;
//   - the walk is iterative (an explicit stack), reads the snapshot and the
//     object store only, and returns either the whole list or the first
//     error met, never a part of the list.
// Lookups that the replay guarantees (a record found a moment before) are
// internal invariants and never error results.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "history/run.hpp"
#include "id/id.hpp"
#include "ledger/explain/records.hpp"
#include "ledger/replay/snapshot.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// The derivations of `path` (already validated by the caller) behind the
// result of `run`. `explained_checkpoint` is where the caller observed the
// path's entry: an Integration whose output entry differs from it produced
// nothing the caller explains. `explained_event` bounds the Run's workspace
// history taken into account: an Integration whose output the Run's
// Workspace changed again at the path before that Event is passed over.
// Failures: InvalidHistory for a derivation source absent from its Plan or
// without a Run record (naming the Integration's start Event) and for a
// settled fingerprint no applied Resolution carries (naming the resolution
// Event); ObjectTypeMismatch for a Conflict Set whose provisional root is
// not a Tree; the path rule ("Explain path") for an unresolved conflicted
// outcome; the failures of the object reads, of Checkpoint descent and of
// the recomputation, unchanged.
Result<std::vector<ExplainIntegrationDerivationView>> explain_integration_derivations(
    const repository::Repository& repo, const LedgerSnapshot& snapshot, std::string_view path,
    const history::RunId& run, const std::optional<id::ObjectId>& explained_checkpoint,
    const std::optional<id::ObjectId>& explained_event);

// The view of `source`, one source Run of the Integration `record`.
// InvalidHistory naming the start Event: "Integration derivation references
// source Run {} absent from its Plan", "Integration derivation source Run {}
// is missing".
Result<ExplainDerivationSourceView> explain_derivation_source(const LedgerSnapshot& snapshot,
                                                              const IntegrationRecord& record,
                                                              const history::RunId& source);

// Whether the workspace history of `run` after the Integration's output
// (Checkpoint `output_checkpoint`, Event `output_event`) and up to
// `explained_event` changed `path`. The latest relevant history entry is,
// with `explained_checkpoint`, the latest capture of the Run in that window
// of exactly that Checkpoint, else of an ancestor of it; without it, the
// latest capture or restore of the Run in the window. Its Workspace's
// captures and restores from the output up to that entry are compared, in
// causal order, with the output entry: the first that differs answers true.
// Failures of the Checkpoint reads and of Checkpoint descent, unchanged.
Result<bool> integration_workspace_history_changed_path(
    const LedgerSnapshot& snapshot, const repository::Repository& repo, std::string_view path,
    const history::RunId& run, const id::ObjectId& output_checkpoint, const id::ObjectId& output_event,
    const std::optional<id::ObjectId>& explained_checkpoint, const id::ObjectId& explained_event);

// Whether the recorded path `recorded` covers `path`: equal byte for byte,
// or a proper prefix followed in `path` by "/".
bool recorded_path_covers(std::string_view recorded, std::string_view path);

}  // namespace quorl::ledger
