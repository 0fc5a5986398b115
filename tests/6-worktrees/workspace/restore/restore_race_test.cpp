// Restores meeting other processes: callers racing under one key record one
// restore and every other finds it; an editor that writes the restored path
// while a restore is held between its journal and its moves makes the
// restore fail with SOURCE_CHANGED and keeps the editor's bytes at the path.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "base/text_format.hpp"
#include "ledger/append/writer.hpp"
#include "support/files.hpp"
#include "support/race.hpp"
#include "unix_fs/fault.hpp"
#include "workspace/restore/restore_lab.hpp"

namespace quorl::workspace {
namespace {
namespace restore_race_test {

using test::kRestored;
using test::RestoreLab;

constexpr int kProcesses = 8;

// "new <Event>", "replayed <Event>", or the error's code.
std::string restore_in_child(const std::string& root, const id::ObjectId& source, const std::string& path,
                             const std::string& key) {
  auto repo = repository::Repository::open_root(root);
  if (!repo) return std::string(repo.error().code());
  ledger::test::TestInstaller installer;
  auto restored = restore_workspace_path(*repo, kRestored, source, path, key, installer);
  if (!restored) return std::string(restored.error().code());
  return format("{} {}", restored->replayed ? "replayed" : "new", restored->event_id);
}

TEST(WorkspaceRestoreRace, OneKeyRecordsOneRestoreAndEveryOtherFindsIt) {
  RestoreLab l;
  const std::string root = l.repo().root;
  const auto answers = quorl::test::race(kProcesses, [&](int) { return restore_in_child(root, l.source, "d", "one"); });
  std::map<std::string, int> kinds;
  std::set<std::string> events;
  for (const std::string& answer : answers) {
    const std::size_t space = answer.find(' ');
    ++kinds[answer.substr(0, space)];
    events.insert(answer.substr(space + 1));
  }
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"new", 1}, {"replayed", kProcesses - 1}})) << answers.front();
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(l.restores().size(), 1u);
  EXPECT_EQ(quorl::test::read_file(l.at("d/h")), "h source");
  EXPECT_TRUE(l.restore_residue().empty());
}

// The restore is held once its journal is published, at its first look at
// the tombstone name of its moves, and "f" is written there.
TEST(WorkspaceRestoreRace, AnEditorWritingThePathKeepsItsBytes) {
  namespace fault = unix_fs::fault;
  struct Row {
    const char* name;
    bool same_file;  // written in place, or replaced by a new file
  };
  for (const Row row : {Row{"written in place", true}, Row{"replaced", false}}) {
    SCOPED_TRACE(row.name);
    RestoreLab l;
    const std::string root = l.repo().root;
    // The first look is the begin's check that the name is free; the second
    // is the roll-forward's.
    const quorl::test::HoldAt tombstone{fault::ReadStep::Lstat, quorl::test::starting_with("restore-tombstone-"), 2};
    quorl::test::HeldChild child({tombstone}, [&] { return restore_in_child(root, l.source, "f", "edited"); });
    ASSERT_TRUE(child.wait_held());
    if (row.same_file) {
      quorl::test::write_file(l.at("f"), "the editor's bytes");
    } else {
      quorl::test::write_file(l.at("f.new"), "the editor's bytes", 0644);
      std::filesystem::rename(l.at("f.new"), l.at("f"));
    }
    child.release();
    EXPECT_EQ(child.finish(), "SOURCE_CHANGED");
    EXPECT_EQ(quorl::test::read_file(l.at("f")), "the editor's bytes");
    EXPECT_TRUE(l.restores().empty());
  }
}

}  // namespace restore_race_test
}  // namespace
}  // namespace quorl::workspace
