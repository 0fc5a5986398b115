// Claim classifications and the bounded projections they label: the two
// constructors' order, the label of each item kind and field, the fixed
// labels of what was not recorded, and the cuts at 32 and 64 with the
// labels that name only what was kept.
#include "agent_query/classification.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quorl::agent_query {
namespace {
namespace classification_test {

using A = AuthorityClass;
using E = EpistemicClass;

// The ID depends only on the kind and the decimal text of `n`, so calling this again with the same
// pair rebuilds the same ID. The tests use that to write expected values without keeping the
// inputs around. A different kind gives a different ID even for an equal `n`.
id::ObjectId oid(id::ObjectKind kind, int n) { return id::ObjectId::for_payload(kind, std::to_string(n)); }
id::ObjectId event(int n) { return oid(id::ObjectKind::Event, n); }
// Takes the digest of the Run-kind object ID and wraps it in the typed ID, so `run(n).id()` is
// what a label lists as its supporting object.
history::RunId run(int n) { return history::RunId::from_digest(oid(id::ObjectKind::Run, n).digest); }
evidence::EvidenceId evidence_id(int n) {
  return evidence::EvidenceId::from_digest(oid(id::ObjectKind::Evidence, n).digest);
}
history::ActorId actor() { return history::ActorId::from_digest(oid(id::ObjectKind::Actor, 1).digest); }
history::ChangeId change_id(int n) { return history::ChangeId::from_digest(oid(id::ObjectKind::Change, n).digest); }

// Views spelled out member by member; what a test does not set is empty.
ledger::RunView run_view(const history::RunId& id, const id::ObjectId& start,
                         std::optional<id::ObjectId> terminal = std::nullopt) {
  // Fields are filled by position: the start Event is second and the terminal Event fourth. A
  // field added to or moved in `RunView` must be matched here, or a value lands in the wrong
  // member.
  return ledger::RunView{id, start, {}, terminal, {}, change_id(1), actor(), oid(id::ObjectKind::Checkpoint, 1),
                         {}, {}, {}, {}, false};
}
ledger::SelectionDecisionView decision_view(const id::ObjectId& acceptance) {
  // No Selection Decision ID is among the values given, so a view from here counts as a legacy
  // decision until a test sets `selection_decision_id`.
  return ledger::SelectionDecisionView{acceptance, {}, {}, actor(), change_id(1), run(1),
                                       oid(id::ObjectKind::Checkpoint, 1), {}, {}, {}, {}, {}, {}, {}};
}
ledger::EvidenceView evidence_view(const evidence::EvidenceId& id, const history::RunId& of,
                                   const id::ObjectId& checkpoint, const id::ObjectId& attachment) {
  // The attachment Event is the last member, and it is the Event that Evidence labels cite. `of`
  // and `checkpoint` are what the exact-result filter matches on.
  return ledger::EvidenceView{id, actor(), change_id(1), of, checkpoint, {}, {}, {}, {}, {}, attachment};
}
ledger::CheckpointCaptureView capture_view(const id::ObjectId& capture_event) {
  return ledger::CheckpointCaptureView{
      capture_event, {}, actor(), change_id(1), run(1), {}, {}, {},
      capture_policy::CapturePolicyId::from_digest(oid(id::ObjectKind::CapturePolicy, 1).digest), {},
      history::MutationEnvelopeV1::make(actor(), "key", digest::Digest{}).value()};
}
ledger::CandidateView candidate_view(const history::RunId& id, const id::ObjectId& candidate_event) {
  return ledger::CandidateView{id, candidate_event, {}, change_id(1), actor(), {}, {}, {}, {}, {}, false, {}};
}
ledger::ChangeView change_view(const history::ChangeId& id, const id::ObjectId& created) {
  return ledger::ChangeView{id, created, {}, actor(), {}, {}, {}, {}, {}, {}, {}, {}, {}};
}
// Sorts only and keeps repeats, so an expected list passed through it must already be free of
// duplicates.
std::vector<id::ObjectId> sorted(std::vector<id::ObjectId> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}
// Builds the expected value member by member instead of through `authoritative` or `derived`, so a
// mistake in those cannot hide on both sides of a comparison. Since it sorts both lists, a test
// may name its IDs in any order, but a comparison against it does not show which ID comes first.
ClaimClassification label(A a, E e, std::vector<id::ObjectId> events, std::vector<id::ObjectId> objects,
                          std::optional<std::string> algorithm = std::nullopt) {
  std::optional<DerivedAlgorithm> with;
  // The version is fixed at 1; a claim with another version has to be spelled out in full, as the
  // constructor test does with version 3.
  if (algorithm) with = DerivedAlgorithm{*algorithm, 1};
  return ClaimClassification{a, e, sorted(std::move(events)), sorted(std::move(objects)), with};
}

TEST(ClaimClassification, TheConstructorsSortAndDropRepeatsInEachList) {
  const id::ObjectId e1 = event(1), e2 = event(2);
  const id::ObjectId r = run(1).id(), c = oid(id::ObjectKind::Checkpoint, 1);
  // Both lists arrive out of order and with repeats: three Events must shrink to two, and four
  // objects to two.
  const ClaimClassification a = ClaimClassification::authoritative(E::Attested, {e2, e1, e2}, {r, c, r, c});
  EXPECT_EQ(a, (ClaimClassification{A::Authoritative, E::Attested, sorted({e1, e2}), sorted({r, c}), std::nullopt}));
  // Identifiers order by kind first: a Checkpoint before a Run whatever the digests.
  EXPECT_LT(id::ObjectKind::Checkpoint, id::ObjectKind::Run);
  // The comparison above sorts its expected list with the same ordering, so this one writes the
  // order out: `c` before `r`, although `r` was passed first.
  EXPECT_EQ(a.supporting_object_ids, (std::vector<id::ObjectId>{c, r}));
  const ClaimClassification d = ClaimClassification::derived(E::Derived, {e1, e1}, {}, "some_projection", 3);
  EXPECT_EQ(d, (ClaimClassification{A::Derived, E::Derived, {e1}, {}, DerivedAlgorithm{"some_projection", 3}}));
  EXPECT_EQ(as_str(A::LocalOperational), "local_operational");
  EXPECT_EQ(as_str(E::Decided), "decided");
}

TEST(ClaimClassification, TheLabelOfEachItemKind) {
  const ledger::RunView running = run_view(run(1), event(1));
  const ledger::RunView ended = run_view(run(1), event(1), event(2));
  // IDs sort by digest, not by the number they were made from. The ended Run is a useful row only
  // if its terminal Event sorts before its start, since otherwise a label that merely appended the
  // terminal Event would pass too.
  ASSERT_NE(std::min(event(1), event(2)), event(1)) << "the terminal Event must sort first for this row";
  const ledger::SelectionDecisionView legacy = decision_view(event(3));
  // Copied before the ID is set, so the two decisions differ in that one member, and the
  // difference between their labels (no supporting object against the decision's own ID) comes
  // from it alone.
  ledger::SelectionDecisionView recorded = legacy;
  recorded.selection_decision_id =
      provenance::SelectionDecisionId::from_digest(oid(id::ObjectKind::SelectionDecision, 1).digest);
  const id::ObjectId checkpoint = oid(id::ObjectKind::Checkpoint, 1);
  const ledger::EvidenceView attested = evidence_view(evidence_id(1), run(1), checkpoint, event(4));
  const ledger::CanonicalRefView main{"main", event(5), {}, checkpoint, change_id(1), run(1), actor()};

  struct Row {
    std::string name;
    ClaimClassification got;
    ClaimClassification expected;
  };
  // An Event supports itself, as both the Event and the object. A path without an Event keeps its
  // class and algorithm and just has an empty Event list. Canonical main cites its update Event
  // but no object, even though the view names a target Checkpoint.
  const std::vector<Row> rows = {
      {"a running Run", run_classification(running), label(A::Authoritative, E::Observed, {event(1)}, {run(1).id()})},
      {"an ended Run", run_classification(ended),
       label(A::Authoritative, E::Observed, {event(1), event(2)}, {run(1).id()})},
      {"an event", event_classification(event(7)), label(A::Authoritative, E::Observed, {event(7)}, {event(7)})},
      {"Evidence", evidence_classification(attested),
       label(A::Authoritative, E::Attested, {event(4)}, {evidence_id(1).id()})},
      {"a legacy decision", decision_classification(legacy), label(A::Authoritative, E::Decided, {event(3)}, {})},
      {"a recorded decision", decision_classification(recorded),
       label(A::Authoritative, E::Decided, {event(3)}, {recorded.selection_decision_id->id()})},
      {"a path with its Event", path_classification(event(6), checkpoint),
       label(A::Derived, E::Observed, {event(6)}, {checkpoint}, "exact_checkpoint_path_projection")},
      {"a path without", path_classification(std::nullopt, checkpoint),
       label(A::Derived, E::Observed, {}, {checkpoint}, "exact_checkpoint_path_projection")},
      {"canonical main", canonical_main_classification(main),
       label(A::Derived, E::Decided, {event(5)}, {}, "event_sourced_main_projection")},
  };
  for (const Row& row : rows) EXPECT_EQ(row.got, row.expected) << row.name;
  // `label` sorted the expected list of this row, so the order is repeated here literally,
  // terminal Event first.
  EXPECT_EQ(run_classification(ended).supporting_event_ids, (std::vector<id::ObjectId>{event(2), event(1)}));
}

TEST(ClaimClassification, ExactResultEvidenceIsTheRunsEvidenceOnItsResult) {
  const id::ObjectId result = oid(id::ObjectKind::Checkpoint, 1);
  const id::ObjectId other = oid(id::ObjectKind::Checkpoint, 2);
  std::vector<ledger::EvidenceView> all;
  // Evidence 0 and 1 are the two that must not match, which leaves 2 to 44 for `run(1)` on
  // `result`, 43 in all. The halved index gives Evidence 2 and 3 the same attachment, `event(1)`.
  for (int i = 0; i < 45; ++i) {
    // Evidence 0 is another Run's, 1 about another Checkpoint; two Evidence
    // per attachment Event.
    all.push_back(evidence_view(evidence_id(i), i == 0 ? run(2) : run(1), i == 1 ? other : result, event(i / 2)));
  }
  // Without a result Checkpoint nothing matches, even though this Run has Evidence in the list.
  EXPECT_EQ(project_exact_result_evidence(all, run(1), std::nullopt), BoundedList<ledger::EvidenceView>{});
  const BoundedList<ledger::EvidenceView> cut = project_exact_result_evidence(all, run(1), result);
  // The total counts matches before the cut, while `returned` counts what was kept.
  EXPECT_EQ(cut.total, 43u);
  EXPECT_EQ(cut.returned, 32u);
  EXPECT_TRUE(cut.truncated);
  // The cut keeps the input order: the first 32 matches run from Evidence 2 to Evidence 33.
  EXPECT_EQ(cut.items.front().evidence_id, evidence_id(2));
  EXPECT_EQ(cut.items.back().evidence_id, evidence_id(33));
  const BoundedList<ledger::EvidenceView> one = project_exact_result_evidence(all, run(2), result);
  EXPECT_EQ(one.total, 1u);
  EXPECT_FALSE(one.truncated);

  // Two returned Evidence of one attachment: the Event once, both objects.
  const std::vector<ledger::EvidenceView> pair(all.begin() + 2, all.begin() + 4);
  EXPECT_EQ(exact_result_evidence_classification(pair),
            label(A::Authoritative, E::Attested, {event(1)}, {evidence_id(2).id(), evidence_id(3).id()}));
  // An empty list still gets a label, whose algorithm name says what was not recorded, instead of
  // an Attested claim with no support.
  EXPECT_EQ(exact_result_evidence_classification({}),
            (ClaimClassification{A::Missing, E::Missing, {}, {}, DerivedAlgorithm{"exact_result_evidence_not_recorded", 1}}));
}

TEST(ClaimClassification, ACheckpointRecordKeepsThirtyTwoRunsAndLabelsOnlyThose) {
  AgentCheckpointQueryView view;
  view.checkpoint_id = oid(id::ObjectKind::Checkpoint, 0);
  view.root_tree_id = oid(id::ObjectKind::Tree, 0);
  for (int i = 0; i < 70; ++i) view.parents.push_back(oid(id::ObjectKind::Checkpoint, 100 + i));
  for (int i = 0; i < 40; ++i) view.associated_run_ids.push_back(run(i));
  // Sorting first makes the loop index below a position in the sorted list, so `event(i)` belongs
  // to the Run at position `i`, and the 32 kept Runs are positions 0 to 31.
  std::sort(view.associated_run_ids.begin(), view.associated_run_ids.end());
  // Every Run but the first has its association Event.
  for (std::size_t i = 1; i < view.associated_run_ids.size(); ++i)
    view.run_association_events.emplace(view.associated_run_ids[i], event(static_cast<int>(i)));
  for (int i = 0; i < 3; ++i) {
    view.captures.push_back(capture_view(event(200 - i)));
  }
  view.history_visible = true;
  const checkpoint::MaterializeStats stats{1, 2, 3, 4};

  const AgentCheckpointRecord record = project_checkpoint(view, stats);
  EXPECT_EQ(record.checkpoint.parents.total, 70u);
  // The parents were generated in number order and never sorted, so this also checks that the cut
  // takes the first 64 as the view gives them.
  EXPECT_EQ(record.checkpoint.parents.items,
            std::vector<id::ObjectId>(view.parents.begin(), view.parents.begin() + 64));
  EXPECT_EQ(record.checkpoint.stats, stats);
  EXPECT_EQ(record.checkpoint.capture_records.returned, 3u);
  EXPECT_EQ(record.associated_run_ids.total, 40u);
  EXPECT_EQ(record.associated_run_ids.returned, 32u);
  EXPECT_TRUE(record.associated_run_ids.truncated);
  EXPECT_TRUE(record.history_visible);

  EXPECT_EQ(checkpoint_classification(record),
            label(A::Authoritative, E::Observed, {event(200), event(199), event(198)}, {view.checkpoint_id}));
  std::vector<id::ObjectId> kept_events;
  // Position 0 has no association Event, and positions 32 to 39 have one but were cut from the
  // record, so 31 Events remain, 1 to 31. Citing a later one would support the claim with a Run
  // that the reader never receives.
  for (int i = 1; i < 32; ++i) kept_events.push_back(event(i));
  const std::vector<FieldClassification> fields = checkpoint_field_classifications(record, view);
  // The association label names the Checkpoint as its object, not the Runs. Whole lists are
  // compared, so the order of the fields is checked as well.
  const std::vector<FieldClassification> expected = {
      {"checkpoint.stats", label(A::Derived, E::Observed, {}, {view.checkpoint_id}, "exact_checkpoint_tree_stats")},
      {"associated_run_ids", label(A::Derived, E::Derived, kept_events, {view.checkpoint_id},
                                   "checkpoint_run_association_projection")},
      {"history_visible", label(A::Derived, E::Derived, {}, {view.checkpoint_id}, "checkpoint_history_visibility")},
  };
  EXPECT_EQ(fields, expected);
}

TEST(ClaimClassification, ACandidateProjectionAndItsFields) {
  AgentQueryData data;
  ledger::CandidateView candidate = candidate_view(run(1), event(1));
  for (int i = 0; i < 40; ++i) candidate.evidence_ids.push_back(evidence_id(i));
  // The data set holds the Evidence of every other ID, and a second view of
  // the first one attached later (the first view found wins).
  for (int i = 0; i < 40; i += 2) {
    data.evidence.push_back(
        evidence_view(evidence_id(i), run(1), oid(id::ObjectKind::Checkpoint, 1), event(100 + i)));
  }
  // The copy has the same Evidence ID as the first view but another attachment, so a lookup that
  // let the last view win would cite `event(999)` instead of `event(100)`.
  data.evidence.push_back(data.evidence.front());
  data.evidence.back().attachment_event_id = event(999);

  const AgentCandidateProjection projected = project_candidate(candidate);
  EXPECT_EQ(projected.evidence_ids.total, 40u);
  EXPECT_EQ(projected.evidence_ids.returned, 32u);
  EXPECT_TRUE(projected.evidence_ids.truncated);

  std::vector<id::ObjectId> objects, events;
  // All 32 kept IDs are objects, including the odd ones that have no view in the data set. Only
  // the even ones can supply an Event, which gives 16, from `event(100)` to `event(130)`. Evidence
  // 32 to 38 has views too, but lies past the cut.
  for (int i = 0; i < 32; ++i) objects.push_back(evidence_id(i).id());
  for (int i = 0; i < 32; i += 2) events.push_back(event(100 + i));
  const ClaimClassification undecided =
      label(A::Derived, E::Derived, {event(1)}, {run(1).id()}, "candidate_disposition_projection");
  const std::vector<FieldClassification> expected = {
      {"candidate.status", undecided},
      {"candidate.canonical", undecided},
      {"candidate.decision_event_id", undecided},
      {"candidate.evidence_ids", label(A::Derived, E::Derived, events, objects, "candidate_evidence_projection")},
  };
  EXPECT_EQ(candidate_projection_field_classifications(data, candidate), expected);

  // Once a decision is recorded, its Event joins the Candidate's own in the disposition label.
  candidate.decision_event_id = event(2);
  EXPECT_EQ(candidate_projection_field_classifications(data, candidate)[0].classification,
            label(A::Derived, E::Derived, {event(1), event(2)}, {run(1).id()}, "candidate_disposition_projection"));

  // A Run's fields: its status, the Candidate (or its missing label), the
  // Candidate's four when it has one, then its exact-result Evidence.
  const ledger::RunView with_candidate = run_view(run(1), event(4), event(3));
  std::vector<std::string> names;
  // The exact-result Evidence passed here is empty, yet its field is still listed; absence changes
  // the label, not the set of names.
  for (const FieldClassification& f : run_field_classifications(data, with_candidate, candidate, {}))
    names.push_back(f.field);
  EXPECT_EQ(names, (std::vector<std::string>{"status", "candidate", "candidate.status", "candidate.canonical",
                                             "candidate.decision_event_id", "candidate.evidence_ids",
                                             "exact_result_evidence"}));
  const std::vector<FieldClassification> bare = run_field_classifications(data, with_candidate, std::nullopt, {});
  // Stops the test before the indexing below if a field is missing. Without a Candidate the four
  // `candidate.*` fields drop out, leaving `status`, `candidate` and `exact_result_evidence`.
  ASSERT_EQ(bare.size(), 3u);
  // The status of an ended Run rests on the terminal Event, `event(3)`, and not on the start,
  // `event(4)`.
  EXPECT_EQ(bare[0].classification, label(A::Derived, E::Derived, {event(3)}, {}, "run_lifecycle_projection"));
  EXPECT_EQ(bare[1].classification, candidate_not_recorded());
  // The line above only ties the field to the helper's result; this one fixes what that result
  // contains.
  EXPECT_EQ(bare[1].classification,
            (ClaimClassification{A::Missing, E::Missing, {}, {}, DerivedAlgorithm{"candidate_not_recorded", 1}}));
  EXPECT_EQ(bare[2].classification, exact_result_evidence_not_recorded());
}

TEST(ClaimClassification, ALegacyDecisionLabelsSevenFields) {
  ledger::SelectionDecisionView legacy = decision_view(event(3));
  const std::vector<id::ObjectId> a{event(3)};
  // Five fields share this label, which is Derived with a Missing epistemic class. The ID and the
  // mutation are Missing in both classes, each with its own algorithm name. All seven still cite
  // the acceptance Event.
  const ClaimClassification field = label(A::Derived, E::Missing, a, {}, "legacy_selection_field_unavailable");
  const std::vector<FieldClassification> expected = {
      {"selection_decision_id",
       ClaimClassification{A::Missing, E::Missing, a, {}, DerivedAlgorithm{"legacy_selection_decision_unavailable", 1}}},
      {"mutation",
       ClaimClassification{A::Missing, E::Missing, a, {}, DerivedAlgorithm{"legacy_selection_mutation_unavailable", 1}}},
      {"observed_candidates", field},
      {"evaluated_candidates", field},
      {"criteria", field},
      {"evidence", field},
      {"rationales", field},
  };
  EXPECT_EQ(decision_field_classifications(legacy), expected);
  legacy.selection_decision_id =
      provenance::SelectionDecisionId::from_digest(oid(id::ObjectKind::SelectionDecision, 1).digest);
  // The ID alone decides: the other members of this view are as empty as before, yet no field is
  // labelled any more.
  EXPECT_TRUE(decision_field_classifications(legacy).empty());

  const ledger::ChangeView change = change_view(change_id(1), event(8));
  // The view records nothing beyond the creation, so the status label has no Event to cite.
  const std::vector<FieldClassification> open = {
      {"intent", label(A::Authoritative, E::Declared, {event(8)}, {change.change_id.id()})},
      {"status", label(A::Derived, E::Derived, {}, {}, "change_lifecycle_projection")},
  };
  EXPECT_EQ(change_field_classifications(change), open);
  // The Change and its intent rest on the same Event and object; only the epistemic class differs,
  // Observed for the Change and Declared for the intent.
  EXPECT_EQ(change_classification(change), label(A::Authoritative, E::Observed, {event(8)}, {change.change_id.id()}));
}

}  // namespace classification_test
}  // namespace
}  // namespace quorl::agent_query
