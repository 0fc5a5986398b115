// Processes racing on one repository: the exclusive history lock serialises
// them, so under one key exactly one records the Change and every other
// finds it, and under different keys every one records its own and none is
// lost.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ledger/mutations/mutation_lab.hpp"
#include "support/race.hpp"

namespace quorl::ledger::test {
namespace {

constexpr int kProcesses = 20;

// "new <Change> <Event>" or "replayed <Change> <Event>", or the failure.
std::string create_in_child(const std::string& root, const history::ActorId& actor, const std::string& intent,
                            const std::string& key) {
  auto repo = repository::Repository::open_root(root);
  if (!repo) return repo.error().message();
  TestInstaller installer;
  auto created = create_change_idempotent(*repo, installer, actor, intent, key);
  if (!created) return created.error().message();
  return format("{} {} {}", created->replayed ? "replayed" : "new", created->subject, created->operation_id);
}

std::size_t changes_in(const repository::Repository& repo) {
  const HistoryLock lock = lock_repository_control_with(repo, false).value();
  return load_history_locked(repo).value().changes.size();
}

TEST(MutationRace, OneKeyRecordsOneChangeAndEveryOtherFindsIt) {
  MutationLab lab;
  const history::ActorId alice = lab.actor();
  const std::size_t events = lab.events();
  const std::string root = lab.repo().root;

  const std::vector<std::string> answers =
      quorl::test::race(kProcesses, [&](int) { return create_in_child(root, alice, "raced", "one-key"); });

  std::map<std::string, int> kinds;
  std::set<std::string> recorded;
  for (const std::string& answer : answers) {
    const std::size_t space = answer.find(' ');
    ++kinds[answer.substr(0, space)];
    recorded.insert(answer.substr(space + 1));
  }
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"new", 1}, {"replayed", kProcesses - 1}})) << answers.front();
  EXPECT_EQ(recorded.size(), 1u);
  EXPECT_EQ(lab.events(), events + 1);
  EXPECT_EQ(changes_in(lab.repo()), 1u);
}

TEST(MutationRace, DifferentKeysRecordEveryChange) {
  MutationLab lab;
  const history::ActorId alice = lab.actor();
  const std::size_t events = lab.events();
  const std::string root = lab.repo().root;

  const std::vector<std::string> answers = quorl::test::race(
      kProcesses, [&](int i) { return create_in_child(root, alice, "raced", "key-" + std::to_string(i)); });

  std::set<std::string> changes;
  for (const std::string& answer : answers) {
    EXPECT_TRUE(answer.starts_with("new ")) << answer;
    changes.insert(answer.substr(4));
  }
  EXPECT_EQ(changes.size(), static_cast<std::size_t>(kProcesses));
  EXPECT_EQ(lab.events(), events + kProcesses);
  EXPECT_EQ(changes_in(lab.repo()), static_cast<std::size_t>(kProcesses));
}

}  // namespace
}  // namespace quorl::ledger::test
