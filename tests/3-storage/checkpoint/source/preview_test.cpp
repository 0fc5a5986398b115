/*
 * Builds small source trees through SourceFixture and checks that the preview functions report
 * what a capture would record, while the store stays empty. Expected ids come from hashing
 * payloads directly or from an identify-only capture, so most tests compare two ways of reaching
 * the same id. Races are staged by hooks that change the tree at a chosen read step, and the mount
 * test works in a forked child so that its mounts stay private. The last tests store a real
 * checkpoint, alter the source and ask whether the two still match.
 */
#include "checkpoint/source/preview.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "capture_policy/capture_policy.hpp"
#include "checkpoint/source/capture.hpp"
#include "checkpoint/source_fixture.hpp"
#include "error/error.hpp"
#include "support/messages.hpp"
#include "support/result.hpp"
#include "unix_fs/fault.hpp"

namespace quorl::checkpoint {
namespace {
namespace preview_test {

using test::SourceFixture;
using unix_fs::fault::ReadStep;
using quorl::test::outcome;
using quorl::test::source_changed;
using K = object::EntryKind;

// Hashes the payload directly, with no repository involved, so the expected ids don't depend on
// the walk being tested.
id::ObjectId blob(std::string_view bytes) { return id::ObjectId::for_payload(id::ObjectKind::Blob, bytes); }

object::TreeEntry entry(std::string name, K kind, const id::ObjectId& object, bool executable = false) {
  return object::TreeEntry::make(std::move(name), kind, executable, object).value();
}

// The Tree of `path` walked as a plain directory with nothing stored.
id::ObjectId tree_of(const SourceFixture& fx, const std::string& path, std::string_view repository_path) {
  // With identify_only the walk computes ids without storing, which keeps the later checks for
  // zero stored objects meaningful.
  CaptureTraversal traversal{.options = {.identify_only = true}};
  return capture_directory(fx.repo(), SourceFixture::open(path), path, false, repository_path, traversal).value();
}

// Keeps the order of the projection and does not sort, so comparing the result with a sorted list
// also tests the order.
std::vector<std::string> paths_of(const WorkspaceProjection& projection) {
  std::vector<std::string> paths;
  for (const auto& [path, e] : projection.entries) paths.push_back(path);
  return paths;
}

// The preview has three outcomes, all covered here: an entry, an empty optional for a name that
// does not exist, and an error for a kind that cannot be captured.
TEST(PreviewNamedEntry, GivesTheEntryACaptureWouldRecordOrNone) {
  SourceFixture fx;
  test::write_file(fx.src("f"), "file", 0754);
  test::make_link(fx.src("l"), "f");
  test::make_dir(fx.src("d"));
  test::write_file(fx.src("d/x"), "x");
  test::make_dir(fx.src("d/.quorl"));  // an ordinary name below a root
  test::make_fifo(fx.src("p"));
  const unix_fs::DirFd parent = SourceFixture::open(fx.src());
  struct Case {
    const char* name;
    std::string expected;
  };
  // Flattens an entry to kind, name, "x" or "-" for the executable flag, and object id, so that
  // entries, "none" and error messages can share one string column.
  auto text = [](const object::TreeEntry& e) {
    return std::string(object::as_str(e.kind())) + " " + e.name() + (e.executable() ? " x " : " - ") +
           e.object().to_string();
  };
  // The row for "d" takes its id from a separate walk of the same directory, so the nested .quorl
  // has to be treated alike by both.
  const Case cases[] = {
      {"f", text(entry("f", K::File, blob("file"), true))},
      {"l", text(entry("l", K::Symlink, blob("f")))},
      {"d", text(entry("d", K::Directory, tree_of(fx, fx.src("d"), "d")))},
      {"missing", "none"},
      {"p", "unsupported filesystem entry at " + fx.src("p")},
  };
  for (const auto& c : cases) {
    auto r = preview_named_entry(fx.repo(), parent, c.name, fx.src());
    // Two layers are unwrapped: the outer result tells failure from success, the inner optional
    // tells an entry from an absent name.
    EXPECT_EQ(r ? (*r ? text(**r) : "none") : outcome(r), c.expected) << c.name;
  }
  // Identifying "d" needed a Tree id and the ids of everything below it, yet none of those objects
  // may reach the store.
  EXPECT_EQ(fx.stored_objects(), 0u);
}

// Whichever file or step the change hits, the error has to name the directory that was asked for,
// src/d, and not the file inside it.
TEST(PreviewNamedEntry, ADirectoryChangedWhileWalkedIsSourceChanged) {
  struct Case {
    const char* what;
    ReadStep step;
    const char* name;
    std::function<void(const SourceFixture&)> act;
  };
  // The first row alters the listing after the walk has begun, the second puts another directory
  // under the name before it is opened, and the third leaves no entry of that name by the time the
  // walk ends.
  const Case cases[] = {
      {"file written into it", ReadStep::OpenRegular, "x", [](auto& fx) { test::write_file(fx.src("d/new"), "n"); }},
      {"swapped before opening", ReadStep::OpenDir, "d",
       [](auto& fx) {
         ::rename(fx.src("d").c_str(), fx.src("old").c_str());
         // The old directory lives on under another name, so its inode number stays taken and the
         // new "d" is certain to differ from the one first inspected.
         test::make_dir(fx.src("d"));
       }},
      {"renamed while walked", ReadStep::OpenRegular, "x",
       [](auto& fx) { ::rename(fx.src("d").c_str(), fx.src("moved").c_str()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SourceFixture fx;
    test::make_dir(fx.src("d"));
    test::write_file(fx.src("d/x"), "x");
    const unix_fs::DirFd parent = SourceFixture::open(fx.src());
    // Armed after the parent is opened, for the first matching step. It is declared after fx, so
    // it is destroyed before the fixture its action refers to.
    test::RaceAt race(c.step, c.name, 1, [&] { c.act(fx); });
    EXPECT_EQ(outcome(preview_named_entry(fx.repo(), parent, "d", fx.src()), "SOURCE_CHANGED"), source_changed(fx.src("d")));
  }
}

// a.txt, a/b, .git/c and an untracked file: the entries sort by path bytes
// ("." before "/"), a top-level .git and untracked paths are left out.
TEST(PreviewWorkspaceProjection, ListsWhatTheCaptureWouldRecordInPathOrder) {
  SourceFixture fx;
  test::write_file(fx.src("a.txt"), "t");
  test::make_dir(fx.src("a"));
  test::write_file(fx.src("a/b"), "b");
  test::make_dir(fx.src(".git"));
  test::write_file(fx.src(".git/c"), "c");
  test::write_file(fx.src("untracked"), "u");
  // Directories are tracked by their own path as well as their files: "a" stands beside "a/b".
  const auto policy = capture_policy::CapturePolicy::make({"a", "a.txt", "a/b"}, {}).value();
  auto projection = preview_workspace_projection(fx.repo(), SourceFixture::open(fx.src()), fx.src(), policy);
  ASSERT_TRUE(projection) << projection.error().message();
  EXPECT_EQ(paths_of(*projection), (std::vector<std::string>{"a", "a.txt", "a/b"}));
  // The path is the key of the pair, while the entry carries just the last component: "a/b" goes
  // with an entry named "b". Index 2 relies on the order checked above.
  EXPECT_EQ(projection->entries[2].second, entry("b", K::File, blob("b")));
  // The two directories are the root itself and "a"; the two bytes are "t" and "b". The files left
  // out add nothing to the counts.
  EXPECT_EQ(projection->stats, (CaptureStats{.regular_files = 2, .directories = 2, .file_bytes = 2}));
  // A capture with the same policy, also identify-only, must arrive at the same root Tree, which
  // ties the preview to what would really be recorded.
  auto captured =
      capture_checkpoint_from_directory(fx.repo(), SourceFixture::open(fx.src()), fx.src(), std::nullopt,
                                        {.capture_policy = &policy, .reject_reserved_root_entry = true, .identify_only = true});
  EXPECT_EQ(projection->root_tree_id, captured->root_tree_id);
  EXPECT_EQ(fx.stored_objects(), 0u);

  // The reserved name is refused at the root although the policy does not track it; leaving it out
  // silently, as is done with "untracked", would be wrong here.
  test::make_dir(fx.src(".quorl"));
  EXPECT_EQ(outcome(preview_workspace_projection(fx.repo(), SourceFixture::open(fx.src()), fx.src(), policy)),
            "invalid repository path at " + fx.src(".quorl") + ": Workspace root contains reserved `.quorl` entry");
}

// Trees of nested directories, each listed after its descendants by the
// walk: the entries come out in path byte order whether or not a name
// holding a byte below '/' ("d-x", "d.txt") makes the directory-first
// order differ from it, at every depth.
TEST(PreviewWorkspaceProjection, NestedDirectoriesComeOutInPathByteOrder) {
  // A trailing slash marks a directory, and each directory precedes its contents because the loop
  // creates them in this order. In the second tree '-' and '.' sort below '/', so "d-x", "d-x/y"
  // and "d.txt" belong between "d" and "d/e"; a directory-first walk would put them after "d/z".
  const std::vector<std::vector<std::string>> trees{
      {"d/", "d/e/", "d/e/f", "d/e/g/", "d/e/g/h", "d/z", "d0/", "d0/a", "da", "empty/", "z"},
      {"d/", "d/e/", "d/e/f", "d/e/g/", "d/e/g/h", "d/e.txt", "d-x/", "d-x/y", "d.txt", "d/z", "e"},
      {"a/", "a/b/", "a/b/c/", "a/b/c/d", "a/b/c.d", "a/b-c", "a.b/", "a.b/c"},
  };
  for (const std::vector<std::string>& tree : trees) {
    SCOPED_TRACE(testing::PrintToString(tree));
    SourceFixture fx;
    std::vector<std::string> tracked;
    for (const std::string& path : tree) {
      if (path.ends_with('/')) {
        tracked.push_back(path.substr(0, path.size() - 1));
        test::make_dir(fx.src(tracked.back()));
      } else {
        tracked.push_back(path);
        // Each file holds its own path, so no two files of a tree share a blob id.
        test::write_file(fx.src(path), path);
      }
    }
    std::vector<std::string> expected = tracked;
    // std::string compares its characters as unsigned bytes, which is the order the projection
    // must have.
    std::sort(expected.begin(), expected.end());
    const auto policy = capture_policy::CapturePolicy::make(tracked, {}).value();
    auto projection = preview_workspace_projection(fx.repo(), SourceFixture::open(fx.src()), fx.src(), policy);
    ASSERT_TRUE(projection) << projection.error().message();
    EXPECT_EQ(paths_of(*projection), expected);
    // An entry's name is what follows the last slash: "d/e/g/h" gives "h", and "da", having no
    // slash, is kept whole.
    for (const auto& [path, e] : projection->entries)
      EXPECT_EQ(e.name(), path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1)) << path;
  }
}

// The repository root: its control directory, a top-level .git and the
// caller's names are left out but listed, so they count as units.
TEST(PreviewRepositoryProjection, LeavesOutTheControlDirectoryAndCountsEveryListedName) {
  SourceFixture fx;
  test::make_dir(fx.root() + "/.git");
  test::write_file(fx.root() + "/.git/HEAD", "h");
  test::write_file(fx.root() + "/keep", "k");
  test::make_dir(fx.root() + "/skip");
  test::write_file(fx.root() + "/skip/s", "s");
  test::make_dir(fx.root() + "/src");
  test::write_file(fx.root() + "/src/m", "m");
  const NameSet skipped = {"skip"};
  // Top: .git .quorl keep skip src, twice; src: m, twice.
  constexpr std::uint64_t kUnits = 12;
  struct Case {
    std::optional<PreviewBudget> budget;
    std::string expected;
  };
  // A budget equal to the units needed passes and one less fails. With a limit of 3 the error says
  // 4, not 12: counting stops at the first name over the limit, here the fourth of the five in the
  // top listing.
  const Case cases[] = {
      {std::nullopt, "ok"},
      {PreviewBudget{kUnits, "repository_projection_names"}, "ok"},
      {PreviewBudget{kUnits - 1, "repository_projection_names"},
       "query bound `repository_projection_names` is 12, maximum 11"},
      {PreviewBudget{3, "b"}, "query bound `b` is 4, maximum 3"},
  };
  for (const auto& c : cases) {
    auto r = preview_repository_projection_with_budget(fx.repo(), skipped, c.budget);
    EXPECT_EQ(outcome(r), c.expected) << (c.budget ? c.budget->limit : 0);
    // A refused budget leaves no projection to look into.
    if (!r) continue;
    EXPECT_EQ(paths_of(r->projection), (std::vector<std::string>{"keep", "src", "src/m"}));
    EXPECT_EQ(r->units_used, kUnits);
    // The directories are the root and "src", the files "keep" and "src/m" with one byte each.
    // Nothing below "skip" is counted, because it is not entered.
    EXPECT_EQ(r->projection.stats, (CaptureStats{.regular_files = 2, .directories = 2, .file_bytes = 2}));
  }
}

// A file system mounted below the root, in a private mount namespace of a
// child process: the repository projection refuses to cross into it unless
// its name is left out; a Workspace projection walks into it.
TEST(PreviewRepositoryProjection, RefusesAMountPointUnlessItIsLeftOut) {
  SourceFixture fx;
  const std::string repository_mount = fx.root() + "/mnt";
  const std::string workspace_mount = fx.src("mnt");
  test::make_dir(repository_mount);
  test::make_dir(workspace_mount);
  // The child inherits a copy of the stdio buffers; emptying them first keeps pending output from
  // being written twice.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Making every mount private stops the mounts below from spreading to the parent's namespace.
    // Status 77 tells the parent that the system does not allow this, which is a skip and not a
    // failure.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      ::_exit(77);
    // The file is written after the mount, so it lies on the tmpfs. Nothing is unmounted here: the
    // mounts go away with the namespace when the child exits.
    for (const std::string& point : {repository_mount, workspace_mount}) {
      if (::mount("tmpfs", point.c_str(), "tmpfs", 0, nullptr) != 0) ::_exit(77);
      test::write_file(point + "/inside", "i");
    }
    // Handles opened before the mount still see the namespace they were
    // opened in, so the repository is opened again.
    const auto repo = repository::Repository::open(fx.root()).value();
    // GoogleTest failures recorded in the child would not reach the parent, so mismatches are
    // printed to stderr and counted, and the exit status carries the verdict.
    int failures = 0;
    auto check = [&](const std::string& actual, const std::string& expected) {
      if (actual == expected) return;
      std::fprintf(stderr, "expected: %s\n  actual: %s\n", expected.c_str(), actual.c_str());
      ++failures;
    };
    check(outcome(preview_repository_projection_with_budget(repo, {}, std::nullopt)),
          "I/O failure while attempting to open source directory " + repository_mount +
              ": Invalid cross-device link (os error 18)");
    // Once the name is left out the mount point is not entered, so the same tree is accepted.
    check(outcome(preview_repository_projection_with_budget(repo, {"mnt"}, std::nullopt)), "ok");
    const auto all = capture_policy::CapturePolicy::make({"mnt", "mnt/inside"}, {}).value();
    // The source directory is opened here, after the mount, for the reason given above. The two
    // entries expected are "mnt" and "mnt/inside", the latter found only by crossing the mount.
    auto workspace = preview_workspace_projection(repo, SourceFixture::open(fx.src()), fx.src(), all);
    check(outcome(workspace), "ok");
    if (workspace) check(std::to_string(workspace->entries.size()), "2");
    ::_exit(failures == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Checked before the status is decoded, since WEXITSTATUS has a meaning only for a child that
  // exited by itself.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(WorkspaceSourceMatchesCheckpoint, ComparesTrackedNonExcludedPathsOnly) {
  struct Case {
    const char* what;
    std::function<void(const SourceFixture&)> change;
    bool matches;
  };
  // A difference is an answer of false, not an error. "d/new" is tracked but absent when the
  // checkpoint is stored, so its appearance counts, while "other" is in no list and does not.
  const Case cases[] = {
      {"unchanged", [](auto&) {}, true},
      {"file content", [](auto& fx) { test::write_file(fx.src("a"), "A"); }, false},
      {"executable bit", [](auto& fx) { ::chmod(fx.src("a").c_str(), 0755); }, false},
      {"link target", [](auto& fx) {
         ::unlink(fx.src("l").c_str());
         test::make_link(fx.src("l"), "b");
       },
       false},
      {"tracked name appears", [](auto& fx) { test::write_file(fx.src("d/new"), "n"); }, false},
      {"tracked name removed", [](auto& fx) { ::unlink(fx.src("d/f").c_str()); }, false},
      {"untracked name appears", [](auto& fx) { test::write_file(fx.src("other"), "o"); }, true},
      {"excluded path changes", [](auto& fx) { test::write_file(fx.src("x/y"), "changed"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SourceFixture fx;
    test::write_file(fx.src("a"), "a");
    test::make_link(fx.src("l"), "a");
    test::make_dir(fx.src("d"));
    test::write_file(fx.src("d/f"), "f");
    test::make_dir(fx.src("x"));
    test::write_file(fx.src("x/y"), "y");
    const auto policy = capture_policy::CapturePolicy::make(
                            {"a", "d", "d/f", "d/new", "l"}, {capture_policy::ExcludedScope::prefix("x").value()})
                            .value();
    const unix_fs::DirFd root = SourceFixture::open(fx.src());
    // Without identify_only the objects are stored, which the comparison depends on: it is given
    // just the checkpoint id and has to read the rest from the repository.
    const CaptureOutcome stored = capture_checkpoint_from_directory(
                                      fx.repo(), root, fx.src(), std::nullopt,
                                      {.capture_policy = &policy, .reject_reserved_root_entry = true})
                                      .value();
    // The change comes after the capture and through the path, while the comparison reuses the
    // directory handle opened before it.
    c.change(fx);
    auto r = workspace_source_matches_checkpoint(fx.repo(), root, fx.src(), stored.checkpoint_id, policy);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.matches);
  }
}

// A checkpoint that cannot be read must give an error and not false, or a caller would take a
// missing object for a changed source.
TEST(WorkspaceSourceMatchesCheckpoint, AnUnstoredCheckpointFailsItsInspection) {
  SourceFixture fx;
  const auto policy = capture_policy::CapturePolicy::make({}, {}).value();
  // A well-formed id of the right kind whose object was not stored, so the failure comes from the
  // lookup and not from parsing.
  const id::ObjectId missing{id::ObjectKind::Checkpoint, digest::domain_hash("quorl:checkpoint:v1", "nothing")};
  EXPECT_EQ(outcome(workspace_source_matches_checkpoint(fx.repo(), SourceFixture::open(fx.src()), fx.src(), missing,
                                                        policy),
                    "OBJECT_NOT_FOUND"),
            "object " + missing.to_string() + " does not exist");
}

}  // namespace preview_test
}  // namespace
}  // namespace quorl::checkpoint
