// The keyed restore of one Workspace path: what it puts at the path, what it
// refuses to touch, how a retry and another request under the key are
// answered, and that nothing outside the Workspace root is ever reached.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "error/error.hpp"
#include "ledger/mutations/runs.hpp"
#include "support/files.hpp"
#include "workspace/restore/restore_lab.hpp"

namespace quorl::workspace {
namespace {
namespace restore_test {

using ledger::test::failure_of;
using test::kRestored;
using test::RestoreLab;

int mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return static_cast<int>(st.st_mode);
}

TEST(WorkspaceRestore, ReplacesAFileAndRecordsOneEvent) {
  RestoreLab l;
  const std::size_t before = l.lab.events();
  auto restored = l.restore("f", "restore-f");
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_FALSE(restored->replayed);
  EXPECT_EQ(restored->path, "f");
  EXPECT_EQ(restored->workspace_id, kRestored);
  EXPECT_EQ(restored->run_id, l.road.run);
  EXPECT_EQ(restored->checkpoint_id, l.source);
  ASSERT_TRUE(restored->restored_entry);
  EXPECT_EQ(restored->restored_entry->kind, "file");
  EXPECT_FALSE(restored->restored_entry->executable);
  EXPECT_EQ(restored->restored_entry->object_id, l.history().blob("f source"));

  EXPECT_EQ(quorl::test::read_file(l.at("f")), "f source");
  EXPECT_EQ(mode_of(l.at("f")) & 07777, 0644);
  EXPECT_EQ(quorl::test::read_file(l.at("d/g")), "g live");
  EXPECT_EQ(l.lab.events(), before + 1);
  const auto recorded = l.restores();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].restore_event_id, restored->event_id);
  EXPECT_EQ(recorded[0].path, "f");
  EXPECT_EQ(recorded[0].capture_policy_id, l.tracked.id());
  EXPECT_EQ(recorded[0].mutation.idempotency_key(), "restore-f");
  // The journal and the replaced file are gone from `tmp`.
  EXPECT_TRUE(l.restore_residue().empty());
}

// Each kind of entry comes back exactly as the Checkpoint holds it, whatever
// stood at the path.
TEST(WorkspaceRestore, PutsBackEveryKindOfEntry) {
  struct Row {
    const char* path;
    std::function<void(RestoreLab&)> before;
    std::function<void(RestoreLab&)> check;
  };
  const Row rows[] = {
      {"d", {},
       [](RestoreLab& l) {
         EXPECT_EQ(quorl::test::read_file(l.at("d/g")), "g source");
         EXPECT_EQ(quorl::test::read_file(l.at("d/h")), "h source");
         EXPECT_EQ(mode_of(l.at("d")) & 07777, 0755);
       }},
      {"l", {}, [](RestoreLab& l) { EXPECT_EQ(std::filesystem::read_symlink(l.at("l")).string(), "f"); }},
      {"x", [](RestoreLab& l) { l.put("x", "plain"); },
       [](RestoreLab& l) {
         EXPECT_EQ(quorl::test::read_file(l.at("x")), "#!x");
         EXPECT_EQ(mode_of(l.at("x")) & 07777, 0755);
       }},
      // A directory where the Checkpoint holds a file, and a file where it
      // holds a directory.
      {"f", [](RestoreLab& l) {
         std::filesystem::remove(l.at("f"));
         quorl::test::make_dir(l.at("f"));
       },
       [](RestoreLab& l) { EXPECT_EQ(quorl::test::read_file(l.at("f")), "f source"); }},
      {"d", [](RestoreLab& l) {
         std::filesystem::remove_all(l.at("d"));
         l.put("d", "a file");
       },
       [](RestoreLab& l) { EXPECT_EQ(quorl::test::read_file(l.at("d/h")), "h source"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    RestoreLab l;
    if (row.before) row.before(l);
    auto restored = l.restore(row.path, "kinds");
    ASSERT_TRUE(restored) << restored.error().message();
    row.check(l);
    EXPECT_TRUE(l.restore_residue().empty());
  }
}

TEST(WorkspaceRestore, APathTheCheckpointLacksIsRemoved) {
  RestoreLab l;
  const id::ObjectId without_f = l.checkpoint_of({{"x", l.file("#!x", true)}});
  auto restored = l.restore("f", "remove-f", without_f);
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_FALSE(restored->restored_entry);
  EXPECT_FALSE(std::filesystem::exists(l.at("f")));
  ASSERT_EQ(l.restores().size(), 1u);
  EXPECT_FALSE(l.restores()[0].restored_entry);
  EXPECT_TRUE(l.restore_residue().empty());
}

// A path neither side holds still records the restore, with no entry.
TEST(WorkspaceRestore, APathAbsentOnBothSidesRecordsAnEventWithoutAnEntry) {
  RestoreLab l;
  const std::string before = quorl::test::tree_state(l.root());
  auto restored = l.restore("n", "absent");
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_FALSE(restored->restored_entry);
  EXPECT_EQ(quorl::test::tree_state(l.root()), before);
  ASSERT_EQ(l.restores().size(), 1u);
  EXPECT_EQ(l.restores()[0].path, "n");
  EXPECT_TRUE(l.restore_residue().empty());
}

TEST(WorkspaceRestore, UntrackedAndExcludedSiblingsSurvive) {
  RestoreLab l;
  l.set_policy(kRestored,
               capture_policy::CapturePolicy::make({"d", "d/g", "d/h", "f"},
                                                   {{capture_policy::ScopeKind::Exact, "e"}})
                   .value(),
               l.tracked.id());
  l.put("d/u", "untracked beside g");
  l.put("e", "excluded");
  l.put("u", "untracked at the root");
  auto restored = l.restore("d/g", "sibling");
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_EQ(quorl::test::read_file(l.at("d/g")), "g source");
  EXPECT_EQ(quorl::test::read_file(l.at("d/u")), "untracked beside g");
  EXPECT_EQ(quorl::test::read_file(l.at("e")), "excluded");
  EXPECT_EQ(quorl::test::read_file(l.at("u")), "untracked at the root");
}

TEST(WorkspaceRestore, ADirectoryHoldingAnUntrackedFileIsNotOverwritten) {
  RestoreLab l;
  l.put("d/u", "work nobody captured");
  const std::string before = quorl::test::tree_state(l.root());
  const std::size_t events = l.lab.events();
  auto refused = l.restore("d", "overwrite");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "RESTORE_WOULD_OVERWRITE_UNTRACKED");
  EXPECT_NE(refused.error().message().find(kRestored.to_string()), std::string::npos) << refused.error().message();
  EXPECT_EQ(quorl::test::tree_state(l.root()), before);
  EXPECT_EQ(l.lab.events(), events);
  EXPECT_TRUE(l.restore_residue().empty());
}

// Requests refused before anything is written: the code, and the Workspace
// and history unchanged.
TEST(WorkspaceRestore, RefusalsChangeNothing) {
  struct Row {
    const char* name;
    std::string path;
    std::function<void(RestoreLab&)> before;
    const char* code;
    const char* message_part;
  };
  const Row rows[] = {
      {"an untracked path the Checkpoint holds", "x", [](RestoreLab& l) {
         l.set_policy(kRestored, capture_policy::CapturePolicy::make({"f"}, {}).value(), l.tracked.id());
       }, "PATH_NOT_TRACKED", "[120]"},
      {"an excluded path", "e", [](RestoreLab& l) {
         l.set_policy(kRestored,
                      capture_policy::CapturePolicy::make({"f"}, {{capture_policy::ScopeKind::Exact, "e"}}).value(),
                      l.tracked.id());
         l.source = l.checkpoint_of({{"e", l.file("excluded")}, {"f", l.file("f")}});
       }, "PATH_NOT_TRACKED", ""},
      {"a directory whose Checkpoint subtree holds an untracked path", "d", [](RestoreLab& l) {
         l.source = l.checkpoint_of({{"d", l.dir({{"g", l.file("g")}, {"z", l.file("untracked")}})}});
       }, "PATH_NOT_TRACKED", "[100]"},
      {"a parent that is a file", "f/x", [](RestoreLab& l) {
         l.set_policy(kRestored, capture_policy::CapturePolicy::make({"f", "f/x"}, {}).value(), l.tracked.id());
       }, "INVALID_PATH", "Workspace restore parent is absent or not a directory"},
      {"a missing parent", "p/q", [](RestoreLab& l) {
         l.set_policy(kRestored, capture_policy::CapturePolicy::make({"p", "p/q"}, {}).value(), l.tracked.id());
         l.source = l.checkpoint_of({{"p", l.dir({{"q", l.file("q")}})}});
       }, "INVALID_PATH", "Workspace restore parent is absent or not a directory"},
      {"a path with ..", "d/../f", {}, "INVALID_ARGUMENT", ""},
      {"an absolute path", "/f", {}, "INVALID_ARGUMENT", ""},
      {"an empty path", "", {}, "INVALID_ARGUMENT", ""},
      {"the control directory's name", ".quorl", {}, "INVALID_ARGUMENT", ""},
      {"below .git", ".git/config", {}, "RESERVED_SOURCE_PATH", ""},
      {".git itself", ".git", {}, "RESERVED_SOURCE_PATH", ""},
      {"a terminal Run", "f", [](RestoreLab& l) {
         ASSERT_TRUE(ledger::complete_run_idempotent(l.repo(), l.road.run, l.road.base, l.key()));
       }, "RUN_ALREADY_TERMINAL", "completed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RestoreLab l;
    if (row.before) row.before(l);
    const std::string before = quorl::test::tree_state(l.root());
    const std::size_t events = l.lab.events();
    auto refused = l.restore(row.path, "refused");
    ASSERT_FALSE(refused) << row.path;
    EXPECT_EQ(refused.error().code(), row.code) << refused.error().message();
    EXPECT_NE(refused.error().message().find(row.message_part), std::string::npos) << refused.error().message();
    EXPECT_EQ(quorl::test::tree_state(l.root()), before);
    EXPECT_EQ(l.lab.events(), events);
    EXPECT_TRUE(l.restore_residue().empty());
  }
}

TEST(WorkspaceRestore, AnEmptyKeyIsRefusedBeforeTheLock) {
  RestoreLab l;
  // The lock is held here; a call that took it would fail to.
  const ledger::HistoryLock held = ledger::lock_repository_control_with(l.repo(), true).value();
  auto refused = l.restore("f", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "INVALID_ARGUMENT");
  EXPECT_NE(refused.error().message().find("restore idempotency key must not be empty"), std::string::npos);
}

TEST(WorkspaceRestore, TheSameKeyReplaysAndAnotherRequestUnderItConflicts) {
  RestoreLab l;
  auto first = l.restore("f", "one-key");
  ASSERT_TRUE(first) << first.error().message();
  l.put("f", "edited after the restore");
  auto again = l.restore("f", "one-key");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(again->replayed);
  EXPECT_EQ(again->event_id, first->event_id);
  EXPECT_EQ(again->restored_entry, first->restored_entry);
  // A replay does no live work.
  EXPECT_EQ(quorl::test::read_file(l.at("f")), "edited after the restore");
  EXPECT_EQ(l.restores().size(), 1u);

  const id::ObjectId other = l.checkpoint_of({{"f", l.file("other")}});
  for (const auto& [path, from] : {std::pair<std::string, id::ObjectId>{"f", other}, {"x", l.source}}) {
    auto conflict = l.restore(path, "one-key", from);
    ASSERT_FALSE(conflict);
    EXPECT_EQ(conflict.error().code(), "IDEMPOTENCY_KEY_CONFLICT") << conflict.error().message();
  }
  EXPECT_EQ(l.restores().size(), 1u);
}

// A symlink standing for the root's `tmp`, for a parent directory or for
// the container is never followed: the restore is refused and nothing
// outside the Workspace is touched.
TEST(WorkspaceRestore, LinksToOutsideAreNeverFollowed) {
  struct Row {
    const char* name;
    std::string path;
    std::function<void(RestoreLab&, const std::string&)> arrange;
  };
  const Row rows[] = {
      {"a parent replaced by a link", "d/g",
       [](RestoreLab& l, const std::string& outside) {
         std::filesystem::remove_all(l.at("d"));
         std::filesystem::create_directory_symlink(outside, l.at("d"));
       }},
      {"tmp replaced by a link", "f",
       [](RestoreLab& l, const std::string& outside) {
         std::filesystem::remove_all(l.tmp_path());
         std::filesystem::create_directory_symlink(outside, l.tmp_path());
       }},
      {"the container replaced by a link", "f",
       [](RestoreLab& l, const std::string& outside) {
         const std::string moved = outside + "/container";
         std::filesystem::rename(l.container_path(kRestored), moved);
         std::filesystem::create_directory_symlink(moved, l.container_path(kRestored));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RestoreLab l;
    // Beside the control directory, on its file system.
    const std::string outside = l.repo().root + "/outside";
    quorl::test::make_dir(outside);
    quorl::test::make_dir(outside + "/g");
    quorl::test::write_file(outside + "/g/sentinel", "outside", 0644);
    row.arrange(l, outside);
    const std::string sentinel = quorl::test::tree_state(outside);
    auto refused = l.restore(row.path, "outside");
    ASSERT_FALSE(refused);
    EXPECT_EQ(quorl::test::tree_state(outside), sentinel);
    EXPECT_TRUE(l.restores().empty());
  }
}

}  // namespace restore_test
}  // namespace
}  // namespace quorl::workspace
