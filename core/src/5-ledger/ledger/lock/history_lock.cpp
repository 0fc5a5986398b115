#include "ledger/lock/history_lock.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "error/error.hpp"
#include "ledger/lock/staging_sweep.hpp"
#include "repository/paths.hpp"
#include "repository/repository.hpp"
#include "unix_fs/status.hpp"

namespace quorl::ledger {

using error::Error;

namespace {

using Identity = unix_fs::EntryId;

// The control directories this process holds a history lock on.
struct HeldDirectories {
  std::mutex mutex;
  std::set<Identity> held;
};

HeldDirectories& held_directories() {
  static HeldDirectories* directories = new HeldDirectories;  // never destroyed: locks may outlive statics
  return *directories;
}

// Claims `identity` for this process; false when it is already claimed.
bool claim(const Identity& identity) {
  HeldDirectories& dirs = held_directories();
  std::lock_guard guard(dirs.mutex);
  return dirs.held.insert(identity).second;
}

void release(const Identity& identity) {
  HeldDirectories& dirs = held_directories();
  std::lock_guard guard(dirs.mutex);
  dirs.held.erase(identity);
}

}  // namespace

// The locked descriptor and the claim on its directory. Members go in
// reverse order, so the descriptor (and with it the flock) is released
// before the claim: no other acquisition in this process can start while
// the flock is still held.
struct HistoryLock::Held {
  // The claim on a directory, given up when dropped.
  struct Claim {
    explicit Claim(const Identity& identity) : identity(identity) {}
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim() { release(identity); }
    Identity identity;
  };

  Held(const Identity& identity, unix_fs::DirFd dir, bool exclusive)
      : claim(identity), directory(std::move(dir)), exclusive(exclusive) {}

  Claim claim;
  unix_fs::DirFd directory;
  bool exclusive;
  // Last, so that it ends before the directory closes and the lock with it.
  mutable std::unique_ptr<LockedWork> work;
};

const unix_fs::DirFd& HistoryLock::directory() const { return held_->directory; }

bool HistoryLock::exclusive() const { return held_->exclusive; }

void HistoryLock::attach(std::unique_ptr<LockedWork> work) const { held_->work = std::move(work); }

LockedWork* HistoryLock::attached() const { return held_->work.get(); }

Result<HistoryLock> lock_repository_control_with(const repository::Repository& repo, bool exclusive) {
  auto opened = repo.root_dir.open_dir_no_xdev(repository::kControlDirName);
  if (!opened) return fail(Error::io("open repository control directory for history lock", repo.control_path, opened.error()));
  auto status = opened->stat();
  if (!status) return fail(Error::io("lock repository history", repo.control_path, status.error()));
  const Identity identity = Identity::of(*status);
  if (!claim(identity))
    return fail(Error::io("lock repository history", repo.control_path, error::OsError::from_errno(EDEADLK)));
  // From here the claim is released with the descriptor, on every path.
  auto held = std::make_shared<const HistoryLock::Held>(identity, std::move(*opened), exclusive);
  // Linux grants a shared flock while an exclusive request waits, so readers
  // whose holds overlap would keep a writer out for as long as they keep
  // coming. The gate, a second flock on `tmp`, is held only while the main
  // lock is being taken: a waiting writer holds it exclusively, so readers
  // that come after it queue behind it. Without the gate (a repository with
  // no `tmp`) the lock is as sound, only unfair.
  std::optional<unix_fs::DirFd> gate;
  if (auto opened_gate = held->directory.open_dir_no_xdev(repository::kTmpDirName)) {
    gate = std::move(*opened_gate);
    auto gated = exclusive ? gate->lock_exclusive() : gate->lock_shared();
    if (!gated) return fail(Error::io("lock repository history", repo.control_path, gated.error()));
  }
  auto locked = exclusive ? held->directory.lock_exclusive() : held->directory.lock_shared();
  if (!locked) return fail(Error::io("lock repository history", repo.control_path, locked.error()));
  QUORL_CHECK(verify_locked_repository_control(repo, held->directory));
  // The gate's descriptor is `tmp` itself: the sweep lists it through that,
  // and whoever queues at the gate meanwhile waits for this lock anyway.
  if (exclusive && gate) (void)sweep_stopped_staging(*gate);
  gate.reset();  // the last copy: closing it releases the gate
  return HistoryLock(std::move(held));
}

Result<void> verify_locked_repository_control(const repository::Repository& repo, const unix_fs::DirFd& locked) {
  auto first = locked.stat();
  if (!first) return fail(Error::io("inspect locked repository control directory", repo.control_path, first.error()));
  auto retained = repo.control_dir.stat();
  if (!retained)
    return fail(Error::io("inspect retained repository control directory", repo.control_path, retained.error()));
  auto entry = repo.root_dir.lstat(repository::kControlDirName);
  if (!entry) return fail(Error::io("verify locked repository control directory", repo.control_path, entry.error()));
  auto again = locked.stat();
  if (!again) return fail(Error::io("verify locked repository control directory", repo.control_path, again.error()));
  const bool same = S_ISDIR(entry->st_mode) && S_ISDIR(again->st_mode) && unix_fs::same_identity(*first, *retained) &&
                    unix_fs::same_identity(*entry, *again);
  if (!same)
    return fail(Error::invalid_repository(repo.control_path,
                                          "control directory identity changed after the Repository was opened"));
  return ok();
}

}  // namespace quorl::ledger
