// Captures meeting other processes: callers racing under one key record one
// capture and every other finds it; callers under their own keys record one
// each; an editor that changes "f" while a capture is held at a step of its
// read gives SOURCE_CHANGED, with nothing recorded, or a Checkpoint holding
// one whole content of "f", recorded and named by the record.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>
#include <string>

#include "base/text_format.hpp"
#include "ledger/append/writer.hpp"
#include "support/race.hpp"
#include "unix_fs/fault.hpp"
#include "workspace/capture/capture_lab.hpp"

namespace quorl::workspace {
namespace {
namespace capture_race_test {

using test::CaptureLab;
using test::kCaptured;

constexpr int kProcesses = 8;

// "new <Event> <Checkpoint>", "replayed <Event> <Checkpoint>", or "CODE".
std::string capture_in_child(const std::string& root, const std::string& key) {
  auto repo = repository::Repository::open_root(root);
  if (!repo) return std::string(repo.error().code());
  ledger::test::TestInstaller installer;
  auto captured = capture_workspace_idempotent(*repo, kCaptured, std::nullopt, key, installer);
  if (!captured) return std::string(captured.error().code());
  return format("{} {} {}", captured->replayed ? "replayed" : "new", captured->capture_event_id,
                captured->outcome.checkpoint_id);
}

TEST(WorkspaceCaptureRace, OneKeyRecordsOneCaptureAndEveryOtherFindsIt) {
  CaptureLab l;
  l.put("f", "raced");
  const std::string root = l.repo().root;
  const auto answers = quorl::test::race(kProcesses, [&](int) { return capture_in_child(root, "one-key"); });
  std::map<std::string, int> kinds;
  std::set<std::string> recorded;
  for (const std::string& answer : answers) {
    const std::size_t space = answer.find(' ');
    ++kinds[answer.substr(0, space)];
    recorded.insert(space == std::string::npos ? answer : answer.substr(space + 1));
  }
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"new", 1}, {"replayed", kProcesses - 1}})) << answers.front();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(l.captures().size(), 1u);
  EXPECT_EQ(l.stored_record().last_checkpoint, l.checkpoint("raced", l.road.base));
}

TEST(WorkspaceCaptureRace, OwnKeysRecordOneCaptureEach) {
  CaptureLab l;
  l.put("f", "raced");
  const std::string root = l.repo().root;
  const auto answers =
      quorl::test::race(kProcesses, [&](int i) { return capture_in_child(root, "own-key-" + std::to_string(i)); });
  std::set<std::string> events;
  for (const std::string& answer : answers) {
    ASSERT_TRUE(answer.starts_with("new ")) << answer;
    events.insert(answer.substr(4, answer.rfind(' ') - 4));
    EXPECT_TRUE(answer.ends_with(l.checkpoint("raced", l.road.base).to_string())) << answer;
  }
  EXPECT_EQ(events.size(), static_cast<std::size_t>(kProcesses));
  EXPECT_EQ(l.captures().size(), static_cast<std::size_t>(kProcesses));
}

// The capture is held at each step in turn and "f" edited at the last one.
struct HeldRow {
  const char* name;
  std::vector<quorl::test::HoldAt> holds;
};

TEST(WorkspaceCaptureRace, AnEditWhileTheCaptureIsHeldGivesSourceChangedOrOneWholeContent) {
  namespace fault = unix_fs::fault;
  const quorl::test::HoldAt open_f{fault::ReadStep::OpenRegular, quorl::test::named("f")};
  const quorl::test::HoldAt next_read{fault::ReadStep::Read, [](std::string_view) { return true; }};
  const quorl::test::HoldAt next_stat{fault::ReadStep::FileStat, [](std::string_view) { return true; }};
  const HeldRow rows[] = {
      {"before f is opened", {open_f}},
      {"after f is opened, before it is read", {open_f, next_read}},
      {"after f is read, before it is inspected again", {open_f, next_read, next_stat}},
  };
  for (const HeldRow& row : rows) {
    SCOPED_TRACE(row.name);
    CaptureLab l;
    l.put("f", "before the edit");
    const std::string record = l.record_bytes(kCaptured);
    const id::ObjectId before = l.checkpoint("before the edit", l.road.base);
    const id::ObjectId after = l.checkpoint("after", l.road.base);
    const std::string root = l.repo().root;
    quorl::test::HeldChild child(row.holds, [&] { return capture_in_child(root, "held"); });
    for (std::size_t hold = 0; hold < row.holds.size(); ++hold) {
      ASSERT_TRUE(child.wait_held()) << "hold " << hold;
      if (hold + 1 == row.holds.size()) l.put("f", "after");
      child.release();
    }
    const std::string answer = child.finish();
    if (answer == "SOURCE_CHANGED") {
      EXPECT_TRUE(l.captures().empty());
      EXPECT_EQ(l.record_bytes(kCaptured), record);
      continue;
    }
    ASSERT_TRUE(answer.starts_with("new ")) << answer;
    const std::string checkpoint = answer.substr(answer.rfind(' ') + 1);
    EXPECT_TRUE(checkpoint == before.to_string() || checkpoint == after.to_string()) << answer;
    ASSERT_EQ(l.captures().size(), 1u);
    EXPECT_EQ(l.captures()[0].checkpoint_id.to_string(), checkpoint);
    EXPECT_EQ(l.stored_record().last_checkpoint.to_string(), checkpoint);
  }
}

}  // namespace capture_race_test
}  // namespace
}  // namespace quorl::workspace
