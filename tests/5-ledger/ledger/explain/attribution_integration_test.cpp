// The attribution of an accepted Integration Run: each path says how the
// Integration derived it (applied from a source, merged, or settled by a
// Conflict Resolution), and its facts carry the Integration's.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ledger/explain/accepted.hpp"
#include "ledger/explain/integration_explain_lab.hpp"

namespace quorl::ledger::test {
namespace {
namespace attribution_integration_test {

std::vector<std::string> kinds(const std::vector<ExplainEpistemicFactView>& facts) {
  std::vector<std::string> out;
  for (const auto& fact : facts) out.push_back(fact.kind);
  return out;
}

TEST(ExplainAttribution, AcceptedIntegrationRunNamesHowEachPathWasDerived) {
  IntegrationExplainLab l;
  const IntegrationRunView applied = l.integrated({l.s1, l.s2});
  const IntegrationRunView resolved = l.resolve(applied, l.bob, [](const integration::ConflictRecord& conflict) {
    return IntegrationExplainLab::from_source(conflict);
  });
  l.complete_candidate(resolved);
  const history::RunId integration_run = applied.run.run_id;
  const id::ObjectId accepted =
      must(select_change(l.lab.repo(), {.change = l.own, .candidate = integration_run, .actor = l.alice}, l.lab.key(),
                         l.lab.installer))
          .operation_id;
  const std::map<history::RunId, std::string> names{{l.s1, "s1"}, {l.s2, "s2"}, {integration_run, "I"}};

  struct Case {
    std::string path;
    ExplainPathState state;
    std::vector<std::string> derivations;  // "kind [sources]"
  };
  using S = ExplainPathState;
  const std::vector<Case> cases = {
      {"a", S::Modified, {"automatically_merged [s1]"}},
      {"n", S::Added, {"applied_from_candidate [s1]"}},
      {"x/y/z", S::Added, {"applied_from_candidate [s1]"}},
      {"k", S::Modified, {"conflict_resolved [s2]"}},
      {"m", S::Added, {"applied_from_candidate [s2]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ExplainView view = must(explain_path(l.lab.repo(), c.path));
    EXPECT_EQ(view.state, c.state) << as_str(view.state);
    ASSERT_TRUE(view.attribution);
    const ExplainAttributionView& a = *view.attribution;
    EXPECT_EQ(a.acceptance_event_id, accepted);
    EXPECT_EQ(a.run.run_id, integration_run);
    EXPECT_EQ(a.comparison_basis, ExplainComparisonBasis::PreviousMain);
    std::vector<std::string> derivations;
    for (const ExplainIntegrationDerivationView& d : a.derivations) {
      EXPECT_EQ(d.integration_run_id, integration_run);
      EXPECT_EQ(d.application_event_id, applied.application->event_id);
      std::string line = std::string(as_str(d.kind)) + " [";
      for (std::size_t i = 0; i < d.sources.size(); ++i) line += (i ? " " : "") + names.at(d.sources[i].run_id);
      derivations.push_back(line + "]");
    }
    EXPECT_EQ(derivations, c.derivations);
    // The Integration's facts follow the Run's own: the derivation and the
    // origin of each source are derived after the path difference.
    const std::vector<std::string> derived = kinds(view.epistemic.derived);
    ASSERT_FALSE(derived.empty());
    EXPECT_EQ(derived.front(), "path_diff");
    EXPECT_EQ(std::count(derived.begin(), derived.end(), "integration_source_origin"), 1);
    const std::vector<std::string> declared = kinds(view.epistemic.declared);
    EXPECT_EQ(std::count(declared.begin(), declared.end(), "conflict_resolution"), c.path == "k" ? 1 : 0);
  }
  // The conflict's attribution names the Resolution behind it.
  const ExplainView k = must(explain_path(l.lab.repo(), "k"));
  ASSERT_EQ(k.attribution->derivations.size(), 1u);
  ASSERT_TRUE(k.attribution->derivations[0].resolution);
  EXPECT_EQ(k.attribution->derivations[0].resolution->resolving_actor_id, l.bob);
  EXPECT_EQ(k.attribution->derivations[0].resolution->resolution_event_id, resolved.resolution->event_id);

  // The history of a path the Integration derived ends with that revision.
  const AcceptedPathHistoryView history = must(explain_path_history(l.lab.repo(), "k"));
  ASSERT_EQ(history.history.size(), 2u);
  EXPECT_EQ(history.history[0].attribution.run.run_id, l.landed_run);
  EXPECT_TRUE(history.history[0].attribution.derivations.empty());
  EXPECT_EQ(history.history[1].attribution, *k.attribution);
}

}  // namespace attribution_integration_test
}  // namespace
}  // namespace quorl::ledger::test
