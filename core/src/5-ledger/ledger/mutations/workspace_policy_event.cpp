/*
 * Records a change of a Workspace's Capture Policy as a compare-and-swap against the policy in the
 * loaded history. The retry lookup runs first, then the caller's expected policy is compared with
 * the current one, and a match leads to one appended Event that carries both the old and the new
 * policy.
 */
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "history/event_payload.hpp"
#include "ledger/append/event_inputs.hpp"
#include "ledger/mutations/frame.hpp"
#include "ledger/mutations/workspace_events.hpp"
#include "ledger/replay/rules.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

namespace {

// The caller's expected policy against the one history records.
Result<void> require_expected_policy(const workspace::WorkspaceId& workspace,
                                     const std::optional<capture_policy::CapturePolicyId>& expected,
                                     const std::optional<capture_policy::CapturePolicyId>& current) {
  // Two absent policies are equal too, so a first policy is set by expecting none. With P
  // recorded, expecting P passes, expecting Q is a conflict of two IDs, and expecting none falls
  // through to the invalid argument.
  if (expected == current) return ok();
  if (expected && current) return fail(error::Error::capture_policy_conflict(workspace, expected->id(), current->id()));
  return fail(error::Error::invalid_argument(format("Workspace {} Capture Policy update expected {}, current policy is {}",
                                                    workspace.to_string(), optional_debug(expected),
                                                    optional_debug(current))));
}

}  // namespace

Result<WorkspaceEventRecorded> record_capture_policy_set_with_history_locked(
    const repository::Repository& repo, const HistoryLock& lock, LockedHistorySnapshot history,
    const history::RunId& run, const workspace::WorkspaceId& workspace,
    const std::optional<capture_policy::CapturePolicyId>& expected, const capture_policy::CapturePolicyId& policy,
    history::CapturePolicyUpdateRequestV1 request, std::string idempotency_key, const digest::Digest& request_digest,
    IndexInstaller& installer) {
  constexpr history::EventType type = history::EventType::CapturePolicySet;
  QUORL_CHECK(require_format(repo, kWorkspaceHistoryFormat));
  LedgerSnapshot& snapshot = history.snapshot;
  history::MutationEnvelopeV1 mutation =
      QUORL_TRY(mutation_for_run(snapshot.runs, run, std::move(idempotency_key), request_digest));
  // Must precede the comparison below: once the first call has moved the policy from P to Q, its
  // retry still expects P and would be refused.
  if (auto recorded = QUORL_TRY(replayed_mutation(snapshot.actor_mutations, type, mutation)))
    return WorkspaceEventRecorded{*recorded, true};

  // Stays empty both for a Workspace without a record and for one whose record names no policy.
  std::optional<capture_policy::CapturePolicyId> current;
  if (auto found = snapshot.workspaces.find(workspace); found != snapshot.workspaces.end())
    current = found->second.capture_policy_id;
  QUORL_CHECK(require_expected_policy(workspace, expected, current));

  // Copies what it needs out of `mutation` before the payload below moves it.
  history::OperationEnvelopeV1 envelope = QUORL_TRY(history::OperationEnvelopeV1::make(
      mutation.actor(), mutation.idempotency_key(), mutation.request_digest(), std::nullopt));
  history::CapturePolicySet set{run, workspace, expected, policy, std::move(request), std::move(mutation)};
  Appended appended =
      QUORL_TRY(append_operation(repo, lock, std::move(snapshot), std::move(envelope), std::move(set), installer));
  return WorkspaceEventRecorded{appended.event_id, false};
}

}  // namespace quorl::ledger
