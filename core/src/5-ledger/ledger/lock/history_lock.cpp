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

// Both acquisitions: waiting in each flock, or, without `wait`, null when
// either would have to wait (an exclusive lock only), nothing then held.
Result<std::shared_ptr<const HistoryLock::Held>> take_repository_control(const repository::Repository& repo,
                                                                         bool exclusive, bool wait) {
  using Taken = std::shared_ptr<const HistoryLock::Held>;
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
  // no `tmp`) the lock is as sound, only unfair. Its descriptor is closed,
  // and the gate released, as this returns.
  const auto take = [&](const unix_fs::DirFd& dir) -> Result<bool> {
    if (!wait) {
      auto taken = dir.try_lock_exclusive();
      if (!taken) return fail(Error::io("lock repository history", repo.control_path, taken.error()));
      return *taken;
    }
    auto taken = exclusive ? dir.lock_exclusive() : dir.lock_shared();
    if (!taken) return fail(Error::io("lock repository history", repo.control_path, taken.error()));
    return true;
  };
  auto gate = held->directory.open_dir_no_xdev(repository::kTmpDirName);
  if (gate && !QUORL_TRY(take(*gate))) return Taken{};
  if (!QUORL_TRY(take(held->directory))) return Taken{};
  QUORL_CHECK(verify_locked_repository_control(repo, held->directory));
  // The gate's descriptor is `tmp` itself: the sweep lists it through that,
  // and whoever queues at the gate meanwhile waits for this lock anyway.
  if (exclusive && gate) (void)sweep_stopped_staging(*gate);
  return Taken(std::move(held));
}

Result<HistoryLock> lock_repository_control_with(const repository::Repository& repo, bool exclusive) {
  std::shared_ptr<const HistoryLock::Held> held = QUORL_TRY(take_repository_control(repo, exclusive, true));
  return HistoryLock(std::move(held));
}

Result<std::optional<HistoryLock>> try_lock_repository_control(const repository::Repository& repo) {
  std::shared_ptr<const HistoryLock::Held> held = QUORL_TRY(take_repository_control(repo, true, false));
  if (!held) return std::optional<HistoryLock>();
  return std::optional<HistoryLock>(HistoryLock(std::move(held)));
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
