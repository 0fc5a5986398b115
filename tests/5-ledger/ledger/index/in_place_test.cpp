// The index updated in place against the full build, which is the
// reference: after every Event of a history holding every family the labs
// write, and after random jumps between its prefixes, the file changed in
// place holds the logical database the full build makes and stays stamped
// for readers. A file replaced or edited behind the writer's back, a
// journal left beside it, and any other doubt take the full build with the
// same answer; readers refuse an index beside a journal and the repair
// removes it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ledger/append/append.hpp"
#include "ledger/append/verified_installer.hpp"
#include "ledger/index/delta.hpp"
#include "ledger/index/in_place_vfs.hpp"
#include "ledger/index/proof_record.hpp"
#include "ledger/index/proof_values.hpp"
#include "ledger/index/protocol.hpp"
#include "ledger/index/snapshot_index_fixture.hpp"
#include "ledger/integration_lab.hpp"
#include "ledger/replay/replay.hpp"
#include "operation/operation.hpp"

namespace quorl::ledger::test {
namespace {
namespace in_place_test {

index_writer::IndexPredecessor predecessor(const LedgerSnapshot& s) { return {s.events.size(), s.event_set_fingerprint()}; }

// `before` as the writer describes it when `after` holds one more Event
// whose causal order starts with `before`'s: the rows of the Events before
// are then kept, not read.
index_writer::IndexPredecessor appended_to(const LedgerSnapshot& before, const LedgerSnapshot& after) {
  EXPECT_EQ(after.order.size(), before.order.size() + 1);
  const bool prefix = after.order.size() > before.order.size() &&
                      std::equal(before.order.begin(), before.order.end(), after.order.begin());
  return index_writer::IndexPredecessor::before_append(before.events.size(), after, after.order.back(),
                                                       prefix);
}

struct stat status_of(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

class InPlaceIndex : public SnapshotIndex {
 protected:
  std::string journal_file() const { return repo().control_path + "/" + std::string(in_place_vfs::kJournalName); }
  bool journal_exists() const { return std::filesystem::exists(journal_file()); }

  // The snapshot of the first `count` Events of the history, in order.
  LedgerSnapshot prefix(std::size_t count) {
    EventMap events;
    for (std::size_t i = 0; i < count; ++i) {
      const id::ObjectId& event_id = snapshot->order[i];
      events.emplace(event_id, snapshot->events.at(event_id));
    }
    return replay_events(repo(), std::move(events)).value();
  }

  // The write of `after` onto the index of `before`, which must be changed
  // in place: same inode, no journal left, the full build's logical
  // content, and a stamp that proves the new bytes to a reader.
  void expect_updated_in_place(const LedgerSnapshot& before, const LedgerSnapshot& after) {
    expect_written_in_place(after, [&] { return index_writer::install_index_after(repo(), *lock, after, predecessor(before)); });
  }
  void expect_written_in_place(const LedgerSnapshot& after, const std::function<Result<void>()>& write) {
    const ino_t inode = status_of(index_file()).st_ino;
    auto written = write();
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(status_of(index_file()).st_ino, inode) << "the index was replaced, not updated in place";
    EXPECT_FALSE(journal_exists());
    EXPECT_EQ(mode_of(index_file()), 0600);
    EXPECT_EQ(dump_file(index_file()), full_build_dump(after));
    std::optional<index_stamp::Stamp> stamp;
    auto opened = open_index_read_only(repo().control_path, control_dir(), &stamp);
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(stamp) << "the stamp does not prove the bytes";
    EXPECT_TRUE(index_stamp::describes(*stamp, repo().format, after.events.size(), after.event_set_fingerprint()));
    EXPECT_TRUE(index_stamp::identifies(*stamp, status_of(index_file())));
    auto verified = verify_index(repo(), control_dir(), after);
    EXPECT_TRUE(verified) << verified.error().message();
  }

  // A history extended by the writer itself (prepare_event with the
  // installer of every write), one Event at a time onto kept rows with the
  // proof read ahead, as every command writes: `current` is the snapshot
  // after the last write.
  LedgerSnapshot current;
  void start_writing() {
    install();
    current = std::move(*snapshot);
    snapshot.reset();
  }
  // Appends `semantic`; the index must then be the same file, changed in
  // place (a row left out that the transaction's counts catch falls back
  // to a replacement with the same rows), hold the rows a fresh rebuild
  // makes and pass verification. Each write after a failed one is skipped:
  // the snapshot went with it.
  void write(history::EventPayload semantic, id::ObjectId* event_id = nullptr, const Emit& options = Emit()) {
    if (HasFatalFailure()) return;
    history::Event event = lab.make_event(std::move(semantic), options);
    SCOPED_TRACE(std::string(history::as_str(event.event_type())));
    if (event_id != nullptr) *event_id = event.id();
    lab.events().emplace(event.id(), event);
    index_writer::read_installed_image_ahead(*lock);
    const ino_t inode = status_of(index_file()).st_ino;
    auto appended = prepare_event(repo(), *lock, std::move(current), std::move(event), verified_index_installer());
    ASSERT_TRUE(appended) << appended.error().message();
    current = std::move(*appended);
    EXPECT_EQ(status_of(index_file()).st_ino, inode) << "the index was replaced, not updated in place";
    EXPECT_EQ(dump_file(index_file()), full_build_dump(current));
    EXPECT_TRUE(verify_index(repo(), control_dir(), current));
  }
  // Whether the last Event written is indexed from the rows it touches
  // alone: otherwise every row was compared, and a write that passes says
  // nothing of those rows.
  bool touched_alone() {
    const history::Event& last = current.events.at(current.order.back());
    auto touched = record_touched_rows(repo(), current, last);
    EXPECT_TRUE(touched) << touched.error().message();
    return touched && touched->has_value();
  }
  // write, and the Event must be indexed from the rows it touches.
  void write_touched(history::EventPayload semantic, id::ObjectId* event_id = nullptr, const Emit& options = Emit()) {
    write(std::move(semantic), event_id, options);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(touched_alone()) << history::as_str(current.events.at(current.order.back()).event_type());
  }
  // A new Change of Bob's with `intent`.
  history::ChangeId changed(const std::string& intent) {
    const history::ChangeId change = lab.change(f.bob, intent);
    write(history::ChangeCreated{change});
    return change;
  }
  // A Run of `change` by `actor` on `base` completed as a Candidate; its
  // result, which descends from `base`.
  std::pair<history::RunId, id::ObjectId> candidate_of(const history::ChangeId& change, const history::ActorId& actor,
                                                       const id::ObjectId& base, const std::string& content) {
    const history::RunId run = lab.run(change, actor, base);
    write(history::RunStarted{run});
    const id::ObjectId result = lab.checkpoint(content, {base});
    write(history::RunCompletedCandidate{run, result});
    return std::pair{run, result};
  }
};

TEST_F(InPlaceIndex, EqualsTheFullBuildAfterEveryAppendedEvent) {
  LedgerSnapshot before = prefix(0);
  ASSERT_TRUE(index_writer::install_index(repo(), *lock, before));
  for (std::size_t count = 1; count <= snapshot->order.size(); ++count) {
    const history::Event& event = snapshot->events.at(snapshot->order[count - 1]);
    SCOPED_TRACE(std::string(history::as_str(event.event_type())) + " " + event.id().to_string());
    LedgerSnapshot after = prefix(count);
    expect_updated_in_place(before, after);
    before = std::move(after);
  }
}

// The same with the Events before described as the writer describes them,
// their rows kept: the Event tables gain the new Event's rows and nothing is
// read back, and the result is still the full build's, for every Event of
// the history; with and without the proof read ahead under the lock.
TEST_F(InPlaceIndex, EqualsTheFullBuildAfterEveryEventAppendedOntoKeptRows) {
  LedgerSnapshot before = prefix(0);
  ASSERT_TRUE(index_writer::install_index(repo(), *lock, before));
  for (std::size_t count = 1; count <= snapshot->order.size(); ++count) {
    const history::Event& event = snapshot->events.at(snapshot->order[count - 1]);
    SCOPED_TRACE(std::string(history::as_str(event.event_type())) + " " + event.id().to_string());
    LedgerSnapshot after = prefix(count);
    if (count % 2 == 0) index_writer::read_installed_image_ahead(*lock);
    const index_writer::IndexPredecessor described = appended_to(before, after);
    EXPECT_TRUE(described.order_is_prefix);
    EXPECT_EQ(described.fingerprint(), before.event_set_fingerprint());
    expect_written_in_place(after, [&] { return index_writer::install_index_after(repo(), *lock, after, described); });
    before = std::move(after);
  }
}

// Events appended by the writer itself (prepare_event with the installer of
// every write), at random: Actors, Changes, Runs started, ended (as
// Candidates, completed or failed) and given Evidence (about their base or
// result), rejections, Leases acquired and released and Intents reserved
// onto the frontier, and now and then an Event on a proper subset of the
// frontier with an earlier Timestamp, which sorts before Events already
// indexed and moves their positions (the full comparison). After each, the
// index left in place is the one a fresh rebuild of the same history makes.
TEST_F(InPlaceIndex, RandomAppendsByTheWriterEachLeaveTheRebuildsIndex) {
  install();
  std::mt19937 random(36);
  std::vector<history::ActorId> actors{f.b.actor, f.bob};
  std::vector<history::ChangeId> open_changes;
  // Every Run started here, with its Actor and its result once it has one;
  // the positions of those still active, and the Leases held on them.
  struct StartedRun {
    history::RunId run;
    history::ActorId actor;
    std::optional<id::ObjectId> result;
  };
  std::vector<StartedRun> runs;
  std::vector<std::size_t> active;
  struct HeldLease {
    lease::LeaseId lease;
    std::size_t run;
  };
  std::vector<HeldLease> held;
  const auto is_active = [&](std::size_t run) { return std::find(active.begin(), active.end(), run) != active.end(); };
  const id::ObjectId base = f.b.base;
  LedgerSnapshot current = std::move(*snapshot);
  snapshot.reset();
  for (int step = 0; step < 120; ++step) {
    const history::ActorId actor = actors[random() % actors.size()];
    std::optional<history::Event> event;
    unsigned pick = random() % 14;
    // A Lease is released only while its Run is active.
    std::erase_if(held, [&](const HeldLease& h) { return !is_active(h.run); });
    if (pick == 12 && held.empty()) pick = 11;
    if ((pick == 8 || pick == 9 || pick == 11 || pick == 13) && active.empty()) pick = 5;
    if (pick == 10 && runs.empty()) pick = 5;
    if (pick >= 5 && pick <= 7 && open_changes.empty()) pick = 3;
    if (pick == 0) {
      // Behind the frontier: parents one old Event, a Timestamp before all.
      const history::ActorId late = lab.actor("late" + std::to_string(step));
      actors.push_back(late);
      const id::ObjectId parent = current.order[random() % 3];
      const history::Timestamp after_parent = current.events.at(parent).timestamp();
      event = lab.make_event(history::ActorRegistered{late},
                             Emit().parents({parent}).when(history::Timestamp{
                                 after_parent.seconds, after_parent.nanoseconds + 1 + static_cast<std::uint32_t>(step)}));
    } else if (pick <= 2) {
      const history::ActorId added = lab.actor("bot" + std::to_string(step));
      actors.push_back(added);
      event = lab.make_event(history::ActorRegistered{added});
    } else if (pick <= 4) {
      const history::ChangeId change = lab.change(actor, "step " + std::to_string(step));
      open_changes.push_back(change);
      event = lab.make_event(history::ChangeCreated{change});
    } else if (pick <= 6) {
      // A Change with a Run is not rejected below.
      const std::size_t which = random() % open_changes.size();
      const history::RunId run = lab.run(open_changes[which], actor, base);
      active.push_back(runs.size());
      runs.push_back({run, actor, std::nullopt});
      event = lab.make_event(history::RunStarted{run});
      open_changes.erase(open_changes.begin() + static_cast<std::ptrdiff_t>(which));
    } else if (pick == 7) {
      const std::size_t which = random() % open_changes.size();
      event = lab.make_event(history::ChangeRejected{actor, open_changes[which], std::string("no")});
      open_changes.erase(open_changes.begin() + static_cast<std::ptrdiff_t>(which));
    } else if (pick <= 9) {
      const std::size_t which = random() % active.size();
      StartedRun& run = runs[active[which]];
      active.erase(active.begin() + static_cast<std::ptrdiff_t>(which));
      const unsigned how = pick == 8 ? 0 : 1 + random() % 2;
      if (how != 2) run.result = lab.checkpoint("step " + std::to_string(step), {base});
      if (how == 0)
        event = lab.make_event(history::RunCompletedCandidate{run.run, *run.result});
      else if (how == 1)
        event = lab.make_event(history::RunCompleted{run.run, *run.result});
      else
        event = lab.make_event(history::RunFailed{run.run, std::nullopt, std::string("no")});
    } else if (pick == 10) {
      const StartedRun& run = runs[random() % runs.size()];
      const id::ObjectId about = run.result && random() % 3 != 0 ? *run.result : base;
      event = lab.make_event(history::EvidenceAttached{lab.evidence(actor, run.run, about)});
    } else if (pick == 11) {
      // An advisory Lease of a scope of its own, by its Run's Actor.
      const std::size_t which = active[random() % active.size()];
      const lease::LeaseId lease =
          lab.lease(runs[which].actor, runs[which].run, lease::LeaseMode::Advisory, "area/" + std::to_string(step),
                    at(lab.peek_time().seconds + 600));
      held.push_back({lease, which});
      event = lab.make_event(history::LeaseAcquired{lease});
    } else if (pick == 12) {
      const std::size_t which = random() % held.size();
      event = lab.make_event(history::LeaseReleased{held[which].lease});
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(which));
    } else {
      event = lab.make_event(history::IntentReserved{lab.intent(runs[active[random() % active.size()]].run)});
    }
    SCOPED_TRACE("step " + std::to_string(step) + ": " + std::string(history::as_str(event->event_type())));
    lab.events().emplace(event->id(), *event);
    if (step % 3 == 0) index_writer::read_installed_image_ahead(*lock);
    auto appended = prepare_event(repo(), *lock, std::move(current), std::move(*event), verified_index_installer());
    ASSERT_TRUE(appended) << appended.error().message();
    current = std::move(*appended);
    EXPECT_EQ(dump_file(index_file()), full_build_dump(current));
    EXPECT_TRUE(verify_index(repo(), control_dir(), current));
  }
}

// Decisions of Changes that have Candidates, each appended by the writer
// onto kept rows: a rejection of a Change with two Candidates (one with
// Evidence about its result, one without) and a supersession of a Change
// with one, beside a Candidate of another Change that stays proposed. The
// Candidates' status and decision follow their Change's decision; after
// each write the index left in place is the one a fresh rebuild makes.
TEST_F(InPlaceIndex, DecisionsOfChangesWithCandidatesLeaveTheRebuildsIndex) {
  namespace h = history;
  start_writing();
  const h::ChangeId rejected = changed("to reject");
  const h::ChangeId proposed = changed("stays proposed");
  const auto [with_evidence, result] = candidate_of(rejected, f.bob, f.b.base, "rejected with evidence");
  write(h::EvidenceAttached{lab.evidence(f.bob, with_evidence, result)});
  write(h::EvidenceAttached{lab.evidence(f.b.actor, with_evidence, result)});
  (void)candidate_of(rejected, f.b.actor, f.b.base, "rejected without evidence");
  (void)candidate_of(proposed, f.bob, f.b.base, "proposed");
  write(h::ChangeRejected{f.bob, rejected, std::string("neither")});

  const h::ChangeId superseded = changed("to supersede");
  (void)candidate_of(superseded, f.bob, f.b.base, "superseded");
  const h::ChangeId successor = changed("successor");
  write(h::ChangeSuperseded{f.bob, superseded, successor, std::nullopt});
}

// Acceptances of Changes with several Candidates, each appended by the
// writer onto kept rows, `main` already born: a selection of one of two
// Candidates (Evidence on both, used by the decision on one) of a Change
// that superseded another with a Candidate of its own, beside a Candidate
// of another Change that stays proposed; then a legacy acceptance of that
// one and a selection after it. Each moves `main` and takes the canonical
// mark from the Candidate the previous `main` named; after each write the
// index left in place is the one a fresh rebuild makes.
TEST_F(InPlaceIndex, AcceptancesOfChangesWithCandidatesLeaveTheRebuildsIndex) {
  namespace h = history;
  start_writing();
  const auto sorted = [](std::vector<h::RunId> runs) {
    std::sort(runs.begin(), runs.end());
    return runs;
  };

  const h::ChangeId chosen = changed("to select");
  const h::ChangeId waiting = changed("accepted later");
  const h::ChangeId replaced = changed("superseded by the selected");
  (void)candidate_of(replaced, f.bob, f.r1_result, "replaced");
  write(h::ChangeSuperseded{f.bob, replaced, chosen, std::nullopt});
  const auto [selected, selected_result] = candidate_of(chosen, f.bob, f.r1_result, "selected");
  const auto [unselected, unselected_result] = candidate_of(chosen, f.b.actor, f.r1_result, "unselected");
  const evidence::EvidenceId used = lab.evidence(f.bob, selected, selected_result);
  write(h::EvidenceAttached{used});
  write(h::EvidenceAttached{lab.evidence(f.b.actor, unselected, unselected_result)});
  const auto [early, early_result] = candidate_of(waiting, f.bob, f.r1_result, "early");
  write(h::EvidenceAttached{lab.evidence(f.bob, early, early_result)});
  const provenance::SelectionDecision first = decision(lab, f.bob, chosen, selected, selected_result,
                                                       sorted({selected, unselected}), std::vector{used});
  id::ObjectId first_main;
  write(select(lab, first, selected_result, f.selection), &first_main);

  const auto [later, later_result] = candidate_of(waiting, f.b.actor, selected_result, "later");
  id::ObjectId second_main;
  write(h::ChangeAccepted{f.b.actor, waiting, later, later_result, first_main}, &second_main);

  const h::ChangeId last = changed("selected last");
  const auto [only, only_result] = candidate_of(last, f.b.actor, later_result, "only");
  (void)candidate_of(last, f.bob, later_result, "other");
  if (HasFatalFailure()) return;
  const provenance::SelectionDecision third =
      decision(lab, f.b.actor, last, only, only_result, sorted(current.changes.at(last).run_ids));
  write(select(lab, third, only_result, second_main));
}

// Run ends and Evidence, each appended by the writer onto kept rows, `main`
// already born. Runs of one Change end one after another:
// its first Run as a Candidate that is born with the Evidence attached
// while it ran (about its result; not about its base), then, beside that
// Candidate and Runs still active, a Run completed without being one, Runs
// failed with and without a result, and a second Candidate without
// Evidence; the first Run of an open Change fails. Evidence lands on an
// active Run, on a completed plain Run, on the Candidate (about its result
// and its base), on the canonical Candidate, and on an unselected Candidate
// with a Timestamp before all its Evidence, which comes first among its
// rows. Then a Run holding an Intent Reservation ends, and the reservation,
// ended with it, must not keep its row; and an Integration Run fails, whose
// row's state follows. After each write the index left in place is the one
// a fresh rebuild makes, and every write is indexed from the rows it
// touches.
TEST_F(InPlaceIndex, RunEndsAndEvidenceLeaveTheRebuildsIndex) {
  namespace h = history;
  start_writing();
  auto started = [&](const h::ChangeId& change, const h::ActorId& actor, const id::ObjectId& base) {
    const h::RunId run = lab.run(change, actor, base);
    write(h::RunStarted{run});
    return run;
  };

  const h::ChangeId work = changed("runs end");
  const auto [first, first_result, first_completion] =
      evidenced_candidate(lab, f, work, started,
                          [&](h::EventPayload event, id::ObjectId* id) { write_touched(std::move(event), id); });

  const h::RunId plain = started(work, f.b.actor, f.b.base);
  const h::RunId failing = started(work, f.bob, first_result);
  const h::RunId unfinished = started(work, f.bob, f.b.base);
  const h::RunId second = started(work, f.b.actor, f.b.base);
  const id::ObjectId plain_result = lab.checkpoint("plain", {f.b.base});
  write_touched(h::RunCompleted{plain, plain_result});
  write_touched(h::EvidenceAttached{lab.evidence(f.bob, plain, plain_result)});
  write_touched(h::RunFailed{failing, lab.checkpoint("failing", {first_result}), std::string("broke")});
  write_touched(h::RunFailed{unfinished, std::nullopt, std::nullopt});
  write_touched(h::RunCompletedCandidate{second, lab.checkpoint("second", {f.b.base})});
  write_touched(h::RunCompleted{started(work, f.bob, f.b.base), f.b.base});

  write_touched(h::RunFailed{started(f.open_change, f.bob, f.b.base), std::nullopt, std::string("at once")});

  write_touched(h::EvidenceAttached{lab.evidence(f.bob, f.b.run, f.r1_result)});
  write_touched(h::EvidenceAttached{lab.evidence(f.b.actor, f.r2, f.r2_result)}, nullptr, Emit().when(at(kEpoch)));

  const h::RunId reserving = started(work, f.bob, f.b.base);
  write_touched(h::IntentReserved{lab.intent(reserving)});
  write_touched(h::RunCompletedCandidate{reserving, lab.checkpoint("reserved", {f.b.base})});

  // An Integration Run of the first Candidate onto `main` fails: its row's
  // state follows the end.
  const h::RunId integrating = lab.run(work, f.bob, f.r1_result);
  const integration::IntegrationPlan plan =
      integration::IntegrationPlan::make_v2(lab.nonce(), integrating, work, f.bob, f.selection, f.r1_result,
                                            integration::IntegrationOperation::Integrate,
                                            {source(first, first_completion, f.b.base, first_result)})
          .value();
  lab.put(plan);
  const digest::Digest digest = operation_request_digest_with_compensation(
      integration_start_request_digest(work, f.bob, f.selection, integration::IntegrationOperation::Integrate,
                                       plan.sources(), h::RunMode::Normal),
      std::nullopt);
  write(h::IntegrationRunStarted{integrating, plan.id(), lab.mutation(f.bob, digest)});
  write_touched(h::RunFailed{integrating, std::nullopt, std::string("abandoned")});
}

// The writes agents make most, each appended by the writer onto kept rows
// and indexed from the rows it touches: a Lease acquired, renewed and
// released, one released as the compensation of its acquisition, Intents
// reserved and released (one as a compensation), a Rationale, a Context
// Manifest, a declared Relation, a Tag and a Workspace's policy, capture and
// restore, each wrapped as the writer publishes it. After each write the index left in place is
// the one a fresh rebuild makes.
TEST_F(InPlaceIndex, CoordinationProvenanceAndWorkspaceWritesLeaveTheRebuildsIndex) {
  namespace h = history;
  start_writing();
  const h::ChangeId change = changed("coordinated");
  const h::RunId run = lab.run(change, f.bob, f.b.base);
  write(h::RunStarted{run});

  const lease::LeaseId renewed =
      lab.lease(f.bob, run, lease::LeaseMode::Exclusive, "src/**", at(lab.peek_time().seconds + 60));
  write_touched(h::LeaseAcquired{renewed});
  write_touched(h::LeaseRenewed{renewed, at(lab.peek_time().seconds + 120)});
  const lease::LeaseId held =
      lab.lease(f.bob, run, lease::LeaseMode::Advisory, "docs/**", at(lab.peek_time().seconds + 60));
  id::ObjectId held_acquisition;
  write_touched(h::LeaseAcquired{held}, &held_acquisition);
  write_touched(h::LeaseReleased{renewed});
  write_touched(h::LeaseReleased{held}, nullptr, Emit().compensates(held_acquisition));

  const intent::IntentReservationId compensated = lab.intent(run, {"parser"});
  id::ObjectId reservation;
  write_touched(h::IntentReserved{compensated}, &reservation);
  const intent::IntentReservationId released = lab.intent(run, {"lexer"});
  write_touched(h::IntentReserved{released});
  write_touched(h::IntentReleased{compensated}, nullptr, Emit().compensates(reservation));
  write_touched(h::IntentReleased{released});

  write_touched(attach(lab, rationale(lab, f.bob, provenance::ProvenanceSubject::run(run))));
  const provenance::ContextManifest manifest =
      provenance::ContextManifest::make(
          lab.nonce(), f.bob, provenance::ProvenanceSubject::change(change),
          {provenance::ContextEntry::make("url", std::string("https://example.invalid/notes"), std::nullopt,
                                          std::nullopt)
               .value()})
          .value();
  lab.put(manifest);
  write_touched(h::ContextManifestAttached{provenance::ContextManifestId::from_digest(manifest.id().digest),
                                           lab.mutation(f.bob, manifest.request_digest())});
  const h::ChangeId antecedent = changed("antecedent");
  write_touched(h::RelationDeclared{declare(f.bob, relation::RelationKind::DependsOn,
                                            relation::RelationEndpoint::change(change),
                                            relation::RelationEndpoint::change(antecedent))});
  write_touched(h::TagCreated{tag::TagDefinitionV1::make(f.bob, "v2", f.selection, f.r1_result).value()});

  const workspace::WorkspaceId ws{{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6}};
  const capture_policy::CapturePolicy policy = capture_policy::CapturePolicy::make({"f"}, {}).value();
  lab.put(policy);
  auto request = h::CapturePolicyUpdateRequestV1::make(std::nullopt, {"f"}, {}, {}, {}).value();
  const digest::Digest set = operation::capture_policy_update_request_digest(run, ws, request);
  write_touched(h::CapturePolicySet{run, ws, std::nullopt, policy.id(), std::move(request), lab.mutation(f.bob, set)});
  write_touched(h::WorkspaceCheckpointCaptured{
      run, ws, lab.checkpoint("w", {f.b.base}), f.b.base, policy.id(), {1, 1, 0, 1, 0, 0},
      lab.mutation(f.bob, operation::workspace_capture_request_digest(run, ws, f.b.base, policy.id()))});
  const auto entry = h::RestoredPathEntry::make(object::EntryKind::File, false, lab.blob("base")).value();
  write_touched(
      h::WorkspacePathRestored{
          run, ws, f.b.base, policy.id(), "f", entry,
          lab.mutation(f.bob, operation::workspace_restore_request_digest(run, ws, f.b.base, policy.id(), "f"))});
}

// Integration Runs, each Event appended by the writer onto kept rows: an
// Integration of a Candidate that conflicts with `main`, applied with its
// Conflict Set, a Rationale about that set, the conflicts resolved citing
// it, the Run completed and accepted (`main` moves); then a transplant onto
// the new `main` by a Change that had no Run (it becomes active), applied
// clean. The start, the application, the resolution and the Run's end are
// indexed from the rows they touch; after each write the index left in
// place is the one a fresh rebuild makes.
TEST_F(InPlaceIndex, IntegrationRunsLeaveTheRebuildsIndex) {
  namespace h = history;
  using integration::IntegrationOperation;
  start_writing();
  // Starts `operation` of `from` for `change` by Bob onto `main`; its Run
  // and Plan.
  auto start = [&](const h::ChangeId& change, IntegrationOperation operation,
                   const integration::IntegrationSource& from) {
    const StartOnMain s = start_on_main(lab, *current.canonical_main, change, f.bob, operation, from);
    write_touched(s.event);
    return s.started;
  };
  auto apply = [&](const Started& started) {
    const h::IntegrationApplied applied = application_of(lab, started, f.bob);
    write_touched(applied);
    return applied.outcome;
  };
  auto completion_of = [&](const h::RunId& run) { return current.runs.at(run).terminal->terminal_event_id; };

  const h::ChangeId own = changed("integrated");
  const auto [own_run, own_result] = candidate_of(own, f.bob, f.b.base, "own");
  if (HasFatalFailure()) return;
  const Started conflicted =
      start(own, IntegrationOperation::Integrate, source(own_run, completion_of(own_run), f.b.base, own_result));
  const h::IntegrationApplyOutcome outcome = apply(conflicted);
  ASSERT_EQ(outcome.kind(), h::IntegrationApplyOutcome::Kind::Conflicted);
  const integration::ConflictSet set = set_of(lab, outcome);
  const provenance::Rationale why = rationale(lab, f.bob, provenance::ProvenanceSubject::conflict_set(set.id()));
  write_touched(attach(lab, why));
  const std::vector<integration::ConflictResolution> resolutions =
      keep_current(lab, set, f.bob, std::nullopt, {provenance::RationaleId::from_digest(why.id().digest)});
  const auto [ids, resolved] = store_resolutions(lab, set, resolutions);
  write_touched(h::IntegrationConflictsResolved{
      conflicted.run, set.id(), resolved, ids,
      lab.mutation(f.bob, integration_resolution_request_digest(conflicted.run, set.id(), resolutions).value())});
  write_touched(h::RunCompletedCandidate{conflicted.run, resolved});
  write(h::ChangeAccepted{f.bob, own, conflicted.run, resolved, f.selection});

  const h::ChangeId transplanted = changed("transplanted");
  const Started clean = start(transplanted, IntegrationOperation::Transplant,
                              source(f.b.run, f.r1_completion, f.b.base, f.r1_result));
  EXPECT_EQ(apply(clean).kind(), h::IntegrationApplyOutcome::Kind::Clean);
}

// An index of several MiB, written by the writer with the proof read ahead
// under the lock as every command does: the stamp's digest is then made
// again only where the transaction wrote (from the subtree values of the
// proof) and the counts verified are the tables' rows counted on the proven
// file moved by the delta. After each write the stamp still proves every
// byte, and the rows are the rebuild's.
TEST_F(InPlaceIndex, ALargeIndexStaysProvenByItsStampAfterEveryWriteWithTheProofReadAhead) {
  install();
  LedgerSnapshot current = std::move(*snapshot);
  snapshot.reset();
  const std::string intent(60'000, 'i');
  for (int step = 0; step < 90; ++step) {
    const history::ChangeId change = lab.change(f.bob, intent + std::to_string(step));
    history::Event event = lab.make_event(history::ChangeCreated{change});
    lab.events().emplace(event.id(), event);
    const bool ahead = step % 10 != 3;
    if (ahead) index_writer::read_installed_image_ahead(*lock);
    const ino_t inode = status_of(index_file()).st_ino;
    auto appended = prepare_event(repo(), *lock, std::move(current), std::move(event), verified_index_installer());
    ASSERT_TRUE(appended) << appended.error().message();
    current = std::move(*appended);
    EXPECT_EQ(status_of(index_file()).st_ino, inode) << "step " << step << ": not updated in place";
    if (step % 10 == 9 || step >= 85) {
      SCOPED_TRACE("step " + std::to_string(step));
      std::optional<index_stamp::Stamp> stamp;
      auto opened = open_index_read_only(repo().control_path, control_dir(), &stamp);
      ASSERT_TRUE(opened) << opened.error().message();
      ASSERT_TRUE(stamp) << "the stamp does not prove the bytes";
      EXPECT_TRUE(index_stamp::describes(*stamp, repo().format, current.events.size(), current.event_set_fingerprint()));
      EXPECT_EQ(dump_file(index_file()), full_build_dump(current));
    }
  }
  EXPECT_GT(status_of(index_file()).st_size, 5 << 20) << "the index is too small to be hashed by subtrees";
}

// The record of the proof a write leaves beside a large index: the next
// writer takes it instead of reading and hashing the whole file, while the
// file keeps the identity it was recorded with. A change the kernel sees
// (even a chmod that keeps the mode) refuses it and the file is read again.
// Damage the identity cannot see (a byte flipped behind the kernel's back,
// here forged by recording the damaged file's identity) never reaches a
// stamp: a run the transaction is about to change is proved first and
// refused, which takes the full build; a run it leaves alone keeps its
// recorded value, so the new stamp does not prove the damaged bytes and
// readers do not trust them.
TEST_F(InPlaceIndex, TheNextWriterTakesTheRecordedProofAndNoDamagedByteReachesAStamp) {
  install();
  LedgerSnapshot current = std::move(*snapshot);
  snapshot.reset();
  const std::string intent(60'000, 'r');
  int step = 0;
  const auto append = [&](bool ahead) {
    const history::ChangeId change = lab.change(f.bob, intent + std::to_string(step++));
    history::Event event = lab.make_event(history::ChangeCreated{change});
    lab.events().emplace(event.id(), event);
    if (ahead) index_writer::read_installed_image_ahead(*lock);
    auto appended = prepare_event(repo(), *lock, std::move(current), std::move(event), verified_index_installer());
    ASSERT_TRUE(appended) << appended.error().message();
    current = std::move(*appended);
  };
  const auto stamp_proves_bytes = [&] {
    std::optional<index_stamp::Stamp> stamp;
    auto opened = open_index_read_only(repo().control_path, control_dir(), &stamp);
    return opened && stamp &&
           index_stamp::describes(*stamp, repo().format, current.events.size(), current.event_set_fingerprint());
  };
  while (status_of(index_file()).st_size < (5 << 20)) append(true);
  append(true);
  ASSERT_TRUE(index_writer::recorded_installed_proof(control_dir())) << "no record after a write in place";
  // With the values the write's own read took remembered and without: the
  // values file is left making up the record's digests either way.
  for (const bool remembered_ignored : {false, true}) {
    SCOPED_TRACE(remembered_ignored ? "the values read again" : "the values remembered");
    index_proof::set_remembered_values_ignored(remembered_ignored);
    SCOPED_TRACE("taken with and without the read ahead");
    for (const bool ahead : {true, false}) {
      const ino_t inode = status_of(index_file()).st_ino;
      append(ahead);
      EXPECT_EQ(status_of(index_file()).st_ino, inode);
      EXPECT_TRUE(stamp_proves_bytes());
      const auto recorded = index_writer::recorded_installed_proof(control_dir());
      ASSERT_TRUE(recorded);
      EXPECT_TRUE(recorded->recorded);
      EXPECT_EQ(dump_file(index_file()), full_build_dump(current));
    }
  }
  index_proof::set_remembered_values_ignored(false);
  {
    SCOPED_TRACE("a chmod that keeps the mode");
    ASSERT_EQ(::chmod(index_file().c_str(), 0600), 0);
    EXPECT_FALSE(index_writer::recorded_installed_proof(control_dir()));
    const ino_t inode = status_of(index_file()).st_ino;
    append(true);
    EXPECT_EQ(status_of(index_file()).st_ino, inode);
    EXPECT_TRUE(stamp_proves_bytes());
    EXPECT_TRUE(index_writer::recorded_installed_proof(control_dir()));
  }
  // A byte flipped at `offset` with the record made to show the damaged
  // file's identity, as if the kernel had never seen the change.
  const auto damage_unseen = [&](off_t offset) {
    std::optional<index_proof::Record> record = index_proof::read(control_dir());
    ASSERT_TRUE(record);
    const struct stat was = status_of(index_file());
    std::fstream file(index_file(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(offset);
    const char byte = static_cast<char>(file.get());
    file.seekp(offset);
    file.put(static_cast<char>(byte ^ 0x01));
    file.close();
    const struct timespec times[2] = {{0, UTIME_OMIT}, was.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, index_file().c_str(), times, 0), 0);
    record->identity = unix_fs::FileIdentity::of(status_of(index_file()));
    ASSERT_TRUE(index_proof::write(control_dir(), *record));
    ASSERT_TRUE(index_writer::recorded_installed_proof(control_dir())) << "the forged record is not taken";
  };
  {
    // The database header's user version: SQLite ignores it, and every
    // commit rewrites its page (the change counter beside it).
    SCOPED_TRACE("damage in a run the write changes");
    damage_unseen(60);
    const ino_t inode = status_of(index_file()).st_ino;
    append(true);
    EXPECT_NE(status_of(index_file()).st_ino, inode) << "the damaged run was changed in place";
    EXPECT_TRUE(stamp_proves_bytes());
    EXPECT_EQ(dump_file(index_file()), full_build_dump(current));
  }
  {
    SCOPED_TRACE("damage in a run the write leaves alone");
    append(true);
    damage_unseen(status_of(index_file()).st_size / 2);
    const ino_t inode = status_of(index_file()).st_ino;
    append(true);
    EXPECT_FALSE(status_of(index_file()).st_ino == inode && stamp_proves_bytes())
        << "the damaged byte was taken into a stamp";
  }
}

// Jumps forwards and backwards by any number of Events: rows are deleted as
// well as inserted, many at once, and the result is still the full build's.
TEST_F(InPlaceIndex, EqualsTheFullBuildAfterRandomJumpsBetweenPrefixes) {
  std::mt19937 random(49);
  std::uniform_int_distribution<std::size_t> length(0, snapshot->order.size());
  LedgerSnapshot before = prefix(0);
  ASSERT_TRUE(index_writer::install_index(repo(), *lock, before));
  for (int step = 0; step < 40; ++step) {
    const std::size_t count = length(random);
    SCOPED_TRACE("step " + std::to_string(step) + ": " + std::to_string(before.events.size()) + " to " +
                 std::to_string(count) + " Events");
    LedgerSnapshot after = prefix(count);
    expect_updated_in_place(before, after);
    before = std::move(after);
  }
}

class InPlaceTampering : public InPlaceIndex {
 public:
  using InPlaceIndex::journal_file;
  using SnapshotIndex::edit_stamp;
  using SnapshotIndex::index_file;

  void restore_mtime(const struct stat& was) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, was.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, index_file().c_str(), times, 0), 0);
  }
  void edit_row(bool put_mtime_back) {
    const struct stat was = status_of(index_file());
    tamper(index_file(), "UPDATE events SET seconds = seconds + 1 WHERE event_id = (SELECT MIN(event_id) FROM events);");
    ASSERT_EQ(status_of(index_file()).st_size, was.st_size) << "the edit changed the size: pick another";
    if (put_mtime_back) {
      restore_mtime(was);
    } else {
      // Within one tick of the clock the edit may keep the mtime: move it
      // as any later edit would.
      struct stat moved = was;
      moved.st_mtim.tv_sec += 1;
      restore_mtime(moved);
    }
  }
  void flip_byte_in_place() {
    const struct stat was = status_of(index_file());
    std::fstream file(index_file(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(was.st_size / 2);
    const char byte = static_cast<char>(file.get());
    file.seekp(was.st_size / 2);
    file.put(static_cast<char>(byte ^ 0x40));
    file.close();
    restore_mtime(was);
  }
  void replace_with_copy() {
    const std::string copy = repo().control_path + "/copy.db";
    std::filesystem::copy_file(index_file(), copy);
    const std::string stamp = raw_stamp();
    ASSERT_EQ(::setxattr(copy.c_str(), "user.quorl.index-v1", stamp.data(), stamp.size(), 0), 0);
    ::chmod(copy.c_str(), 0600);
    std::filesystem::rename(copy, index_file());
  }
};

// Whatever happened to the file behind the writer's back, the write leaves
// the full build's logical content, verified and stamped; `in_place` says
// whether the identity can see the change (false: the file is replaced).
struct Tampering {
  const char* name;
  std::function<void(InPlaceTampering&)> tamper;
  std::optional<bool> in_place;  // none: either, as SQLite finds the damage
};

TEST_F(InPlaceTampering, EveryChangeBehindTheWritersBackGivesTheFullBuildsAnswer) {
  const std::vector<Tampering> cases = {
      {"untouched", [](InPlaceIndex&) {}, true},
      {"replaced by a copy of its bytes and stamp (another inode)",
       [](InPlaceTampering& t) { t.replace_with_copy(); }, false},
      {"a row edited", [](InPlaceTampering& t) { t.edit_row(false); }, false},
      // The identity cannot see this one; the rows are compared with the
      // stored ones (or, where the writer would keep them, the file's
      // digest refuses them first), so the edit is undone all the same.
      {"a row edited and the mtime put back",
       [](InPlaceTampering& t) { t.edit_row(true); }, true},
      {"a byte flipped and the mtime put back",
       [](InPlaceTampering& t) { t.flip_byte_in_place(); }, std::nullopt},
      {"the stamp removed",
       [](InPlaceTampering& t) { ASSERT_EQ(::removexattr(t.index_file().c_str(), "user.quorl.index-v1"), 0); }, false},
      {"a stamp of another inode",
       [](InPlaceTampering& t) { t.edit_stamp([](index_stamp::Stamp& s) { ++s.identity.inode; }); }, false},
      {"a stamp of another mtime",
       [](InPlaceTampering& t) { t.edit_stamp([](index_stamp::Stamp& s) { ++s.identity.mtime_nanoseconds; }); }, false},
      {"a journal beside it",
       [](InPlaceTampering& t) { std::ofstream(t.journal_file()) << "stale"; }, false},
      {"group bits", [](InPlaceTampering& t) { ::chmod(t.index_file().c_str(), 0640); }, false},
  };
  const LedgerSnapshot before = prefix(snapshot->order.size() - 1);
  // Each both ways the writer may describe the Events before: as a set
  // (every row compared) and as the start of the new order (the Events'
  // rows kept once every byte of the file is proven).
  // With the rows kept, also with the proof read ahead after the change (as
  // a command reads it once it holds the lock), which counts the tables.
  enum class Described { AsASet, Kept, KeptProofReadAhead };
  for (const Described described : {Described::AsASet, Described::Kept, Described::KeptProofReadAhead})
  for (const Tampering& c : cases) {
    const bool kept = described != Described::AsASet;
    SCOPED_TRACE(std::string(c.name) + (kept ? ", rows of the Events before kept" : "") +
                 (described == Described::KeptProofReadAhead ? ", the proof read ahead" : ""));
    ASSERT_TRUE(index_writer::install_index(repo(), *lock, before));
    c.tamper(*this);
    if (described == Described::KeptProofReadAhead) index_writer::read_installed_image_ahead(*lock);
    const ino_t inode = status_of(index_file()).st_ino;
    auto written = index_writer::install_index_after(repo(), *lock, *snapshot,
                                                     kept ? appended_to(before, *snapshot) : predecessor(before));
    ASSERT_TRUE(written) << written.error().message();
    if (c.in_place) {
      EXPECT_EQ(status_of(index_file()).st_ino == inode, *c.in_place);
    }
    EXPECT_FALSE(journal_exists());
    EXPECT_EQ(mode_of(index_file()), 0600);
    EXPECT_EQ(dump_file(index_file()), full_build_dump(*snapshot));
    EXPECT_TRUE(verify());
    // And the next write goes in place again.
    expect_updated_in_place(*snapshot, before);
  }
}

// A journal beside the index is a transaction that never finished: readers
// refuse the file, and the repair installs the full build and removes it.
TEST_F(InPlaceIndex, ReadersRefuseAnIndexBesideAJournalAndTheRepairRemovesIt) {
  install();
  { std::ofstream(journal_file()) << "half a transaction"; }
  unlock();
  auto refused = open();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), corrupt("index has an unfinished journal beside it"));
  auto repaired = query_index(repo());
  ASSERT_TRUE(repaired) << repaired.error().message();
  EXPECT_FALSE(journal_exists());
  EXPECT_EQ(repaired->snapshot.events.size(), snapshot->events.size());
  EXPECT_TRUE(open());
}

}  // namespace in_place_test
}  // namespace
}  // namespace quorl::ledger::test
