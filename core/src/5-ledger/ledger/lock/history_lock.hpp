// The history lock: one advisory flock on an open descriptor of the control
// directory `.quorl` itself, exclusive for every writer of history and shared
// for readers. There is no lock file.
//
// Invariants of a held lock:
//   - the locked descriptor was opened afresh beneath the repository root
//     (same mount, no symbolic link) and proved, after flock returned, to be
//     the very control directory the Repository was opened on and still the
//     entry `.quorl` (verify_locked_repository_control);
//   - the lock lasts while any copy of the HistoryLock lives and ends when the
//     last copy is dropped, closing the descriptor;
//   - one process holds at most one lock on a control directory: the lock is
//     not re-entrant (each acquisition is its own open file description, so a
//     second one would wait for the first forever), and a second acquisition
//     while one is held is refused at once instead. Functions that need the
//     lock and are called by a holder take the held lock (`_locked`).
//   - a writer that waits is served before readers that come after it: the
//     gate, a flock on `.quorl/tmp` held only while the main lock is taken,
//     queues them behind it, since flock alone would let overlapping readers
//     keep a writer out for ever.
// Waiting in flock has no bound; a failed or interrupted flock is reported,
// never retried. Upgrading in place is never done: a shared holder that must
// write drops its lock, locks exclusively and reads again.
#pragma once

#include <memory>
#include <optional>

#include "base/result.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// Work a holder begins under its lock for a later step of its own (the
// installed index read while the history loads). Its destructor must end
// the work: it runs before the lock is released.
class LockedWork {
 public:
  virtual ~LockedWork() = default;
};

class HistoryLock {
 public:
  // The locked control directory.
  const unix_fs::DirFd& directory() const;
  bool exclusive() const;

  // Hands `work` to the lock, replacing any work handed before: it lives
  // while the lock does and is destroyed before the lock is released.
  void attach(std::unique_ptr<LockedWork> work) const;
  // The work handed to the lock, or null.
  LockedWork* attached() const;

 private:
  struct Held;
  friend Result<std::shared_ptr<const Held>> take_repository_control(const repository::Repository& repo, bool exclusive,
                                                                     bool wait);
  friend Result<HistoryLock> lock_repository_control_with(const repository::Repository& repo, bool exclusive);
  friend Result<std::optional<HistoryLock>> try_lock_repository_control(const repository::Repository& repo);
  explicit HistoryLock(std::shared_ptr<const Held> held) : held_(std::move(held)) {}
  std::shared_ptr<const Held> held_;
};

// Opens `.quorl` beneath the root (Io "open repository control directory for
// history lock"), flocks the gate and then it (Io "lock repository history";
// EDEADLK without waiting when this process already holds a lock on that
// directory), then verify_locked_repository_control; on any failure nothing
// stays locked. An exclusive lock, once verified, sweeps `tmp` of the
// staging that stopped processes left (ledger/lock/staging_sweep.hpp).
Result<HistoryLock> lock_repository_control_with(const repository::Repository& repo, bool exclusive);
// The same exclusive lock when it can be had without waiting: none, with
// nothing held, when another open description holds the gate or the lock
// (a caller then waits for it as lock_repository_control_with does); every
// other step and failure as there.
Result<std::optional<HistoryLock>> try_lock_repository_control(const repository::Repository& repo);

// Succeeds when the locked handle, the control directory handle the
// repository retained and the current entry `.quorl` under the root are one
// directory (device and inode). Io "inspect locked repository control
// directory", "inspect retained repository control directory" or "verify
// locked repository control directory" when a status cannot be read;
// InvalidRepository "control directory identity changed after the
// Repository was opened" when they differ. Every error names the control
// directory path.
Result<void> verify_locked_repository_control(const repository::Repository& repo, const unix_fs::DirFd& locked);

}  // namespace quorl::ledger
