// Applications and resolutions of one Integration Run racing in child
// processes under different keys: the history lock makes exactly one of
// them record its Event, and every other meets it as the actual state.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/text_format.hpp"
#include "ledger/integration_fixture.hpp"
#include "support/race.hpp"

namespace quorl::ledger::test {
namespace {
namespace integration_race_test {

constexpr int kProcesses = 20;

// "new <Event>", or "CODE <actual_event_id field>".
std::string answer_of(const Result<OperationMutationOutcome<IntegrationRunView>>& r) {
  if (r) return format("new {}", r->operation_id);
  std::string actual = "-";
  if (const error::Value* field = r.error().field("actual_event_id"))
    if (const auto* id = std::get_if<std::optional<error::Rendered>>(field); id && *id) actual = (*id)->text;
  return std::string(r.error().code()) + " " + actual;
}

// One "new <Event>"; every other answer the state conflict naming that Event.
void expect_one_winner(const std::vector<std::string>& answers) {
  std::map<std::string, int> seen;
  std::string winner;
  for (const std::string& answer : answers) {
    ++seen[answer];
    if (answer.starts_with("new ")) winner = answer.substr(4);
  }
  ASSERT_FALSE(winner.empty()) << answers.front();
  EXPECT_EQ(seen, (std::map<std::string, int>{{"new " + winner, 1},
                                              {"INTEGRATION_STATE_CONFLICT " + winner, kProcesses - 1}}));
}

TEST(IntegrationRace, OneOfManyApplicationsIsRecorded) {
  IntegrationStage s;
  const history::RunId run = s.start(s.clashing);
  const std::size_t events = s.lab.events();
  const std::string root = s.lab.repo().root;

  const std::vector<std::string> answers = quorl::test::race(kProcesses, [&](int i) {
    const repository::Repository repo = repository::Repository::open_root(root).value();
    TestInstaller installer;
    return answer_of(apply_integration(repo, run, "apply-" + std::to_string(i), installer));
  });

  expect_one_winner(answers);
  EXPECT_EQ(s.lab.events(), events + 1);
}

TEST(IntegrationRace, OneOfManyResolutionsIsRecorded) {
  IntegrationStage s;
  const history::RunId run = s.start(s.clashing);
  const IntegrationRunView applied = must(s.apply(run, "apply")).view;
  const std::vector<ConflictResolutionSpec> declarations =
      IntegrationStage::keep_current(s.conflict_set(*applied.application->conflict_set_id));
  const std::size_t events = s.lab.events();
  const std::string root = s.lab.repo().root;

  const std::vector<std::string> answers = quorl::test::race(kProcesses, [&](int i) {
    const repository::Repository repo = repository::Repository::open_root(root).value();
    TestInstaller installer;
    return answer_of(
        resolve_integration_conflicts(repo, run, s.alice, declarations, "resolve-" + std::to_string(i), installer));
  });

  expect_one_winner(answers);
  EXPECT_EQ(s.lab.events(), events + 1);
}

}  // namespace integration_race_test
}  // namespace
}  // namespace quorl::ledger::test
