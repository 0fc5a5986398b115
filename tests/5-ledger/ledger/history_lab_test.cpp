// The lab's frontier, which it keeps from one Event to the next, against
// the frontier found anew from the map after every kind of change a test
// makes to it: Events emitted onto the frontier or onto chosen parents,
// Events taken out, and Events replaced under their key by others.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ledger/history_lab.hpp"

namespace quorl::ledger::test {
namespace {
namespace history_lab_test {

namespace h = quorl::history;

// The Events no Event of `events` names as a parent, in ID order.
std::vector<id::ObjectId> frontier_of(const EventMap& events) {
  std::set<id::ObjectId> named;
  for (const auto& [event_id, event] : events) named.insert(event.parents().begin(), event.parents().end());
  std::vector<id::ObjectId> out;
  for (const auto& [event_id, event] : events)
    if (!named.contains(event_id)) out.push_back(event_id);
  return out;
}

// `count` distinct IDs of the map, drawn by `random` (fewer when it holds fewer).
std::vector<id::ObjectId> some_of(const EventMap& events, std::size_t count, std::mt19937& random) {
  std::vector<id::ObjectId> all;
  for (const auto& [event_id, event] : events) all.push_back(event_id);
  std::shuffle(all.begin(), all.end(), random);
  all.resize(std::min(count, all.size()));
  return all;
}

TEST(HistoryLab, TheFrontierFollowsEveryChangeOfTheMap) {
  HistoryLab lab;
  const h::ActorId actor = lab.actor();
  std::mt19937 random(7);
  enum Step { OntoTheFrontier, OntoChosenParents, TakenOut, Replaced, ReplacedByAnEventNamingNothing };
  for (int n = 0; n < 400; ++n) {
    const Step step = lab.events().size() < 3 ? OntoTheFrontier : static_cast<Step>(random() % 5);
    SCOPED_TRACE("step " + std::to_string(n) + " of kind " + std::to_string(step));
    switch (step) {
      case OntoTheFrontier:
        lab.emit(h::ActorRegistered{actor});
        break;
      case OntoChosenParents:
        lab.emit(h::ActorRegistered{actor}, Emit().parents(some_of(lab.events(), 1 + random() % 3, random)));
        break;
      case TakenOut:
        lab.events().erase(some_of(lab.events(), 1, random).front());
        break;
      case Replaced:
      case ReplacedByAnEventNamingNothing: {
        // Another Event under the same key: its parents are the frontier's
        // no longer, as a test that breaks a history makes it.
        const id::ObjectId key = some_of(lab.events(), 1, random).front();
        std::vector<id::ObjectId> parents;
        if (step == Replaced) parents = some_of(lab.events(), 2, random);
        std::erase(parents, key);
        lab.events().insert_or_assign(key, lab.make_event(h::ActorRegistered{actor}, Emit().parents(parents)));
        break;
      }
    }
    ASSERT_EQ(lab.frontier(), frontier_of(lab.events()));
  }
}

}  // namespace history_lab_test
}  // namespace
}  // namespace quorl::ledger::test
