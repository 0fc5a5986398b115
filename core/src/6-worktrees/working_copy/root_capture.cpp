#include "working_copy/root_capture.hpp"

#include "ledger/lock/history_lock.hpp"
#include "repository/repository.hpp"
#include "working_copy/sync_journal.hpp"

namespace quorl::working_copy {

Result<checkpoint::KeyedCaptureOutcome> capture_root_checkpoint_keyed(const repository::Repository& repo,
                                                                      const std::optional<id::ObjectId>& parent,
                                                                      std::string_view key) {
  // Taken at the first capture and held until the answer is read back, so
  // that no sync moves an entry of the root between the check and the walk.
  std::optional<ledger::HistoryLock> lock;
  return checkpoint::capture_checkpoint_idempotent(repo, parent, key, [&]() -> Result<void> {
    if (!lock) lock = QUORL_TRY(ledger::lock_repository_control_with(repo, false));
    return require_no_sync_recovery(repo, lock->directory());
  });
}

}  // namespace quorl::working_copy
