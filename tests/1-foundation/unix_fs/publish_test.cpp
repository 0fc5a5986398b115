// The publication protocol: private names, no-replace moves with identity
// checks, removal only of what is still one's own, and the reclaiming of
// what dead creators left.
#include "unix_fs/publish.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/fault.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "unix_fs/fault.hpp"

namespace quorl::unix_fs {
namespace {
namespace publish_test {

namespace fs = std::filesystem;

// Gives each test a fresh scratch directory reached by two routes. The code under test works
// through the handle dir_, while the helpers write and inspect by path with the standard library
// and lstat, so a result is checked without going through the functions being tested.
class Publish : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return tmp_.path() + "/" + name; }
  // Directory iteration has no defined order, so the names are sorted to be comparable with a
  // fixed list.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(tmp_.path())) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  void write(const std::string& name, const std::string& bytes) const { std::ofstream(path(name)) << bytes; }
  // lstat does not follow a symbolic link, so a link yields its own identity rather than its
  // target's. A failed lookup marks the test as failed but still returns, with an identity made
  // from a zeroed record.
  EntryId id_of(const std::string& name) const {
    struct stat st {};
    EXPECT_EQ(::lstat(path(name).c_str(), &st), 0) << name;
    return EntryId::of(st);
  }

  // Must stay declared before dir_: members are initialized in declaration order and dir_ opens
  // this path. Destruction runs in reverse, so the handle goes before the directory.
  test::TempDir tmp_{"quorl-publish"};
  DirFd dir_ = DirFd::open_ambient(tmp_.path()).value();
};

using quorl::test::dead_pid;
using quorl::test::IdleChild;

// Builds a well-formed private name, so name_of(".f-", 42) gives ".f-42-0123456789abcdef". Passing
// another random part gives one creator several distinct names.
std::string name_of(std::string_view prefix, std::uint64_t pid, std::string_view random = "0123456789abcdef") {
  return std::string(prefix) + std::to_string(pid) + "-" + std::string(random);
}

TEST(PrivateNameOwner, IsTheProcessIdOfAWellFormedNameOnly) {
  struct Case {
    std::string name;
    std::optional<std::uint64_t> owner;
  };
  // 4294967295, the largest unsigned 32-bit value, still counts as an owner. The whole name has to
  // match, so a single trailing dash is enough to refuse an otherwise good one.
  const Case cases[] = {
      {".p-4242-00000000000000ab", 4242},
      {".p-1-ffffffffffffffff", 1},
      {".p-4294967295-0000000000000000", 4294967295},
      {".p-42-00000000000000AB", std::nullopt},    // uppercase hex
      {".p-42-00000000000000a", std::nullopt},     // 15 digits
      {".p-042-00000000000000ab", std::nullopt},   // leading zero
      {".p--00000000000000ab", std::nullopt},      // no process ID
      {".p-12345678901-00000000000000ab", std::nullopt},  // 11 digits
      {".p-4x-00000000000000ab", std::nullopt},
      {".q-42-00000000000000ab", std::nullopt},    // another prefix
      {".p-42-00000000000000ab-", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(private_name_owner(c.name, ".p-"), c.owner) << c.name;
}

TEST_F(Publish, PrivateEntriesAreExclusiveExactAndCarryTheCreatorsId) {
  // This mask alone would cut 0644 to 0600 and 0750 to 0700, so the modes checked below show that
  // creation does not leave them to the umask. The mask belongs to the whole process and is
  // restored before an ASSERT can leave the test.
  const mode_t saved = ::umask(077);
  auto file = create_private_file(dir_, ".f-", 0644);
  auto dir = create_private_dir(dir_, ".d-", 0750);
  ::umask(saved);
  ASSERT_TRUE(file);
  ASSERT_TRUE(dir);
  EXPECT_EQ(private_name_owner(file->name, ".f-"), static_cast<std::uint64_t>(::getpid()));
  EXPECT_EQ(private_name_owner(dir->name, ".d-"), static_cast<std::uint64_t>(::getpid()));
  EXPECT_EQ(fs::status(path(file->name)).permissions(), static_cast<fs::perms>(0644));
  EXPECT_EQ(fs::status(path(dir->name)).permissions(), static_cast<fs::perms>(0750));
  // The directory is locked by its creator: nobody else may take it.
  EXPECT_FALSE(DirFd::open_ambient(path(dir->name))->try_lock_exclusive().value());
}

TEST_F(Publish, ATakenNameIsDroppedForTheNextAndAnyOtherFailureEndsCreation) {
  // An ASSERT that fails returns from the test at once, past the explicit disarm below, and an
  // armed failure would then reach into later tests.
  fault::DisarmOnExit disarm;
  // Only the first creation fails, so the call can succeed just by trying again under another
  // name.
  fault::arm({.op = fault::Op::CreateFile, .nth = 1, .action = fault::Action::Fail, .error = EEXIST});
  EXPECT_TRUE(create_private_file(dir_, ".f-", 0600));
  fault::arm({.op = fault::Op::CreateFile, .nth = 1, .action = fault::Action::Fail, .error = EACCES});
  auto refused = create_private_file(dir_, ".f-", 0600);
  ASSERT_FALSE(refused);
  // A refusal such as EACCES is told apart from running out of names, and the error still carries
  // the name that was being tried.
  EXPECT_FALSE(refused.error().exhausted());
  EXPECT_TRUE(refused.error().error.is(EACCES));
  EXPECT_TRUE(refused.error().name.starts_with(".f-"));
  fault::arm({.op = fault::Op::CreateDir, .nth = 1, .action = fault::Action::Fail, .error = EEXIST});
  auto dir = create_private_dir(dir_, ".d-", 0700);
  fault::disarm();
  ASSERT_TRUE(dir);
  EXPECT_EQ(names().size(), 2u);  // the first file and the directory
}

TEST_F(Publish, APrivateDirectoryTakenBeforeItWasLockedIsGivenUp) {
  // A cleaner took the first directory between its creation and its lock:
  // once locked, its name no longer denotes it, and the next name is tried.
  bool moved = false;
  // Runs inside the creation call and acts on its first lstat only. The flag is set before the
  // rename, so the second attempt's check finds its directory untouched.
  fault::observe_reads([&](fault::ReadStep step, std::string_view name) {
    if (step != fault::ReadStep::Lstat || moved) return;
    moved = true;
    fs::rename(path(std::string(name)), path("taken"));
  });
  fault::reset_counts();
  auto dir = create_private_dir(dir_, ".d-", 0700);
  // The observer holds references to locals of this test, so it is removed as soon as the call is
  // over and before an ASSERT can return.
  fault::observe_reads({});
  ASSERT_TRUE(dir);
  // Two creations show that a second name was tried. The first directory is still there as
  // "taken": the creator gives it up without deleting it.
  EXPECT_EQ(fault::calls(fault::Op::CreateDir), 2u);
  EXPECT_EQ(names(), (std::vector<std::string>{dir->name, "taken"}));
}

TEST_F(Publish, MovesNeverReplaceAndCheckIdentityBeforeAndAfter) {
  write("a", "A");
  write("taken", "T");
  const EntryId a = id_of("a");
  // A taken target and a source that is some other entry are ordinary outcomes, and both leave the
  // directory as it was. A source that does not exist is an error instead, reported from the
  // Inspect step.
  EXPECT_EQ(move_noreplace(dir_, "a", a, dir_, "taken"), MoveEnd::NameTaken);
  EXPECT_EQ(move_noreplace(dir_, "taken", a, dir_, "b"), MoveEnd::NotTheEntry);
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "taken"}));
  auto missing = move_noreplace(dir_, "none", a, dir_, "b");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().step, Step::Inspect);
  EXPECT_TRUE(missing.error().error.is(ENOENT));

  fault::reset_counts();
  // Source and target are the same directory here, so one sync covers both names.
  EXPECT_EQ(publish(dir_, "a", a, dir_, "b", false), MoveEnd::Moved);
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "taken"}));
  EXPECT_EQ(fault::calls(fault::Op::Rename), 1u);
  EXPECT_EQ(fault::calls(fault::Op::SyncDir), 1u);

  // Into another directory: both directories are synced once moved.
  fs::create_directory(path("sub"));
  const DirFd sub = DirFd::open_ambient(path("sub")).value();
  fault::reset_counts();
  // The identity recorded for "a" still fits after the move to "b", because a rename keeps device
  // and inode.
  EXPECT_EQ(publish(dir_, "b", a, sub, "c", true), MoveEnd::Moved);
  EXPECT_EQ(fault::calls(fault::Op::SyncDir), 2u);
  EXPECT_TRUE(fs::exists(path("sub/c")));
}

TEST_F(Publish, AMoveThatFailsNamesItsStep) {
  fault::DisarmOnExit disarm;
  struct Case {
    fault::Op op;
    std::uint64_t nth;
    Step step;
    bool moved;
  };
  // The last column is what a caller must heed: an error does not mean that nothing moved. When
  // the rename fails the target stays empty, but when either sync fails the entry already stands
  // under its new name.
  const Case cases[] = {
      {fault::Op::Rename, 1, Step::Rename, false},
      // The directory entered is synced first.
      {fault::Op::SyncDir, 1, Step::SyncTarget, true},
      {fault::Op::SyncDir, 2, Step::SyncSource, true},
  };
  fs::create_directory(path("to"));
  const DirFd to = DirFd::open_ambient(path("to")).value();
  for (const Case& c : cases) {
    write("x", "X");
    const EntryId x = id_of("x");
    fault::arm({.op = c.op, .nth = c.nth, .action = fault::Action::Fail, .error = EIO});
    auto moved = publish(dir_, "x", x, to, "x", true);
    fault::disarm();
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().step, c.step);
    EXPECT_EQ(fs::exists(path("to/x")), c.moved);
    // Depending on the row, the file is in one place or the other. Removing a path that does not
    // exist is no error for std::filesystem, so both are simply tried.
    fs::remove(path("x"));
    fs::remove(path("to/x"));
  }
}

TEST_F(Publish, RemovalTakesOnlyTheEntryThatWasCreated) {
  write("mine", "M");
  const EntryId mine = id_of("mine");
  // The original stays alive under another name, so its inode cannot be reused and the new "mine"
  // is certain to have a different identity.
  fs::rename(path("mine"), path("moved"));
  write("mine", "someone else's");
  EXPECT_EQ(remove_private_file(dir_, "mine", mine), Removal::NotTheEntry);
  EXPECT_EQ(remove_private_file(dir_, "moved", mine), Removal::Removed);
  // Removing again what is already gone is an outcome of its own, not an error.
  EXPECT_EQ(remove_private_file(dir_, "moved", mine), Removal::Absent);
  EXPECT_EQ(names(), std::vector<std::string>{"mine"});

  // A directory goes only once its owner has emptied it, and only while
  // its name still denotes it.
  auto dir = create_private_dir(dir_, ".d-", 0700);
  ASSERT_TRUE(dir);
  std::ofstream(path(dir->name + "/own")) << "O";
  std::ofstream(path(dir->name + "/foreign")) << "F";
  // Puts the number of the failed step into the message, which is how the check below can tell
  // that the final removal failed and not an earlier step.
  const StepErrors errors = [](const StepError& failed) {
    return error::Error::io("remove", std::to_string(static_cast<int>(failed.step)), failed.error);
  };
  // Deletes only the file it knows and reports success whatever remains. The unlink result is
  // dropped because "own" is already gone when a later call empties the same directory.
  const EmptyDirectory own_only = [](const DirFd& held) -> Result<void> {
    (void)held.unlink_file("own");
    return {};
  };
  auto kept = remove_private_dir(dir_, dir->name, dir->dir, own_only, errors);
  ASSERT_FALSE(kept);
  // 39 is ENOTEMPTY on Linux: "foreign" was left in place, so the directory itself could not be
  // removed.
  EXPECT_EQ(kept.error().message(), "I/O failure while attempting to remove " +
                                        std::to_string(static_cast<int>(Step::Remove)) +
                                        ": Directory not empty (os error 39)");
  EXPECT_EQ(fs::directory_iterator(path(dir->name))->path().filename(), "foreign");
  // The held handle follows the directory to its new name, while a new, empty one takes the old
  // name. The old name must therefore be refused, and "elsewhere" accepted with the same handle.
  fs::rename(path(dir->name), path("elsewhere"));
  fs::create_directory(path(dir->name));
  EXPECT_EQ(remove_private_dir(dir_, dir->name, dir->dir, own_only, errors), Removal::NotTheEntry);
  fs::remove(path("elsewhere/foreign"));
  EXPECT_EQ(remove_private_dir(dir_, "elsewhere", dir->dir, own_only, errors), Removal::Removed);
  EXPECT_FALSE(fs::exists(path("elsewhere")));
}

TEST_F(Publish, StagingAPrivateDirectoryTellsWhenAnotherAttemptStagedFirst) {
  auto first = create_private_dir(dir_, ".d-", 0700);
  auto second = create_private_dir(dir_, ".d-", 0700);
  ASSERT_TRUE(first && second);
  // The loser keeps its directory under its private name, so its owner can still remove it. The
  // handle of the winner stays valid across the rename and proves whose directory "stage" is.
  EXPECT_EQ(stage_private_dir(dir_, *first, "stage"), MoveEnd::Moved);
  EXPECT_EQ(stage_private_dir(dir_, *second, "stage"), MoveEnd::NameTaken);
  EXPECT_EQ(names(), (std::vector<std::string>{second->name, "stage"}));
  EXPECT_EQ(id_of("stage"), EntryId::of(first->dir.stat().value()));
}

TEST_F(Publish, ReclaimsTheFilesOfDeadCreatorsOnly) {
  const std::uint64_t dead = dead_pid();
  const std::string abandoned = name_of(".f-", dead);
  const std::string live = name_of(".f-", static_cast<std::uint64_t>(::getpid()));
  const std::string other_prefix = name_of(".g-", dead);
  const std::string malformed = ".f-" + std::to_string(dead) + "-0123";
  // Of the six entries only the abandoned one meets every condition: the right prefix, a full
  // sixteen-digit random part, a dead creator and a regular file. The directory and the link below
  // have proper names of a dead creator and fail on kind alone.
  for (const std::string& name : {abandoned, live, other_prefix, malformed}) write(name, "x");
  fs::create_directory(path(name_of(".f-", dead, "fedcba9876543210")));  // not a file
  fs::create_symlink("nowhere", path(name_of(".f-", dead, "00000000000000ff")));

  fault::reset_counts();
  EXPECT_EQ(reclaim_abandoned(dir_, ".f-", PrivateKind::File), 1u);
  EXPECT_EQ(fault::calls(fault::Op::Unlink), 1u);
  EXPECT_EQ(fault::calls(fault::Op::SyncDir), 1u);
  std::vector<std::string> left = {live, other_prefix, malformed, name_of(".f-", dead, "fedcba9876543210"),
                                   name_of(".f-", dead, "00000000000000ff")};
  // Process IDs differ between runs and with them the order of the names, so the expected list is
  // sorted as well.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(names(), left);

  // Nothing to reclaim: nothing is written at all.
  fault::reset_counts();
  EXPECT_EQ(reclaim_abandoned(dir_, ".f-", PrivateKind::File), 0u);
  EXPECT_EQ(fault::calls(fault::Op::Any), 0u);
}

// Sets the modification time of `path`, a link itself if it is one, to
// `seconds` from now (earlier when negative).
void age(const std::string& path, int seconds) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const struct timespec at{now.tv_sec + seconds, now.tv_nsec};
  const struct timespec times[2] = {at, at};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

struct timespec seconds_from_now(int seconds) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return {now.tv_sec + seconds, now.tv_nsec};
}

// A creator may run unless no process has its ID, the process that has it
// has ended, or that process started after the entry was last modified.
TEST(CreatorMayRun, OnlyAProcessThatCouldHaveWrittenTheEntry) {
  const IdleChild running;
  // A command name may hold what the fields after it hold.
  const IdleChild misleading(") R 1 1 1 1 1");
  IdleChild ended;
  // An ended child that nobody has waited for keeps its process ID, so merely asking whether the
  // ID exists would take it for running.
  ended.end_unreaped();
  const std::uint64_t gone = dead_pid();
  struct Case {
    const char* what;
    std::uint64_t pid;
    int modified;  // seconds from now
    bool may_run;
  };
  // An entry one second older than the check still counts as possibly the process's own, since
  // timestamps and start times are coarse; an hour is beyond such doubt. ID 0 needs its own row
  // because kill() reads it as the caller's process group, not as a process.
  const Case cases[] = {
      {"a running process, the entry modified since it started", running.pid(), 0, true},
      {"a running process, the entry modified within the granularity before it started", running.pid(), -1, true},
      {"a running process that started after the entry was modified", running.pid(), -3600, false},
      {"a running process named like fields, the entry modified since", misleading.pid(), 0, true},
      {"a running process named like fields, started after the entry", misleading.pid(), -3600, false},
      {"the first process, started at boot", 1, 0, true},
      {"no process has the ID", gone, 0, false},
      {"no process has the ID, an old entry", gone, -3600, false},
      {"the process has ended, unreaped", ended.pid(), 0, false},
      {"an ID no process can have", 0, 0, false},
  };
  // The time is computed anew for each row, so an offset of 0 means the moment of that check.
  for (const Case& c : cases) EXPECT_EQ(creator_may_run(c.pid, seconds_from_now(c.modified)), c.may_run) << c.what;
}

// A process that took a gone creator's ID over is no creator: its file is
// reclaimed, while the file that process wrote since it started stays.
TEST_F(Publish, ReclaimsTheFileOfACreatorWhoseIdALaterProcessTook) {
  // Both names below carry this child's ID, so only the modification time can tell them apart: one
  // file is set back an hour, before the child started, and the other is written after it.
  const IdleChild later;
  const std::string before_it = name_of(".f-", later.pid());
  const std::string its_own = name_of(".f-", later.pid(), "00000000000000ff");
  write(before_it, "x");
  write(its_own, "x");
  age(path(before_it), -3600);
  EXPECT_EQ(reclaim_abandoned(dir_, ".f-", PrivateKind::File), 1u);
  EXPECT_EQ(names(), std::vector<std::string>{its_own});
}

TEST_F(Publish, ReclaimIsBoundedPerCall) {
  const std::uint64_t dead = dead_pid();
  // Fifteen zeros and one digit make the sixteen that a well-formed name needs; with any other
  // length the files would be passed over.
  for (int i = 0; i < 5; ++i) write(name_of(".f-", dead, "000000000000000" + std::to_string(i)), "x");
  // With a limit of 2, five files go as 2, 2 and 1. No position is carried between calls: each one
  // finds the rest because the earlier files are gone.
  EXPECT_EQ(reclaim_abandoned(dir_, ".f-", PrivateKind::File, {}, 2), 2u);
  EXPECT_EQ(names().size(), 3u);
  EXPECT_EQ(reclaim_abandoned(dir_, ".f-", PrivateKind::File, {}, 2), 2u);
  EXPECT_EQ(reclaim_abandoned(dir_, ".f-", PrivateKind::File, {}, 2), 1u);
  EXPECT_TRUE(names().empty());
}

TEST_F(Publish, ReclaimsOnlyUnlockedDirectoriesAndWhatTheOwnerProves) {
  // Keeps its lock for the whole test through the handle in held. The abandoned directory below
  // carries this same live process ID and is still reclaimed, so for directories the lock decides
  // and not the ID.
  auto held = create_private_dir(dir_, ".d-", 0700);
  ASSERT_TRUE(held);
  const std::string abandoned = name_of(".d-", static_cast<std::uint64_t>(::getpid()), "00000000000000aa");
  const std::string foreign = name_of(".d-", 1, "00000000000000bb");
  for (const std::string& name : {abandoned, foreign}) {
    fs::create_directory(path(name));
    std::ofstream(path(name + "/payload")) << "P";
  }
  // The callback below does not know this file, so the directory cannot be emptied; it stays and
  // is not counted.
  std::ofstream(path(foreign + "/mine")) << "not yours";
  // Returns success even when something is left behind. What protects a foreign file is that a
  // directory which is not empty cannot be removed.
  const EmptyDirectory payload_only = [](const DirFd& dir) -> Result<void> {
    (void)dir.unlink_file("payload");
    return {};
  };
  EXPECT_EQ(reclaim_abandoned(dir_, ".d-", PrivateKind::Directory, payload_only), 1u);
  std::vector<std::string> left = {held->name, foreign};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(names(), left);
  EXPECT_TRUE(fs::exists(path(foreign + "/mine")));
}

}  // namespace publish_test
}  // namespace
}  // namespace quorl::unix_fs
