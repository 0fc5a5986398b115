// How Integrations derived a path: derivation kinds through clean,
// automatically merged, resolved and unresolved Integrations, the most
// specific recorded path, Conflict Resolution attribution, the depth-first
// walk through Integration sources with each Run explained once, and the
// workspace history that makes a later change of the path win.
#include "ledger/explain/derivations.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ledger/explain/integration_explain_lab.hpp"
#include "support/result.hpp"

namespace quorl::ledger::test {
namespace {
namespace derivations_test {

using integration::ResolutionMethod;

// Fills each byte of the id with the one value given, so a test gets a fixed id and two different
// bytes give two different workspaces.
workspace::WorkspaceId workspace_of(std::uint8_t byte) {
  workspace::WorkspaceId id;
  id.bytes.fill(byte);
  return id;
}

// GoogleTest builds a new fixture object for each TEST_F, so names and Runs added by one test
// never reach the next.
class Derivations : public ::testing::Test {
 protected:
  // "kind integration-run [sources]" per derivation, Runs by their names here.
  std::vector<std::string> walk(const std::string& path, const history::RunId& run,
                                const std::optional<id::ObjectId>& checkpoint = std::nullopt,
                                const std::optional<id::ObjectId>& event = std::nullopt) {
    // Taken anew on each call, so a walk sees whatever the test recorded since the previous one.
    const LedgerSnapshot snapshot = l.snapshot();
    const auto found = explain_integration_derivations(l.lab.repo(), snapshot, path, run, checkpoint, event);
    // A failure becomes a single "CODE: message" line. It therefore shows up in the mismatch text
    // and cannot pass for the empty result that several tests expect.
    if (!found) return {std::string(found.error().code()) + ": " + found.error().message()};
    std::vector<std::string> out;
    for (const ExplainIntegrationDerivationView& view : *found) {
      std::string line = std::string(as_str(view.kind)) + " " + name(view.integration_run_id) + " [";
      // The separator goes before each source but the first: two sources give "[inner middle]",
      // none gives "[]". A derivation without sources thus still differs from no derivation at
      // all.
      for (std::size_t i = 0; i < view.sources.size(); ++i) line += (i == 0 ? "" : " ") + name(view.sources[i].run_id);
      out.push_back(line + "]");
    }
    return out;
  }
  std::string name(const history::RunId& run) const {
    const auto found = names.find(run);
    // An unnamed Run prints its full id, so an unexpected Integration in a walk can still be told
    // apart from the named ones.
    return found == names.end() ? run.to_string() : found->second;
  }

  IntegrationExplainLab l;
  // Must stay declared after l: members are initialised in declaration order, and this initialiser
  // reads the Run ids out of l.
  std::map<history::RunId, std::string> names{{l.s1, "s1"}, {l.s2, "s2"}, {l.landed_run, "landed"}};
};

using Lines = std::vector<std::string>;

// One clean Integration of s1 answers all the queries, which only read. Each case asks for another
// path and so for another way of finding, or not finding, a recorded path above it.
TEST_F(Derivations, AppliedAndMergedEntriesOfACleanIntegrationNameTheirSource) {
  const IntegrationRunView clean = l.integrated({l.s1});
  names[clean.run.run_id] = "I";
  const history::RunId& i = clean.run.run_id;
  struct Case {
    std::string path;
    Lines expected;
  };
  // The record used is the nearest one at or above the path. For "x/y/z" that is "x", since the
  // directory was recorded once as a whole; "x/y/z2" finds the same record although the result
  // holds no such file. For "xy" the name merely starts alike, so nothing is found.
  const Case cases[] = {
      {"a", {"automatically_merged I [s1]"}},
      {"n", {"applied_from_candidate I [s1]"}},
      // Recorded for the directory that replaced the file "x" only.
      {"x", {"applied_from_candidate I [s1]"}},
      {"x/y/z", {"applied_from_candidate I [s1]"}},
      // Not derived: main's change passed through untouched.
      {"k", {}},
      // "x" covers all below it, but no sibling sharing its first byte.
      {"x/y/z2", {"applied_from_candidate I [s1]"}},
      {"xy", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(walk(c.path, i), c.expected) << c.path;
  // Nor is anything derived behind a Run that is not an Integration.
  EXPECT_EQ(walk("a", l.s1), Lines{});
}

TEST_F(Derivations, ASourceViewCarriesThePlansCheckpointsAndOnlyTheEvidenceOnItsResult) {
  const id::ObjectId s1_result = l.result_of(l.s1);
  // Two pieces of Evidence on the result and one on the base: the source view has to filter by
  // Checkpoint as well as by Run, and keep the two in the order of attachment.
  const evidence::EvidenceId first = l.evidence(l.s1, s1_result);
  const evidence::EvidenceId second = l.evidence(l.s1, s1_result);
  l.evidence(l.s1, l.base);  // another Checkpoint of the same Run
  const IntegrationRunView clean = l.integrated({l.s1});
  // Has to follow the Integration and the Evidence, since the view is built from this snapshot
  // alone and from the repository.
  const LedgerSnapshot snapshot = l.snapshot();

  const auto found = explain_integration_derivations(l.lab.repo(), snapshot, "n", clean.run.run_id, {}, {});
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_EQ(found->size(), 1u);
  const ExplainIntegrationDerivationView& view = found->front();
  EXPECT_EQ(view.integration_plan_id, clean.integration_plan_id);
  EXPECT_EQ(view.integration_run_id, clean.run.run_id);
  EXPECT_EQ(view.operation, integration::IntegrationOperation::Integrate);
  EXPECT_EQ(view.application_event_id, clean.application->event_id);
  EXPECT_EQ(view.kind, ExplainDerivationKind::AppliedFromCandidate);
  // Attribution to a resolution belongs to settled Conflicts; a path taken over from a Candidate
  // has none.
  EXPECT_FALSE(view.resolution.has_value());
  ASSERT_EQ(view.sources.size(), 1u);
  const ExplainDerivationSourceView& source = view.sources.front();
  const RunRecord& s1 = snapshot.runs.at(l.s1);
  EXPECT_EQ(source.change_id, l.own);
  EXPECT_EQ(source.run_id, l.s1);
  EXPECT_EQ(source.actor_id, l.alice);
  // The source's completion is its own terminal Event, not the Event that applied the Integration,
  // which the derivation carries separately.
  EXPECT_EQ(source.completion_event_id, s1.terminal->terminal_event_id);
  EXPECT_EQ(source.base_checkpoint_id, l.base);
  EXPECT_EQ(source.result_checkpoint_id, s1_result);
  // Attached one after the other: ascending attachment time.
  EXPECT_EQ(source.evidence_ids, (std::vector<evidence::EvidenceId>{first, second}));
}

TEST_F(Derivations, AResolvedConflictIsAttributedToItsResolutionAndItsSelectedSourceIsExplained) {
  const IntegrationRunView applied = l.integrated({l.s2});
  names[applied.run.run_id] = "I";
  // The Rationale is about the Conflict Set, which exists once the Integration is applied, so it
  // has to be attached between applying and resolving.
  const provenance::RationaleId why =
      l.rationale(l.alice, provenance::ProvenanceSubject::conflict_set(*applied.application->conflict_set_id), "why");
  // The callback is asked for a specification per Conflict. It picks the source's entry and passes
  // the Rationale along, which is how "why" ends up in the attribution checked below.
  const IntegrationRunView resolved = l.resolve(applied, l.bob, [&](const integration::ConflictRecord& conflict) {
    return IntegrationExplainLab::from_source(conflict, {why});
  });
  ASSERT_EQ(resolved.resolution->conflict_resolution_ids.size(), 1u);

  // The view from before the resolution still serves here: resolving keeps the Run id, and the
  // walk reads the new state from a fresh snapshot.
  EXPECT_EQ(walk("k", applied.run.run_id), Lines{"conflict_resolved I [s2]"});
  // A path merged cleanly beside the Conflict keeps its own derivation.
  EXPECT_EQ(walk("m", applied.run.run_id), Lines{"applied_from_candidate I [s2]"});

  const LedgerSnapshot snapshot = l.snapshot();
  const auto found = explain_integration_derivations(l.lab.repo(), snapshot, "k", applied.run.run_id, {}, {});
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_EQ(found->size(), 1u);
  const ExplainIntegrationDerivationView& view = found->front();
  // Two Events are kept apart: the derivation names the one that applied the Integration, its
  // attribution the later one that settled the Conflict.
  EXPECT_EQ(view.application_event_id, applied.application->event_id);
  ASSERT_TRUE(view.resolution.has_value());
  const ExplainConflictResolutionAttributionView& by = *view.resolution;
  EXPECT_EQ(by.conflict_set_id, *applied.application->conflict_set_id);
  // Taking the front is enough because the Integration has a single Conflict, as the count of
  // resolution ids above shows.
  EXPECT_EQ(by.conflict_fingerprint, l.conflict_set(applied).conflicts().front().fingerprint());
  EXPECT_EQ(by.resolution_id, resolved.resolution->conflict_resolution_ids.front());
  EXPECT_EQ(by.resolution_event_id, resolved.resolution->event_id);
  EXPECT_EQ(by.resolving_actor_id, l.bob);
  EXPECT_EQ(by.method, ResolutionMethod::Source);
  EXPECT_EQ(by.selected_source_run_id, l.s2);
  // Both reuse fields stay empty when the Actor chose a source directly.
  EXPECT_EQ(by.reused_resolution_id, std::nullopt);
  EXPECT_EQ(by.reused_resolution_actor_id, std::nullopt);
  EXPECT_EQ(by.rationale_ids, std::vector<provenance::RationaleId>{why});
}

// Settling a Conflict in favour of the destination is still a derivation of the path, but no
// source Run contributed to the entry. The expected "[]" differs from an empty walk, which would
// say that the Integration did not derive the path.
TEST_F(Derivations, AConflictKeptAsTheDestinationHasNoSources) {
  const IntegrationRunView applied = l.integrated({l.s2});
  names[applied.run.run_id] = "I";
  l.resolve(applied, l.alice, IntegrationExplainLab::keep_current);
  EXPECT_EQ(walk("k", applied.run.run_id), Lines{"conflict_resolved I []"});
}

TEST_F(Derivations, AReusedResolutionNamesTheActorWhoFirstSettledTheConflict) {
  // The first Integration of s2 exists only to give bob a resolution that can be reused. The
  // second, of the same source, meets the Conflict on "k" again.
  const IntegrationRunView first = l.resolve(l.integrated({l.s2}), l.bob, IntegrationExplainLab::keep_current);
  const integration::ConflictResolutionId earlier = first.resolution->conflict_resolution_ids.front();
  const IntegrationRunView again = l.integrated({l.s2});
  names[again.run.run_id] = "I";
  // The fingerprint comes from the new Conflict, the resolution id from the earlier one. The
  // resolved entry is the destination's, in agreement with bob's choice to keep the current entry.
  l.resolve(again, l.alice, [&](const integration::ConflictRecord& conflict) {
    return ConflictResolutionSpec{.fingerprint = conflict.fingerprint(),
                                  .method = ResolutionMethod::Reuse,
                                  .reused_resolution_id = earlier,
                                  .resolved_entry = conflict.destination_entry()};
  });
  EXPECT_EQ(walk("k", again.run.run_id), Lines{"conflict_resolved I []"});
  const LedgerSnapshot snapshot = l.snapshot();
  const auto found = explain_integration_derivations(l.lab.repo(), snapshot, "k", again.run.run_id, {}, {});
  ASSERT_TRUE(found) << found.error().message();
  const ExplainConflictResolutionAttributionView& by = *found->front().resolution;
  EXPECT_EQ(by.method, ResolutionMethod::Reuse);
  // Alice and bob are different Actors on purpose of the check: alice settled this Conflict, bob
  // the one whose resolution she reused, and swapping the two fields would fail.
  EXPECT_EQ(by.resolving_actor_id, l.alice);
  EXPECT_EQ(by.reused_resolution_id, earlier);
  EXPECT_EQ(by.reused_resolution_actor_id, l.bob);
  EXPECT_EQ(by.selected_source_run_id, std::nullopt);
}

TEST_F(Derivations, AnUnresolvedIntegrationIsReadFromItsProvisionalTree) {
  const IntegrationRunView applied = l.integrated({l.s2});
  names[applied.run.run_id] = "I";
  EXPECT_EQ(walk("m", applied.run.run_id), Lines{"applied_from_candidate I [s2]"});
  // The Conflict's own path has no derivation and nothing resolved it.
  EXPECT_EQ(walk("k", applied.run.run_id), Lines{});
  // Only planned: nothing to explain yet.
  const IntegrationRunView planned = must(start_integration_run(l.lab.repo(), l.own, l.alice, l.main, {l.s1},
                                                                history::RunMode::Normal, l.lab.key(), l.lab.installer))
                                         .view;
  EXPECT_EQ(walk("a", planned.run.run_id), Lines{});
}

TEST_F(Derivations, AnIntegrationWhoseOutputIsNotTheExplainedEntryContributesNothing) {
  const IntegrationRunView clean = l.integrated({l.s1});
  names[clean.run.run_id] = "I";
  // With a Checkpoint given, the Integration counts only if its output has the same entry there
  // for the path. Its own result matches trivially.
  EXPECT_EQ(walk("n", clean.run.run_id, *clean.application->result_checkpoint_id),
            Lines{"applied_from_candidate I [s1]"});
  // "n" is absent from main's Checkpoint.
  EXPECT_EQ(walk("n", clean.run.run_id, l.main_checkpoint), Lines{});
}

TEST_F(Derivations, SourcesAreWalkedDepthFirstAndEachRunIsExplainedOnce) {
  // Builds the chain s1 to inner to middle, completing each Integration before the next one takes
  // it as a source.
  const IntegrationRunView inner = l.integrated({l.s1});
  l.complete_candidate(inner);
  const IntegrationRunView middle = l.integrated({inner.run.run_id});
  l.complete_candidate(middle);
  names[inner.run.run_id] = "inner";
  names[middle.run.run_id] = "middle";
  // Middle takes "a" over whole from inner, so its step is an application; the merge happened
  // within inner and is reported there, one level deeper.
  EXPECT_EQ(walk("a", middle.run.run_id),
            (Lines{"applied_from_candidate middle [inner]", "automatically_merged inner [s1]"}));

  // Both sources give "a" alike: one derivation names both, in digest order;
  // `inner` is reached twice but explained under the first only.
  const IntegrationRunView outer = l.integrated({inner.run.run_id, middle.run.run_id});
  names[outer.run.run_id] = "outer";
  // The test does not control the digests, so the expected order of the two sources is worked out
  // from them and not written down.
  const bool inner_first = inner.run.run_id.digest() < middle.run.run_id.digest();
  // If inner comes first, it is explained under outer and middle's step follows without it. If
  // middle comes first, the walk descends from middle to inner at once, and outer's second source
  // adds no further line.
  const Lines expected = inner_first
                             ? Lines{"applied_from_candidate outer [inner middle]", "automatically_merged inner [s1]",
                                     "applied_from_candidate middle [inner]"}
                             : Lines{"applied_from_candidate outer [middle inner]",
                                     "applied_from_candidate middle [inner]", "automatically_merged inner [s1]"};
  EXPECT_EQ(walk("a", outer.run.run_id), expected);
}

TEST_F(Derivations, ALaterWorkspaceChangeOfThePathHidesTheIntegration) {
  const IntegrationRunView clean = l.integrated({l.s1});
  names[clean.run.run_id] = "I";
  const history::RunId& i = clean.run.run_id;
  const id::ObjectId result = *clean.application->result_checkpoint_id;
  // All captures of this test belong to one workspace, and each names the Checkpoint before it,
  // which gives the sequence result, changed, back.
  const workspace::WorkspaceId w = workspace_of(0x41);
  // "n" changed and changed back; "a" left alone throughout.
  const id::ObjectId changed =
      l.files({{"a", "A\n2\nC\n"}, {"k", "k main\n"}, {"n", "other\n"}, {"x/y/z", "deep\n"}}, {result});
  const id::ObjectId back =
      l.files({{"a", "A\n2\nC\n"}, {"k", "k main\n"}, {"n", "new\n"}, {"x/y/z", "deep\n"}}, {changed});
  l.capture(i, w, changed, result);
  const id::ObjectId last = l.capture(i, w, back, changed);

  // At "back" the path holds "new" again, just as in the Integration's output, so comparing the
  // two entries alone would still credit the Integration. The captures in between are what rule it
  // out.
  EXPECT_EQ(walk("n", i, back, last), Lines{});
  EXPECT_EQ(walk("a", i, back, last), Lines{"automatically_merged I [s1]"});
  // Bounded by an earlier explained Event nothing came after the output.
  EXPECT_EQ(walk("n", i, result, clean.application->event_id), Lines{"applied_from_candidate I [s1]"});
}

TEST_F(Derivations, TheWorkspaceHistoryCheckJudgesCapturesAndRestoresThatCoverThePath) {
  const IntegrationRunView clean = l.integrated({l.s1});
  const history::RunId& i = clean.run.run_id;
  const id::ObjectId result = *clean.application->result_checkpoint_id;
  const id::ObjectId output = clean.application->event_id;
  const workspace::WorkspaceId w = workspace_of(0x42);
  // Takes a new snapshot per call, as the test records captures and restores between the checks.
  // The last argument bounds the history that is judged.
  const auto changed = [&](const std::string& path, const std::optional<id::ObjectId>& checkpoint,
                           const id::ObjectId& event) {
    const LedgerSnapshot snapshot = l.snapshot();
    return integration_workspace_history_changed_path(snapshot, l.lab.repo(), path, i, result, output, checkpoint,
                                                      event)
        .value();
  };
  // Nothing recorded after the output.
  EXPECT_FALSE(changed("x/y/z", std::nullopt, output));

  // A capture that keeps every entry.
  const id::ObjectId same =
      l.files({{"a", "A\n2\nC\n"}, {"k", "k main\n"}, {"n", "new\n"}, {"x/y/z", "deep\n"}}, {result});
  // The capture records a new Checkpoint, but its entry for "x/y/z" equals the one before, so a
  // capture alone does not count as a change. The answer is the same with and without an explained
  // Checkpoint.
  const id::ObjectId kept = l.capture(i, w, same, result);
  EXPECT_FALSE(changed("x/y/z", same, kept));
  EXPECT_FALSE(changed("x/y/z", std::nullopt, kept));

  // A restore of another path is ignored; one of "x" from main, where "x"
  // is a file, removes "x/y/z" through the ancestor.
  const id::ObjectId other = l.restore(i, w, l.main_checkpoint, "a");
  EXPECT_FALSE(changed("x/y/z", std::nullopt, other));
  const id::ObjectId ancestor = l.restore(i, w, l.main_checkpoint, "x");
  EXPECT_TRUE(changed("x/y/z", std::nullopt, ancestor));
  // "n" is missing from main too, yet a restore of "x" does not reach it, so it remains unchanged.
  EXPECT_FALSE(changed("n", std::nullopt, ancestor));
  // A restore of "x/y" would not cover "x/yz": the rule is by component.
  EXPECT_FALSE(recorded_path_covers("x/y", "x/yz"));
  EXPECT_TRUE(recorded_path_covers("x/y", "x/y/z"));
  // Covering includes the path itself, not just what lies below it.
  EXPECT_TRUE(recorded_path_covers("x/y", "x/y"));
}

}  // namespace derivations_test
}  // namespace
}  // namespace quorl::ledger::test
