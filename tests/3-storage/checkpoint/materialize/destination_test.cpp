// The destination of a materialisation: splitting and canonicalising the
// requested path, the refusals and their exact texts, the parent held by
// identity (and refused when something else is moved into its place between
// the checks and the open), named directories opened between two identity
// checks, and the rules for destinations read back from receipts.
#include "checkpoint/materialize/destination.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "checkpoint/source_fixture.hpp"
#include "local_commands/fixture.hpp"
#include "repository/paths.hpp"
#include "support/result.hpp"

namespace quorl::checkpoint {
namespace {
namespace destination_test {

namespace fs = std::filesystem;
using local_commands::test::RepoFixture;
using local_commands::test::write_file;
using quorl::test::outcome;

// The resolver answers with canonical paths, so a temporary directory reached through a link has
// to be canonicalised before paths are built on it, or the exact comparisons would differ.
// `fs::canonical` throws for a path that does not exist, so directories are created first.
std::string canonical(const std::string& path) { return fs::canonical(path).string(); }

// Runs the test body from another current directory and comes back.
class ScopedChdir {
 public:
  // The old directory is saved in the initialiser list, before the body changes it. The current
  // directory belongs to the whole process, so every thread sees the change until the guard goes.
  explicit ScopedChdir(const std::string& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  // Restoring in the destructor also covers a failed ASSERT, which returns early from the test
  // body.
  ~ScopedChdir() { fs::current_path(saved_); }
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  fs::path saved_;
};

// The brackets keep an empty parent visible: "a" gives "[] [a]", a destination in the current
// directory, while "none" means there is no final component at all.
std::string describe(const std::optional<DestinationParts>& parts) {
  if (!parts) return "none";
  return "[" + parts->parent + "] [" + parts->name + "]";
}

TEST(SplitDestination, TakesTheLastComponentAsThePathParserDoes) {
  struct Case {
    std::string path;
    std::string expected;
  };
  // Trailing slashes and `.` components are dropped before the last component is taken, so
  // "a/b/./" still names b in a. A final `..` is not dropped and yields nothing. The parent keeps
  // its own `..`: "a/../b" has parent "a/..", since if a is a link, collapsing it in the text
  // could name another directory.
  const std::vector<Case> cases = {
      {"", "none"},
      {"/", "none"},
      {"//", "none"},
      {".", "none"},
      {"./", "none"},
      {"./.", "none"},
      {"..", "none"},
      {"a/..", "none"},
      {"/a/b/..", "none"},
      {"a", "[] [a]"},
      {".a", "[] [.a]"},
      {"...", "[] [...]"},
      {"a/b", "[a] [b]"},
      {"a/b/", "[a] [b]"},
      {"a/b/.", "[a] [b]"},
      {"a/b/./", "[a] [b]"},
      {"a//b//", "[a] [b]"},
      {"a/./.", "[] [a]"},
      {"a/./b", "[a] [b]"},
      {"/a", "[/] [a]"},
      {"/./a", "[/] [a]"},
      {"//a", "[/] [a]"},
      {"/a/b", "[/a] [b]"},
      {"./b", "[.] [b]"},
      {".//b", "[.] [b]"},
      {"../b", "[..] [b]"},
      {"a/../b", "[a/..] [b]"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(split_destination(c.path)), c.expected) << "path " << c.path;
}

TEST(DestinationComponent, RulesApplyInOrder) {
  struct Case {
    std::string name;
    std::string expected;
  };
  // The limit counts bytes: 255 pass and 256 do not. The name with a NUL is built with an explicit
  // length, since a plain literal would stop at the NUL and test just "a".
  const std::vector<Case> cases = {
      {"", "destination final component is empty, `.` or `..`"},
      {".", "destination final component is empty, `.` or `..`"},
      {"..", "destination final component is empty, `.` or `..`"},
      {"...", "ok"},
      {std::string(255, 'x'), "ok"},
      {std::string(256, 'x'), "destination final component exceeds 255 bytes"},
      // Length is judged before content.
      {std::string(256, '/'), "destination final component exceeds 255 bytes"},
      {std::string("a\0b", 3), "destination final component contains NUL or `/`"},
      {"a/b", "destination final component contains NUL or `/`"},
  };
  for (const Case& c : cases) {
    // One table drives both functions: the inner one returns the bare rule text, the outer one
    // puts "invalid repository path at" and the given path in front of it.
    auto inner = validate_destination_component_inner(c.name);
    EXPECT_EQ(inner ? "ok" : inner.error(), c.expected) << "name of " << c.name.size() << " bytes";
    EXPECT_EQ(outcome(validate_destination_component(c.name, "/p/q"), "INVALID_PATH"),
              c.expected == "ok" ? "ok" : "invalid repository path at /p/q: " + c.expected);
  }
}

TEST(RecordedDestination, RulesApplyInOrder) {
  struct Case {
    std::string path;
    std::string expected;
  };
  // The absolute check comes first, so the empty path is reported as not absolute rather than as
  // having no final component. Then the split must find a name, and last the component rules apply
  // to it. The test creates none of these paths, so the accepted ones pass on their spelling
  // alone.
  const std::vector<Case> cases = {
      {"", "recorded materialization destination is not absolute"},
      {"out/new", "recorded materialization destination is not absolute"},
      {"/", "recorded materialization destination has no final component"},
      {"/out/..", "recorded materialization destination has no final component"},
      {"/out/" + std::string(256, 'n'), "destination final component exceeds 255 bytes"},
      {std::string("/out/a\0b", 8), "destination final component contains NUL or `/`"},
      {"/out/" + std::string(255, 'n'), "ok"},
      {"/new", "ok"},
      {"/out/new", "ok"},
  };
  for (const Case& c : cases) {
    auto valid = validate_recorded_destination(c.path);
    EXPECT_EQ(valid ? "ok" : valid.error(), c.expected) << c.path;
  }
}

TEST(CreateErrorMapping, AnExistingNameIsACollisionEverythingElseIsIo) {
  // EEXIST means the file system already answers to the name, for instance when two names differ
  // only in case and the file system folds case, so it gets a message of its own.
  EXPECT_EQ(map_materialize_create_error("/out/new/a", error::OsError::from_errno(EEXIST)).message(),
            "invalid repository path at /out/new/a: destination filesystem has a case or normalization collision");
  // EACCES represents the other errors. The expected ending comes from `to_string()`, so the test
  // does not repeat the system's wording.
  const error::Error io = map_materialize_create_error("/out/new/a", error::OsError::from_errno(EACCES));
  EXPECT_EQ(io.code(), "IO_ERROR");
  EXPECT_EQ(io.message(),
            "I/O failure while attempting to create materialized entry /out/new/a: " +
                error::OsError::from_errno(EACCES).to_string());
}

// Each test gets its own instance, and so its own repository and output directory; entries one
// test leaves behind are not met by the next.
class Destination : public ::testing::Test {
 protected:
  void SetUp() override { out_ = canonical(fx_.out()); }

  // Folds success and refusal into one string, so a comparison with an expected path prints the
  // refusal's message when resolution fails unexpectedly.
  std::string resolved(std::string_view requested) {
    auto target = resolve_materialization_target(fx_.repo(), requested);
    if (!target) return target.error().message();
    return target->destination;
  }

  RepoFixture fx_{"quorl-destination"};
  std::string out_;
};

TEST_F(Destination, SpellingsOfOnePathResolveToOneCanonicalDestination) {
  fs::create_directory(out_ + "/sub");
  // The link is part of the parent, so it is followed: link/new must come out as sub/new. A link
  // at the final name is treated differently, as a later test shows.
  fs::create_directory_symlink(out_ + "/sub", out_ + "/link");
  const std::string expected = out_ + "/sub/new";
  // None of the spellings needs `new` to exist; just the parent is looked up on disk.
  for (const std::string& requested :
       {out_ + "/sub/new", out_ + "/sub/new/", out_ + "/sub/new/.", out_ + "//sub/./new//", out_ + "/link/new",
        out_ + "/sub/../sub/new"}) {
    EXPECT_EQ(resolved(requested), expected) << requested;
    EXPECT_EQ(outcome(canonical_destination_path(requested)), "ok") << requested;
    EXPECT_EQ(canonical_destination_path(requested).value_or(""), expected) << requested;
  }
  // A bare name has an empty parent, which stands for the current directory, so the test has to
  // move there. The guard is declared last and therefore goes first, bringing the process back
  // before the fixture is torn down.
  ScopedChdir here(out_ + "/sub");
  EXPECT_EQ(resolved("new"), expected);
  EXPECT_EQ(resolved("./new"), expected);
}

TEST_F(Destination, TheTargetHoldsTheParentByIdentity) {
  auto target = resolve_materialization_target(fx_.repo(), out_ + "/new");
  ASSERT_TRUE(target) << target.error().message();
  // A separate status query by path gives device and inode numbers that do not come from the code
  // under test.
  struct stat st {};
  ASSERT_EQ(::stat(out_.c_str(), &st), 0);
  EXPECT_EQ(target->destination, out_ + "/new");
  EXPECT_EQ(target->parent, out_);
  EXPECT_EQ(target->name, "new");
  EXPECT_EQ(target->parent_device, static_cast<std::uint64_t>(st.st_dev));
  EXPECT_EQ(target->parent_inode, static_cast<std::uint64_t>(st.st_ino));
  // This status comes from the held handle, not from the path. The handle stays on the same
  // directory even if the path later leads elsewhere, which is what the identity check relies on.
  auto held = target->parent_dir.stat();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->st_ino, st.st_ino);
  EXPECT_EQ(outcome(require_materialization_parent_identity(*target)), "ok");
  // Nothing was created.
  EXPECT_TRUE(fs::is_empty(out_));
}

TEST_F(Destination, RefusalsOfTheRequestedPathNameItAsGiven) {
  write_file(out_ + "/file", "x");
  struct Case {
    std::string requested;
    std::string code;
    std::string message;
  };
  // The cases follow the order of the steps: empty path, no final component, parent that cannot be
  // canonicalised, parent that cannot be opened. The "/a/.." case is refused from its text, before
  // the disk is asked about a, which does not exist, and the message keeps the path uncollapsed.
  const std::vector<Case> cases = {
      {"", "INVALID_PATH", "invalid repository path at : destination is empty"},
      {"/", "INVALID_PATH", "invalid repository path at /: destination must name a directory"},
      {".", "INVALID_PATH", "invalid repository path at .: destination must name a directory"},
      {out_ + "/a/..", "INVALID_PATH", "invalid repository path at " + out_ + "/a/..: destination must name a directory"},
      {out_ + "/missing/new", "IO_ERROR",
       "I/O failure while attempting to canonicalize destination parent " + out_ +
           "/missing: No such file or directory (os error 2)"},
      // The path resolves to a regular file, which does not open as a directory.
      {out_ + "/file/new", "IO_ERROR",
       "I/O failure while attempting to open destination parent " + out_ + "/file: Not a directory (os error 20)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(resolve_materialization_target(fx_.repo(), c.requested), c.code), c.message) << c.requested;
    EXPECT_EQ(outcome(canonical_destination_path(c.requested), c.code), c.message) << c.requested;
  }
}

TEST_F(Destination, RefusalsOfTheCanonicalDestinationNameIt) {
  const std::string root = canonical(fx_.root());
  fs::create_directory(root + "/sub");
  // A directory that lies outside the repository by its spelling and inside it once the link is
  // followed.
  fs::create_directory_symlink(root + "/sub", out_ + "/into-repo");
  // One byte over the limit; the last check of this test shows that 255 bytes resolve.
  const std::string long_name(256, 'n');
  struct Case {
    std::string requested;
    std::string code;
    std::string message;
  };
  const std::string inside = ": destination cannot be inside repository root";
  // Containment is judged on the canonical path, so into-repo/new is refused under the name
  // root/sub/new, which the caller never typed.
  const std::vector<Case> cases = {
      {root + "/new", "UNSAFE_DESTINATION", "unsafe materialization destination " + root + "/new" + inside},
      {root + "/sub/new", "UNSAFE_DESTINATION", "unsafe materialization destination " + root + "/sub/new" + inside},
      {root + "/.quorl/new", "UNSAFE_DESTINATION",
       "unsafe materialization destination " + root + "/.quorl/new" + inside},
      {out_ + "/into-repo/new", "UNSAFE_DESTINATION",
       "unsafe materialization destination " + root + "/sub/new" + inside},
      {out_ + "/" + long_name, "INVALID_PATH",
       "invalid repository path at " + out_ + "/" + long_name + ": destination final component exceeds 255 bytes"},
      {out_ + std::string("/a\0b", 4), "INVALID_PATH",
       "invalid repository path at " + out_ + std::string("/a\0b", 4) +
           ": destination final component contains NUL or `/`"},
  };
  // Just the resolver is tried here, since `canonical_destination_path` is not given a repository
  // and has no root to compare with.
  for (const Case& c : cases)
    EXPECT_EQ(outcome(resolve_materialization_target(fx_.repo(), c.requested), c.code), c.message) << c.requested;
  EXPECT_EQ(resolved(out_ + "/" + std::string(255, 'n')), out_ + "/" + std::string(255, 'n'));
}

TEST_F(Destination, ASiblingWhoseNameExtendsTheRootsIsOutside) {
  const std::string root = canonical(fx_.root());
  // Comparing the paths as plain string prefixes would put "root-sibling/new" inside "root"; the
  // comparison has to end at a component boundary.
  fs::create_directory(root + "-sibling");
  EXPECT_EQ(resolved(root + "-sibling/new"), root + "-sibling/new");
  // The sibling stands next to the root, not below the output directory, so the test removes it
  // itself. `fs::remove` throws on a directory that is not empty, which also shows that resolving
  // created nothing in it.
  fs::remove(root + "-sibling");
}

TEST_F(Destination, AnyEntryUnderTheNameExists) {
  // One resolved target serves all the names below: the check takes the name separately and looks
  // it up in the target's parent.
  auto target = resolve_materialization_target(fx_.repo(), out_ + "/new");
  ASSERT_TRUE(target);
  EXPECT_EQ(outcome(require_materialization_name_absent(*target, "new")), "ok");
  fs::create_directory(out_ + "/dir");
  write_file(out_ + "/file", "x");
  // The link leads nowhere, so a check that followed links would find nothing and call the name
  // free.
  fs::create_symlink(out_ + "/nowhere", out_ + "/dangling");
  fs::create_symlink(out_ + "/dir", out_ + "/link");
  for (const std::string name : {"dir", "file", "dangling", "link"})
    EXPECT_EQ(outcome(require_materialization_name_absent(*target, name), "DESTINATION_EXISTS"),
              "materialization destination already exists: " + out_ + "/" + name);
}

TEST_F(Destination, AnExistingLinkAtTheFinalNameIsNeverResolved) {
  fs::create_directory(out_ + "/real");
  fs::create_directory_symlink(out_ + "/real", out_ + "/new");
  // Resolution succeeds although the name is taken: existence is a separate check, which a caller
  // has to make as well.
  auto target = resolve_materialization_target(fx_.repo(), out_ + "/new");
  ASSERT_TRUE(target);
  // Following the link would have given out/real and hidden the entry that occupies the name.
  EXPECT_EQ(target->destination, out_ + "/new");
  EXPECT_EQ(outcome(require_materialization_name_absent(*target, target->name), "DESTINATION_EXISTS"),
            "materialization destination already exists: " + out_ + "/new");
}

TEST_F(Destination, AParentReplacedAfterResolutionFailsTheIdentityCheck) {
  fs::create_directory(out_ + "/p");
  auto target = resolve_materialization_target(fx_.repo(), out_ + "/p/new");
  ASSERT_TRUE(target);
  // The old directory is moved aside rather than deleted. While it exists its inode number cannot
  // be given to the new directory, so the two are sure to differ.
  fs::rename(out_ + "/p", out_ + "/p-old");
  fs::create_directory(out_ + "/p");
  EXPECT_EQ(outcome(require_materialization_parent_identity(*target), "SOURCE_CHANGED"),
            "source changed while it was being captured: " + out_ + "/p");
  // With nothing left under the path there is no directory to compare, so the answer is an I/O
  // failure and not a changed source.
  fs::remove(out_ + "/p");
  EXPECT_EQ(outcome(require_materialization_parent_identity(*target), "IO_ERROR"),
            "I/O failure while attempting to reopen materialization parent " + out_ +
                "/p: No such file or directory (os error 2)");
}

// Between the checks of a destination and the open of its parent, a
// directory on the way is replaced. Whatever now answers to the checked path,
// the target is refused rather than kept on another directory, and never on
// one inside the repository.
TEST_F(Destination, AnythingSwappedInBetweenTheChecksAndTheOpenIsRefused) {
  const std::string root = canonical(fx_.root());
  // The repository gets its own p, so the swapped links lead to a directory that really exists and
  // the refusal cannot come from a dangling link.
  fs::create_directories(root + "/p");
  struct Case {
    std::string name;
    std::function<void(const std::string& ancestor)> swap;
    std::string code;
  };
  // A plain replacement opens normally and is caught by comparing identities. The links already
  // fail at the open, also when the link is an ancestor and p below it is a real directory, so
  // refusing links at the last component alone would not be enough.
  const std::vector<Case> cases = {
      {"parent replaced by another directory",
       [&](const std::string& a) {
         fs::rename(a + "/p", a + "/p-old");
         fs::create_directory(a + "/p");
       },
       "SOURCE_CHANGED"},
      {"parent replaced by a link into the repository",
       [&](const std::string& a) {
         fs::rename(a + "/p", a + "/p-old");
         fs::create_directory_symlink(root + "/p", a + "/p");
       },
       "IO_ERROR"},
      {"ancestor replaced by a link to the repository root",
       [&](const std::string& a) {
         fs::rename(a, a + "-old");
         fs::create_directory_symlink(root, a);
       },
       "IO_ERROR"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A separate ancestor for each case keeps the directories and links left by one swap out of
    // the next.
    const std::string ancestor = out_ + "/case" + std::to_string(n++);
    fs::create_directories(ancestor + "/p");
    // Checking and opening are called as two steps here, which leaves the gap in which the swap
    // happens.
    auto checked = check_materialization_destination(fx_.repo(), ancestor + "/p/new");
    ASSERT_TRUE(checked) << c.name << ": " << checked.error().message();
    c.swap(ancestor);
    // The checked path now leads to another directory (into the repository
    // for the links).
    struct stat now {};
    // `stat` follows links, so this is the directory the path now leads to. Without a different
    // inode the swap would have changed nothing and the refusal below would prove nothing.
    ASSERT_EQ(::stat((ancestor + "/p").c_str(), &now), 0);
    ASSERT_NE(static_cast<std::uint64_t>(now.st_ino), checked->parent_inode) << c.name;
    auto target = open_materialization_target(*checked);
    ASSERT_FALSE(target) << c.name << " kept " << target->parent;
    EXPECT_EQ(target.error().code(), c.code) << c.name << ": " << target.error().message();
    // For the links just the start of the message is compared, leaving the system's reason for the
    // refused open unspecified.
    if (c.code == "SOURCE_CHANGED")
      EXPECT_EQ(target.error().message(), "source changed while it was being captured: " + ancestor + "/p");
    else
      EXPECT_TRUE(target.error().message().starts_with("I/O failure while attempting to open destination parent " +
                                                       ancestor + "/p: "))
          << target.error().message();
  }
}

TEST_F(Destination, NamedDirectoriesOpenOnlyAsRealDirectories) {
  fs::create_directory(out_ + "/dir");
  write_file(out_ + "/file", "x");
  fs::create_directory_symlink(out_ + "/dir", out_ + "/link");
  auto parent = unix_fs::DirFd::open_ambient(out_);
  ASSERT_TRUE(parent);

  // An absent name is not an error: the result succeeds and holds an empty optional. Callers have
  // to look at both layers, as the next check on `dir` does.
  auto absent = open_named_materialization_directory(*parent, "none", out_ + "/none");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());

  auto dir = open_named_materialization_directory(*parent, "dir", out_ + "/dir");
  ASSERT_TRUE(dir && dir->has_value());
  struct stat st {};
  ASSERT_EQ(::stat((out_ + "/dir").c_str(), &st), 0);
  EXPECT_EQ((*dir)->stat()->st_ino, st.st_ino);

  // The link leads to a real directory and is refused all the same, with the same message as a
  // regular file.
  for (const std::string name : {"file", "link"})
    EXPECT_EQ(outcome(open_named_materialization_directory(*parent, name, out_ + "/" + name), "INVALID_PATH"),
              "invalid repository path at " + out_ + "/" + name +
                  ": materialization operation path is not a directory");
}

// A named directory replaced while it is opened: before the open, or between
// the open and the second status query. Either way the handle is refused.
TEST_F(Destination, ANamedDirectoryReplacedWhileOpeningIsRefused) {
  using unix_fs::fault::ReadStep;
  auto parent = unix_fs::DirFd::open_ambient(out_);
  ASSERT_TRUE(parent);
  const std::string path = out_ + "/dir";
  int moved = 0;
  // Moves the current directory aside under a fresh number and puts a new one in its place. The
  // old one lives on, so its inode number cannot be reused and the change stays detectable.
  auto replace = [&] {
    fs::rename(path, out_ + "/old-" + std::to_string(++moved));
    fs::create_directory(path);
  };
  struct Case {
    std::string name;
    ReadStep step;
    int nth;
    std::function<void()> change;
    std::string expected;
  };
  // The function queries the status, opens, and queries again. A change before the open gives a
  // handle that differs from the first query; a change before the second query leaves the handle
  // on the old directory while the path names the new one. If the path is gone by then, the second
  // query itself fails.
  const std::vector<Case> cases = {
      {"replaced before the open", ReadStep::OpenDir, 1, replace,
       "source changed while it was being captured: " + path},
      {"replaced before the second query", ReadStep::Lstat, 2, replace,
       "source changed while it was being captured: " + path},
      {"removed before the second query", ReadStep::Lstat, 2, [&] { fs::rename(path, out_ + "/gone"); },
       "I/O failure while attempting to reinspect materialization directory " + path +
           ": No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    fs::create_directory(path);
    {
      // The race lives in its own block, so it is over before the cleanup below touches the same
      // directory.
      test::RaceAt race(c.step, "dir", c.nth, c.change);
      EXPECT_EQ(outcome(open_named_materialization_directory(*parent, "dir", path)), c.expected) << c.name;
    }
    // Each case starts from a directory of its own. `remove_all` accepts a path that does not
    // exist, so the line for "gone" does no harm in the cases that never make it.
    fs::remove_all(path);
    fs::remove_all(out_ + "/gone");
  }
}

}  // namespace destination_test
}  // namespace
}  // namespace quorl::checkpoint
