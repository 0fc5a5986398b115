// Selections, legacy acceptances, Rationale, Context Manifests and Relations
// as the views project them.
#include <gtest/gtest.h>

#include "ledger/full_history.hpp"
#include "ledger/views/provenance.hpp"
#include "ledger/views/selection.hpp"

namespace quorl::ledger::test {
namespace {
namespace decision_views_test {

namespace h = quorl::history;

// Replays a recorded history into a LedgerSnapshot and compares the projected views with the ids
// and objects the history builders returned. Full views and their summaries are read from the same
// snapshot, so the full view serves as the measure of what a summary leaves out. The tests build
// separate labs and share no state. Failures are provoked by emptying a part of the snapshot, or
// by using a blank one, while the id asked for stays valid.
TEST(SelectionViews, ASelectionShowsWhatItsDecisionRecorded) {
  HistoryLab lab;
  const FullHistory f = build_full_history(lab);
  const LedgerSnapshot snapshot = lab.replay().value();
  const SelectionDecisionView view = selection_view(snapshot, f.selection).value().value();
  EXPECT_EQ(view.selection_decision_id, provenance::SelectionDecisionId::from_digest(f.decision.id().digest));
  EXPECT_EQ(view.accepted_at, snapshot.events.at(f.selection).timestamp());
  EXPECT_EQ(view.selected_candidate_run_id, f.b.run);
  EXPECT_EQ(view.observed_candidates.state, SelectionFieldState::Recorded);
  EXPECT_EQ(view.observed_candidates.items, f.decision.observed());
  // A field the decision did not fill is empty, carries no reason and has the state NotRecorded.
  // The state is what tells it apart from a list that was recorded and happens to be empty.
  EXPECT_EQ(view.evaluated_candidates,
            (SelectionFieldView<h::RunId>{{}, std::nullopt, SelectionFieldState::NotRecorded}));
  EXPECT_EQ(view.evidence.items, std::vector{f.about_result});
  EXPECT_TRUE(view.mutation);

  // The empty braces leave all expansions off. Two observed candidates then give total 2, returned
  // 0 and truncated, while the evaluated list has nothing to hold back and so is not truncated.
  const SelectionSummaryView bounded = selection_summary(snapshot, f.selection, {}).value().value();
  EXPECT_EQ(bounded.observed_candidates.total, 2u);
  EXPECT_EQ(bounded.observed_candidates.returned, 0u);
  EXPECT_TRUE(bounded.observed_candidates.truncated);
  EXPECT_FALSE(bounded.evaluated_candidates.truncated);
  EXPECT_EQ(bounded.mutation, std::nullopt);
  SelectionExpansions all{true, true, true, true, true, true};
  const SelectionSummaryView expanded = selection_summary(snapshot, f.selection, all).value().value();
  EXPECT_EQ(expanded.observed_candidates.items, f.decision.observed());
  EXPECT_FALSE(expanded.observed_candidates.truncated);
  EXPECT_EQ(expanded.mutation, view.mutation);

  // An Event that is no acceptance gives a successful result holding nullopt; the error is kept
  // for a snapshot that contradicts itself, as below.
  EXPECT_EQ(selection_view(snapshot, f.b.start).value(), std::nullopt);
  EXPECT_EQ(selection_views(snapshot).value(), std::vector{view});
  // A second replay gives a copy that can be damaged while `snapshot` stays whole. The acceptance
  // Event is still in `broken.events`, so its missing decision is an error and not a nullopt.
  LedgerSnapshot broken = lab.replay().value();
  broken.selections.clear();
  EXPECT_EQ(reason_of(selection_view(broken, f.selection)), "Selection Decision disappeared from the projection");
}

// A legacy acceptance still gets a view with its target, but the parts that need a Selection
// Decision stay empty and say why. Two cases are kept apart: observed candidates are Unavailable,
// with the causal cut reason, while criteria are NotRecorded, with the general legacy reason.
TEST(SelectionViews, ALegacyAcceptanceInventsNothing) {
  HistoryLab lab;
  const Basics b = lab.basics();
  const Main main = accept_main(lab, b);
  const LedgerSnapshot snapshot = lab.replay().value();
  const SelectionDecisionView view = selection_view(snapshot, main.acceptance).value().value();
  EXPECT_EQ(view.selection_decision_id, std::nullopt);
  EXPECT_EQ(view.mutation, std::nullopt);
  EXPECT_EQ(view.target_checkpoint_id, main.target);
  EXPECT_EQ(view.observed_candidates,
            (SelectionFieldView<h::RunId>{{}, std::string(kLegacyCausalCutReason), SelectionFieldState::Unavailable}));
  EXPECT_EQ(view.criteria,
            (SelectionFieldView<std::string>{{}, std::string(kLegacyFieldReason), SelectionFieldState::NotRecorded}));
  // Asking for all expansions cannot produce data that was never there: the total is 0, so nothing
  // counts as truncated, the reason is carried over from the view, and the mutation stays nullopt.
  const SelectionSummaryView summary =
      selection_summary(snapshot, main.acceptance, {true, true, true, true, true, true}).value().value();
  EXPECT_EQ(summary.observed_candidates.total, 0u);
  EXPECT_FALSE(summary.observed_candidates.truncated);
  EXPECT_EQ(summary.rationales.reason, std::optional<std::string>(kLegacyFieldReason));
  EXPECT_EQ(summary.mutation, std::nullopt);
}

TEST(ProvenanceViews, SummariesBoundTextAndEntriesAndAskForTheEnvelope) {
  HistoryLab lab;
  const FullHistory f = build_full_history(lab);
  const LedgerSnapshot snapshot = lab.replay().value();
  const RationaleView rationale = rationale_view(snapshot, f.rationale).value();
  EXPECT_EQ(rationale.kind, "approach");
  EXPECT_EQ(rationale.subject, provenance::ProvenanceSubject::change(f.b.change));
  const RationaleSummaryView bounded = rationale_summary(snapshot, f.rationale, false, false).value();
  EXPECT_EQ(bounded.text.full_text, std::nullopt);
  EXPECT_EQ(bounded.mutation, std::nullopt);
  EXPECT_EQ(rationale_summary(snapshot, f.rationale, true, true).value().mutation, rationale.mutation);

  // The manifest has one entry. Unexpanded it is counted but not returned, so total is 1, items is
  // empty and truncated is true; the first flag alone brings the entry back.
  const ContextManifestSummaryView manifest = context_manifest_summary(snapshot, f.manifest, false, false).value();
  EXPECT_EQ(manifest.entries.total, 1u);
  EXPECT_TRUE(manifest.entries.truncated);
  EXPECT_TRUE(manifest.entries.items.empty());
  EXPECT_EQ(context_manifest_summary(snapshot, f.manifest, true, false).value().entries.items,
            context_manifest_view(snapshot, f.manifest)->entries);

  // The kind is compared exactly, including case: "Approach" does not match a Rationale whose kind
  // is "approach".
  RationaleFilter by_kind;
  by_kind.kind = "Approach";
  EXPECT_FALSE(by_kind.matches(rationale));
  by_kind.kind = "approach";
  EXPECT_TRUE(by_kind.matches(rationale));
  EXPECT_EQ(reason_of(rationale_summary(LedgerSnapshot(), f.rationale, false, false)),
            "Rationale " + f.rationale.to_string() + " disappeared from projection");
}

TEST(ProvenanceViews, RelationsComeInRecordedOrder) {
  HistoryLab lab;
  const Basics b = lab.basics();
  const h::ChangeId c2 = lab.change(b.actor);
  lab.emit(h::ChangeCreated{c2});
  const h::ChangeId c3 = lab.change(b.actor);
  lab.emit(h::ChangeCreated{c3});
  // Both Relations share the actor, the kind and the antecedent, so they differ in subject and in
  // time, and the time alone decides the order expected below.
  const auto depends = [&](const h::ChangeId& subject, const h::ChangeId& antecedent) {
    return h::RelationDeclared{declare(b.actor, relation::RelationKind::DependsOn,
                                       relation::RelationEndpoint::change(subject),
                                       relation::RelationEndpoint::change(antecedent))};
  };
  // Declared later in causal order but earlier in time: it comes first.
  const id::ObjectId first = lab.emit(depends(c3, b.change));
  const id::ObjectId second = lab.emit(depends(c2, b.change), Emit().when(at(kEpoch)));
  const std::vector<RelationView> views = relation_views(lab.replay().value());
  ASSERT_EQ(views.size(), 2u);
  // The Event emitted second carries the earlier timestamp and so stands at index 0. A view list
  // in causal order would have the two swapped.
  EXPECT_EQ(views[0].basis_event_id, second);
  EXPECT_EQ(views[1].basis_event_id, first);
  EXPECT_EQ(views[0].basis, RelationBasis::Declared);
  EXPECT_EQ(views[0].declaring_actor_id, b.actor);
  EXPECT_EQ(views[0].integration_plan_id, std::nullopt);
}

}  // namespace decision_views_test
}  // namespace
}  // namespace quorl::ledger::test
