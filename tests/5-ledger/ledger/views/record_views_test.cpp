// The projections of Actors, Changes, Runs, Candidates, Evidence, Leases,
// Intent Reservations and the canonical ref from one replayed history: the
// derived statuses, the selections of Candidate Evidence, the orders, and
// the failures of a snapshot that contradicts itself.
#include <gtest/gtest.h>

#include <algorithm>

#include "ledger/full_history.hpp"
#include "ledger/views/actor_change_run.hpp"
#include "ledger/views/candidate_evidence.hpp"
#include "ledger/views/coordination.hpp"
#include "support/bytes.hpp"

namespace quorl::ledger::test {
namespace {
namespace record_views_test {

namespace h = quorl::history;

// Projects the records of one full history and compares them with the ids the builder handed out.
// The fixture rebuilds history and snapshot for each test, so a test may erase Runs or Changes
// from its own snapshot. Members are initialised in declaration order, as the history must be
// written into the lab before the replay. Cases the full history cannot show, such as a Run still
// active or no acceptance at all, use a fresh lab, and lease expiry is tested on a view made by
// hand.
class RecordViews : public ::testing::Test {
 protected:
  RecordViews() : f(build_full_history(lab)), snapshot(lab.replay().value()) {}

  HistoryLab lab;
  FullHistory f;
  LedgerSnapshot snapshot;
};

// Tells whether the key never decreases from one view to the next. Equal neighbours pass, and so
// does a list of fewer than two views, so the strict tie-break by identity and the list sizes need
// checks of their own.
template <class View, class Key>
bool ascending(const std::vector<View>& views, Key key) {
  return std::is_sorted(views.begin(), views.end(), [&](const View& a, const View& b) { return key(a) < key(b); });
}

TEST_F(RecordViews, ChangeStatusIsTheDecisionOrWhetherARunStarted) {
  struct Case {
    h::ChangeId change;
    ChangeStatus status;
  };
  // The two undecided cases differ in their Runs: `successor` has one and is Active, even though
  // that Run failed, while `open_change` is Open.
  for (const Case& c : {Case{f.b.change, ChangeStatus::Accepted}, Case{f.rejected, ChangeStatus::Rejected},
                        Case{f.superseded, ChangeStatus::Superseded}, Case{f.successor, ChangeStatus::Active},
                        Case{f.open_change, ChangeStatus::Open}}) {
    const std::optional<ChangeView> view = change_view(snapshot, c.change);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->status, c.status) << as_str(c.status);
  }
  const ChangeView superseded = *change_view(snapshot, f.superseded);
  EXPECT_EQ(superseded.successor_change_id, f.successor);
  EXPECT_EQ(superseded.decision_actor_id, f.bob);
  EXPECT_EQ(superseded.decision_reason, std::nullopt);
  EXPECT_EQ(change_view(snapshot, f.rejected)->decision_reason, std::optional<std::string>("not now"));
  const ChangeView accepted = *change_view(snapshot, f.b.change);
  EXPECT_EQ(accepted.decision_event_id, f.selection);
  EXPECT_EQ(accepted.accepted_candidate_run_id, f.b.run);
  // The Runs are listed in identity order, not in the order they started. Which of the two ids is
  // smaller is not fixed by the test, hence min and max.
  EXPECT_EQ(accepted.run_ids, (std::vector{std::min(f.b.run, f.r2), std::max(f.b.run, f.r2)}));
  // The only Run of `successor` failed; the Change stays active until decided.
  const ChangeView active = *change_view(snapshot, f.successor);
  EXPECT_EQ(active.decision_event_id, std::nullopt);
  EXPECT_EQ(active.decided_at, std::nullopt);
  // Equality of views has to cover the list of Runs, otherwise the comparisons of whole views in
  // these tests would miss a difference there.
  ChangeView without_runs = active;
  without_runs.run_ids.clear();
  EXPECT_NE(without_runs, active);
  // A ChangeId rebuilt from its digest must find the same record, so the lookup depends on the
  // value of the id alone.
  EXPECT_EQ(change_view(snapshot, h::ChangeId::from_digest(f.open_change.digest())),
            change_view(snapshot, f.open_change));
}

TEST_F(RecordViews, RunViewsCarryTheirTerminalEvent) {
  // A failed Run is finished and has a reason, but no result Checkpoint, and is therefore no
  // candidate. The completed Run below is the opposite case.
  const RunView failed = *run_view(snapshot, f.failed_run);
  EXPECT_EQ(failed.status, RunStatus::Failed);
  EXPECT_EQ(failed.reason, std::optional<std::string>("tests failed"));
  EXPECT_EQ(failed.result_checkpoint_id, std::nullopt);
  EXPECT_FALSE(failed.candidate);
  const RunView candidate = *run_view(snapshot, f.r2);
  EXPECT_EQ(candidate.status, RunStatus::Completed);
  EXPECT_TRUE(candidate.candidate);
  EXPECT_EQ(candidate.terminal_event_id, f.r2_completion);
  EXPECT_EQ(candidate.result_checkpoint_id, f.r2_result);
  // The digest of a Change taken as a RunId names no Run, and the answer is nullopt instead of an
  // error.
  EXPECT_EQ(run_view(snapshot, h::RunId::from_digest(f.b.change.digest())), std::nullopt);

  // The list form is made from the view alone. It keeps the reason as a preview and leaves out
  // both the full text and the complete Run.
  const RunSummaryView summary = run_list_summary(failed);
  ASSERT_TRUE(summary.reason);
  EXPECT_EQ(summary.reason->preview, "tests failed");
  EXPECT_EQ(summary.reason->full_text, std::nullopt);
  EXPECT_EQ(summary.run, std::nullopt);
}

TEST_F(RecordViews, ActiveRunHasNoTerminalFields) {
  // The Run started by basics() has not ended here, which makes it usable for the state before any
  // terminal Event.
  HistoryLab fresh;
  const Basics b = fresh.basics();
  const RunView view = *run_view(fresh.replay().value(), b.run);
  EXPECT_EQ(view.status, RunStatus::Active);
  EXPECT_EQ(view.terminal_event_id, std::nullopt);
  EXPECT_EQ(view.finished_at, std::nullopt);
  EXPECT_EQ(view.result_checkpoint_id, std::nullopt);
  EXPECT_EQ(view.reason, std::nullopt);
  EXPECT_FALSE(view.candidate);
  // A started Run is enough to make the Change Active; no decision is needed.
  EXPECT_EQ(change_view(fresh.replay().value(), b.change)->status, ChangeStatus::Active);
}

TEST_F(RecordViews, ListsAreOrderedByTimeThenIdentity) {
  // Two Runs started at the same instant come in identity order.
  HistoryLab tie;
  const Basics b = tie.basics();
  const h::RunId other = tie.run(b.change, b.actor, b.base);
  // Copying the timestamp of the first start forces the tie, and naming b.creation as the parent
  // makes the new start no child of the first one. Neither time nor ancestry can then settle the
  // order.
  tie.emit(h::RunStarted{other}, Emit().when(tie.events().at(b.start).timestamp()).parents({b.creation}));
  const std::vector<RunView> runs = run_views(tie.replay().value());
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].started_at, runs[1].started_at);
  // A strict comparison: with equal start times, the smaller id must come first.
  EXPECT_LT(runs[0].run_id, runs[1].run_id);

  // std::tie compares the time first and looks at the identity when the times are equal, which is
  // the order the lists promise.
  EXPECT_TRUE(
      ascending(actor_views(snapshot), [](const ActorView& v) { return std::tie(v.registered_at, v.actor_id); }));
  EXPECT_TRUE(
      ascending(change_views(snapshot), [](const ChangeView& v) { return std::tie(v.created_at, v.change_id); }));
  // The five Changes are those of the status table: accepted, rejected, superseded, active and
  // open. The count guards against a list that is sorted but incomplete.
  EXPECT_EQ(change_views(snapshot).size(), 5u);
  EXPECT_TRUE(ascending(*evidence_views(snapshot),
                        [](const EvidenceView& v) { return std::tie(v.attached_at, v.evidence_id); }));
  EXPECT_TRUE(actor_views(LedgerSnapshot()).empty());
}

TEST_F(RecordViews, CandidatesListOnlyEvidenceAboutTheirResultAndFollowTheDecision) {
  const std::vector<CandidateView> candidates = candidate_views(snapshot).value();
  ASSERT_EQ(candidates.size(), 2u);
  const CandidateView& second = candidates[0];  // r2 completed first
  const CandidateView& first = candidates[1];
  EXPECT_EQ(second.run_id, f.r2);
  // r2 also has Evidence about the base Checkpoint; it is left out because a candidate lists what
  // was said about its own result.
  EXPECT_EQ(second.evidence_ids, std::vector{f.about_result});
  EXPECT_EQ(second.status, CandidateStatus::Unselected);
  EXPECT_FALSE(second.canonical);
  EXPECT_EQ(first.run_id, f.b.run);
  EXPECT_EQ(first.status, CandidateStatus::Accepted);
  EXPECT_TRUE(first.canonical);
  EXPECT_TRUE(first.evidence_ids.empty());
  EXPECT_EQ(first.decision_event_id, f.selection);
  // The candidate that was not chosen names the deciding Event as well, since the decision closed
  // the Change for both Runs.
  EXPECT_EQ(second.decision_event_id, f.selection);
  EXPECT_EQ(*candidate_view(snapshot, f.r2).value(), second);
  // A Run that exists but is no candidate gives a successful nullopt, so callers can tell it from
  // a broken snapshot.
  EXPECT_EQ(candidate_view(snapshot, f.failed_run).value(), std::nullopt);
}

TEST_F(RecordViews, EvidenceTakesItsChangeFromItsRun) {
  // Evidence shows a Change that has to be found through its Run. That is why the views of
  // Evidence fail once the Run is missing, as the next test shows.
  const EvidenceView view = *evidence_view(snapshot, f.about_base).value();
  EXPECT_EQ(view.change_id, run_view(snapshot, f.r2)->change_id);
  EXPECT_EQ(view.producer_actor_id, f.b.actor);
  EXPECT_TRUE(view.artifact_id);
  const EvidenceSummaryView summary = evidence_summary(snapshot, f.about_result, true).value();
  EXPECT_EQ(summary.command, std::nullopt);
  EXPECT_EQ(summary.change_id, f.b.change);
  EXPECT_EQ(summary.attachment_event_id, f.about_result_attachment);
}

TEST_F(RecordViews, ProjectionsOfAMissingRunFail) {
  // r2 is the Run behind both pieces of Evidence, the held lease and the ended reservation, so
  // this one erasure breaks three kinds of lists. A single record without its Run fails the whole
  // list instead of being skipped.
  snapshot.runs.erase(f.r2);
  // The first record in identity order is the one reported.
  EXPECT_EQ(reason_of(evidence_views(snapshot)),
            "Evidence " + std::min(f.about_result, f.about_base).to_string() + " Run disappeared from the projection");
  EXPECT_EQ(reason_of(indexed_lease_views(snapshot)),
            "Lease " + f.held_lease.to_string() + " Run disappeared from the projection");
  EXPECT_EQ(reason_of(intent_reservation_views(snapshot)),
            "Intent Reservation " + f.ended_intent.to_string() + " Run disappeared from the projection");
  // The summary ends in "from projection" where the list says "from the projection"; the texts are
  // compared literally, so the two must not be merged.
  EXPECT_EQ(reason_of(evidence_summary(snapshot, f.about_result, false)),
            "Evidence " + f.about_result.to_string() + " Run disappeared from projection");
  // With r2 already erased, b.run is the one candidate left, which settles which Run the message
  // names.
  snapshot.changes.erase(f.b.change);
  EXPECT_EQ(reason_of(candidate_views(snapshot)),
            "candidate Run " + f.b.run.to_string() + " Change disappeared from the projection");
  EXPECT_EQ(reason_of(change_summary(snapshot, f.b.change, false)),
            "Change " + f.b.change.to_string() + " disappeared from projection");
}

TEST(LeaseEvaluation, StatusDependsOnTheObservationTime) {
  // Acquired at 10, expiring at 100 and not released. The ids are arbitrary, because the status
  // follows from the times alone.
  const IndexedLeaseView lease{quorl::test::typed<lease::LeaseId>(1),
                               quorl::test::typed<h::ActorId>(2),
                               quorl::test::typed<h::ChangeId>(3),
                               quorl::test::typed<h::RunId>(4),
                               lease::LeaseScope::exact("a").value(),
                               lease::LeaseMode::Exclusive,
                               at(10),
                               at(100),
                               std::nullopt,
                               quorl::test::oid(id::ObjectKind::Event, 5),
                               quorl::test::oid(id::ObjectKind::Event, 6)};
  // The expiry instant no longer belongs to the lease: one nanosecond before 100 it is Active, at
  // exactly 100 it is Expired.
  EXPECT_EQ(lease.evaluate(at(99, 999'999'999)).status, LeaseStatus::Active);
  EXPECT_EQ(lease.evaluate(at(100)).status, LeaseStatus::Expired);
  IndexedLeaseView released = lease;
  // A release counts from its own instant on, so 49 is still Active and 50 is Released. It also
  // outranks expiry: at 120, past both times, the lease is Released and not Expired.
  released.released_at = at(50);
  EXPECT_EQ(released.evaluate(at(49)).status, LeaseStatus::Active);
  EXPECT_EQ(released.evaluate(at(50)).status, LeaseStatus::Released);
  EXPECT_EQ(released.evaluate(at(120)).status, LeaseStatus::Released);
}

TEST_F(RecordViews, LeasesAndIntentReservationsFollowTheirLatestEvents) {
  const IndexedLeaseView released = *indexed_lease_view(snapshot, f.released_lease).value();
  ASSERT_TRUE(released.released_at);
  // The release is an Event of its own, so the latest Event has moved on from the acquisition.
  EXPECT_NE(released.latest_event_id, released.acquisition_event_id);
  EXPECT_GT(released.expires_at, released.acquired_at);
  EXPECT_EQ(released.evaluate(*released.released_at).status, LeaseStatus::Released);
  EXPECT_EQ(released.change_id, f.b.change);

  const IntentReservationView ended = *intent_reservation_view(snapshot, f.ended_intent).value();
  EXPECT_EQ(ended.status, IntentReservationStatus::Ended);  // r2 completed without a release
  // Ending with its Run writes no Event for the reservation, so the latest one is still the
  // reservation itself. An explicit release, as in the next case, does move it.
  EXPECT_EQ(ended.latest_event_id, ended.reservation_event_id);
  const IntentReservationView released_intent = *intent_reservation_view(snapshot, f.released_intent).value();
  EXPECT_EQ(released_intent.status, IntentReservationStatus::Released);
  EXPECT_NE(released_intent.latest_event_id, released_intent.reservation_event_id);
  // Normalising trims both ends, turns the tab and the double space into single spaces and lowers
  // the case. The declared text is kept unchanged beside it.
  EXPECT_EQ(intent_target_views({"  Mixed\tCASE  target "}),
            (std::vector<IntentTargetView>{{"  Mixed\tCASE  target ", "mixed case target"}}));

  // With the status as its one condition, the filter has to tell Ended from Released, although
  // neither reservation is active any longer.
  IntentFilter filter;
  filter.status = IntentReservationStatus::Ended;
  EXPECT_TRUE(filter.matches(ended));
  EXPECT_FALSE(filter.matches(released_intent));
}

TEST_F(RecordViews, CanonicalRefIsMainAfterTheFirstAcceptance) {
  // The ref takes its target from the accepted Run: the selection is the update Event, b.run the
  // candidate, and that Run's result the Checkpoint it points to.
  const CanonicalRefView main = *canonical_ref_view(snapshot);
  EXPECT_EQ(main.name, "main");
  EXPECT_EQ(main.update_event_id, f.selection);
  EXPECT_EQ(main.candidate_run_id, f.b.run);
  EXPECT_EQ(main.target_checkpoint_id, f.r1_result);
  HistoryLab fresh;
  fresh.basics();
  // Before any acceptance there is no canonical ref at all, not one that points to the base.
  EXPECT_EQ(canonical_ref_view(fresh.replay().value()), std::nullopt);
  // Tag names are looked up with their exact case: "V1" finds nothing although "v1" exists.
  EXPECT_EQ(tag_view(snapshot, "V1"), std::nullopt);
  EXPECT_EQ(tag_view(snapshot, "v1")->tag_event_id, f.tag_event);
}

}  // namespace record_views_test
}  // namespace
}  // namespace quorl::ledger::test
