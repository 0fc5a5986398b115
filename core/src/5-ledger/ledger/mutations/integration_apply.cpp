/*
 * Takes one Integration from its record to an appended Event, inside a single hold of the history
 * lock. The record supplies the Plan and the Actor, the key is matched against recorded mutations,
 * and a request without a match goes on to the state guards, the merge and the append. Both
 * answers come from integration_view: a first attempt reads the appended snapshot, a retry reads
 * the state cut at the recorded Event.
 */
#include "ledger/mutations/integration_apply.hpp"

#include <utility>
#include <variant>

#include "base/overloaded.hpp"
#include "error/error.hpp"
#include "history/envelope.hpp"
#include "history/event_payload.hpp"
#include "integration/merge/computation.hpp"
#include "ledger/append/event_inputs.hpp"
#include "ledger/mutations/runs.hpp"
#include "ledger/replay/verification_cache.hpp"
#include "ledger/requests/request_digests.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

using error::Error;

Result<OperationMutationOutcome<IntegrationRunView>> replayed_integration_outcome(const repository::Repository& repo,
                                                                                   LedgerSnapshot loaded,
                                                                                   const id::ObjectId& recorded,
                                                                                   const history::RunId& run) {
  const LedgerSnapshot at = QUORL_TRY(snapshot_after(repo, std::move(loaded), recorded));
  // Asks the state cut at `recorded`, so later Events on the Run cannot change the answer.
  std::optional<IntegrationRunView> view = QUORL_TRY(integration_view(at, run));
  if (!view) return fail(Error::run_not_integration(run));
  return OperationMutationOutcome<IntegrationRunView>{std::move(*view), recorded, true};
}

Result<OperationMutationOutcome<IntegrationRunView>> apply_integration(const repository::Repository& repo,
                                                                      const history::RunId& run,
                                                                      std::string idempotency_key,
                                                                      IndexInstaller& installer) {
  QUORL_CHECK(require_format(repo, kKeyedMutationFormat));
  LockedHistory held = QUORL_TRY(lock_history_for_write(repo));
  const LedgerSnapshot& snapshot = held.snapshot;
  auto found = snapshot.integrations.find(run);
  if (found == snapshot.integrations.end()) return fail(Error::run_not_integration(run));
  const IntegrationRecord& record = found->second;
  // Copied out of the record rather than referenced: the append below moves the snapshot that
  // holds `record` and passes this ID in the same call.
  const integration::IntegrationPlanId plan_id = record.integration_plan_id;
  const digest::Digest digest = integration_apply_request_digest(run, plan_id);
  const history::ActorId actor = record.plan.actor_id();
  history::MutationEnvelopeV1 mutation =
      QUORL_TRY(history::MutationEnvelopeV1::make(actor, std::move(idempotency_key), digest));
  // Must come before the guards. An applied Run already has `application` set, so a retry that
  // reached them would be refused instead of receiving its first answer.
  if (auto recorded =
          QUORL_TRY(replayed_mutation(snapshot.actor_mutations, history::EventType::IntegrationApplied, mutation)))
    return replayed_integration_outcome(repo, std::move(held.snapshot), *recorded, run);

  QUORL_CHECK(require_active_run(snapshot.runs, run));
  if (record.application)
    return fail(Error::integration_state_conflict(run, record.start_event_id, record.application->event_id));

  // The Plan's Checkpoints inspected through the loaded history's memo,
  // which the load has mostly filled with them already and which the replay
  // of the new Event consults again; those inspections stand in where they
  // prove the bounds.
  ReplayVerificationCache& verified = held.snapshot.verification_cache;
  // Captures the memo inside held.snapshot by reference, so it may be called only until the append
  // moves that snapshot away. An inspection that fails yields nullopt, and its error is not passed
  // on.
  const auto remembered = [&](const id::ObjectId& checkpoint_id) -> std::optional<checkpoint::CheckpointInspection> {
    auto inspected = verified.inspect_checkpoint(repo, checkpoint_id);
    if (!inspected) return std::nullopt;
    return std::move(*inspected);
  };
  const integration::IntegrationComputation computed =
      QUORL_TRY(integration::compute_integration(repo, record.plan, remembered));
  // Conflicts are a recordable outcome, not an error: both alternatives lead to an append. Each
  // has its own lambda, so a further alternative would not compile until it is handled here.
  const history::IntegrationApplyOutcome outcome = std::visit(
      Overloaded{
          [](const integration::CleanIntegration& clean) {
            return history::IntegrationApplyOutcome::clean(clean.checkpoint_id);
          },
          [](const integration::ConflictedIntegration& conflicted) {
            return history::IntegrationApplyOutcome::conflicted(conflicted.conflict_set.id());
          },
      },
      computed);

  // The key is read back from `mutation` because the parameter was moved into it. This has to
  // happen before `mutation` itself is moved into the payload.
  history::OperationEnvelopeV1 envelope =
      QUORL_TRY(history::OperationEnvelopeV1::make(actor, mutation.idempotency_key(), digest, std::nullopt));
  Appended appended = QUORL_TRY(append_operation(repo, held.lock, std::move(held.snapshot), std::move(envelope),
                                                 history::IntegrationApplied{run, plan_id, outcome, std::move(mutation)},
                                                 installer));
  std::optional<IntegrationRunView> view = QUORL_TRY(integration_view(appended.snapshot, run));
  if (!view) return fail(Error::run_not_integration(run));
  return OperationMutationOutcome<IntegrationRunView>{std::move(*view), appended.event_id, false};
}

}  // namespace quorl::ledger
