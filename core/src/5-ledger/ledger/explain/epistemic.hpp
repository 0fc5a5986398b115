// The epistemic facts behind an explanation of one path through one Run:
// every record of the replayed history that bears on it, filed by how it is
// known (observed, declared, attested, decided, derived, missing), each with
// the object and Event it rests on and where that Event lies relative to the
// Run's completion and the acceptance.
//
// Causal stage of a fact whose Event is X, with T the Run's terminal Event
// (present only for a finished Run whose record names one) and A the
// acceptance Event when one is given ("at or before" is inclusive causal
// descent through parent links):
//   T present and X at or before T            before_completion
//   else A present: X at or before A          before_acceptance
//                   A at or before X          after_acceptance
//                   otherwise                 causally_concurrent
//   else T present and T at or before X       after_completion
//   otherwise                                 causally_concurrent
// Deciding one stage costs at most three descent queries.
//
// Reads the snapshot only; returns a whole view or an error, never a part.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "diff/entry.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/explain/record_index.hpp"
#include "ledger/explain/records.hpp"
#include "ledger/replay/snapshot.hpp"
#include "provenance/subject.hpp"

namespace quorl::ledger {

// The stage of an Event `event` given the terminal Event and the acceptance
// Event (see above).
ExplainCausalStage explain_causal_stage(const LedgerSnapshot& snapshot, const id::ObjectId& event,
                                        const std::optional<id::ObjectId>& terminal_event,
                                        const std::optional<id::ObjectId>& acceptance_event);

// Whether a Rationale or Context Manifest about `subject` concerns the
// explanation: a Change subject naming the Change; a Run or Candidate
// subject naming the Run; a Checkpoint subject naming the base or the after
// Checkpoint; a decision subject naming the acceptance Event (when one is
// given); a source anchor whose path equals `path` byte for byte and whose
// Checkpoint is the base or the after Checkpoint; a Conflict Set never.
bool provenance_subject_relevant(const provenance::ProvenanceSubject& subject, std::string_view path,
                                 const history::ChangeId& change_id, const history::RunId& run_id,
                                 const id::ObjectId& base_checkpoint_id,
                                 const std::optional<id::ObjectId>& after_checkpoint_id,
                                 const std::optional<id::ObjectId>& acceptance_event_id);

// The facts of the explanation of `path` through the Run `run_id` of the
// Change `change_id`, whose base is `base_checkpoint_id`, after Checkpoint
// `after_checkpoint_id`, acceptance `acceptance_event_id` and path
// difference `path_diff` (each optional but the base). In order: the
// Change's intent, the Run's Intent Reservations, relevant Rationale and
// Context Manifests (declared); the Run's Evidence (attested); the Run's
// captures and its result (observed); the path difference (derived); then
// either the missing Selection Decision, or the decision and its recorded
// parts (decided) with each part the decision did not record, and the
// absence of a causally prior relevant Rationale (missing).
// RunNotFound for a Run missing from the snapshot; SelectionDecisionNotFound
// for an acceptance Event with no Selection view; errors of the Selection
// view pass through.
Result<ExplainEpistemicView> build_explain_epistemic(const LedgerSnapshot& snapshot, std::string_view path,
                                                     const history::ChangeId& change_id,
                                                     const history::RunId& run_id,
                                                     const id::ObjectId& base_checkpoint_id,
                                                     const std::optional<id::ObjectId>& after_checkpoint_id,
                                                     const std::optional<id::ObjectId>& acceptance_event_id,
                                                     const std::optional<diff::DiffEntry>& path_diff);

// The same view, the records read through `index` (built from `snapshot`):
// the form for explaining many revisions of one snapshot, each at the cost
// of the records that concern it.
Result<ExplainEpistemicView> build_explain_epistemic(const LedgerSnapshot& snapshot, const ExplainRecordIndex& index,
                                                     std::string_view path, const history::ChangeId& change_id,
                                                     const history::RunId& run_id,
                                                     const id::ObjectId& base_checkpoint_id,
                                                     const std::optional<id::ObjectId>& after_checkpoint_id,
                                                     const std::optional<id::ObjectId>& acceptance_event_id,
                                                     const std::optional<diff::DiffEntry>& path_diff);

}  // namespace quorl::ledger
