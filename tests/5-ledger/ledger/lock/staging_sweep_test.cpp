// The sweep of what stopped processes left in `.quorl/tmp`: every kind of
// staging file against a writer that is gone, one that runs, and one whose
// ID a later process took; the entries pending operations go on from, which
// no sweep touches however old; entries of a staging name that are not
// regular files; the bound per call; and the sweep as the exclusive lock
// makes it: never under the shared lock, never writing when there is
// nothing to sweep, never failing the lock.
#include "ledger/lock/staging_sweep.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "ledger/lock/history_lock.hpp"
#include "repository/repo_fixture.hpp"
#include "repository/repository.hpp"
#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "unix_fs/fault.hpp"

namespace quorl::ledger {
namespace {
namespace staging_sweep_test {

namespace fs = std::filesystem;
namespace fault = unix_fs::fault;
using quorl::test::dead_pid;
using quorl::test::IdleChild;
using quorl::test::names_in;
using quorl::test::write_file;

constexpr std::string_view kRandom = "0123456789abcdef";
constexpr std::string_view kRandom32 = "0123456789abcdef0123456789abcdef";

// Sets the modification time of `path`, a link itself if it is one, to
// `seconds` from now (earlier when negative).
void age(const std::string& path, int seconds) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const struct timespec at{now.tv_sec + seconds, now.tv_nsec};
  const struct timespec times[2] = {at, at};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// One kind of staging file, its name for a writer's process ID, and
// whether that ID is what proves its writer gone (otherwise the exclusive
// lock does, whatever the ID).
struct Kind {
  const char* what;
  std::string (*name)(std::uint64_t pid);
  bool proved_by_pid;
};

std::string with_pid(std::string_view prefix, std::uint64_t pid, std::string_view suffix = {}) {
  return std::string(prefix) + std::to_string(pid) + "-" + std::string(kRandom) + std::string(suffix);
}

const Kind kKinds[] = {
    {"an object frame", [](std::uint64_t pid) { return with_pid(".object-", pid); }, true},
    {"a receipt record", [](std::uint64_t pid) { return with_pid(".local-operation-", pid); }, true},
    {"a replay checkpoint", [](std::uint64_t pid) { return with_pid(".replay-checkpoint-", pid); }, true},
    {"an index proof record", [](std::uint64_t pid) { return with_pid(".index-proof-", pid); }, true},
    {"a record of settled shards", [](std::uint64_t pid) { return with_pid(".index-shards-", pid); }, true},
    {"a format marker", [](std::uint64_t pid) { return with_pid(".repository-format-", pid); }, true},
    {"an index image", [](std::uint64_t pid) { return with_pid(kIndexStagingPrefix, pid, kIndexStagingSuffix); }, false},
    {"a working-copy record",
     [](std::uint64_t) { return std::string(kWorkingCopyRecordStagingPrefix) + std::string(kRandom32); }, false},
    {"a Workspace record",
     [](std::uint64_t) { return std::string(kWorkspaceRecordStagingPrefix) + std::string(kRandom32); }, false},
};

class ExclusiveLockSweep : public ::testing::Test {
 protected:
  std::string tmp() const { return repo_.control_path + "/tmp"; }
  std::string path(const std::string& name) const { return tmp() + "/" + name; }
  std::size_t sweep(std::size_t limit = unix_fs::kReclaimLimit) const {
    return sweep_stopped_staging(unix_fs::DirFd::open_ambient(tmp()).value(), limit);
  }
  // Whether `name`, written as its writer would have, outlives a sweep.
  bool survives(const std::string& name, int modified_seconds_ago) {
    write_file(path(name), "partial");
    age(path(name), -modified_seconds_ago);
    sweep();
    const bool left = fs::exists(fs::symlink_status(path(name)));
    fs::remove(path(name));
    return left;
  }

  quorl::test::TempDir dir_{"quorl-sweep"};
  repository::Repository repo_ =
      repository::Repository::open_root(repository::test_support::make_repository(dir_.path() + "/repo")).value();
};

TEST_F(ExclusiveLockSweep, EachKindGoesExactlyWhenItsWriterIsProvedGone) {
  const IdleChild running;
  const std::uint64_t gone = dead_pid();
  struct Writer {
    const char* what;
    std::uint64_t pid;
    int modified_seconds_ago;
    bool gone_by_pid;
  };
  const Writer writers[] = {
      {"whose process is gone", gone, 0, true},
      {"whose process runs and wrote it", running.pid(), 0, false},
      {"whose ID a process started later took", running.pid(), 3600, true},
  };
  for (const Kind& kind : kKinds)
    for (const Writer& writer : writers) {
      SCOPED_TRACE(std::string(kind.what) + " " + writer.what);
      const bool swept = kind.proved_by_pid ? writer.gone_by_pid : true;
      EXPECT_EQ(survives(kind.name(writer.pid), writer.modified_seconds_ago), !swept);
    }
  EXPECT_EQ(names_in(tmp()), std::vector<std::string>{});
}

// What an unfinished operation goes on from has a keyed name, and none of
// them has a staging file's form: nothing of it goes, however old.
TEST_F(ExclusiveLockSweep, WhatPendingOperationsNeedIsNeverTouched) {
  const std::string w(32, 'a');
  const std::string o(64, 'b');
  const std::string token(24, 'c');
  const std::vector<std::string> files = {
      "restore-journal-" + token,
      "restore-journal-source-" + std::string(kRandom32),
      ".workspace-remove-committed-" + o,
      ".workspace-remove-marker-stage-" + o,
      "working-copy-exchange-probe-" + std::string(kRandom32),
  };
  const std::vector<std::string> directories = {
      "restore-stage-" + token,
      "restore-tombstone-" + token,
      "restore-source-" + token + "-" + std::string(kRandom32),
      ".workspace-create-" + o,
      ".workspace-remove-pending-" + w + "-" + o,
      ".workspace-remove-deleting-" + w + "-" + o,
      ".remove-pending-" + w,
      ".remove-deleting-" + w,
      "working-copy-sync-active",
      "working-copy-sync-prepare-" + std::string(kRandom32),
      "working-copy-sync-cleanup-" + std::string(kRandom32),
      "working-copy-preserved-" + std::string(kRandom32),
      "object-put-absent-" + o,
  };
  for (const std::string& name : files) write_file(path(name), "pending");
  for (const std::string& name : directories) {
    fs::create_directory(path(name));
    write_file(path(name) + "/" + with_pid(".object-", dead_pid()), "inside");
  }
  for (const std::string& name : names_in(tmp())) age(path(name), -3600);
  const std::string before = quorl::test::tree_state(tmp());
  EXPECT_EQ(sweep(), 0u);
  EXPECT_EQ(quorl::test::tree_state(tmp()), before);
}

// Only regular files of exactly a staging name go: a directory or a link of
// such a name stays (and what a link leads to is never touched), and so do
// names a character off.
TEST_F(ExclusiveLockSweep, OnlyRegularFilesOfExactlyAStagingNameGo) {
  const std::uint64_t gone = dead_pid();
  const std::string outside = dir_.path() + "/outside";
  write_file(outside, "not the repository's");
  fs::create_directory(path(with_pid(".object-", gone)));
  fs::create_directory(path(std::string(kWorkingCopyRecordStagingPrefix) + std::string(kRandom32)));
  fs::create_symlink(outside, path(std::string(kWorkspaceRecordStagingPrefix) + std::string(kRandom32)));
  fs::create_symlink(outside, path(with_pid(".local-operation-", gone)));
  const std::vector<std::string> near_misses = {
      std::string(kWorkingCopyRecordStagingPrefix) + std::string(kRandom32).substr(1),
      std::string(kWorkspaceRecordStagingPrefix) + "0123456789ABCDEF0123456789abcdef",
      std::string(kWorkspaceRecordStagingPrefix) + std::string(kRandom32) + "0",
      with_pid(".index-", gone, ".db-journal"),
      with_pid(".object-", gone) + "0",
      ".object-0" + std::to_string(gone) + "-" + std::string(kRandom),
      "object-" + std::to_string(gone) + "-" + std::string(kRandom),
  };
  for (const std::string& name : near_misses) write_file(path(name), "x");
  const std::string before = quorl::test::tree_state(tmp());
  EXPECT_EQ(sweep(), 0u);
  EXPECT_EQ(quorl::test::tree_state(tmp()), before);
  EXPECT_EQ(quorl::test::read_file(outside), "not the repository's");
}

TEST_F(ExclusiveLockSweep, AtMostTheLimitGoesPerCall) {
  const std::uint64_t gone = dead_pid();
  for (int i = 0; i < 130; ++i) {
    char random[17];
    std::snprintf(random, sizeof random, "%016x", i);
    write_file(path(".object-" + std::to_string(gone) + "-" + random), "x");
  }
  EXPECT_EQ(sweep(), 128u);
  EXPECT_EQ(names_in(tmp()).size(), 2u);
  EXPECT_EQ(sweep(), 2u);
  EXPECT_EQ(sweep(), 0u);
  EXPECT_EQ(names_in(tmp()), std::vector<std::string>{});
}

// The exclusive lock sweeps as it is taken; the shared lock never does,
// since a writer may be at work under it.
TEST_F(ExclusiveLockSweep, TheExclusiveLockSweepsAndTheSharedOneNever) {
  const IdleChild running;
  const std::string abandoned = with_pid(".object-", dead_pid());
  const std::string record = std::string(kWorkspaceRecordStagingPrefix) + std::string(kRandom32);
  const std::string live = with_pid(".object-", running.pid());
  for (const std::string& name : {abandoned, record, live}) write_file(path(name), "x");
  {
    auto shared = lock_repository_control_with(repo_, false);
    ASSERT_TRUE(shared) << shared.error().message();
  }
  EXPECT_EQ(names_in(tmp()).size(), 3u);
  {
    auto exclusive = lock_repository_control_with(repo_, true);
    ASSERT_TRUE(exclusive) << exclusive.error().message();
    EXPECT_EQ(names_in(tmp()), std::vector<std::string>{live});
  }
}

// An ordinary command's lock meets an empty `tmp`: the sweep adds no write
// step to it.
TEST_F(ExclusiveLockSweep, NothingToSweepIsNoWriteAtAll) {
  fault::reset_counts();
  auto exclusive = lock_repository_control_with(repo_, true);
  ASSERT_TRUE(exclusive) << exclusive.error().message();
  EXPECT_EQ(fault::calls(fault::Op::Any), 0u);
}

// Housekeeping never fails the command: a removal that fails leaves the
// file for the next lock, and the lock is taken all the same.
TEST_F(ExclusiveLockSweep, AFailedRemovalLeavesTheFileAndTakesTheLock) {
  const std::string abandoned = with_pid(".object-", dead_pid());
  const std::string record = std::string(kWorkingCopyRecordStagingPrefix) + std::string(kRandom32);
  for (const std::string& name : {abandoned, record}) write_file(path(name), "x");
  {
    fault::DisarmOnExit disarm;
    fault::arm({.op = fault::Op::Unlink, .nth = 1, .error = EIO});
    auto exclusive = lock_repository_control_with(repo_, true);
    ASSERT_TRUE(exclusive) << exclusive.error().message();
    EXPECT_EQ(fault::calls(fault::Op::Unlink), 2u);
    EXPECT_EQ(names_in(tmp()).size(), 1u);
  }
  auto again = lock_repository_control_with(repo_, true);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(names_in(tmp()), std::vector<std::string>{});
}

}  // namespace staging_sweep_test
}  // namespace
}  // namespace quorl::ledger
