// Random histories of Integration starts, applications and resolutions made
// through the keyed calls: a child process that loads the history afresh
// replays every Event (recomputing each merge and resolution) to exactly the
// Integrations the calls answered.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "base/text_format.hpp"
#include "ledger/integration_fixture.hpp"
#include "support/race.hpp"

namespace quorl::ledger::test {
namespace {
namespace integration_history_test {

// Builds one line per Run from the ids a replay has to reproduce, not just the state. An absent
// Conflict Set or result Checkpoint prints as "-", so a missing id still shows up as a difference.
std::string describe(const IntegrationRunView& v) {
  std::string out = format("{} {} {} {}", v.run.run_id, v.integration_plan_id, as_str(v.state), v.run.started_event_id);
  if (v.application)
    out += format(" applied {} {} {}", v.application->event_id,
                  v.application->conflict_set_id ? v.application->conflict_set_id->to_string() : "-",
                  v.application->result_checkpoint_id ? v.application->result_checkpoint_id->to_string() : "-");
  if (v.resolution) {
    out += format(" resolved {} {}", v.resolution->event_id, v.resolution->result_checkpoint_id);
    for (const auto& id : v.resolution->conflict_resolution_ids) out += " " + id.to_string();
  }
  return out + "\n";
}

TEST(IntegrationHistory, ARandomHistoryReplaysToTheIntegrationsItsCallsAnswered) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    IntegrationStage s;
    std::map<history::RunId, IntegrationRunView> answered;
    for (int step = 0; step < 12; ++step) {
      std::vector<history::RunId> unapplied, conflicted;
      // The two lists are rebuilt from the latest answers on each step, so a Run is applied only
      // while Planned and resolved only while Conflicted.
      for (const auto& [run, view] : answered) {
        if (view.state == IntegrationState::Planned) unapplied.push_back(run);
        if (view.state == IntegrationState::Conflicted) conflicted.push_back(run);
      }
      const unsigned choice = random() % 3;
      // With nothing to apply or resolve the step starts a Run, as the first step of every seed
      // does. Choice 1 with no Planned Run falls through to a resolution; choice 2 with no
      // Conflicted Run leaves the step without a call.
      if (choice == 0 || (unapplied.empty() && conflicted.empty())) {
        const history::RunId source = random() % 2 ? s.clashing : s.adding;
        auto started = must(start_integration_run(s.lab.repo(), s.own, s.alice, s.main, {source},
                                                  history::RunMode::Normal, s.lab.key(), s.lab.installer));
        answered.insert_or_assign(started.view.run.run_id, started.view);
      } else if (choice == 1 && !unapplied.empty()) {
        const history::RunId run = unapplied[random() % unapplied.size()];
        answered.insert_or_assign(run, must(s.apply(run, s.lab.key())).view);
      } else if (!conflicted.empty()) {
        const history::RunId run = conflicted[random() % conflicted.size()];
        std::vector<ConflictResolutionSpec> declarations =
            IntegrationStage::keep_current(s.conflict_set(*answered.at(run).application->conflict_set_id));
        // The declarations arrive in varying order, while `describe` prints the resolution ids in
        // the order of the view, so the answered and the reloaded order must agree too.
        std::shuffle(declarations.begin(), declarations.end(), random);
        answered.insert_or_assign(run, must(s.resolve(run, std::move(declarations), s.lab.key())).view);
      }
    }
    // The lines follow the map's Run order, and the child's loop over `integrations` must yield
    // the same order for the strings to match.
    std::string expected;
    for (const auto& [run, view] : answered) expected += describe(view);

    const std::string root = s.lab.repo().root;
    const std::vector<std::string> reloaded = quorl::test::race(1, [&](int) {
      const repository::Repository repo = repository::Repository::open_root(root).value();
      const HistoryLock lock = lock_repository_control_with(repo, false).value();
      auto loaded = load_history_locked(repo);
      // A load failure is returned as text, so the comparison below prints the reason.
      if (!loaded) return loaded.error().message();
      std::string out;
      for (const auto& [run, record] : loaded->integrations) out += describe(*integration_view(*loaded, run).value());
      return out;
    });
    ASSERT_EQ(reloaded.size(), 1u);
    EXPECT_EQ(reloaded.front(), expected);
  }
}

}  // namespace integration_history_test
}  // namespace
}  // namespace quorl::ledger::test
