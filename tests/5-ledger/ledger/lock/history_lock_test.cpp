// The history lock between processes: shared holders run together, an
// exclusive request waits for them, and a shared request waits for an
// exclusive holder. Each holder is a child process; the test knows a child is
// waiting because the kernel lists its request as blocked (/proc/locks), so
// nothing sleeps and nothing depends on timing.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <fstream>
#include <sstream>

#include "ledger/history_lab.hpp"
#include "ledger/lock/history_lock.hpp"
#include "support/flock_wait.hpp"

namespace quorl::ledger::test {
namespace {
namespace history_lock_test {

// A child process that takes the lock, reports it, and holds it until told
// to let go.
class Holder {
 public:
  Holder(const repository::Repository& repo, bool exclusive) {
    int report[2];
    int command[2];
    if (::pipe(report) != 0 || ::pipe(command) != 0) std::abort();
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      ::close(command[1]);
      auto lock = lock_repository_control_with(repo, exclusive);
      const char got = lock ? 'L' : 'E';
      (void)!::write(report[1], &got, 1);
      char go;
      (void)!::read(command[0], &go, 1);
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(command[0]);
    report_ = report[0];
    command_ = command[1];
  }
  ~Holder() { release(); }

  pid_t pid() const { return pid_; }
  // Waits for the child's report: 'L' when it holds the lock.
  char await() {
    char got = 0;
    if (::read(report_, &got, 1) != 1) return 0;
    return got;
  }
  // Whether the child has reported anything yet.
  bool reported() const {
    struct pollfd p {report_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }
  void release() {
    if (pid_ <= 0) return;
    const char go = 'G';
    (void)!::write(command_, &go, 1);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(report_);
    ::close(command_);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
  int command_ = -1;
};

// Returns once the kernel lists a blocked flock request of `pid`; false,
// without waiting on, when `holder` reports first (it got the lock, or
// failed, instead of waiting).
bool blocked_in_flock(pid_t pid, const Holder* holder = nullptr) {
  if (holder == nullptr) return quorl::test::waits_in_flock(pid);
  return quorl::test::waits_in_flock(pid, [holder] { return holder->reported(); });
}

TEST(HistoryLock, SharedHoldersTogetherExclusiveAlone) {
  HistoryLab lab;
  Holder first(lab.repo(), false);
  ASSERT_EQ(first.await(), 'L');
  Holder second(lab.repo(), false);
  ASSERT_EQ(second.await(), 'L');  // both hold it at once

  Holder writer(lab.repo(), true);
  ASSERT_TRUE(blocked_in_flock(writer.pid()));
  EXPECT_FALSE(writer.reported());
  first.release();
  EXPECT_FALSE(writer.reported());  // the other reader still holds it
  second.release();
  ASSERT_EQ(writer.await(), 'L');

  Holder reader(lab.repo(), false);
  ASSERT_TRUE(blocked_in_flock(reader.pid()));
  EXPECT_FALSE(reader.reported());
  writer.release();
  EXPECT_EQ(reader.await(), 'L');
}

// Readers whose holds overlap never keep a waiting writer out: a reader that
// comes after the writer waits for it, even while other readers still hold
// the lock.
TEST(HistoryLock, AWaitingWriterGoesBeforeLaterReaders) {
  HistoryLab lab;
  auto first = std::make_unique<Holder>(lab.repo(), false);
  ASSERT_EQ(first->await(), 'L');
  Holder writer(lab.repo(), true);
  ASSERT_TRUE(blocked_in_flock(writer.pid()));

  // Each reader arrives while the one before still holds the lock; then the
  // one before lets go. Without an order between them, this would go on for
  // ever and the writer would never get in.
  auto second = std::make_unique<Holder>(lab.repo(), false);
  ASSERT_TRUE(blocked_in_flock(second->pid(), second.get()));
  EXPECT_FALSE(second->reported());
  first.reset();
  ASSERT_EQ(writer.await(), 'L');
  EXPECT_FALSE(second->reported());
  writer.release();
  EXPECT_EQ(second->await(), 'L');
}

// Whether the kernel lists a flock held (not waited for) by this process.
bool this_process_holds_a_flock() {
  const std::string needle = " " + std::to_string(::getpid()) + " ";
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line))
    if (line.find("->") == std::string::npos && line.find("FLOCK") != std::string::npos &&
        line.find(needle) != std::string::npos)
      return true;
  return false;
}

// Records whether the lock was still held when it was ended.
class Probe final : public LockedWork {
 public:
  explicit Probe(std::optional<bool>& held_at_end) : held_at_end_(held_at_end) {}
  ~Probe() override { held_at_end_ = this_process_holds_a_flock(); }

 private:
  std::optional<bool>& held_at_end_;
};

// Work handed to a lock is shared by every copy of it, lives as long as the
// last copy, and ends while the lock is still held; handing over other work
// ends the first at once.
TEST(HistoryLock, WorkHandedToItEndsBeforeTheLockIsReleased) {
  HistoryLab lab;
  std::optional<bool> first_ended;
  std::optional<bool> second_ended;
  {
    std::optional<HistoryLock> lock(lock_repository_control_with(lab.repo(), true).value());
    ASSERT_TRUE(this_process_holds_a_flock());
    EXPECT_EQ(lock->attached(), nullptr);
    HistoryLock copy = *lock;
    copy.attach(std::make_unique<Probe>(first_ended));
    EXPECT_NE(lock->attached(), nullptr);
    EXPECT_EQ(lock->attached(), copy.attached());
    lock->attach(std::make_unique<Probe>(second_ended));
    EXPECT_EQ(first_ended, std::optional<bool>(true));
    lock.reset();
    EXPECT_EQ(second_ended, std::nullopt);  // the copy still holds the lock
  }
  EXPECT_EQ(second_ended, std::optional<bool>(true));
  EXPECT_FALSE(this_process_holds_a_flock());
}

TEST(HistoryLock, NeverTakenTwiceByOneProcess) {
  HistoryLab lab;
  const std::string refused = "I/O failure while attempting to lock repository history " + lab.repo().control_path +
                              ": Resource deadlock avoided (os error 35)";
  {
    auto held = lock_repository_control_with(lab.repo(), false);
    ASSERT_TRUE(held);
    EXPECT_EQ(lock_repository_control_with(lab.repo(), false).error().message(), refused);
    EXPECT_EQ(lock_repository_control_with(lab.repo(), true).error().message(), refused);
    // Another Repository value of the same directory is the same directory.
    const auto again = repository::Repository::open_root(lab.repo().root).value();
    EXPECT_EQ(lock_repository_control_with(again, true).error().message(), refused);
  }
  // Dropped: taken again, and no other process is kept out meanwhile.
  EXPECT_TRUE(lock_repository_control_with(lab.repo(), true));
  Holder other(lab.repo(), true);
  EXPECT_EQ(other.await(), 'L');
}

TEST(HistoryLock, ProvesTheControlDirectoryIsTheRepositorysOwn) {
  HistoryLab lab;
  const std::string control = lab.repo().control_path;
  std::filesystem::rename(control, control + ".moved");
  std::filesystem::create_directory(control);
  EXPECT_EQ(lock_repository_control_with(lab.repo(), true).error().message(),
            "invalid QUORL repository at " + control +
                ": control directory identity changed after the Repository was opened");
  // Nothing stays locked, on either directory, in this process or another.
  EXPECT_EQ(lock_repository_control_with(lab.repo(), true).error().code(), "INVALID_REPOSITORY");
  auto old_dir = unix_fs::DirFd::open_ambient(control + ".moved").value();
  EXPECT_TRUE(old_dir.try_lock_exclusive().value());

  std::filesystem::remove(control);
  std::filesystem::create_directory_symlink(control + ".moved", control);
  const auto refused = lock_repository_control_with(lab.repo(), false);
  EXPECT_EQ(refused.error().code(), "IO_ERROR");
  EXPECT_TRUE(refused.error().message().starts_with("I/O failure while attempting to open repository control "
                                                    "directory for history lock " +
                                                    control + ": "));
}

TEST(HistoryLock, VerifiesAGuardItWasHanded) {
  HistoryLab lab;
  auto lock = lock_repository_control_with(lab.repo(), false).value();
  EXPECT_TRUE(verify_locked_repository_control(lab.repo(), lock.directory()));
  auto elsewhere = unix_fs::DirFd::open_ambient(lab.repo().root).value();
  EXPECT_EQ(verify_locked_repository_control(lab.repo(), elsewhere).error().message(),
            "invalid QUORL repository at " + lab.repo().control_path +
                ": control directory identity changed after the Repository was opened");
}

}  // namespace history_lock_test
}  // namespace
}  // namespace quorl::ledger::test
