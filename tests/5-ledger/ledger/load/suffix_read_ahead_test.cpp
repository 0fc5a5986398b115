// A suffix replay with what its Events read first read before it on the
// pool (read_ahead_for_suffix) answers as the same replay reading for itself
// and as a full replay of the whole history: when it passes, when a record
// an Event of the suffix names is missing, and when an Event of the suffix
// creates a Change created before it. The read-ahead holds the suffix's
// records, so the replay took them from it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/thread_pool.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/load/read_ahead.hpp"
#include "ledger/replay/replay.hpp"

namespace quorl::ledger::test {
namespace {
namespace suffix_read_ahead_test {

namespace h = quorl::history;

std::string text(const Result<LedgerSnapshot>& r) {
  return reason_of(r) + (event_of(r) ? " @ " + event_of(r)->to_string() : "");
}

// Replays the lab's history, then `suffix` as a suffix of that snapshot,
// with the read-ahead and without; then the whole history in full.
struct Answers {
  std::string ahead;
  std::string alone;
  std::string full;
  std::size_t read = 0;
};
Answers replayed(HistoryLab& lab, const std::vector<h::Event>& suffix) {
  const auto start_with_suffix = [&] {
    LedgerSnapshot snapshot = lab.replay().value();
    for (const h::Event& event : suffix) {
      snapshot.events.emplace(event.id(), event);
      snapshot.order.push_back(event.id());
    }
    return snapshot;
  };
  const std::size_t start = lab.replay().value().order.size();
  Answers out;
  {
    LedgerSnapshot snapshot = start_with_suffix();
    const thread_pool::ScopedThreadCount threads(4);
    ReadAhead ahead = read_ahead_for_suffix(lab.repo(), snapshot, start);
    out.read = ahead.size();
    out.ahead = text(apply_replay_suffix(lab.repo(), std::move(snapshot), start, &ahead));
  }
  out.alone = text(apply_replay_suffix(lab.repo(), start_with_suffix(), start));
  for (const h::Event& event : suffix) lab.events().emplace(event.id(), event);
  out.full = text(lab.replay());
  return out;
}

TEST(SuffixReadAhead, AnswersAsTheReplayReadingForItselfAndAsAFullReplay) {
  struct Case {
    std::string name;
    // The suffix, made after the lab's history; `doubled` makes one of its
    // Changes one the history created already, `missing` takes one of its
    // records out of the store.
    bool doubled = false;
    bool missing = false;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"a suffix that passes", false, false, "ok"},
      {"a Change created twice", true, false, "has more than one creation Event"},
      {"a record taken out", false, true, "Change"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryLab lab;
    const HistoryLab::Basics b = lab.basics();
    std::vector<h::Event> suffix;
    std::vector<id::ObjectId> parents = lab.frontier();
    const auto add = [&](h::EventPayload payload) {
      suffix.push_back(lab.make_event(std::move(payload), Emit().parents(parents)));
      parents = {suffix.back().id()};
    };
    std::vector<h::ChangeId> changes;
    for (int i = 0; i < 48; ++i) {
      changes.push_back(lab.change(b.actor, "suffix " + std::to_string(i)));
      add(h::ChangeCreated{changes.back()});
    }
    const h::RunId run = lab.run(changes[3], b.actor, b.base);
    add(h::RunStarted{run});
    const id::ObjectId result = lab.checkpoint("result", {b.base});
    add(h::RunCompletedCandidate{run, result});
    add(h::EvidenceAttached{lab.evidence(b.actor, run, result)});
    add(h::ChangeRejected{b.actor, changes[7], std::string("no")});
    if (c.doubled) add(h::ChangeCreated{b.change});
    if (c.missing) lab.remove(changes[20].id());
    for (int i = 48; i < 60; ++i) {
      changes.push_back(lab.change(b.actor, "suffix " + std::to_string(i)));
      add(h::ChangeCreated{changes.back()});
    }
    const Answers answers = replayed(lab, suffix);
    EXPECT_EQ(answers.ahead, answers.alone);
    EXPECT_EQ(answers.ahead, answers.full);
    EXPECT_NE(answers.ahead.find(c.failure), std::string::npos) << answers.ahead;
    EXPECT_GE(answers.read, 50u) << "the suffix's records were not read ahead";
  }
}

}  // namespace suffix_read_ahead_test
}  // namespace
}  // namespace quorl::ledger::test
