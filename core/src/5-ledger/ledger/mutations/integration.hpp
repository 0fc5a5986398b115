// Derived Run starts: a Run whose result is computed from existing Candidates
// on top of canonical `main` rather than captured from an Actor's work.
//
// Three operations start one: integrate (compose Candidates of the new Run's
// own Change), transplant (carry the Candidate of another, accepted Change
// onto `main`) and revert (undo one accepted canonical transition of another
// Change). A start stores a new Run, based on the Checkpoint `main` targets
// now, and an Integration Plan (algorithm version 2) that fixes the
// destination and the sources, then records one "integration_run_started"
// Event naming both, inside one OperationCommitted wrapper.
//
// Invariants:
//   - Sources are held sorted by their candidate Run's digest, so the Plan,
//     its identity and the request digest do not depend on the order the
//     Candidates were named in: a retry with them reordered is the same
//     request.
//   - The caller names the `main` Event it expects; under the exclusive
//     history lock that is compared with the current one (compare-and-swap).
//     A start never moves `main`, so several may name the same one.
//   - Every source's effective base (its base; for a revert, its result)
//     equals or is an ancestor of the Checkpoint `main` targets.
//   - A retry is answered from history with the Integration Run as it stood
//     right after its start, after `main` has moved, after its Change was
//     decided, and on formats 11 to 13, where no new start is made.
//   - A Run and Plan stored before a failure stay in the store unreferenced.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "history/common.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "integration/plan.hpp"
#include "ledger/append/append.hpp"
#include "ledger/append/verified_installer.hpp"
#include "ledger/mutations/frame.hpp"
#include "ledger/replay/snapshot.hpp"
#include "ledger/views/integration.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// One derived Run start. Integrate and transplant name their sources as
// Candidate Runs; revert names the acceptance Event it undoes. A start made
// to compensate an acceptance names that Event as `compensated` too.
struct DerivedRunRequest {
  history::ChangeId change;
  history::ActorId actor;
  id::ObjectId expected_main_event;
  integration::IntegrationOperation operation = integration::IntegrationOperation::Integrate;
  std::vector<history::RunId> source_candidates = {};
  std::optional<id::ObjectId> source_acceptance = std::nullopt;
  history::RunMode mode = history::RunMode::Normal;
  std::optional<id::ObjectId> compensated = std::nullopt;
};

// Starts the derived Run of `request`. In order:
// RepositoryUpgradeRequired (format, 11) below format 11; ObjectTypeMismatch
// when the expected `main` is no Event ID; the lock and load failures; the
// sources' failures (integration_source_from_candidate for each Candidate in
// the order given; for a revert InvalidArgument "revert requires one source
// acceptance Event", then integration_source_from_acceptance);
// InvalidArgument "integrate requires at least one source Candidate", "only
// revert accepts a source acceptance Event"; InvalidArgument for the key;
// IdempotencyKeyConflict (a retry returns here); RepositoryUpgradeRequired
// (format, 14) for a new start below format 14; ChangeNotFound,
// ChangeAlreadyTerminal; ActorNotFound; IntegrationMainConflict (the actual
// `main` Event, none while `main` is unborn);
// validate_integration_start_request's failures; the Plan's own refusals
// (duplicate Candidate, 1 to 64 sources, one source unless integrating);
// the store, nonce, clock and append failures; RunNotIntegration when the
// recorded state has no Integration of the new Run.
Result<OperationMutationOutcome<IntegrationRunView>> start_derived_run(
    const repository::Repository& repo, DerivedRunRequest request, std::string idempotency_key,
    IndexInstaller& installer = verified_index_installer());

// Integrates `candidates` (Candidates of `change`) onto `main`.
Result<OperationMutationOutcome<IntegrationRunView>> start_integration_run(
    const repository::Repository& repo, const history::ChangeId& change, const history::ActorId& actor,
    const id::ObjectId& expected_main_event, std::vector<history::RunId> candidates, history::RunMode mode,
    std::string idempotency_key, IndexInstaller& installer = verified_index_installer());

// Transplants `candidate`, the Candidate of another accepted Change.
Result<OperationMutationOutcome<IntegrationRunView>> start_transplant_run(
    const repository::Repository& repo, const history::ChangeId& change, const history::ActorId& actor,
    const id::ObjectId& expected_main_event, const history::RunId& candidate, history::RunMode mode,
    std::string idempotency_key, IndexInstaller& installer = verified_index_installer());

// Reverts the canonical transition recorded by `acceptance`.
Result<OperationMutationOutcome<IntegrationRunView>> start_revert_run(
    const repository::Repository& repo, const history::ChangeId& change, const history::ActorId& actor,
    const id::ObjectId& expected_main_event, std::optional<id::ObjectId> acceptance, history::RunMode mode,
    std::string idempotency_key, IndexInstaller& installer = verified_index_installer());

// The source of Candidate `run`: IntegrationSourceUnavailable (`change`
// only names the request) "Run does not exist", "Run is not a retained
// Candidate", "Candidate has no result Checkpoint".
Result<integration::IntegrationSource> integration_source_from_candidate(const LedgerSnapshot& snapshot,
                                                                         const history::ChangeId& change,
                                                                         const history::RunId& run);

// The source that undoes the acceptance `event_id`: from the Checkpoint the
// acceptance made canonical back to the one `main` targeted before it.
// InvalidArgument "Event {} is not an accepted canonical transition";
// IntegrationSourceUnavailable "accepted Candidate is unavailable", "the
// first canonical transition has no prior state to revert"; the errors of
// the Selection projection and of canonical_target_from_event.
Result<integration::IntegrationSource> integration_source_from_acceptance(const LedgerSnapshot& snapshot,
                                                                          const history::ChangeId& change,
                                                                          const id::ObjectId& event_id);

// Each of the sorted `sources` against the request and the Checkpoint `main`
// targets (`main_checkpoint`); the first failure is
// IntegrationSourceUnavailable with the request's Change, the source's Run
// and "Run does not exist", "source Change does not exist", "Candidate
// belongs to another Change", "transplant requires a Candidate from another
// accepted Change", "revert requires the selected Candidate of another
// accepted Change" or "effective source base {} is not an ancestor of
// current main"; or the Checkpoint descent test's own error. The descent is
// asked through the snapshot's verification memo, which the load has mostly
// filled with these Checkpoints and which the replay of the new Event
// consults again; it keeps what it proves there.
Result<void> validate_integration_start_request(const repository::Repository& repo, LedgerSnapshot& snapshot,
                                                const history::ChangeId& change,
                                                integration::IntegrationOperation operation,
                                                const std::vector<integration::IntegrationSource>& sources,
                                                const id::ObjectId& main_checkpoint);

}  // namespace quorl::ledger
