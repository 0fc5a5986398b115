/*
 * Compares a restore journal with recorded history in two ways. One path loads the repository's
 * operation events and hands them, with the names and the journal, to the shared matcher. The
 * other asks the ledger's retry lookup about an idempotency key and turns a hit into a refusal.
 * The two key checks differ only in whether the lookup runs on the repository or on a history
 * snapshot the caller already has.
 */
#include "workspace/restore/event_match.hpp"

#include "error/error.hpp"
#include "history/event_type.hpp"
#include "ledger/load/workspace_retry.hpp"
#include "repository/repository.hpp"

namespace quorl::workspace {

using error::Error;

Result<std::optional<WorkspaceOperationEvent>> matching_restore_event(const repository::Repository& repo,
                                                                      const RestoreNames& names,
                                                                      const RestoreJournal& journal) {
  const std::vector<WorkspaceOperationEvent> events = QUORL_TRY(workspace_operation_events(repo));
  return matching_restore_event_from_operations(events, names, journal);
}

namespace {

// An empty optional is the good case here: the lookup ran and found no record under the key.
// Lookup failures never arrive, since both callers pass them up first.
Result<void> refuse_recorded(const std::optional<ledger::WorkspaceMutationRetry>& recorded,
                             const WorkspaceId& workspace) {
  if (recorded)
    return fail(Error::invalid_workspace(workspace,
                                         "unpublished restore journal conflicts with an authoritative retry record"));
  return ok();
}

// The lookup takes a callback from run and replay to digest; this one ignores both and answers the
// given digest. The capture is by value, so the callback does not depend on the caller's
// reference.
ledger::WorkspaceRetryDigest fixed_digest(const digest::Digest& request_digest) {
  return [request_digest](const history::RunId&, const ledger::WorkspaceMutationReplay&) -> Result<digest::Digest> {
    return request_digest;
  };
}

}  // namespace

Result<void> validate_unpublished_restore_key(const repository::Repository& repo, const WorkspaceId& workspace,
                                              const digest::Digest& request_digest,
                                              std::string_view idempotency_key) {
  const auto recorded = QUORL_TRY(ledger::pre_live_workspace_mutation_replay_locked(
      repo, workspace, history::EventType::WorkspacePathRestored, idempotency_key, fixed_digest(request_digest)));
  return refuse_recorded(recorded, workspace);
}

Result<void> validate_unpublished_restore_key_with_history(const repository::Repository& repo,
                                                           const ledger::LockedHistorySnapshot& history,
                                                           const WorkspaceId& workspace,
                                                           const digest::Digest& request_digest,
                                                           std::string_view idempotency_key) {
  const auto recorded = QUORL_TRY(history.pre_live_workspace_mutation_replay(
      repo, workspace, history::EventType::WorkspacePathRestored, idempotency_key, fixed_digest(request_digest)));
  return refuse_recorded(recorded, workspace);
}

}  // namespace quorl::workspace
