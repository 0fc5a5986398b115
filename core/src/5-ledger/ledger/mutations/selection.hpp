// Selections: the one decision that advances canonical `main`.
//
// A registered Actor accepts exactly one Candidate of an undecided Change and
// declares what it evaluated and why. History records an immutable Selection
// Decision object, stored first, and one "change_selected" Event that names
// it; its replay decides the Change and makes the Event the update of `main`,
// whose target becomes the Candidate's result Checkpoint.
//
// There is no expected `main` Event: the exclusive history lock is the
// compare-and-swap. `main` is read under it, the Candidate's result must
// equal or descend from its target, and the Event records it as the update
// it replaces; no other writer can move `main` in between.
//
// The request digest covers the Actor, Change, selected Run and the four
// declarations, never the nonce, target, observed Candidates or previous
// `main`, so a retry digests the same however history has moved. A retry
// answers with the decision's own outcome, rebuilt as of the decision.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/formats.hpp"
#include "base/result.hpp"
#include "evidence/evidence.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/append/append.hpp"
#include "ledger/append/verified_installer.hpp"
#include "ledger/replay/snapshot.hpp"
#include "ledger/views/actor_change_run.hpp"
#include "ledger/views/candidate_evidence.hpp"
#include "ledger/views/coordination.hpp"
#include "ledger/views/selection.hpp"
#include "provenance/selection_decision.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// The first repository format `change accept` writes to: its Selection
// Decision goes into a wrapped change_selected Event.
inline constexpr std::uint32_t kSelectionFormat = formats::kOperationCommitted;

struct ChangeAcceptanceOutcome {
  id::ObjectId operation_id;  // the change_selected Event
  bool replayed = false;
  ChangeView change;
  CandidateView candidate;
  CanonicalRefView canonical_ref;
  std::optional<SelectionDecisionView> selection;
};

// The acceptance of `candidate` for `change` by `actor`, with what it
// declares: the Candidates it evaluated, its criteria, and the Evidence and
// Rationale it used (each absent when not declared).
struct ChangeSelectionRequest {
  history::ChangeId change;
  history::RunId candidate;
  history::ActorId actor;
  provenance::Declaration<history::RunId> evaluated = std::nullopt;
  provenance::Declaration<std::string> criteria = std::nullopt;
  provenance::Declaration<evidence::EvidenceId> used_evidence = std::nullopt;
  provenance::Declaration<provenance::RationaleId> used_rationale = std::nullopt;
};

// Accepts the Candidate of `request`. In order:
// RepositoryUpgradeRequired below format 11; InvalidArgument from the
// Selection Decision's checks on the declarations, then for the key; the
// lock and load failures; IdempotencyKeyConflict (a retry returns here);
// RunNotFound, CandidateChangeMismatch, RunNotCandidate, InvalidHistory for
// a Candidate without result; ChangeNotFound, ChangeAlreadyTerminal;
// ActorNotFound; RefUpdateConflict when the result does not descend from
// `main`'s target (and the descent check's own failures);
// SelectionReferenceUnavailable; InvalidArgument from the real decision's
// checks ("evaluated Candidate {} was not observed"); the store, nonce,
// clock and append failures.
Result<ChangeAcceptanceOutcome> select_change(const repository::Repository& repo, ChangeSelectionRequest request,
                                              std::string idempotency_key,
                                              IndexInstaller& installer = verified_index_installer());

// Every used Evidence ID, then every used Rationale ID, in the order given,
// must be recorded in `snapshot`: the first that is not fails with
// SelectionReferenceUnavailable (its text, "Evidence has no authoritative
// attachment Event" or "Rationale has no authoritative attachment Event").
Result<void> validate_selection_reference_requests(
    const LedgerSnapshot& snapshot, const provenance::Declaration<evidence::EvidenceId>& used_evidence,
    const provenance::Declaration<provenance::RationaleId>& used_rationale);

}  // namespace quorl::ledger
