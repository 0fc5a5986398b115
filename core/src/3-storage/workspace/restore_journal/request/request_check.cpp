/*
 * Decides whether a restore journal may be carried forward for a given request, through a row of
 * checks in which the first failure ends the call. Values already in memory are compared first;
 * the store is read once they agree, and the journal's name is checked last.
 */
#include "workspace/restore_journal/request/request_check.hpp"

#include "checkpoint/tree/entries.hpp"
#include "error/error.hpp"
#include "operation/operation.hpp"

namespace quorl::workspace {

Result<void> validate_restore_journal_request(const repository::Repository& repo, const RestoreJournal& journal,
                                              const capture_policy::CapturePolicy& policy,
                                              const WorkspaceRestoreRequest& request, std::string_view journal_name) {
  const auto refuse = [&](std::string_view reason) {
    return fail(error::Error::invalid_workspace(request.workspace_id, std::string(reason)));
  };
  if (journal.workspace_id != request.workspace_id || journal.run != request.run ||
      journal.checkpoint != request.checkpoint || journal.capture_policy != request.capture_policy || journal.path != request.path ||
      policy.id() != journal.capture_policy)
    return refuse("restore journal is bound to a different request");

  const digest::Digest current = operation::workspace_restore_request_digest(
      request.run, request.workspace_id, request.checkpoint, request.capture_policy, request.path);
  // The legacy digest does not take the Capture Policy, so it cannot tell two policies apart; the
  // field comparison above is what binds such a journal to its policy.
  const digest::Digest legacy =
      operation::legacy_workspace_restore_request_digest(request.run, request.workspace_id, request.checkpoint, request.path);
  if (request.request_digest != current || (journal.request_digest != current && journal.request_digest != legacy))
    return refuse("restore journal request digest does not match its retained request");

  // A journal without authority skips this block. Where there is one, the operation ID is also
  // derived again from Actor and key, so an ID that merely agrees on both sides is not enough.
  if (const auto& authority = journal.authority) {
    if (authority->actor != request.actor || authority->idempotency_key != request.idempotency_key ||
        authority->operation_id != request.operation_id ||
        workspace_operation_id(authority->actor, authority->idempotency_key) != authority->operation_id)
      return refuse("restore journal retry authority does not match the initiating operation");
  }

  if (!policy.is_tracked(request.path))
    return fail(error::Error::path_not_tracked(request.workspace_id, request.path));

  // Both sides are optional: a path missing from the Checkpoint matches a journal that has no
  // desired entry, and an entry on one side alone is refused.
  const std::optional<object::TreeEntry> entry = QUORL_TRY(checkpoint::checkpoint_entry(repo, request.checkpoint, request.path));
  if (entry != journal.desired_entry) return refuse("restore journal desired entry does not match its Checkpoint");

  return validate_restore_journal_names(journal, journal_name);
}

}  // namespace quorl::workspace
