// The epistemic facts of Integration derivations: the derived fact of each
// derivation and of each source's origin, the declared facts of a settled
// Conflict (Resolution, Rationales, Context Manifests) with their causal
// stages relative to the Integration Run, each reported once, and the
// missing "path_rationale" withdrawn only by a causally prior Rationale.
#include "ledger/explain/integration_epistemic.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text_format.hpp"
#include "ledger/explain/derivations.hpp"
#include "ledger/explain/integration_explain_lab.hpp"

namespace quorl::ledger::test {
namespace {
namespace integration_epistemic_test {

// "kind | summary | stage" per fact.
std::vector<std::string> facts(const std::vector<ExplainEpistemicFactView>& list) {
  // Order is kept as given, so comparing the result with a literal list checks both the order of
  // the facts and how often each appears.
  std::vector<std::string> out;
  for (const ExplainEpistemicFactView& fact : list)
    out.push_back(fact.kind + " | " + fact.summary + " | " +
                  (fact.causal_stage ? std::string(as_str(*fact.causal_stage)) : "null"));
  return out;
}

// The kind doubles as the summary and the stage is left unset, so facts() prints such an entry as
// "other | other | null".
ExplainEpistemicFactView missing_fact(const std::string& kind) {
  return {
      .kind = kind, .summary = kind, .object_id = std::nullopt, .event_id = std::nullopt, .causal_stage = std::nullopt};
}

TEST(IntegrationEpistemic, DerivationSummariesCountTheirSources) {
  // An empty snapshot is enough here: the derivations below carry no resolution, and every
  // expected value comes from the derivation's own fields.
  const LedgerSnapshot empty;
  const history::RunId one = history::RunId::from_digest(id::Digest{1});
  const history::RunId two = history::RunId::from_digest(id::Digest{2});
  const integration::IntegrationPlanId plan = integration::IntegrationPlanId::from_digest(id::Digest{9});
  // Only the Run varies between two sources, so it is the Run that tells their origin facts apart;
  // Change, Actor and Checkpoints are the same for both.
  const auto source = [](const history::RunId& run) {
    return ExplainDerivationSourceView{.change_id = history::ChangeId::from_digest(id::Digest{3}),
                                       .run_id = run,
                                       .actor_id = history::ActorId::from_digest(id::Digest{4}),
                                       .completion_event_id = id::ObjectId{id::ObjectKind::Event, id::Digest{5}},
                                       .base_checkpoint_id = id::ObjectId{id::ObjectKind::Checkpoint, id::Digest{6}},
                                       .result_checkpoint_id = id::ObjectId{id::ObjectKind::Checkpoint, id::Digest{7}},
                                       .evidence_ids = {}};
  };
  // `expected` is a format pattern: its `{}` is filled with the plan's ID when the case is
  // checked.
  struct Case {
    integration::IntegrationOperation operation;
    ExplainDerivationKind kind;
    std::vector<ExplainDerivationSourceView> sources;
    std::string expected;
  };
  // The operation picks the verb, the kind picks the fact's kind, and the number of sources picks
  // the noun: 1 gives "source Candidate", while 2 and 0 both give "source Candidates".
  const Case cases[] = {
      {integration::IntegrationOperation::Integrate,
       ExplainDerivationKind::AppliedFromCandidate,
       {source(one)},
       "integration_applied_from_candidate | integrate path state from 1 source Candidate through {}"},
      {integration::IntegrationOperation::Transplant,
       ExplainDerivationKind::AutomaticallyMerged,
       {source(one), source(two)},
       "integration_automatically_merged | transplant path state from 2 source Candidates through {}"},
      {integration::IntegrationOperation::Revert,
       ExplainDerivationKind::ConflictResolved,
       {},
       "integration_conflict_resolved | revert path state from 0 source Candidates through {}"},
  };
  for (const Case& c : cases) {
    ExplainEpistemicView view;
    // Seeded so that the last check of the loop can show it is still there when no Rationale
    // exists.
    view.missing.push_back(missing_fact("path_rationale"));
    const ExplainIntegrationDerivationView derivation{.integration_plan_id = plan,
                                                      .integration_run_id = one,
                                                      .operation = c.operation,
                                                      .application_event_id = id::ObjectId{id::ObjectKind::Event, {}},
                                                      .kind = c.kind,
                                                      .sources = c.sources,
                                                      .resolution = std::nullopt};
    extend_integration_epistemic(empty, {derivation}, view);
    // One fact for the derivation itself and one per source, so the three cases give 2, 3 and 1
    // facts. The assertion stops the test before the indexing below could run past the end.
    ASSERT_EQ(view.derived.size(), 1 + c.sources.size());
    EXPECT_EQ(view.derived[0].kind + " | " + view.derived[0].summary, format(c.expected, plan)) << c.expected;
    EXPECT_EQ(view.derived[0].object_id, plan.id());
    for (std::size_t i = 0; i < c.sources.size(); ++i) {
      // Origins follow the derivation's fact in the order of its sources, hence the offset of 1.
      // Each points at the source's own Run and completion event, not at the Integration Run.
      const ExplainEpistemicFactView& origin = view.derived[1 + i];
      EXPECT_EQ(origin.kind, "integration_source_origin");
      EXPECT_EQ(origin.summary,
                format("originated in Change {}, Run {}, Actor {} at Checkpoint {}", c.sources[i].change_id,
                       c.sources[i].run_id, c.sources[i].actor_id, c.sources[i].result_checkpoint_id));
      EXPECT_EQ(origin.object_id, c.sources[i].run_id.id());
      EXPECT_EQ(origin.event_id, c.sources[i].completion_event_id);
    }
    // Without a resolution nothing is declared and nothing withdrawn.
    EXPECT_TRUE(view.declared.empty());
    EXPECT_EQ(view.missing.size(), 1u);
  }
}

// A Run whose Conflict on "k" is already settled, with Rationales and Context Manifests about its
// Conflict Set. The Run itself is still active, so a test decides whether anything counts as
// before or after a completion.
class SettledConflictFacts : public ::testing::Test {
 protected:
  // The snapshot is taken on each call, so whatever a test appends beforehand is part of the
  // answer.
  ExplainEpistemicView extended() {
    const LedgerSnapshot snapshot = l.snapshot();
    const auto derivations =
        explain_integration_derivations(l.lab.repo(), snapshot, "k", applied.run.run_id, std::nullopt, std::nullopt);
    EXPECT_TRUE(derivations) << derivations.error().message();
    ExplainEpistemicView view;
    // The entry that may be withdrawn stands between two that may not, so a test sees both that
    // its neighbours stay and that they keep their order.
    view.missing = {missing_fact("selection_decision"), missing_fact("path_rationale"), missing_fact("other")};
    // The same Conflict Set reached twice: its Rationale and Manifests once.
    std::vector<ExplainIntegrationDerivationView> twice = *derivations;
    // The duplicate names the same Conflict Set and the same Resolution, which tells facts
    // reported per Conflict Set from facts repeated for each derivation.
    twice.push_back(derivations->front());
    extend_integration_epistemic(snapshot, twice, view);
    return view;
  }

  // The members below write history in declaration order and each reads earlier ones: the Conflict
  // Set comes from `applied`, the Rationales and Manifests need `set`, and the Resolution needs
  // `cited`. Moving one up would read a member that is not yet constructed.
  IntegrationExplainLab l;
  // `s2` is the source that conflicts with main on "k", so the application has a Conflict Set ID
  // to dereference on the next line.
  IntegrationRunView applied = l.integrated({l.s2});
  provenance::ProvenanceSubject set =
      provenance::ProvenanceSubject::conflict_set(*applied.application->conflict_set_id);
  provenance::RationaleId cited = l.rationale(l.alice, set, "cited");
  // No Resolution names this one, so it can be found only through its subject, the Conflict Set.
  provenance::RationaleId about_set = l.rationale(l.bob, set, "about the set");
  // Two Context Manifests about the Conflict Set, of one entry and of two.
  bool manifests = (l.manifest(set, 1), l.manifest(set, 2), true);
  // Comes last, so that the cited Rationale is already stored when the Resolution names it. Only
  // `cited` is named; `about_set` is deliberately left out of the list.
  IntegrationRunView resolved = l.resolve(applied, l.bob, [&](const integration::ConflictRecord& conflict) {
    return IntegrationExplainLab::from_source(conflict, {cited});
  });
};

TEST_F(SettledConflictFacts, AreDeclaredOnceEachWithTheirStagesAndWithdrawNothingWhileTheRunIsActive) {
  const ExplainEpistemicView view = extended();
  // The Actor is bob because the fixture resolves as bob, and "using source" follows from the
  // answer given by from_source(). The fingerprint is read from the stored Conflict Set.
  const std::string resolution = format("conflict_resolution | Actor {} resolved fingerprint {} using source", l.bob,
                                        l.conflict_set(applied).conflicts().front().fingerprint());
  // The cited Rationale comes first, then the other about the Conflict Set
  // (ascending by ID among those not reported), each once; the cited one is
  // reported again under the second Resolution that names it.
  std::vector<std::string> expected{resolution + " | causally_concurrent",
                                    "rationale:note | cited | causally_concurrent"};
  expected.push_back("rationale:note | about the set | causally_concurrent");
  // Manifests in ascending ID order.
  std::vector<std::string> manifests{"context_manifest | 1 inert context entry | causally_concurrent",
                                     "context_manifest | 2 inert context entries | causally_concurrent"};
  // Manifest IDs are not known in advance, so the snapshot's map, whose first entry is the lowest
  // ID, decides the order: if that entry is the Manifest of two entries, the two expected lines
  // are swapped.
  const LedgerSnapshot snapshot = l.snapshot();
  if (snapshot.context_manifests.begin()->second.context_manifest.entries().size() == 2)
    std::swap(manifests[0], manifests[1]);
  expected.insert(expected.end(), manifests.begin(), manifests.end());
  // The second copy of the derivation repeats its Resolution and the cited Rationale but not
  // `about_set` or the Manifests, which makes seven facts: 2 + 1 + 2 + 2.
  expected.push_back(resolution + " | causally_concurrent");
  expected.push_back("rationale:note | cited | causally_concurrent");
  EXPECT_EQ(facts(view.declared), expected);
  // Nothing prior to a completion or acceptance: every missing fact stays.
  EXPECT_EQ(view.missing.size(), 3u);
  EXPECT_EQ(facts(view.derived).size(), 4u);  // two derivations, one source each
}

TEST_F(SettledConflictFacts, ARationaleBeforeTheRunsCompletionWithdrawsOnlyThePathRationale) {
  // Completed before `late` is attached and after the fixture attached `cited`, so the two
  // Rationales fall on different sides of the completion. Swapping these two statements would make
  // both of them earlier.
  l.complete_candidate(resolved);
  const provenance::RationaleId late =
      l.rationale(l.alice, provenance::ProvenanceSubject::conflict_set(*applied.application->conflict_set_id), "late");
  const ExplainEpistemicView view = extended();
  std::vector<std::string> stages;
  for (const ExplainEpistemicFactView& fact : view.declared)
    if (fact.object_id == late.id()) stages.push_back(std::string(as_str(*fact.causal_stage)));
  // The list of exactly one stage also shows that `late` is reported once, although the derivation
  // is passed twice.
  EXPECT_EQ(stages, std::vector<std::string>{"after_completion"});
  // The cited Rationale appears under both copies of the Resolution, so each occurrence is
  // checked.
  for (const ExplainEpistemicFactView& fact : view.declared)
    if (fact.object_id == cited.id()) {
      EXPECT_EQ(fact.causal_stage, ExplainCausalStage::BeforeCompletion);
    }
  // `cited` precedes the completion and so answers "path_rationale"; the other two entries remain
  // in their original order.
  EXPECT_EQ(facts(view.missing),
            (std::vector<std::string>{"selection_decision | selection_decision | null", "other | other | null"}));
}

}  // namespace integration_epistemic_test
}  // namespace
}  // namespace quorl::ledger::test
