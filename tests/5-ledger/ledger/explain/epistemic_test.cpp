// The epistemic facts of an explanation: causal stages on a branching
// history, which provenance subjects concern it, and the whole view of an
// attribution whose Run has every kind of record, key for key.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ledger/explain/accepted.hpp"
#include "ledger/explain/epistemic.hpp"
#include "ledger/explain/explain_lab.hpp"
#include "ledger/lists/decision_lab.hpp"
#include "ledger/mutations/intents.hpp"
#include "ledger/mutations/leases.hpp"
#include "ledger/mutations/provenance.hpp"
#include "ledger/views/selection.hpp"

namespace quorl::ledger::test {
namespace {
namespace epistemic_test {

using Stage = ExplainCausalStage;

// Places one fact against a Run's terminal Event and an acceptance, using only ancestry in the
// Event graph. The fork at e0 supplies Events that are neither before nor after each other.
TEST(ExplainCausalStage, DecidedByCompletionThenAcceptance) {
  // e0 <- e1, e0 <- e2 (e1 and e2 concurrent), e3 merges both.
  HistoryLab lab;
  const id::ObjectId e0 = lab.emit(history::ActorRegistered{lab.actor("a")});
  // The explicit parents make e1 and e2 siblings. If e2 followed e1, the cases about concurrent
  // Events would have nothing to test.
  const id::ObjectId e1 = lab.emit(history::ActorRegistered{lab.actor("b")}, Emit().parents({e0}));
  const id::ObjectId e2 = lab.emit(history::ActorRegistered{lab.actor("c")}, Emit().parents({e0}));
  const id::ObjectId e3 = lab.emit(history::ActorRegistered{lab.actor("d")}, Emit().parents({e1, e2}));
  const LedgerSnapshot snapshot = lab.replay().value();
  // An empty terminal stands for an unfinished Run, an empty acceptance for a Run without a
  // decision.
  struct Case {
    const char* name;
    id::ObjectId fact;
    std::optional<id::ObjectId> terminal;
    std::optional<id::ObjectId> acceptance;
    Stage stage;
  };
  // Completion is asked first: e0 with terminal e1 and acceptance e3 precedes both and is
  // BeforeCompletion. The acceptance decides next: e2 against terminal e0 and acceptance e1
  // follows completion but is CausallyConcurrent. AfterCompletion is left for a Run without an
  // acceptance. An Event equal to a boundary counts as before it, as e1 with terminal e1 and e3
  // with acceptance e3 show.
  const std::vector<Case> cases = {
      {"before the terminal Event", e0, e1, e3, Stage::BeforeCompletion},
      {"the terminal Event itself", e1, e1, std::nullopt, Stage::BeforeCompletion},
      {"after completion, before the acceptance", e3, e0, e3, Stage::BeforeAcceptance},
      {"concurrent with completion, before the acceptance", e2, e1, e3, Stage::BeforeAcceptance},
      {"after the acceptance", e3, e0, e1, Stage::AfterAcceptance},
      {"concurrent with the acceptance", e2, e0, e1, Stage::CausallyConcurrent},
      {"after completion, no acceptance", e3, e1, std::nullopt, Stage::AfterCompletion},
      {"concurrent with completion, no acceptance", e2, e1, std::nullopt, Stage::CausallyConcurrent},
      {"unfinished Run, no acceptance", e0, std::nullopt, std::nullopt, Stage::CausallyConcurrent},
      {"unfinished Run, before the acceptance", e0, std::nullopt, e2, Stage::BeforeAcceptance},
      {"unfinished Run, after the acceptance", e3, std::nullopt, e2, Stage::AfterAcceptance},
  };
  for (const Case& c : cases) {
    // Comparing the names of the stages makes a failure print words instead of raw enum values.
    EXPECT_EQ(as_str(explain_causal_stage(snapshot, c.fact, c.terminal, c.acceptance)), as_str(c.stage)) << c.name;
  }
}

TEST(ProvenanceSubjectRelevant, EachSubjectKind) {
  HistoryLab lab;
  const HistoryLab::Basics b = lab.basics();
  const history::ChangeId other_change = lab.change(b.actor);
  // The second Run belongs to the same Change, so sharing the Change is not enough to make its
  // records relevant.
  const history::RunId other_run = lab.run(b.change, b.actor, b.base);
  const id::ObjectId after = lab.checkpoint("after", {b.base});
  const id::ObjectId third = lab.checkpoint("third", {b.base});
  // Any Event id will do as the acceptance here: the function under test receives ids and a path
  // but no snapshot in which it could look the Event up.
  const id::ObjectId acceptance = lab.emit(history::ActorRegistered{lab.actor("x")});
  const id::ObjectId blob = lab.blob("base");
  // Anchors differ only in Checkpoint and path, so each anchor case below turns on just one of the
  // two.
  auto anchor = [&](const id::ObjectId& checkpoint, std::string path) {
    return provenance::ProvenanceSubject::source(
        provenance::SourceAnchor::make(provenance::SourceAnchorSide::Exact, checkpoint, std::nullopt, std::move(path),
                                       object::EntryKind::File, false, blob, std::nullopt)
            .value());
  };
  using P = provenance::ProvenanceSubject;
  struct Case {
    const char* name;
    P subject;
    bool with_acceptance;
    bool relevant;
  };
  // A source anchor is relevant when it names the base or the after Checkpoint and exactly the
  // path "dir/f". Neither "dir/F" nor the directory "dir" counts, unlike recorded Integration
  // paths, which cover what lies below them. The Conflict Set is built from the base's own digest,
  // so it also shows that equal digests under another kind of subject do not match.
  const std::vector<Case> cases = {
      {"the Change", P::change(b.change), true, true},
      {"another Change", P::change(other_change), true, false},
      {"the Run", P::run(b.run), true, true},
      {"the Run as Candidate", P::candidate(b.run), true, true},
      {"another Run", P::run(other_run), true, false},
      {"the base Checkpoint", P::checkpoint(b.base), true, true},
      {"the after Checkpoint", P::checkpoint(after), true, true},
      {"a third Checkpoint", P::checkpoint(third), true, false},
      {"the acceptance", P::decision(acceptance), true, true},
      {"a decision without an acceptance", P::decision(acceptance), false, false},
      {"the path at the base", anchor(b.base, "dir/f"), true, true},
      {"the path at the after Checkpoint", anchor(after, "dir/f"), true, true},
      {"the path at a third Checkpoint", anchor(third, "dir/f"), true, false},
      {"another case of the path", anchor(b.base, "dir/F"), true, false},
      {"an ancestor of the path", anchor(b.base, "dir"), true, false},
      {"a Conflict Set", P::conflict_set(integration::ConflictSetId::from_digest(b.base.digest)), true, false},
  };
  for (const Case& c : cases) {
    // Without an acceptance the same decision subject is not relevant, since there is no decision
    // for it to be equal to.
    const std::optional<id::ObjectId> accepted = c.with_acceptance ? std::optional(acceptance) : std::nullopt;
    EXPECT_EQ(provenance_subject_relevant(c.subject, "dir/f", b.change, b.run, b.base, after, accepted), c.relevant)
        << c.name;
  }
}

// Shortens the expected facts below. Object, Event and stage are each optional, and an empty one
// is part of the expectation: it must be absent in the view as well.
ExplainEpistemicFactView fact(std::string kind, std::string summary, std::optional<id::ObjectId> object,
                              std::optional<id::ObjectId> event, std::optional<Stage> stage) {
  return ExplainEpistemicFactView{std::move(kind), std::move(summary), object, event, stage};
}

// A Run with an Intent Reservation, Leases, Rationale and Context Manifests
// about every kind of subject, Evidence, a result and an acceptance that
// recorded everything; and a second Run's records on the same path.
TEST(ExplainEpistemic, AttributionOfARunWithEveryRecord) {
  // The order of the mutations in this test fixes the expected causal stages: what is attached
  // before the Run completes is BeforeCompletion, the review afterwards is BeforeAcceptance, and
  // the Rationale on the decision is AfterAcceptance. Moving a step changes the expected view.
  ExplainLab lab;
  const id::ObjectId base = lab.checkpoint({{"src/p", file("one")}, {"q", file("q")}});
  // A first acceptance gives the later one a previous main to be compared with. It adds "r", so
  // its result is another Checkpoint than base while "src/p" is the same in both.
  const Accepted first = lab.accept({{"src/p", file("one")}, {"q", file("q")}, {"r", file("r")}}, base);
  const ExplainLab::Pending pending = lab.start();
  // The second Run gets a Lease, a Rationale and Evidence of its own, none of which may appear in
  // the first Run's attribution.
  const ExplainLab::Pending other = lab.start();
  const auto& repo = lab.repo();
  // A lambda and not a stored value, so each mutation asks the lab for a key of its own.
  auto key = [&] { return lab.lab.key(); };
  auto& installer = lab.lab.installer;

  const auto reservation =
      must(reserve_intent_idempotent(repo, {pending.run, "edit", "rewrite p", {"src/p"}, {}, {}}, key(), installer))
          .subject.reservation;
  // The pattern does not match "src/p". The Lease is listed all the same, since Leases are chosen
  // by Run and not by path.
  const auto lease = must(acquire_lease_idempotent(
      repo, {pending.run, lease::LeaseMode::Advisory, lease::LeaseScope::parse_pattern("elsewhere/**").value(), 3600},
      key(), installer));
  // The reverse case: this scope does cover "src/p", but the Lease belongs to the other Run and
  // must be left out.
  must(acquire_lease_idempotent(
      repo, {other.run, lease::LeaseMode::Advisory, lease::LeaseScope::parse_pattern("src/**").value(), 3600}, key(),
      installer));
  const id::ObjectId blob = lab.lab.lab.blob("one");
  // The anchor's blob has the text "one", which is what "src/p" holds at both Checkpoints used
  // below, so the two anchors differ in the Checkpoint alone.
  auto anchor = [&](const id::ObjectId& checkpoint) {
    return provenance::ProvenanceSubject::source(
        provenance::SourceAnchor::make(provenance::SourceAnchorSide::Exact, checkpoint, std::nullopt, "src/p",
                                       object::EntryKind::File, false, blob, std::nullopt)
            .value());
  };
  using P = provenance::ProvenanceSubject;
  auto rationale = [&](P subject, std::string kind, std::string text) {
    return must(attach_rationale(repo, {lab.alice, std::move(subject), std::move(kind), std::move(text)}, key(),
                                 installer));
  };
  // The number of entries is what the fact's summary reports, so one and two entries cover both
  // the singular and the plural wording.
  auto manifest = [&](P subject, std::size_t entries) {
    std::vector<provenance::ContextEntry> list;
    // Numbering the notes keeps the entries of one manifest distinct.
    for (std::size_t i = 0; i < entries; ++i) {
      list.push_back(provenance::ContextEntry::make("doc", "note " + std::to_string(i), std::nullopt, std::nullopt)
                         .value());
    }
    return must(attach_context_manifest(repo, lab.alice, std::move(subject), std::move(list), key(), installer));
  };
  const auto about_change = rationale(P::change(pending.change), "why", "because");
  // Relevant because it names the Run's base Checkpoint and the exact path.
  const auto about_path = rationale(anchor(pending.base), "risk", "p is fragile");
  rationale(anchor(base), "risk", "a third Checkpoint");  // not the base or the after Checkpoint
  // Both Runs started alike, but a Rationale about the other one does not concern this
  // attribution.
  rationale(P::run(other.run), "why", "another Run");
  const auto one_entry = manifest(P::run(pending.run), 1);
  const auto two_entries = manifest(P::checkpoint(pending.base), 2);
  // Attached to the base Checkpoint, not the result: the attribution still lists it, because it
  // picks Evidence by Run. The fact's summary then names that base Checkpoint.
  const auto evidence = must(attach_evidence_idempotent(repo,
                                                        EvidenceRequest{lab.alice, pending.run, pending.base, "test",
                                                                        "pass", std::nullopt, std::nullopt},
                                                        key(), installer))
                            .mutation;
  // Same Checkpoint, other Run: this Evidence must not appear.
  must(attach_evidence_idempotent(
      repo, EvidenceRequest{lab.alice, other.run, pending.base, "lint", "fail", std::nullopt, std::nullopt}, key(),
      installer));
  // Only "src/p" goes from "one" to "two"; "q" and "r" stay as they were in main.
  const id::ObjectId result = lab.complete(pending, {{"src/p", file("two")}, {"q", file("q")}, {"r", file("r")}});
  // Read back from the ledger after completion, as the run_result fact below is tied to this
  // Event.
  const id::ObjectId terminal = lab.loaded().runs.at(pending.run).terminal->terminal_event_id;
  const auto after_completion = rationale(P::candidate(pending.run), "review", "looked fine");
  // Fills all four recorded lists: evaluated Candidates, criteria, Evidence and Rationales. An
  // empty one would add an entry to the missing facts, which this test expects to be empty.
  const Accepted accepted = lab.accept_completed(
      pending, result,
      {.evaluated = std::vector{pending.run}, .criteria = std::vector<std::string>{"fast", "safe"},
       .used_evidence = std::vector{evidence.subject}, .used_rationale = std::vector{about_change.view.rationale_id}});
  // Its subject is the acceptance Event, so it can only be attached once that Event exists.
  const auto after_acceptance = rationale(P::decision(accepted.event), "why", "afterwards");

  const ExplainView view = must(explain_path(repo, "src/p"));
  ASSERT_TRUE(view.attribution);
  const ExplainAttributionView& a = *view.attribution;
  EXPECT_EQ(a.acceptance_event_id, accepted.event);
  // The base of the comparison is the result of the first acceptance, since main had already been
  // set when this Run was accepted.
  EXPECT_EQ(a.comparison_basis, ExplainComparisonBasis::PreviousMain);
  EXPECT_EQ(a.base_checkpoint_id, first.result);

  // The Run's own records only, whatever they name.
  ASSERT_EQ(a.leases.size(), 1u);
  EXPECT_EQ(a.leases[0].lease_id, lease.view.lease.lease_id);
  EXPECT_EQ(a.leases[0].status, LeaseStatus::Active);
  ASSERT_EQ(a.evidence.size(), 1u);
  EXPECT_EQ(a.evidence[0].evidence_id, evidence.subject);
  ASSERT_EQ(a.intent_reservations.size(), 1u);
  EXPECT_EQ(a.intent_reservations[0].intent_reservation_id, reservation.intent_reservation_id);
  EXPECT_EQ(a.declared_approaches,
            (std::vector<ExplainDeclaredApproachView>{{reservation.intent_reservation_id, "edit", "rewrite p"}}));

  // The expected view is built by hand in the order the facts have to appear. Within declared that
  // is the Change's intent, the Intent Reservation, the Rationales by id and then the Context
  // Manifests by id. The vectors are compared element by element, so the order matters.
  ExplainEpistemicView expected;
  expected.declared.push_back(fact("change_intent", a.change.intent, pending.change.id(), a.change.created_event_id,
                                   Stage::BeforeCompletion));
  expected.declared.push_back(fact("intent_reservation", "rewrite p", reservation.intent_reservation_id.id(),
                                   reservation.reservation_event_id, Stage::BeforeCompletion));
  // Keeps the typed id beside the fact, because the sorting below goes by that id.
  struct Attached {
    provenance::RationaleId id;
    ExplainEpistemicFactView fact;
  };
  std::vector<Attached> rationales = {
      {about_change.view.rationale_id, fact("rationale:why", "because", about_change.view.rationale_id.id(),
                                            about_change.operation_id, Stage::BeforeCompletion)},
      {about_path.view.rationale_id, fact("rationale:risk", "p is fragile", about_path.view.rationale_id.id(),
                                          about_path.operation_id, Stage::BeforeCompletion)},
      {after_completion.view.rationale_id,
       fact("rationale:review", "looked fine", after_completion.view.rationale_id.id(), after_completion.operation_id,
            Stage::BeforeAcceptance)},
      {after_acceptance.view.rationale_id, fact("rationale:why", "afterwards", after_acceptance.view.rationale_id.id(),
                                                after_acceptance.operation_id, Stage::AfterAcceptance)},
  };
  // The order of the ids is not known in advance, so the expected facts are sorted by id and not
  // listed in the order of attachment.
  std::sort(rationales.begin(), rationales.end(), [](const auto& x, const auto& y) { return x.id < y.id; });
  for (const Attached& r : rationales) expected.declared.push_back(r.fact);
  std::vector<std::pair<provenance::ContextManifestId, ExplainEpistemicFactView>> manifests = {
      {one_entry.view.context_manifest_id,
       fact("context_manifest", "1 inert context entry", one_entry.view.context_manifest_id.id(),
            one_entry.operation_id, Stage::BeforeCompletion)},
      {two_entries.view.context_manifest_id,
       fact("context_manifest", "2 inert context entries", two_entries.view.context_manifest_id.id(),
            two_entries.operation_id, Stage::BeforeCompletion)},
  };
  std::sort(manifests.begin(), manifests.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  for (const auto& m : manifests) expected.declared.push_back(m.second);
  expected.attested.push_back(fact("evidence:test", "pass at Checkpoint " + pending.base.to_string(),
                                   evidence.subject.id(), evidence.operation_id, Stage::BeforeCompletion));
  // The fact's Event is the terminal Event itself, and an Event equal to the terminal one counts
  // as BeforeCompletion.
  expected.observed.push_back(fact("run_result", "Run retained result Checkpoint " + result.to_string(), result,
                                   terminal, Stage::BeforeCompletion));
  // The change is M because the path exists on both sides with different content. A derived fact
  // has no stage: it is computed from the Checkpoints and was not attached at some point in the
  // history.
  expected.derived.push_back(fact("path_diff",
                                  "derived path change M for the exact raw path from immutable Checkpoints", result,
                                  accepted.event, std::nullopt));
  // The decision's id was not returned by the accepting helper's fields used here, so it is read
  // from the reloaded ledger through the acceptance Event.
  const auto selection = must(selection_view(lab.loaded(), accepted.event));
  ASSERT_TRUE(selection && selection->selection_decision_id);
  // The decision comes first, then its criteria in the order given, then the Candidate, the
  // Evidence and the Rationale it used. All of them point to the acceptance Event, and the two
  // criteria have no object of their own.
  expected.decided = {
      fact("selection_decision",
           "selected Candidate " + pending.run.to_string() + " for Change " + pending.change.to_string(),
           selection->selection_decision_id->id(), accepted.event, std::nullopt),
      fact("selection_criterion", "fast", std::nullopt, accepted.event, std::nullopt),
      fact("selection_criterion", "safe", std::nullopt, accepted.event, std::nullopt),
      fact("evaluated_candidate", pending.run.to_string(), pending.run.id(), accepted.event, std::nullopt),
      fact("used_evidence", evidence.subject.to_string(), evidence.subject.id(), accepted.event, std::nullopt),
      fact("used_rationale", about_change.view.rationale_id.to_string(), about_change.view.rationale_id.id(),
           accepted.event, std::nullopt),
  };
  // Everything recorded, and a causally prior Rationale: nothing missing.
  EXPECT_EQ(a.epistemic, expected);
  // The view of the path repeats the facts of its attribution, so both have to be equal to the
  // same expectation.
  EXPECT_EQ(view.epistemic, expected);
}

TEST(ExplainEpistemic, MissingFactsOfADecisionThatRecordedNothing) {
  ExplainLab lab;
  const id::ObjectId base = lab.checkpoint({{"p", file("one")}});
  const Accepted accepted = lab.accept({{"p", file("two")}}, base);
  const ExplainView view = must(explain_path(lab.repo(), "p"));
  ASSERT_TRUE(view.attribution);
  // There is no earlier accepted main here, so the comparison falls back to the Checkpoint the Run
  // started from.
  EXPECT_EQ(view.attribution->comparison_basis, ExplainComparisonBasis::InitialRunBase);
  const std::string none = "Actor explicitly recorded no value";
  // The first four entries stand for lists that the decision recorded as empty. The fifth is
  // separate: it concerns Rationales attached to the path, whether or not the decision named them.
  EXPECT_EQ(view.epistemic.missing,
            (std::vector<ExplainEpistemicFactView>{
                fact("evaluated_candidates", none, std::nullopt, accepted.event, std::nullopt),
                fact("criteria", none, std::nullopt, accepted.event, std::nullopt),
                fact("evidence", none, std::nullopt, accepted.event, std::nullopt),
                fact("rationales", none, std::nullopt, accepted.event, std::nullopt),
                fact("path_rationale", "no causally prior Rationale matches this path attribution", std::nullopt,
                     accepted.event, std::nullopt),
            }));
  // With no criteria, Candidates, Evidence or Rationales recorded, the decision itself is the only
  // decided fact.
  ASSERT_EQ(view.epistemic.decided.size(), 1u);
  EXPECT_EQ(view.epistemic.decided[0].kind, "selection_decision");
}

TEST(ExplainEpistemic, LegacyAcceptanceReportsEachUnrecordedFieldWithItsReason) {
  // The lab is shared, so this test only reads from it and works on a replayed snapshot.
  const DecisionLab& d = shared_decision_lab();
  const LedgerSnapshot snapshot = d.replayed();
  const ExplainEpistemicView view = must(build_explain_epistemic(snapshot, "f", d.c1, d.r1, d.base, d.legacy_result,
                                                                 d.legacy_bare, std::nullopt));
  // The four unrecorded fields give this reason instead of the "explicitly recorded no value" text
  // above: a field that was never recorded is not the same as one recorded as empty.
  const std::string reason(kLegacyFieldReason);
  EXPECT_EQ(view.missing, (std::vector<ExplainEpistemicFactView>{
                              fact("evaluated_candidates", reason, std::nullopt, d.legacy_bare, std::nullopt),
                              fact("criteria", reason, std::nullopt, d.legacy_bare, std::nullopt),
                              fact("evidence", reason, std::nullopt, d.legacy_bare, std::nullopt),
                              fact("rationales", reason, std::nullopt, d.legacy_bare, std::nullopt),
                              fact("path_rationale", "no causally prior Rationale matches this path attribution",
                                   std::nullopt, d.legacy_bare, std::nullopt),
                          }));
  // A legacy decision has no Selection Decision object.
  ASSERT_EQ(view.decided.size(), 1u);
  EXPECT_EQ(view.decided[0].object_id, std::nullopt);
  // The last argument of the call is empty, and no derived fact results.
  EXPECT_TRUE(view.derived.empty());
}

TEST(ExplainEpistemic, WithoutAnAcceptanceOnlyTheDecisionIsMissing) {
  ExplainLab lab;
  const id::ObjectId base = lab.checkpoint({{"p", file("one")}});
  lab.accept({{"p", file("one")}}, base);
  const ExplainLab::Pending active = lab.start();
  const LedgerSnapshot snapshot = lab.loaded();
  // Called directly and without an after Checkpoint or an acceptance, as the Run is still active
  // and has neither.
  const ExplainEpistemicView view =
      must(build_explain_epistemic(snapshot, "p", active.change, active.run, active.base, std::nullopt, std::nullopt,
                                   std::nullopt));
  // An unfinished Run: no result fact, and every stage concurrent.
  EXPECT_TRUE(view.observed.empty());
  ASSERT_EQ(view.declared.size(), 1u);
  // With no terminal Event and no acceptance there is nothing to place the fact against, so even
  // the Change's intent, recorded before the Run, is reported as concurrent.
  EXPECT_EQ(view.declared[0].causal_stage, Stage::CausallyConcurrent);
  // A single entry stands for the whole absent decision. The four lists and the path Rationale are
  // not reported one by one, as they are when an acceptance exists.
  EXPECT_EQ(view.missing, (std::vector<ExplainEpistemicFactView>{
                              fact("selection_decision", "Run has no accepted Selection Decision in this view",
                                   std::nullopt, std::nullopt, std::nullopt)}));
}

TEST(ExplainEpistemic, RefusesAnUnknownRunAndANonAcceptance) {
  ExplainLab lab;
  const id::ObjectId base = lab.checkpoint({{"p", file("one")}});
  const Accepted accepted = lab.accept({{"p", file("two")}}, base);
  const LedgerSnapshot snapshot = lab.loaded();
  // Reusing the digest of a Checkpoint gives a well-formed Run id that names no Run in the ledger.
  const history::RunId unknown = history::RunId::from_digest(base.digest);
  EXPECT_EQ(failure_of(build_explain_epistemic(snapshot, "p", accepted.change, unknown, base, std::nullopt,
                                               std::nullopt, std::nullopt)),
            "RUN_NOT_FOUND: Run " + unknown.to_string() + " does not exist");
  // This Event does exist in the snapshot, but it started the Run and accepted nothing. The lookup
  // must go by the kind of the Event, and it reports the Selection Decision as not found.
  const id::ObjectId not_acceptance = snapshot.runs.at(accepted.run).started_event_id;
  EXPECT_EQ(failure_of(build_explain_epistemic(snapshot, "p", accepted.change, accepted.run, base, std::nullopt,
                                               not_acceptance, std::nullopt)),
            "SELECTION_DECISION_NOT_FOUND: Selection Decision acceptance Event " + not_acceptance.to_string() +
                " does not exist");
}

}  // namespace epistemic_test
}  // namespace
}  // namespace quorl::ledger::test
