// Intent Reservation lists over a repository written by the keyed mutations:
// each filter field (the Actor and Change taken from the Run, the status
// derived from the release and the Run's end), the complete and the paged
// form agreeing, and every page shape.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ledger/lists/intents.hpp"
#include "ledger/mutations/intents.hpp"
#include "ledger/mutations/mutation_lab.hpp"

namespace quorl::ledger::test {
namespace {
namespace intent_lists_test {

using intent::IntentReservationId;
using pagination::ListPageRequest;
using pagination::PageFacts;
using S = IntentReservationStatus;

// Alice's Change holds her Runs r1 and r2, Bob's Change his Run r3.
//   i1 r1 edit [ui]      active
//   i2 r1 fix  [db]      released
//   i3 r3 edit [ui]      active
//   i4 r2 edit []        ended (r2 completed)
//   i5 r3 fix  [db, ui]  active
struct World {
  MutationLab lab;
  history::ActorId alice = lab.actor("alice");
  history::ActorId bob = lab.actor("bob");
  history::ChangeId ca = lab.change(alice);
  history::ChangeId cb = lab.change(bob);
  id::ObjectId base = lab.checkpoint("base");
  history::RunId r1 = lab.run(ca, alice, base);
  history::RunId r2 = lab.run(ca, alice, base);
  history::RunId r3 = lab.run(cb, bob, base);
  IntentReservationId i1 = reserve(r1, "edit", {"ui"});
  IntentReservationId i2 = reserve(r1, "fix", {"db"});
  IntentReservationId i3 = reserve(r3, "edit", {"ui"});
  IntentReservationId i4 = reserve(r2, "edit", {});
  IntentReservationId i5 = reserve(r3, "fix", {"db", "ui"});

  World() {
    must(release_intent_idempotent(lab.repo(), i2, lab.key(), lab.installer));
    must(complete_run_idempotent(lab.repo(), r2, lab.checkpoint("done", {base}), lab.key(), lab.installer));
  }

  IntentReservationId reserve(const history::RunId& run, std::string op, std::vector<std::string> tags) {
    return must(reserve_intent_idempotent(lab.repo(), {run, std::move(op), "s", {"t"}, {}, std::move(tags)},
                                          lab.key(), lab.installer))
        .subject.reservation.intent_reservation_id;
  }
};

std::vector<IntentReservationId> ids_of(const std::vector<IntentReservationView>& views) {
  std::vector<IntentReservationId> ids;
  for (const auto& v : views) ids.push_back(v.intent_reservation_id);
  return ids;
}

TEST(IntentLists, FiltersAndPagesOfBothForms) {
  World w;
  const struct {
    const char* name;
    IntentFilter filter;
    ListPageRequest request;
    std::vector<IntentReservationId> page;  // the whole list first, then this page of it
    PageFacts facts;                        // count, next_offset, offset, returned, limit, truncated
    std::vector<IntentReservationId> all;
  } cases[] = {
      {"everything", {}, {0, 100, false}, {w.i1, w.i2, w.i3, w.i4, w.i5}, {std::nullopt, std::nullopt, 0, 5, 100, false},
       {w.i1, w.i2, w.i3, w.i4, w.i5}},
      {"offset 2 limit 2 counted", {}, {2, 2, true}, {w.i3, w.i4}, {5, 4, 2, 2, 2, true}, {w.i1, w.i2, w.i3, w.i4, w.i5}},
      {"the last page", {}, {4, 2, true}, {w.i5}, {5, std::nullopt, 4, 1, 2, false}, {w.i1, w.i2, w.i3, w.i4, w.i5}},
      {"beyond the end", {}, {9, 100, true}, {}, {5, std::nullopt, 9, 0, 100, false}, {w.i1, w.i2, w.i3, w.i4, w.i5}},
      {"an Actor's, over all her Runs", {.actor_id = w.alice}, {0, 1, true}, {w.i1}, {3, 1, 0, 1, 1, true},
       {w.i1, w.i2, w.i4}},
      {"a Change's", {.change_id = w.cb}, {0, 100, false}, {w.i3, w.i5}, {std::nullopt, std::nullopt, 0, 2, 100, false},
       {w.i3, w.i5}},
      {"a Run's", {.run_id = w.r1}, {0, 100, false}, {w.i1, w.i2}, {std::nullopt, std::nullopt, 0, 2, 100, false},
       {w.i1, w.i2}},
      {"an operation", {.operation = "fix"}, {0, 100, false}, {w.i2, w.i5}, {std::nullopt, std::nullopt, 0, 2, 100, false},
       {w.i2, w.i5}},
      {"an operation in another case", {.operation = "Fix"}, {0, 100, true}, {}, {0, std::nullopt, 0, 0, 100, false},
       {}},
      {"active", {.status = S::Active}, {0, 100, false}, {w.i1, w.i3, w.i5}, {std::nullopt, std::nullopt, 0, 3, 100, false},
       {w.i1, w.i3, w.i5}},
      {"released", {.status = S::Released}, {0, 100, false}, {w.i2}, {std::nullopt, std::nullopt, 0, 1, 100, false},
       {w.i2}},
      // Ended without any Event about the reservation itself.
      {"ended", {.status = S::Ended}, {0, 100, false}, {w.i4}, {std::nullopt, std::nullopt, 0, 1, 100, false}, {w.i4}},
      {"a tag", {.tag = "ui"}, {0, 100, false}, {w.i1, w.i3, w.i5}, {std::nullopt, std::nullopt, 0, 3, 100, false},
       {w.i1, w.i3, w.i5}},
      {"a tag's prefix", {.tag = "u"}, {0, 100, false}, {}, {std::nullopt, std::nullopt, 0, 0, 100, false}, {}},
      {"Change, operation and tag", {.change_id = w.cb, .operation = "fix", .tag = "db"}, {0, 100, false}, {w.i5},
       {std::nullopt, std::nullopt, 0, 1, 100, false}, {w.i5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids_of(list_intents(w.lab.repo(), c.filter).value()), c.all);
    const auto page = list_intents_page(w.lab.repo(), c.filter, c.request).value();
    EXPECT_EQ(ids_of(page.items), c.page);
    EXPECT_EQ(static_cast<const PageFacts&>(page), c.facts);
  }
  // The views of both forms are equal too.
  EXPECT_EQ(list_intents(w.lab.repo(), {}).value(), list_intents_page(w.lab.repo(), {}, {0, 100, false}).value().items);
}

TEST(IntentLists, PageLimitsOutsideOneToAHundredAreRefusedBeforeTheLock) {
  World w;
  const HistoryLock held = lock_repository_control_with(w.lab.repo(), true).value();
  for (const std::uint16_t limit : {0, 101}) {
    SCOPED_TRACE(limit);
    EXPECT_EQ(failure_of(list_intents_page(w.lab.repo(), {}, {0, limit, false})),
              "INVALID_ARGUMENT: invalid argument: list page limit must be between 1 and 100");
  }
}

}  // namespace intent_lists_test
}  // namespace
}  // namespace quorl::ledger::test
