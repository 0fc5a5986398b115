// The tomb of a retired sync: what validation accepts and refuses, with the
// exact texts; what the purge removes, and that it never removes what it
// could not prove; budgets exactly at and one over their limit, and a purge
// cut short by its budget that the next call finishes; links and mount
// points that lead outside; and the move of unproven entries whole into
// the preserved directory.
#include "working_copy/tomb.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/thread_pool.hpp"
#include "checkpoint/stat_cache/command_files.hpp"
#include "support/bytes.hpp"
#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/messages.hpp"
#include "support/mount_namespace.hpp"
#include "support/result.hpp"
#include "support/temp_dir.hpp"
#include "working_copy/tomb_lab.hpp"

namespace quorl::working_copy {
namespace {
namespace tomb_test {

using quorl::test::invalid_working_copy;
using quorl::test::source_changed;
using quorl::test::names_in;
using quorl::test::outcome;
using quorl::test::tree_state;
using quorl::test::write_file;
using test::TombLab;

const std::string kLimits = invalid_working_copy("working-copy cleanup exceeds traversal limits");

void remove_all(const std::string& path) { std::filesystem::remove_all(path); }

// Everything an entry holds: a link's target, or its mode and its bytes or
// what lies below it. A link is never followed.
std::string snapshot(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::file_status status = fs::symlink_status(path);
  if (fs::is_symlink(status)) return "-> " + fs::read_symlink(path).string();
  const std::string mode = std::to_string(quorl::test::mode_of(path)) + " ";
  if (fs::is_regular_file(status)) return mode + quorl::test::read_file(path);
  return mode + tree_state(path);
}

// One way the tomb can differ from what the sync put there, what validation
// answers, and the first top-level entry the purge may not remove.
struct TombCase {
  const char* what;
  std::function<void(const TombLab&)> change;
  std::function<std::string(const TombLab&)> refusal;
  // Top-level entries left after the purge stops: the unproven one and all
  // that sort after it.
  std::vector<std::string> left;
};

std::vector<TombCase> tomb_cases() {
  return {
      {"as the sync left it", [](const TombLab&) {}, [](const TombLab&) { return std::string("ok"); }, {}},
      {"partly purged already",
       [](const TombLab& t) {
         remove_all(t.tomb("dir/deep"));
         remove_all(t.tomb("z"));
       },
       [](const TombLab&) { return std::string("ok"); },
       {}},
      {"an extra file inside a moved directory",
       [](const TombLab& t) { write_file(t.tomb("dir/deep/extra"), "mine"); },
       [](const TombLab& t) {
         return invalid_working_copy("cleanup directory " + t.tomb("dir/deep") + " contains an unexpected entry");
       },
       {"dir", "esc", "z"}},
      {"a modified file", [](const TombLab& t) { write_file(t.tomb("a.txt"), "edited"); },
       [](const TombLab& t) { return source_changed(t.tomb("a.txt")); },
       {"a.txt", "dir", "esc", "z"}},
      {"an executable bit flipped", [](const TombLab& t) { ASSERT_EQ(::chmod(t.tomb("dir/y").c_str(), 0755), 0); },
       [](const TombLab& t) { return source_changed(t.tomb("dir/y")); },
       {"dir", "esc", "z"}},
      {"a symlink swapped in for a directory",
       [](const TombLab& t) {
         remove_all(t.tomb("z"));
         ASSERT_EQ(::symlink("/", t.tomb("z").c_str()), 0);
       },
       [](const TombLab& t) { return source_changed(t.tomb("z")); },
       {"z"}},
      {"a symlink swapped in for a file",
       [](const TombLab& t) {
         remove_all(t.tomb("dir/y"));
         ASSERT_EQ(::symlink("..", t.tomb("dir/y").c_str()), 0);
       },
       [](const TombLab& t) { return source_changed(t.tomb("dir/y")); },
       {"dir", "esc", "z"}},
      {"a name the sync did not displace", [](const TombLab& t) { write_file(t.tomb("bin"), "#!run"); },
       [](const TombLab&) { return invalid_working_copy("working-copy tomb contains an unknown entry"); },
       {"a.txt", "bin", "dir", "esc", "z"}},
  };
}

TEST(WorkingCopyTomb, ValidationAndPurgeOfEveryKindOfContent) {
  for (const TombCase& c : tomb_cases()) {
    SCOPED_TRACE(c.what);
    TombLab t;
    c.change(t);
    const LoadedFinalCleanup cleanup = t.opened();
    EXPECT_EQ(outcome(validate_tomb_subset(t.repo(), *cleanup.tomb, t.journal, t.tomb_path())), c.refusal(t));
    // What the purge may not remove, byte for byte.
    std::vector<std::string> kept;
    for (const std::string& name : c.left) kept.push_back(snapshot(t.tomb(name)));
    EXPECT_EQ(outcome(purge_final_tomb(t.repo(), cleanup, t.operation_path())), c.refusal(t));
    EXPECT_EQ(names_in(t.tomb_path()), c.left);
    for (std::size_t i = 0; i < c.left.size(); ++i)
      EXPECT_EQ(snapshot(t.tomb(c.left[i])), kept[i]) << c.left[i];
  }
}

TEST(WorkingCopyTomb, NoTombOrAnEmptyOneIsPurgedAtOnce) {
  TombLab t;
  LoadedFinalCleanup cleanup = t.opened();
  for (const auto& [name, entry] : t.displaced()) remove_all(t.tomb(name));
  EXPECT_EQ(outcome(validate_tomb_subset(t.repo(), *cleanup.tomb, t.journal, t.tomb_path())), "ok");
  EXPECT_EQ(outcome(purge_final_tomb(t.repo(), cleanup, t.operation_path())), "ok");
  cleanup.tomb.reset();
  ASSERT_EQ(::rmdir(t.tomb_path().c_str()), 0);
  EXPECT_EQ(outcome(purge_final_tomb(t.repo(), cleanup, t.operation_path())), "ok");
}

TEST(WorkingCopyTomb, DisplacedEntriesAreWhatTheAfterCheckpointDoesNotHoldUnchanged) {
  TombLab t;
  std::vector<std::string> names;
  for (const auto& [name, entry] : t.displaced()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "dir", "esc", "z"}));
}

// `dir` holds five entries: itself, deep, deep/x, link and y.
constexpr std::uint64_t kDirEntries = 5;

TEST(WorkingCopyTomb, ABudgetAdmitsExactlyItsLimit) {
  TombLab t;
  const LoadedFinalCleanup cleanup = t.opened();
  const object::TreeEntry dir = t.entry("dir");
  for (const std::uint64_t limit : {kCleanupEntryLimit, std::uint64_t{40}}) {
    std::uint64_t budget = limit - kDirEntries;
    EXPECT_EQ(outcome(validate_expected_subset_entry(t.repo(), *cleanup.tomb, t.tomb_path(), "dir", dir, budget, limit)),
              "ok");
    EXPECT_EQ(budget, limit);
    budget = limit - kDirEntries + 1;
    EXPECT_EQ(outcome(validate_expected_subset_entry(t.repo(), *cleanup.tomb, t.tomb_path(), "dir", dir, budget, limit)),
              kLimits);
  }
  const std::string before = tree_state(t.tomb("dir"));
  std::uint64_t budget = kCleanupEntryLimit - kDirEntries;
  // One over: the walk removes deep/x, deep and link, then stops at y.
  budget += 1;
  EXPECT_EQ(outcome(purge_expected_subset_entry_inner(t.repo(), *cleanup.tomb, t.tomb_path(), "dir", t.entry("dir"),
                                                      budget)),
            kLimits);
  EXPECT_EQ(names_in(t.tomb("dir")), (std::vector<std::string>{"y"}));
  EXPECT_NE(tree_state(t.tomb("dir")), before);
  // The next call continues from what is left.
  budget = kCleanupEntryLimit - 2;
  EXPECT_EQ(outcome(purge_expected_subset_entry_inner(t.repo(), *cleanup.tomb, t.tomb_path(), "dir", t.entry("dir"),
                                                      budget)),
            "ok");
  EXPECT_EQ(budget, kCleanupEntryLimit);
  EXPECT_FALSE(std::filesystem::exists(t.tomb("dir")));
}

TEST(WorkingCopyTomb, AnEntryLargerThanItsBudgetIsPurgedOverSeveralCalls) {
  TombLab t;
  std::vector<std::string> answers;
  for (int call = 0; call < 10; ++call) {
    auto loaded = load_final_cleanup(t.repo(), t.control());
    ASSERT_TRUE(loaded && loaded->has_value()) << (loaded ? "none" : loaded.error().message());
    const std::string answer = outcome(purge_final_tomb(t.repo(), **loaded, t.operation_path(), 3));
    answers.push_back(answer);
    if (answer == "ok") break;
  }
  // With three entries a budget, the first call removes a.txt, deep/x and
  // deep and runs out at link; the second removes the rest.
  EXPECT_EQ(answers, (std::vector<std::string>{kLimits, "ok"}));
  EXPECT_EQ(names_in(t.tomb_path()), std::vector<std::string>{});
}

// A file edited at any moment of the purge before its removal, however
// the walk reads ahead of itself: right before each look at it in turn,
// among them those of helpers reading it ahead and the walk's own first
// look after a helper has read it. The purge refuses it and never removes
// it.
TEST(WorkingCopyTomb, AFileEditedBeforeAnyLookAtItIsNeverRemoved) {
  unix_fs::fault::StopObservingReads stop;
  const thread_pool::ScopedThreadCount threads(4);
  const auto looks_at_y = [](unix_fs::fault::ReadStep step, std::string_view name) {
    return step == unix_fs::fault::ReadStep::Lstat && name == "y";
  };
  std::uint64_t looks = 0;
  {
    TombLab t;
    const LoadedFinalCleanup cleanup = t.opened();
    std::atomic<std::uint64_t> seen = 0;
    unix_fs::fault::observe_reads([&](unix_fs::fault::ReadStep step, std::string_view name) {
      if (looks_at_y(step, name)) ++seen;
    });
    ASSERT_EQ(outcome(purge_final_tomb(t.repo(), cleanup, t.operation_path())), "ok");
    unix_fs::fault::observe_reads({});
    looks = seen;
  }
  ASSERT_GE(looks, 3u);
  for (std::uint64_t k = 1; k <= looks; ++k) {
    SCOPED_TRACE("edited before look " + std::to_string(k));
    TombLab t;
    const LoadedFinalCleanup cleanup = t.opened();
    std::atomic<std::uint64_t> seen = 0;
    unix_fs::fault::observe_reads([&](unix_fs::fault::ReadStep step, std::string_view name) {
      if (looks_at_y(step, name) && ++seen == k) write_file(t.tomb("dir/y"), "edited");
    });
    EXPECT_EQ(outcome(purge_final_tomb(t.repo(), cleanup, t.operation_path())), source_changed(t.tomb("dir/y")));
    unix_fs::fault::observe_reads({});
    EXPECT_EQ(quorl::test::read_file(t.tomb("dir/y")), "edited");
  }
}

// The purge compares its files on a crew of helper threads, and what the
// command read of them before (the root's entries, before the sync moved
// them here) stands for them on every thread: with every file of a large
// directory known, the purge opens none of them. A known entry is believed
// (one that names other bytes makes the purge refuse the file and keep it),
// and a racy one is not: the file is read, and proves itself.
TEST(WorkingCopyTomb, TheHelpersOfThePurgeKnowWhatTheCommandHasRead) {
  namespace sc = checkpoint::stat_cache;
  unix_fs::fault::StopObservingReads stop;
  const thread_pool::ScopedThreadCount threads(4);
  constexpr int kFiles = 64;
  struct Case {
    const char* what;
    bool racy;
    int lying;  // the file whose entry names other bytes, or -1
    std::string answer;  // the purge's, with "" for the refusal of the lie
    std::uint64_t opened;  // files the purge opens, at least
  };
  const std::vector<Case> cases = {
      {"every file known", false, -1, "ok", 0},
      {"one entry lies", false, 37, "", 0},
      {"every entry racy", true, 37, "ok", kFiles},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TombLab t;
    std::vector<std::pair<std::string, test::Node>> children;
    for (int i = 0; i < kFiles; ++i) children.emplace_back("f" + std::to_string(100 + i), test::file("bytes of " + std::to_string(i)));
    const object::TreeEntry big =
        object::TreeEntry::make("big", object::EntryKind::Directory, false, test::store(t.s.lab.lab, test::dir(children))).value();
    auto tomb = unix_fs::DirFd::open_ambient(t.tomb_path());
    ASSERT_TRUE(tomb);
    ASSERT_TRUE(checkpoint::materialize_checkpoint_entry_as(t.repo(), big, *tomb, t.tomb_path(), "big"));

    const sc::CommandFilesScope scope;
    ASSERT_NE(sc::CommandFilesScope::current(), nullptr);
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "f" + std::to_string(100 + i);
      const struct stat status = test::status_of(t.tomb("big/" + name));
      // Known: every time lies a minute before the bound. Racy: the bound
      // is the file's own change time, which is not older than itself.
      const sc::RacyBound bound = c.racy ? sc::RacyBound(status.st_ctim, 0)
                                         : sc::RacyBound({status.st_ctim.tv_sec + 60, 0}, 0);
      const std::string held = i == c.lying ? "other bytes" : "bytes of " + std::to_string(i);
      sc::CommandFilesScope::current()->add(sc::Entry::of(name, status, quorl::test::blob_id(held).digest, 0, true),
                                            bound);
    }
    const std::string lied = c.lying >= 0 ? snapshot(t.tomb("big/f" + std::to_string(100 + c.lying))) : "";
    std::atomic<std::uint64_t> opened = 0;
    unix_fs::fault::observe_reads([&](unix_fs::fault::ReadStep step, std::string_view name) {
      if (step == unix_fs::fault::ReadStep::OpenRegular && name.size() == 4 && name.starts_with("f1")) ++opened;
    });
    std::uint64_t budget = 0;
    const std::string answer =
        outcome(purge_expected_subset_entry_inner(t.repo(), *tomb, t.tomb_path(), "big", big, budget));
    unix_fs::fault::observe_reads({});
    if (c.answer.empty()) {
      const std::string path = t.tomb("big/f" + std::to_string(100 + c.lying));
      EXPECT_EQ(answer, source_changed(path));
      EXPECT_EQ(snapshot(path), lied);
    } else {
      EXPECT_EQ(answer, c.answer);
      EXPECT_FALSE(std::filesystem::exists(t.tomb("big")));
    }
    if (c.opened == 0)
      EXPECT_EQ(opened.load(), 0u);
    else
      EXPECT_GE(opened.load(), c.opened);
  }
}

TEST(WorkingCopyTomb, DepthIsLimited) {
  TombLab t;
  ledger::test::HistoryLab& lab = t.s.lab.lab;
  const LoadedFinalCleanup cleanup = t.opened();
  // A chain of `levels` directories below "chain", as a Tree and on disk.
  auto chain = [&](std::size_t levels) {
    remove_all(t.tomb("chain"));
    std::string path = t.tomb("chain");
    quorl::test::make_dir(path, 0755);
    id::ObjectId tree = lab.put(object::Tree::make({}).value());
    for (std::size_t i = 0; i < levels; ++i) {
      path += "/d";
      quorl::test::make_dir(path, 0755);
      tree = lab.put(
          object::Tree::make({object::TreeEntry::make("d", object::EntryKind::Directory, false, tree).value()}).value());
    }
    return object::TreeEntry::make("chain", object::EntryKind::Directory, false, tree).value();
  };
  for (const auto& [levels, expected] : std::vector<std::pair<std::size_t, std::string>>{{1024, "ok"}, {1025, kLimits}}) {
    SCOPED_TRACE(levels);
    const object::TreeEntry entry = chain(levels);
    std::uint64_t budget = 0;
    EXPECT_EQ(outcome(validate_expected_subset_entry(t.repo(), *cleanup.tomb, t.tomb_path(), "chain", entry, budget)),
              expected);
    budget = 0;
    EXPECT_EQ(outcome(purge_expected_subset_entry_inner(t.repo(), *cleanup.tomb, t.tomb_path(), "chain", entry,
                                                        budget)),
              expected);
    EXPECT_EQ(std::filesystem::exists(t.tomb("chain")), expected != "ok");
  }
}

// Links to "/", to "..", to a sentinel tree and to another repository, put
// where the tomb, `stage` or a tomb entry should be: nothing they lead to is
// read into a decision or removed.
TEST(WorkingCopyTomb, LinksLeadingOutsideAreNeverFollowed) {
  quorl::test::TempDir outside;
  const std::string sentinel = outside.path() + "/sentinel";
  quorl::test::make_dir(sentinel, 0700);
  quorl::test::make_dir(sentinel + "/dir", 0700);
  write_file(sentinel + "/dir/y", "y");
  write_file(sentinel + "/a.txt", "alpha");
  TombLab other;
  const std::string other_repo = other.repo().root;
  auto states = [&] { return tree_state(sentinel) + tree_state(other_repo); };
  const std::string before = states();

  struct Swap {
    const char* what;
    std::function<std::string(const TombLab&)> path;
    std::string target;
  };
  const std::vector<Swap> swaps = {
      {"tomb to the sentinel", [](const TombLab& t) { return t.tomb_path(); }, sentinel},
      {"tomb to /", [](const TombLab& t) { return t.tomb_path(); }, "/"},
      {"stage to ..", [](const TombLab& t) { return t.stage_path(); }, ".."},
      {"stage to another repository", [](const TombLab& t) { return t.stage_path(); }, other_repo},
      {"a tomb directory to the sentinel", [](const TombLab& t) { return t.tomb("dir"); }, sentinel},
      {"a tomb directory to another repository", [](const TombLab& t) { return t.tomb("z"); }, other_repo},
      {"a tomb file to the sentinel's file", [](const TombLab& t) { return t.tomb("a.txt"); }, sentinel + "/a.txt"},
  };
  for (const Swap& swap : swaps) {
    SCOPED_TRACE(swap.what);
    TombLab t;
    const std::string path = swap.path(t);
    const std::string& target = swap.target;
    remove_all(path);
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    auto loaded = t.load();
    EXPECT_FALSE(loaded) << "a link was trusted";
    auto opened = open_final_cleanup(t.repo(), t.control());
    if (opened && opened->has_value()) {
      EXPECT_FALSE(purge_final_tomb(t.repo(), **opened, t.operation_path()));
      EXPECT_FALSE(finish_final_cleanup(t.repo(), t.control(), **opened));
    }
    // The link itself is still there, untouched.
    EXPECT_EQ(std::filesystem::read_symlink(path).string(), target);
    EXPECT_EQ(states(), before);
  }
}

TEST(WorkingCopyTomb, ALinkToTheRootIsJudgedAndRemovedAsALink) {
  quorl::test::TempDir outside;
  write_file(outside.path() + "/keep", "keep");
  const std::string before = tree_state(outside.path());
  TombLab t;
  // `esc` is a displaced link to "/"; make `dir/link` lead outside as well.
  ASSERT_EQ(::unlink(t.tomb("dir/link").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), t.tomb("dir/link").c_str()), 0);
  const LoadedFinalCleanup cleanup = t.opened();
  EXPECT_EQ(outcome(purge_final_tomb(t.repo(), cleanup, t.operation_path())),
            source_changed(t.tomb("dir/link")));
  EXPECT_EQ(tree_state(outside.path()), before);
  EXPECT_EQ(names_in(t.tomb_path()), (std::vector<std::string>{"dir", "esc", "z"}));
  ASSERT_EQ(::unlink(t.tomb("dir/link").c_str()), 0);
  EXPECT_EQ(outcome(purge_final_tomb(t.repo(), cleanup, t.operation_path())), "ok");
  EXPECT_EQ(names_in(t.tomb_path()), std::vector<std::string>{});
  EXPECT_EQ(tree_state(outside.path()), before);
}

TEST(WorkingCopyTomb, AMountPointIsNeverCrossed) {
  TombLab t;
  const std::string mounted = t.tomb("dir/deep");
  const std::optional<std::string> text = quorl::test::in_mount_namespace([&] {
    quorl::test::mount_tmpfs(mounted);
    write_file(mounted + "/x", "x", 0644);
    auto repo = repository::Repository::open_root(t.repo().root);
    if (!repo) return "open: " + repo.error().message();
    std::string out = outcome(load_final_cleanup(*repo, repo->control_dir)) + "\n";
    auto opened = open_final_cleanup(*repo, repo->control_dir);
    if (!opened || !opened->has_value()) return out + "no cleanup";
    out += outcome(purge_final_tomb(*repo, **opened, t.operation_path())) + "\n";
    out += tree_state(mounted);
    return out;
  });
  if (!text) GTEST_SKIP() << "no mount namespace on this system";
  const std::string refused = "I/O failure while attempting to open expected cleanup subset directory " + mounted +
                              ": Invalid cross-device link (os error 18)\n";
  // a.txt sorts before dir and is proven, so the purge removes it first.
  EXPECT_EQ(*text, refused + refused + "/x " + std::to_string(S_IFREG | 0644) + " x\n");
}

TEST(WorkingCopyTomb, UnprovenEntriesAreMovedWholeIntoThePreservedDirectory) {
  TombLab t;
  write_file(t.tomb("a.txt"), "edited");
  write_file(t.tomb("dir/deep/extra"), "mine");
  write_file(t.tomb("stray"), "written through an old cwd");
  const std::string dir_state = tree_state(t.tomb("dir"));
  const LoadedFinalCleanup cleanup = t.opened();
  auto tmp = unix_fs::DirFd::open_ambient(t.tmp_path());
  ASSERT_TRUE(tmp);
  auto preserved =
      preserve_unproven_tomb_entries(t.repo(), *tmp, t.tmp_path(), *cleanup.tomb, t.tomb_path(), t.journal);
  ASSERT_TRUE(preserved) << preserved.error().message();
  EXPECT_EQ(preserved->names, (std::vector<std::string>{"a.txt", "dir", "stray"}));
  EXPECT_EQ(preserved->directory_path, t.preserved_path());
  EXPECT_EQ(quorl::test::mode_of(t.preserved_path()), 0700);
  EXPECT_EQ(names_in(t.preserved_path()), (std::vector<std::string>{"a.txt", "dir", "stray"}));
  EXPECT_EQ(quorl::test::read_file(t.preserved_path() + "/a.txt"), "edited");
  EXPECT_EQ(quorl::test::read_file(t.preserved_path() + "/stray"), "written through an old cwd");
  EXPECT_EQ(tree_state(t.preserved_path() + "/dir"), dir_state);
  EXPECT_EQ(names_in(t.tomb_path()), (std::vector<std::string>{"esc", "z"}));
  // Nothing left to move: a second call moves nothing, and the cleanup
  // now loads and finishes, leaving the preserved entries where they are.
  auto again = preserve_unproven_tomb_entries(t.repo(), *tmp, t.tmp_path(), *cleanup.tomb, t.tomb_path(), t.journal);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->names.empty());
  auto loaded = t.load();
  ASSERT_TRUE(loaded && loaded->has_value()) << (loaded ? "none" : loaded.error().message());
  EXPECT_EQ(outcome(finish_final_cleanup(t.repo(), t.control(), **loaded)), "ok");
  EXPECT_EQ(names_in(t.tmp_path()), std::vector<std::string>{operation_name_with_prefix(kPreservedPrefix, t.journal)});
  EXPECT_EQ(tree_state(t.preserved_path() + "/dir"), dir_state);
}

}  // namespace tomb_test
}  // namespace
}  // namespace quorl::working_copy
