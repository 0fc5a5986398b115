// Writing stored Trees into directories: exact content, modes and links,
// the order and durability of the steps, the limits, and what a failure
// leaves behind and reports.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/thread_pool.hpp"
#include "checkpoint/materialize/materialize.hpp"
#include "checkpoint/stat_cache/stat_cache.hpp"
#include "checkpoint/tree/tree_read.hpp"
#include "checkpoint/materialize_fixture.hpp"
#include "error/error.hpp"
#include "support/bytes.hpp"
#include "support/fault.hpp"
#include "support/result.hpp"
#include "unix_fs/fault.hpp"

namespace quorl::checkpoint {
namespace {
namespace materialize_tree_test {

namespace fault = unix_fs::fault;
using quorl::test::outcome;
using test::describe;
using test::dir;
using test::file;
using test::MaterializeFixture;
using test::mode_of;
using test::Node;
using test::ScopedUmask;
using test::sym;

// The two ways of making a tree durable, chosen by what a flush of the
// whole file system can be trusted with.
constexpr fault::FilesystemSync kTogether = fault::FilesystemSync::Reliable;
// Tests that depend on the order of the steps or the text of a sync failure set one of the two
// explicitly. A failed sync names the entry here, and the whole tree with `kTogether`.
constexpr fault::FilesystemSync kEachEntry = fault::FilesystemSync::Unreliable;

// Covers an empty file, an executable, an empty directory, a name that is not valid UTF-8, and an
// absolute link to a path that need not exist, since a link is written without resolving its
// target. The nodes are not listed in name order; the stored Tree is in byte order.
const std::vector<Node> kSample = {
    file("a", "alpha\n"),
    file("empty", ""),
    file("run.sh", "#!/bin/sh\necho hi\n", true),
    dir("sub", {file("x", "x-bytes"), sym("up", "../a"), dir("deep", {}), file("\xff\x01raw", "raw name")}),
    sym("abs", "/nonexistent/target"),
};

// describe() of kSample: names in byte order, each directory before its content.
const std::vector<std::string> kSampleLines = {
    "f 644 a = alpha\n",
    "l abs -> /nonexistent/target",
    "f 644 empty = ",
    "f 755 run.sh = #!/bin/sh\necho hi\n",
    "d 755 sub",
    "d 755 sub/deep",
    "l sub/up -> ../a",
    "f 644 sub/x = x-bytes",
    "f 644 sub/\xff\x01raw = raw name",
};

// The same nine entries as bare paths, for tests that query each one's status.
const std::vector<std::string> kSamplePaths = {"a",        "abs",    "empty", "run.sh",         "sub",
                                               "sub/deep", "sub/up", "sub/x", "sub/\xff\x01raw"};

TEST(MaterializeTree, WritesExactContentModesAndLinksWhateverTheUmask) {
  // With this umask a requested 644 would become 600 and 755 would become 700, so the expected
  // modes appear only if they are set explicitly after creation.
  ScopedUmask mask(077);
  MaterializeFixture fx;
  const id::ObjectId tree = fx.tree_of(kSample);
  // The mode 0700 differs from the 755 given to directories of the tree, so a walk that also set
  // the mode of its first directory would be noticed below.
  const unix_fs::DirFd target = fx.make_dir("t", 0700);
  ASSERT_EQ(outcome(materialize_tree(fx.repo(), tree, target, fx.out("t"), 0)), "ok");
  EXPECT_EQ(describe(fx.out("t")), kSampleLines);
  // The first directory's mode is its caller's.
  EXPECT_EQ(mode_of(fx.out("t")), 0700);
}

TEST(MaterializeTree, EmptyTreeCreatesNothing) {
  MaterializeFixture fx;
  const unix_fs::DirFd target = fx.make_dir("t");
  // The "t" passed last but one is the name shown in messages, not a path to write to: the entries
  // go through the open directory handle.
  ASSERT_EQ(outcome(materialize_tree(fx.repo(), fx.tree_of({}), target, "t", 0)), "ok");
  EXPECT_TRUE(describe(fx.out("t")).empty());
}

// The write steps of each entry point, where one flush of the file system
// is trusted and where each entry must be synced itself.
TEST(MaterializeTree, FlushesOnceWhereTheFileSystemAllowsElseSyncsEachEntry) {
  using fault::FilesystemSync;
  using fault::Op;
  MaterializeFixture fx;
  const id::ObjectId tree = fx.tree_of(kSample);
  const id::ObjectId checkpoint = fx.checkpoint(tree);
  // The stored Tree is read back to get at real entries, which `materialize_checkpoint_entry_as`
  // takes instead of an object ID.
  const object::Tree root = *fx.repo().objects.read(tree).value().get<object::Tree>();
  // The indices rest on byte order: a, abs, empty, run.sh, sub. The two name checks below catch a
  // change to the sample that shifts them.
  const object::TreeEntry& run_sh = root.entries()[3];
  const object::TreeEntry& sub = root.entries()[4];
  ASSERT_EQ(run_sh.name(), "run.sh");
  ASSERT_EQ(sub.name(), "sub");

  // Expected calls of each kind, with `any` as the total. For the whole tree a file takes 4 steps
  // (create, write, mode, sync), a directory 4 (create, exact mode, mode, sync) and a link 1: 5 *
  // 4 + 2 * 4 + 2 = 30. Modes are 5 + 2 * 2 = 9. A step of a kind not listed separately still
  // shows in the total.
  struct Steps {
    std::uint64_t sync_file, sync_dir, sync_fs, set_mode, any;
  };
  struct Case {
    const char* what;
    FilesystemSync filesystem;
    std::function<Result<void>(const unix_fs::DirFd&)> run;
    Steps steps;
  };
  const auto whole_tree = [&](const unix_fs::DirFd& t) { return materialize_tree(fx.repo(), tree, t, "t", 0); };
  // This entry point returns statistics on success; the wrapper drops them, so that all cases
  // share one function type.
  const auto into_directory = [&](const unix_fs::DirFd& t) -> Result<void> {
    QUORL_CHECK(materialize_checkpoint_into_directory(fx.repo(), checkpoint, t, "t"));
    return ok();
  };
  // The returned function refers to the entry instead of copying it, so `root` has to outlive the
  // cases that call it.
  const auto entry = [&](const object::TreeEntry& e) {
    return [&](const unix_fs::DirFd& t) { return materialize_checkpoint_entry_as(fx.repo(), e, t, "t", "copy"); };
  };
  // kSample holds 5 files (create, write, mode), 2 directories below the
  // first (create with its exact mode, mode) and 2 links.
  const Case cases[] = {
      // Synced together after the walk or one by one during it, the same
      // entries are synced, and nothing else.
      {"tree", FilesystemSync::Reliable, whole_tree, {5, 2, 0, 9, 5 * 4 + 2 * 4 + 2}},
      {"tree", FilesystemSync::Unreliable, whole_tree, {5, 2, 0, 9, 5 * 4 + 2 * 4 + 2}},
      // The root's mode and sync follow the tree.
      {"into directory", FilesystemSync::Reliable, into_directory, {5, 3, 0, 10, 5 * 4 + 2 * 4 + 2 + 2}},
      {"into directory", FilesystemSync::Unreliable, into_directory, {5, 3, 0, 10, 5 * 4 + 2 * 4 + 2 + 2}},
      // sub holds 2 files, 1 directory and 1 link; sub itself is created
      // with its exact mode, set and synced, then its parent is synced.
      {"directory entry", FilesystemSync::Reliable, entry(sub), {2, 3, 0, 6, 2 * 4 + 1 * 4 + 1 + 5}},
      {"directory entry", FilesystemSync::Unreliable, entry(sub), {2, 3, 0, 6, 2 * 4 + 1 * 4 + 1 + 5}},
      // A lone file is synced itself either way, then its parent.
      {"file entry", FilesystemSync::Reliable, entry(run_sh), {1, 1, 0, 1, 5}},
      {"file entry", FilesystemSync::Unreliable, entry(run_sh), {1, 1, 0, 1, 5}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", " + fault::to_string(c.filesystem));
    fault::ScopedFilesystemSync filesystem(c.filesystem);
    // The target directory is made before the counters are reset, so creating it is not counted as
    // a step of the walk.
    const unix_fs::DirFd target = fx.make_dir("t" + std::to_string(n++));
    fault::reset_counts();
    ASSERT_EQ(outcome(c.run(target)), "ok");
    EXPECT_EQ(fault::calls(Op::SyncFile), c.steps.sync_file);
    EXPECT_EQ(fault::calls(Op::SyncDir), c.steps.sync_dir);
    EXPECT_EQ(fault::calls(Op::SyncFs), c.steps.sync_fs);
    EXPECT_EQ(fault::calls(Op::SetMode), c.steps.set_mode);
    EXPECT_EQ(fault::calls(Op::Any), c.steps.any);
  }
}

// What the disk shows when a crash stops the walk before one step: files
// and subdirectories first in name order, each subdirectory finished (mode,
// and sync where each entry is synced) before its parent goes on, links
// last.
struct OrderCase {
  // Also becomes part of the test's name through the generator at the end of the suite, so it must
  // be unique there and hold just letters, digits and underscores.
  const char* name;
  fault::FilesystemSync filesystem;
  fault::Op op;
  // Counts from 1, and the step with this number is the one that does not happen.
  std::uint64_t nth;
  std::vector<std::string> lines;
  // GoogleTest finds this by argument-dependent lookup when it prints a parameter; otherwise it
  // would dump the bytes of the struct.
  friend void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }
};

class MaterializeOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(MaterializeOrder, CrashShowsWhatCameBefore) {
  // Declared first and so destroyed last: the fault settings are cleared even when an ASSERT ends
  // the test early.
  fault::DisarmOnExit disarm;
  fault::ScopedFilesystemSync filesystem(GetParam().filesystem);
  MaterializeFixture fx;
  // The kinds alternate in name order: file, directory, link, file. That makes the rule about
  // links visible, since c is written after d although its name comes first.
  const id::ObjectId tree =
      fx.tree_of({file("a", "A"), dir("b", {dir("q", {file("f", "F")})}), sym("c", "a"), file("d", "D")});
  const unix_fs::DirFd target = fx.make_dir("t");
  // The walk runs in a child process that stops before the chosen step, so no destructor or
  // cleanup of the walk can tidy the directory before the parent looks at it.
  auto end = fault::run_stopped_at(GetParam().op, GetParam().nth,
                                   [&] { (void)materialize_tree(fx.repo(), tree, target, "t", 0); });
  // Had the step never been reached, the child would have ended in another way and the listing
  // would be that of a finished walk.
  ASSERT_EQ(end, fault::ChildEnd::Stopped) << fault::to_string(end);
  EXPECT_EQ(describe(fx.out("t")), GetParam().lines);
}

// The mode calls are a (1), b and q at creation (2, 3), f (4), q's own (5) and b's own (6).
// Stopping before 5 leaves q at 700; stopping before 6 leaves q at 755 and b at 700. With
// `kEachEntry` a directory gets its final mode before its sync, so stopping before q's sync
// already shows q at 755 while b still waits at 700.
INSTANTIATE_TEST_SUITE_P(
    Steps, MaterializeOrder,
    ::testing::Values(
        OrderCase{"BeforeFirstDirectory", kTogether, fault::Op::CreateDir, 1, {"f 644 a = A"}},
        // Modes in order: a's, b's and q's exact ones at their creation,
        // f's, then q's and b's own.
        OrderCase{"BeforeInnermostMode",
                  kTogether,
                  fault::Op::SetMode,
                  5,
                  {"f 644 a = A", "d 700 b", "d 700 b/q", "f 644 b/q/f = F"}},
        OrderCase{"BeforeOuterMode",
                  kTogether,
                  fault::Op::SetMode,
                  6,
                  {"f 644 a = A", "d 700 b", "d 755 b/q", "f 644 b/q/f = F"}},
        OrderCase{"BeforeTheLink",
                  kTogether,
                  fault::Op::Symlink,
                  1,
                  {"f 644 a = A", "d 755 b", "d 755 b/q", "f 644 b/q/f = F", "f 644 d = D"}},
        OrderCase{"BeforeTheFlushes",
                  kTogether,
                  fault::Op::SyncFile,
                  1,
                  {"f 644 a = A", "d 755 b", "d 755 b/q", "f 644 b/q/f = F", "l c -> a", "f 644 d = D"}},
        OrderCase{"FileAtCreationModeBeforeItsWrite", kTogether, fault::Op::Write, 1, {"f 600 a = "}},
        OrderCase{"BeforeInnermostSync",
                  kEachEntry,
                  fault::Op::SyncDir,
                  1,
                  {"f 644 a = A", "d 700 b", "d 755 b/q", "f 644 b/q/f = F"}},
        OrderCase{"BeforeOuterSync",
                  kEachEntry,
                  fault::Op::SyncDir,
                  2,
                  {"f 644 a = A", "d 755 b", "d 755 b/q", "f 644 b/q/f = F"}},
        OrderCase{"FileModeBeforeItsSync", kEachEntry, fault::Op::SyncFile, 1, {"f 644 a = A"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Starting 1,000 levels down, a chain of 24 Trees reaches the 1,024th level
// exactly, and a chain of 25 one level more.
TEST(MaterializeTree, NestsExactly1024DirectoriesAndRefusesOneMore) {
  MaterializeFixture fx;
  {
    const unix_fs::DirFd target = fx.make_dir("ok");
    // The last argument is the depth at which the walk starts, so 1000 + 24 = 1024 reaches the
    // limit without a thousand real directories above it.
    ASSERT_EQ(outcome(materialize_tree(fx.repo(), fx.chain(24), target, "ok", 1000)), "ok");
  }
  // One more Tree gives 1000 + 25 = 1025, the first refused depth.
  const unix_fs::DirFd target = fx.make_dir("deep");
  EXPECT_EQ(outcome(materialize_tree(fx.repo(), fx.chain(25), target, "deep", 1000)),
            "invalid Tree object: directory depth exceeds supported maximum 1024");
  // The directory at level 1,025 was created, empty, before its Tree was
  // refused.
  std::string path = fx.out("deep");
  // Each Tree of the chain holds its successor under the name d, so 25 steps lead to the last
  // directory that was created.
  for (int i = 0; i < 25; ++i) path += "/d";
  // 0700 is the mode given at creation. The final 755 is set once a directory's content is
  // complete, which the refusal prevented here.
  EXPECT_EQ(mode_of(path), 0700);
  EXPECT_EQ(mode_of(path + "/d"), -1);
}

// A failure stops the walk and names its step; every entry it created is
// in the log, on disk or not.
struct FailureCase {
  const char* name;
  fault::FilesystemSync filesystem;
  fault::Op op;
  std::uint64_t nth;
  // The errno the chosen step pretends to fail with; the step's text and this error together make
  // up the message.
  int error;
  std::string message;
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class MaterializeFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(MaterializeFailure, ReportsTheStepAndLogsWhatItCreated) {
  fault::DisarmOnExit disarm;
  fault::ScopedFilesystemSync filesystem(GetParam().filesystem);
  MaterializeFixture fx;
  // The walk creates sub, then sub/f inside it, and the link l last, so each failure below has a
  // known set of entries before it.
  const id::ObjectId tree = fx.tree_of({dir("sub", {file("f", "x")}), sym("l", "t")});
  const unix_fs::DirFd target = fx.make_dir("t");
  // The log is filled in by the walk even when it fails, so a caller can tell the walk's entries
  // from others in the same directory.
  CreatedEntries created;
  fault::arm({.op = GetParam().op, .nth = GetParam().nth, .action = fault::Action::Fail, .error = GetParam().error});
  // The shown name "stage" differs from the real directory t, so a message built from anything but
  // the passed name would not match.
  auto r = materialize_tree(fx.repo(), tree, target, "stage", 0, created);
  fault::disarm();
  EXPECT_EQ(outcome(r), GetParam().message);
  for (std::string rel : {"sub", "sub/f", "l"}) {
    struct stat st {};
    // `lstat` is needed because l leads to a target that does not exist. Entries the walk never
    // reached are skipped: the rule runs from disk to log, and everything found must have been
    // logged.
    if (::lstat(fx.out("t/" + std::string(rel)).c_str(), &st) == 0) {
      EXPECT_TRUE(created.contains(st)) << rel;
    }
  }
  // The first directory was made by the caller, so it must not appear among the entries the walk
  // claims to have created.
  struct stat first {};
  ASSERT_EQ(::lstat(fx.out("t").c_str(), &first), 0);
  EXPECT_FALSE(created.contains(first));
}

// The system's text for EIO followed by its errno number, as it ends each message that wraps this
// error.
const std::string kEio = "Input/output error (os error 5)";

// The same failing call is worded differently by its place. The first mode belongs to creating sub
// and is reported as a creation failure, the third is the step that sets sub's final mode. A
// failed file sync names the tree "stage" with `kTogether` and the file stage/sub/f with
// `kEachEntry`. An injected EEXIST is reported as a collision although nothing occupies the name.
INSTANTIATE_TEST_SUITE_P(
    Steps, MaterializeFailure,
    ::testing::Values(
        FailureCase{"CreateDirectory", kTogether, fault::Op::CreateDir, 1, EIO,
                    "I/O failure while attempting to create materialized entry stage/sub: " + kEio},
        FailureCase{"CreateFile", kTogether, fault::Op::CreateFile, 1, EIO,
                    "I/O failure while attempting to create materialized entry stage/sub/f: " + kEio},
        FailureCase{"Collision", kTogether, fault::Op::CreateFile, 1, EEXIST,
                    "invalid repository path at stage/sub/f: destination filesystem has a case or normalization "
                    "collision"},
        FailureCase{"Write", kTogether, fault::Op::Write, 1, EIO,
                    "I/O failure while attempting to write materialized file stage/sub/f: " + kEio},
        // Modes in order: sub's exact one at its creation, f's, then sub's own.
        FailureCase{"DirectoryCreationMode", kTogether, fault::Op::SetMode, 1, EIO,
                    "I/O failure while attempting to create materialized entry stage/sub: " + kEio},
        FailureCase{"FileMode", kTogether, fault::Op::SetMode, 2, EIO,
                    "I/O failure while attempting to set materialized file mode stage/sub/f: " + kEio},
        FailureCase{"DirectoryMode", kTogether, fault::Op::SetMode, 3, EIO,
                    "I/O failure while attempting to set materialized directory mode stage/sub: " + kEio},
        FailureCase{"Symlink", kTogether, fault::Op::Symlink, 1, EIO,
                    "I/O failure while attempting to create materialized entry stage/l: " + kEio},
        FailureCase{"Flush", kTogether, fault::Op::SyncFile, 1, EIO,
                    "I/O failure while attempting to flush materialized tree stage: " + kEio},
        FailureCase{"DirectoryFlush", kTogether, fault::Op::SyncDir, 1, EIO,
                    "I/O failure while attempting to flush materialized tree stage: " + kEio},
        FailureCase{"FileSync", kEachEntry, fault::Op::SyncFile, 1, EIO,
                    "I/O failure while attempting to sync materialized file stage/sub/f: " + kEio},
        FailureCase{"DirectorySync", kEachEntry, fault::Op::SyncDir, 1, EIO,
                    "I/O failure while attempting to sync materialized directory stage/sub: " + kEio}),
    [](const auto& info) { return std::string(info.param.name); });

// Entries synced together are synced in rounds, each file once, also past
// the first round. A sync that failed in an early round is reported, as the
// tree's flush, only once the whole walk has succeeded: a failure of the walk
// after it is the one reported.
TEST(MaterializeTree, AFailedSyncIsReportedOnlyOnceTheWalkHasSucceeded) {
  fault::DisarmOnExit disarm;
  fault::ScopedFilesystemSync together(kTogether);
  MaterializeFixture fx;
  constexpr int kFiles = 600;  // more than one round holds
  std::vector<test::Node> nodes;
  char name[8];
  for (int i = 0; i < kFiles; ++i) {
    // Zero padding makes byte order equal to counting order, f000 to f599, so the walk reaches the
    // files in the order of `i`. The name is also the content, which gives each file its own Blob.
    std::snprintf(name, sizeof name, "f%03d", i);
    nodes.push_back(file(name, name));
  }
  const id::ObjectId tree = fx.tree_of(nodes);
  // Written without padding, this matches the generated name because 599 has three digits; with
  // 100 files or fewer it would not.
  const std::string last = "f" + std::to_string(kFiles - 1);
  struct Case {
    const char* what;
    bool sync_fails;
    bool last_name_taken;
    std::string message;
  } cases[] = {
      {"every file synced", false, false, "ok"},
      {"the first sync fails", true, false, "I/O failure while attempting to flush materialized tree t1: " + kEio},
      {"then the walk fails", true, true,
       "invalid repository path at t2/" + last + ": destination filesystem has a case or normalization collision"},
  };
  // The counter names the directories, and the expected messages contain t1 and t2, so the order
  // of the cases matters.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string shown = "t" + std::to_string(n++);
    const unix_fs::DirFd target = fx.make_dir(shown);
    // Taking the very last name makes the walk fail as late as possible, after a first round of
    // syncs has already been handed out and its failure recorded.
    if (c.last_name_taken) quorl::test::write_file(fx.out(shown + "/" + last), "taken");
    if (c.sync_fails) fault::arm({.op = fault::Op::SyncFile, .nth = 1, .action = fault::Action::Fail, .error = EIO});
    else fault::reset_counts();
    // In the third case both things go wrong, the sync first and the collision later, and the
    // collision is what comes back.
    EXPECT_EQ(outcome(materialize_tree(fx.repo(), tree, target, shown, 0)), c.message);
    fault::disarm();
    // A walk that failed has no fixed number of synced files, so the counts below are checked just
    // for the walks that ran to the end.
    if (c.last_name_taken) continue;
    // Holds for the case with the failed sync too: the first failure does not keep the remaining
    // 599 files from being synced.
    EXPECT_EQ(fault::calls(fault::Op::SyncFile), std::uint64_t{kFiles});
    EXPECT_EQ(describe(fx.out(shown)).size(), std::size_t{kFiles});
  }
}

TEST(MaterializeTree, SuccessLogsEveryCreatedEntry) {
  MaterializeFixture fx;
  const unix_fs::DirFd target = fx.make_dir("t");
  CreatedEntries created;
  ASSERT_EQ(outcome(materialize_tree(fx.repo(), fx.tree_of(kSample), target, "t", 0, created)), "ok");
  for (const std::string& rel : kSamplePaths) {
    struct stat st {};
    // `lstat` again, so that the links are looked up themselves; abs leads to a path that need not
    // exist.
    ASSERT_EQ(::lstat(fx.out("t/" + rel).c_str(), &st), 0) << rel;
    EXPECT_TRUE(created.contains(st)) << rel;
  }
}

TEST(MaterializeTree, ExistingOrForeignNamesInTheDirectoryFail) {
  MaterializeFixture fx;
  const id::ObjectId tree = fx.tree_of({file("a", "A")});
  const unix_fs::DirFd taken = fx.make_dir("taken");
  quorl::test::write_file(fx.out("taken/a"), "mine");
  EXPECT_EQ(outcome(materialize_tree(fx.repo(), tree, taken, "taken", 0)),
            "invalid repository path at taken/a: destination filesystem has a case or normalization collision");
  // The file that was there first keeps its content: creation refuses an existing name instead of
  // opening and truncating it.
  EXPECT_EQ(test::read_file(fx.out("taken/a")), "mine");

  const unix_fs::DirFd crowded = fx.make_dir("crowded");
  // The file zz is not in the Tree and collides with nothing, yet the walk fails: the names found
  // in the directory have to be exactly those of the Tree. The message names the directory, not an
  // entry.
  quorl::test::write_file(fx.out("crowded/zz"), "");
  EXPECT_EQ(outcome(materialize_tree(fx.repo(), tree, crowded, "crowded", 0)),
            "invalid repository path at crowded: destination filesystem did not preserve entry names exactly");
}

TEST(MaterializeTree, UnreadableOrInvalidEntriesCreateNothing) {
  MaterializeFixture fx;
  // A well-formed ID under which nothing was stored.
  const id::ObjectId missing{id::ObjectKind::Blob, quorl::test::filled(0x42)};
  // One byte over the accepted 1023 for a link target.
  const id::ObjectId long_target = fx.blob(std::string(1024, 't'));
  const id::ObjectId empty = fx.blob("");
  struct Case {
    object::EntryKind kind;
    id::ObjectId blob;
    std::string message;
  };
  const std::vector<Case> cases = {
      {object::EntryKind::File, missing, "object " + missing.to_string() + " does not exist"},
      {object::EntryKind::Symlink, missing, "object " + missing.to_string() + " does not exist"},
      {object::EntryKind::Symlink, long_target,
       "invalid Tree object: symbolic link target is 1024 bytes; supported maximum is 1023"},
      {object::EntryKind::Symlink, empty, "invalid Tree object: symbolic link target is empty or contains NUL"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "t" + std::to_string(n++);
    // Built from raw entries, so that a link can refer to a Blob that is absent or holds no valid
    // target.
    const id::ObjectId tree = fx.tree({{"e", c.kind, c.blob}});
    const unix_fs::DirFd target = fx.make_dir(name);
    EXPECT_EQ(outcome(materialize_tree(fx.repo(), tree, target, name, 0)), c.message) << name;
    // The Blob is read and the target judged before the entry is created, so a refused entry
    // leaves no empty file behind.
    EXPECT_TRUE(describe(fx.out(name)).empty()) << name;
  }
}

TEST(MaterializeEntryAs, WritesOneEntryUnderTheGivenName) {
  ScopedUmask mask(077);
  MaterializeFixture fx;
  const id::ObjectId tree = fx.tree_of(kSample);
  const object::Tree root = *fx.repo().objects.read(tree).value().get<object::Tree>();
  // Returns a copy of the entry. An ASSERT cannot be used in a lambda that returns a value, so an
  // unknown name throws, which GoogleTest reports as a failure.
  auto entry = [&](std::string_view name) {
    for (const object::TreeEntry& e : root.entries())
      if (e.name() == name) return e;
    throw std::runtime_error("no entry");
  };
  const unix_fs::DirFd parent = fx.make_dir("p", 0700);
  // Each entry is written under a name other than its own, so using the name stored in the Tree
  // would show in the listing.
  ASSERT_EQ(outcome(materialize_checkpoint_entry_as(fx.repo(), entry("run.sh"), parent, "p", "tool")), "ok");
  ASSERT_EQ(outcome(materialize_checkpoint_entry_as(fx.repo(), entry("sub"), parent, "p", "copy")), "ok");
  ASSERT_EQ(outcome(materialize_checkpoint_entry_as(fx.repo(), entry("abs"), parent, "p", "ln")), "ok");
  // The parentheses around the expected list are required: the macro would otherwise split its
  // arguments at the commas inside the braces.
  EXPECT_EQ(describe(fx.out("p")), (std::vector<std::string>{
                                       "d 755 copy",
                                       "d 755 copy/deep",
                                       "l copy/up -> ../a",
                                       "f 644 copy/x = x-bytes",
                                       "f 644 copy/\xff\x01raw = raw name",
                                       "l ln -> /nonexistent/target",
                                       "f 755 tool = #!/bin/sh\necho hi\n",
                                   }));
  // The parent keeps its mode; just the entry placed in it gets the modes of the Tree.
  EXPECT_EQ(mode_of(fx.out("p")), 0700);
}

// Gathered, the files below a directory are named as they will stand in
// their root once the directory is moved there, with the status each still
// has then; a lone file is left out, since moving it changes its status.
TEST(MaterializeEntryAs, GathersADirectorysFilesUnderThePathItWillHave) {
  MaterializeFixture fx;
  const id::ObjectId tree = fx.tree_of(kSample);
  const object::Tree root = *fx.repo().objects.read(tree).value().get<object::Tree>();
  auto entry = [&](std::string_view name) {
    for (const object::TreeEntry& e : root.entries())
      if (e.name() == name) return e;
    throw std::runtime_error("no entry");
  };
  const unix_fs::DirFd parent = fx.make_dir("p");
  // One collection is handed to both calls, so the final list shows what each of them added.
  stat_cache::Gathering gathered;
  // The entry is written as p/copy while its files are recorded below lib/sub, the place it is
  // meant to have later.
  ASSERT_EQ(outcome(materialize_checkpoint_entry_as(fx.repo(), entry("sub"), parent, "p", "copy", &gathered, "lib/sub")),
            "ok");
  ASSERT_EQ(outcome(materialize_checkpoint_entry_as(fx.repo(), entry("run.sh"), parent, "p", "tool", &gathered, "tool")),
            "ok");
  // Renaming a directory leaves the status of the files inside it unchanged, whereas a file
  // renamed itself usually gets a new change time. That is why the records below p/copy still
  // match after this move.
  ASSERT_EQ(std::rename(fx.out("p/copy").c_str(), fx.out("moved").c_str()), 0);

  const stat_cache::Cache cache = std::move(gathered).into_cache({}, {});
  std::vector<std::string> paths;
  for (const stat_cache::Entry& e : cache.entries) {
    paths.push_back(e.path);
    // Recorded paths start with the future prefix, so it is cut off to find the file on disk:
    // lib/sub/x is looked up as moved/x.
    const std::string moved = fx.out("moved/" + e.path.substr(std::string_view("lib/sub/").size()));
    struct stat status {};
    ASSERT_EQ(::lstat(moved.c_str(), &status), 0) << e.path;
    // The status is queried after the move, so a match means that the record stays usable at the
    // new place.
    EXPECT_TRUE(e.matches(status)) << e.path;
    EXPECT_EQ(e.blob_id(), quorl::test::blob_id(test::read_file(moved))) << e.path;
  }
  // Just the two regular files of sub are listed. The link up and the directory deep are not
  // recorded, and neither is tool from the second call.
  EXPECT_EQ(paths, (std::vector<std::string>{"lib/sub/x", "lib/sub/\xff\x01raw"}));
}

TEST(MaterializeEntryAs, RestoredStepsAreNamedAsRestores) {
  fault::DisarmOnExit disarm;
  MaterializeFixture fx;
  // In byte order d comes before f, so index 0 below is the directory and index 1 the file.
  const id::ObjectId tree = fx.tree_of({file("f", "x"), dir("d", {})});
  const object::Tree root = *fx.repo().objects.read(tree).value().get<object::Tree>();
  const unix_fs::DirFd parent = fx.make_dir("p");
  struct Case {
    std::size_t entry;
    fault::Op op;
    std::string message;
    // Placed last with a default, so that just the case aiming at the second mode call has to give
    // a number.
    std::uint64_t nth = 1;
  };
  const std::vector<Case> cases = {
      {1, fault::Op::Write, "I/O failure while attempting to write restored file p/n0: " + kEio},
      {1, fault::Op::SyncFile, "I/O failure while attempting to sync restored file p/n1: " + kEio},
      {0, fault::Op::SyncDir, "I/O failure while attempting to sync restored directory p/n2: " + kEio},
      // The first mode a directory is given is the exact one of its creation.
      {0, fault::Op::SetMode, "I/O failure while attempting to create materialized entry p/n3: " + kEio},
      {0, fault::Op::SetMode, "I/O failure while attempting to set materialized directory mode p/n4: " + kEio, 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A failed attempt may leave its entry behind, so each case writes under a new name; a reused
    // one would end in a collision instead of the expected failure.
    const std::string name = "n" + std::to_string(n++);
    fault::arm({.op = c.op, .nth = c.nth, .action = fault::Action::Fail, .error = EIO});
    auto r = materialize_checkpoint_entry_as(fx.repo(), root.entries()[c.entry], parent, "p", name);
    fault::disarm();
    EXPECT_EQ(outcome(r), c.message);
  }
  // The parent is synced last.
  fault::arm({.op = fault::Op::SyncDir, .nth = 1, .action = fault::Action::Fail, .error = EIO});
  // Writing a lone file syncs one directory, its parent, so the first directory sync is the one
  // that fails here.
  auto r = materialize_checkpoint_entry_as(fx.repo(), root.entries()[1], parent, "p", "last");
  fault::disarm();
  EXPECT_EQ(outcome(r), "I/O failure while attempting to sync restored entry parent p: " + kEio);
  // The failure concerns the durability of the name. The file itself is already complete under its
  // name, so a caller that gets this error can still find the entry on disk.
  EXPECT_EQ(test::read_file(fx.out("p/last")), "x");
}

TEST(MaterializeEntryAs, InvalidNamesFailBeforeAnythingIsCreated) {
  MaterializeFixture fx;
  const id::ObjectId tree = fx.tree_of({file("f", "x")});
  // Copied on purpose: the result of the read is a temporary that ends with this statement, and a
  // reference into it would dangle.
  const object::TreeEntry entry = fx.repo().objects.read(tree)->get<object::Tree>()->entries()[0];
  const unix_fs::DirFd parent = fx.make_dir("p");
  const std::string long_name(256, 'n');
  // The names are views with explicit lengths where needed, since "a\0b" taken as a plain string
  // would end after the a and be valid.
  for (std::string_view name : {std::string_view("."), std::string_view(".."), std::string_view(""),
                                std::string_view("a/b"), std::string_view("a\0b", 3), std::string_view(long_name)}) {
    auto r = materialize_checkpoint_entry_as(fx.repo(), entry, parent, "p", name);
    ASSERT_FALSE(r) << name;
    // Here a bad name is an invalid Tree, although similar names given as a destination are
    // reported as an invalid path.
    EXPECT_EQ(r.error().code(), "INVALID_TREE") << r.error().message();
  }
  EXPECT_TRUE(describe(fx.out("p")).empty());
}

}  // namespace materialize_tree_test
}  // namespace
}  // namespace quorl::checkpoint

namespace quorl::checkpoint {
namespace {
namespace materialize_tree_test {

TEST(MaterializeCheckpointIntoDirectory, FillsAnEmptyRootAndReportsTheInspectionsCounts) {
  ScopedUmask mask(077);
  MaterializeFixture fx;
  // The link target is longer than the file content on purpose: the 5 bytes counted below are
  // those of f alone.
  const id::ObjectId checkpoint =
      fx.checkpoint(fx.tree_of({file("f", "12345"), dir("d", {sym("l", "a-long-target")})}));
  const unix_fs::DirFd root = fx.make_dir("root", 0700);
  auto stats = materialize_checkpoint_into_directory(fx.repo(), checkpoint, root, "root");
  ASSERT_EQ(outcome(stats), "ok");
  // The two directories are d and the root itself, although the root was there before the call.
  EXPECT_EQ(*stats, (MaterializeStats{.regular_files = 1, .directories = 2, .symlinks = 1, .file_bytes = 5}));
  EXPECT_EQ(describe(fx.out("root")),
            (std::vector<std::string>{"d 755 d", "l d/l -> a-long-target", "f 644 f = 12345"}));
  // Unlike `materialize_tree`, this entry point owns the root's mode and turns the caller's 0700
  // into 0755, whatever the umask.
  EXPECT_EQ(mode_of(fx.out("root")), 0755);
}

TEST(MaterializeCheckpointIntoDirectory, RefusesAnyEntryInTheRootOrAnUnverifiedCheckpoint) {
  MaterializeFixture fx;
  const id::ObjectId checkpoint = fx.checkpoint(fx.tree_of({file("f", "x")}));
  const unix_fs::DirFd root = fx.make_dir("root", 0700);
  // A name starting with a dot counts as an entry like any other; ignoring it would let the
  // checkpoint mix with files already there.
  quorl::test::write_file(fx.out("root/.hidden"), "");
  EXPECT_EQ(outcome(materialize_checkpoint_into_directory(fx.repo(), checkpoint, root, "root")),
            "invalid repository path at root: Workspace root must be empty before materialization");
  EXPECT_EQ(describe(fx.out("root")), (std::vector<std::string>{"f 644 .hidden = "}));

  const unix_fs::DirFd empty = fx.make_dir("empty", 0700);
  // The Tree itself can be stored, but a Checkpoint may not hold this name in its root, so the
  // refusal comes from verifying the Checkpoint.
  const id::ObjectId reserved = fx.checkpoint(fx.tree_of({file(".quorl", "x")}));
  EXPECT_EQ(outcome(materialize_checkpoint_into_directory(fx.repo(), reserved, empty, "empty")),
            "invalid Checkpoint object: root Tree contains reserved `.quorl` entry");
  EXPECT_TRUE(describe(fx.out("empty")).empty());
  // The refusal comes before any change to the root, so even its mode is still the caller's.
  EXPECT_EQ(mode_of(fx.out("empty")), 0700);
}

// The thread pool reads Blobs ahead while one thread at a time writes, in
// walk order. Directories "a" and "b" of `files` files each (each file its
// own Blob; "b" holds a link too) and a file "z".
std::vector<Node> pooled_tree(int files = 40) {
  std::vector<Node> a, b;
  for (int i = 0; i < files; ++i) {
    // Starting at 100 keeps the names three digits long, so name order is counting order. The
    // prefix in the content keeps the Blobs of the two directories apart: a/f103 holds "a3" and
    // b/f103 holds "b3".
    a.push_back(file("f" + std::to_string(100 + i), "a" + std::to_string(i)));
    b.push_back(file("f" + std::to_string(100 + i), "b" + std::to_string(i), i % 7 == 0));
  }
  // The target text "f100" is a Blob of its own, different from the contents of the files, so a
  // test can damage the link alone.
  b.push_back(sym("l", "f100"));
  return {dir("a", a), dir("b", b), file("z", "z")};
}

// Whatever thread read a damaged Blob, the failure is the one the walk meets
// first, and what it leaves behind is what one thread leaves.
TEST(MaterializeTreeOnThePool, TheFirstOfTwoDamagedBlobsIsReportedAndLeavesWhatOneThreadLeaves) {
  struct Case {
    const char* name;
    std::string first, second;  // the content of the damaged Blobs, in walk order
    bool remove_first = false;
  } cases[] = {
      {"two files in two directories", "a3", "b30"},
      {"the first late, the second early", "a39", "b0"},
      {"a link target after the files", "f100", "z"},
      {"a missing Blob before a damaged one", "a0", "b39", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<std::string>> left;
    // One thread gives the reference, four give the run with Blobs read ahead.
    for (std::size_t threads : {1u, 4u}) {
      const thread_pool::ScopedThreadCount count(threads);
      // A new fixture for each run, because the damage is done to the stored objects and the
      // second run has to start from whole ones.
      MaterializeFixture fx;
      const id::ObjectId tree = fx.tree_of(pooled_tree());
      // Storing the same content again yields the same ID, which is how the test finds a Blob of
      // the tree without walking it.
      const id::ObjectId first = fx.blob(c.first);
      fx.damage(fx.blob(c.second));
      c.remove_first ? fx.remove(first) : fx.damage(first);
      // The expected error is taken from reading the Blob directly, so the walk has to pass that
      // error on unchanged.
      const std::string expected = outcome(read_blob(fx.repo().objects, first));
      // Makes sure the damage took effect; otherwise both sides could say "ok" and the case would
      // prove nothing.
      ASSERT_NE(expected, "ok");
      const unix_fs::DirFd out = fx.make_dir("t");
      EXPECT_EQ(outcome(materialize_tree(fx.repo(), tree, out, fx.out("t"), 0)), expected) << threads << " threads";
      left.push_back(describe(fx.out("t")));
    }
    // The first listing is from one thread, the second from four. In the case of a39 and b0,
    // nothing of directory b may appear just because b0 was read early.
    EXPECT_EQ(left[0], left[1]);
  }
}

// A failure at any write step stops the walk there with several threads as
// with one: the same steps, the same error, the same entries left.
TEST(MaterializeTreeOnThePool, EveryFailedStepEndsAsOnOneThread) {
  fault::DisarmOnExit disarm;
  // Builds everything anew, runs the walk with the step `fail_at` failing, and returns the outcome
  // followed by the listing, so that one comparison covers both. Zero means no failure, and
  // `steps` may be null when the count is not wanted.
  auto attempt = [](std::size_t threads, std::uint64_t fail_at, std::uint64_t* steps) {
    const thread_pool::ScopedThreadCount count(threads);
    MaterializeFixture fx;
    // Four files per directory keep the tree small, since the whole setup is repeated for each
    // step and each thread count.
    const id::ObjectId tree = fx.tree_of(pooled_tree(4));
    const unix_fs::DirFd out = fx.make_dir("t");
    // Armed after the fixture and the target are made, so step 1 is the first step of the walk and
    // not one of the setup.
    if (fail_at != 0) fault::arm({.op = fault::Op::Any, .nth = fail_at, .action = fault::Action::Fail, .error = EIO});
    fault::reset_counts();
    std::vector<std::string> seen{outcome(materialize_tree(fx.repo(), tree, out, "t", 0))};
    fault::disarm();
    if (steps != nullptr) *steps = fault::calls(fault::Op::Any);
    for (std::string& line : describe(fx.out("t"))) seen.push_back(std::move(line));
    return seen;
  };
  for (fault::FilesystemSync sync : {kTogether, kEachEntry}) {
    const fault::ScopedFilesystemSync filesystem(sync);
    std::uint64_t steps = 0;
    std::uint64_t steps_on_several = 0;
    // A run without failure counts the steps, which sets the range of the loop below.
    const auto whole = attempt(1, 0, &steps);
    EXPECT_EQ(whole[0], "ok");
    EXPECT_EQ(attempt(4, 0, &steps_on_several), whole);
    // The same number of steps on both is what lets the loop cover each run from its first step to
    // its last.
    ASSERT_EQ(steps_on_several, steps);
    // Keeps the loop from passing with little or nothing to do. By the step counts used earlier, 9
    // files and 2 directories take 4 steps each and the link 1, which makes 45.
    ASSERT_GT(steps, 20u);
    for (std::uint64_t n = 1; n <= steps; ++n) {
      SCOPED_TRACE("failed at step " + std::to_string(n));
      // The listing is compared as well as the error, so an entry written past the failed step by
      // another thread would show.
      EXPECT_EQ(attempt(4, n, nullptr), attempt(1, n, nullptr));
    }
  }
}

}  // namespace materialize_tree_test
}  // namespace
}  // namespace quorl::checkpoint
