// Suffix replays and cut snapshots: replaying only what was added gives the
// answers of a full replay, including the checks that close a replay, which
// after a suffix look only at what the suffix touched; a snapshot at a cut is
// the replay of the cut's causal closure.
#include <gtest/gtest.h>

#include "ledger/history_lab.hpp"
#include "ledger/replay/rules.hpp"

namespace quorl::ledger::test {
namespace {
namespace suffix_replay_test {

namespace h = quorl::history;

// Replays `lab`'s history, then `suffix` (made after it, not yet in the
// lab's map) as a suffix of that snapshot; returns both answers: the suffix
// replay's and the full replay's of the whole history.
std::pair<std::string, std::string> suffix_and_full(HistoryLab& lab, const std::vector<h::Event>& suffix) {
  LedgerSnapshot snapshot = lab.replay().value();
  const std::size_t start = snapshot.order.size();
  for (const h::Event& event : suffix) {
    snapshot.events.emplace(event.id(), event);
    snapshot.order.push_back(event.id());
    lab.events().emplace(event.id(), event);
  }
  auto by_suffix = apply_replay_suffix(lab.repo(), std::move(snapshot), start);
  auto by_full = lab.replay();
  auto text = [](const Result<LedgerSnapshot>& r) {
    return reason_of(r) + (event_of(r) ? " @ " + event_of(r)->to_string() : "");
  };
  return {text(by_suffix), text(by_full)};
}

TEST(SuffixReplay, FinishingChecksAfterASuffixAnswerAsAFullReplay) {
  struct Case {
    std::string name;
    std::function<std::vector<h::Event>(HistoryLab&)> build;
  };
  const std::vector<Case> cases = {
      {"a Run end concurrent with a Lease acquisition",
       [](HistoryLab& lab) {
         auto b = lab.basics(true);
         const lease::LeaseId l = lab.lease(b.actor, b.run, lease::LeaseMode::Advisory, "a", at(lab.peek_time().seconds + 60));
         lab.emit(h::LeaseAcquired{l}, Emit().bare());
         return std::vector{lab.make_event(h::RunFailed{b.run, std::nullopt, std::nullopt}, Emit().bare().parents({b.start}))};
       }},
      {"a Run end concurrent with an Intent release",
       [](HistoryLab& lab) {
         auto b = lab.basics(true);
         const intent::IntentReservationId i = lab.intent(b.run);
         const id::ObjectId reserved = lab.emit(h::IntentReserved{i}, Emit().bare());
         lab.emit(h::IntentReleased{i}, Emit().bare());
         return std::vector{lab.make_event(h::RunFailed{b.run, std::nullopt, std::nullopt}, Emit().bare().parents({reserved}))};
       }},
      {"a supersession closing a cycle",
       [](HistoryLab& lab) {
         auto b = lab.basics(true);
         const h::ChangeId c2 = lab.change(b.actor);
         const id::ObjectId created = lab.emit(h::ChangeCreated{c2}, Emit().bare());
         lab.emit(h::ChangeSuperseded{b.actor, b.change, c2, std::nullopt}, Emit().bare().parents({created}));
         return std::vector{
             lab.make_event(h::ChangeSuperseded{b.actor, c2, b.change, std::nullopt}, Emit().bare().parents({created}))};
       }},
      {"a suffix that passes",
       [](HistoryLab& lab) {
         auto b = lab.basics(true);
         const lease::LeaseId l = lab.lease(b.actor, b.run, lease::LeaseMode::Advisory, "a", at(lab.peek_time().seconds + 60));
         lab.emit(h::LeaseAcquired{l}, Emit().bare());
         h::Event end = lab.make_event(h::RunFailed{b.run, std::nullopt, std::nullopt}, Emit().bare().parents(lab.frontier()));
         return std::vector{end};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryLab lab;
    const std::vector<h::Event> suffix = c.build(lab);
    auto [by_suffix, by_full] = suffix_and_full(lab, suffix);
    EXPECT_EQ(by_suffix, by_full);
  }
}

TEST(SuffixReplay, AnEmptySuffixRecomputesOnlyTheFrontierAndFingerprint) {
  HistoryLab lab;
  auto b = lab.basics(true);
  LedgerSnapshot snapshot = lab.replay().value();
  const std::string fingerprint = snapshot.event_set_fingerprint();
  const std::size_t end = snapshot.order.size();
  snapshot.frontier.clear();
  LedgerSnapshot again = apply_replay_suffix(lab.repo(), std::move(snapshot), end).value();
  EXPECT_EQ(again.frontier, std::vector{b.start});
  EXPECT_EQ(again.event_set_fingerprint(), fingerprint);
  EXPECT_EQ(again.runs.size(), 1u);
}

TEST(CutSnapshot, ReplaysTheCausalClosureOfTheCut) {
  HistoryLab lab;
  auto b = lab.basics(true);
  const id::ObjectId failed = lab.emit(h::RunFailed{b.run, std::nullopt, std::nullopt}, Emit().bare());
  const LedgerSnapshot full = lab.replay().value();

  LedgerSnapshot at_start = snapshot_at_cut(lab.repo(), full.events, {b.start, b.start}).value();
  EXPECT_EQ(at_start.order, (std::vector{b.registration, b.creation, b.start}));
  EXPECT_FALSE(at_start.runs.at(b.run).terminal);

  LedgerSnapshot at_frontier = snapshot_at_cut(lab.repo(), full.events, full.frontier).value();
  EXPECT_EQ(at_frontier.order, full.order);
  EXPECT_EQ(at_frontier.runs, full.runs);
  EXPECT_EQ(at_frontier.event_set_fingerprint(), full.event_set_fingerprint());

  EXPECT_TRUE(snapshot_at_cut(lab.repo(), full.events, {}).value().events.empty());
  const id::ObjectId unknown{id::ObjectKind::Event, {}};
  EXPECT_EQ(snapshot_at_cut(lab.repo(), full.events, {failed, unknown}).error().message(),
            "Operation " + unknown.to_string() + " does not exist");
}

// A fingerprint, or a list of the keys, kept from a list that a loader
// vouches for is the one computed from the map; a list that cannot be the
// keys (another length, another first or last ID) is ignored rather than
// trusted, a replay drops what was kept, and a snapshot never replayed keeps
// answering empty text.
TEST(SuffixReplay, AFingerprintKeptFromTheKeysIsTheComputedOne) {
  HistoryLab lab;
  auto b = lab.basics(true);
  lab.emit(h::RunFailed{b.run, std::nullopt, std::nullopt}, Emit().bare());
  const std::string computed = event_set_fingerprint(lab.events());
  std::vector<id::ObjectId> keys;
  for (const auto& [event_id, event] : lab.events()) keys.push_back(event_id);
  const id::ObjectId stranger{id::ObjectKind::Event, {0xff}};

  struct Case {
    std::string name;
    std::vector<id::ObjectId> list;
    bool kept;
  };
  std::vector<Case> cases = {{"the keys", keys, true}, {"one key short", {keys.begin(), keys.end() - 1}, false}};
  cases.push_back({"another first", keys, false});
  cases.back().list.front() = stranger;
  cases.push_back({"another last", keys, false});
  cases.back().list.back() = stranger;
  for (const Case& c : cases) {
    for (const bool as_ids : {false, true}) {
      SCOPED_TRACE(c.name + (as_ids ? " as the keys" : " as the fingerprint"));
      LedgerSnapshot snapshot = lab.replay().value();
      if (as_ids)
        snapshot.keep_event_ids(c.list);
      else
        snapshot.keep_event_set_fingerprint_of(c.list);
      EXPECT_EQ(snapshot.kept_event_ids() != nullptr, c.kept);
      EXPECT_EQ(snapshot.event_set_fingerprint(), computed);
      EXPECT_EQ(snapshot.ascending_event_ids(), keys);
      const std::size_t end = snapshot.order.size();
      snapshot.keep_event_ids(keys);
      LedgerSnapshot replayed = apply_replay_suffix(lab.repo(), std::move(snapshot), end).value();
      EXPECT_EQ(replayed.kept_event_ids(), nullptr);
      EXPECT_FALSE(replayed.release_event_ids().has_value());
    }
  }
  LedgerSnapshot never;
  never.events = lab.events();
  never.keep_event_set_fingerprint_of(keys);
  never.keep_event_ids(keys);
  EXPECT_EQ(never.kept_event_ids(), nullptr);
  EXPECT_EQ(never.event_set_fingerprint(), "");
}

}  // namespace suffix_replay_test
}  // namespace
}  // namespace quorl::ledger::test
