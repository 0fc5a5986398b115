// Capture Policy updates meeting other processes: callers racing under one
// key record one update and every other finds it; callers under their own
// keys that all expect the policy they saw: one wins, every other is told
// the policy changed, and nothing but the winner's edit is recorded.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "base/text_format.hpp"
#include "ledger/append/writer.hpp"
#include "support/race.hpp"
#include "workspace/policy/policy_lab.hpp"

namespace quorl::workspace {
namespace {
namespace policy_race_test {

using test::Edit;
using test::kPolicied;
using test::PolicyLab;

constexpr int kProcesses = 8;

// "new <Event> <policy>", "replayed <Event> <policy>", or "CODE".
std::string update_in_child(const std::string& root, const Edit& edit, const std::string& key) {
  auto repo = repository::Repository::open_root(root);
  if (!repo) return std::string(repo.error().code());
  ledger::test::TestInstaller installer;
  auto updated = update_workspace_policy(*repo, kPolicied, edit.request(key), installer);
  if (!updated) return std::string(updated.error().code());
  return format("{} {} {}", updated->replayed ? "replayed" : "new", updated->event_id, updated->capture_policy_id);
}

TEST(WorkspacePolicyRace, OneKeyRecordsOneUpdateAndEveryOtherFindsIt) {
  PolicyLab l;
  l.put("g", "g");
  const std::string root = l.repo().root;
  const std::size_t events = l.lab.events();
  const auto answers =
      quorl::test::race(kProcesses, [&](int) { return update_in_child(root, Edit{.track = {"g"}}, "one-key"); });
  std::map<std::string, int> kinds;
  std::set<std::string> recorded;
  for (const std::string& answer : answers) {
    const std::size_t space = answer.find(' ');
    ++kinds[answer.substr(0, space)];
    recorded.insert(space == std::string::npos ? answer : answer.substr(space + 1));
  }
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"new", 1}, {"replayed", kProcesses - 1}})) << answers.front();
  EXPECT_EQ(recorded.size(), 1u);
  EXPECT_EQ(l.lab.events(), events + 1);
}

TEST(WorkspacePolicyRace, CallersExpectingThePolicyTheySawLetOneWin) {
  PolicyLab l;
  for (int i = 0; i < kProcesses; ++i) l.put("g" + std::to_string(i), "g");
  const std::string root = l.repo().root;
  const capture_policy::CapturePolicyId seen = l.show().value().capture_policy_id;
  const std::size_t events = l.lab.events();
  const auto answers = quorl::test::race(kProcesses, [&](int i) {
    const std::string path = "g" + std::to_string(i);
    return update_in_child(root, Edit{.track = {path}, .expected = seen}, "own-key-" + std::to_string(i));
  });
  std::map<std::string, int> kinds;
  for (const std::string& answer : answers) ++kinds[answer.substr(0, answer.find(' '))];
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"CAPTURE_POLICY_CONFLICT", kProcesses - 1}, {"new", 1}}));
  EXPECT_EQ(l.lab.events(), events + 1);
  // The recorded policy tracks exactly the winner's path.
  const auto shown = l.show().value();
  EXPECT_EQ(shown.current.policy.tracked_paths().size(), 2u);
}

}  // namespace policy_race_test
}  // namespace
}  // namespace quorl::workspace
