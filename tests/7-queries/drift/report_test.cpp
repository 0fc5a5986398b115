// What of a drift report needs no history: the split of the one
// detail limit over the five lists, the bounded list's truncation and
// continuation, and the support the declaration builders cite.
#include "drift/report.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

#include "ledger/history_lab.hpp"

namespace quorl::drift {
namespace {
namespace report_test {

using agent_query::ClaimClassification;
using agent_query::EpistemicClass;
using Totals = std::array<std::uint64_t, kDetailKinds>;

TEST(DriftReport, TheDetailLimitIsSplitPassByPass) {
  // The columns follow the allocation order of the five lists. Each pass gives one item to each
  // list that still wants one, until the limit is spent. For limit 7 over 10, 1, 3, 0, 5 the first
  // pass gives 1, 1, 1, 0, 1 and the second 1, 0, 1, 0, 1, which adds up to 2, 1, 2, 0, 2.
  const struct {
    std::uint16_t limit;
    Totals totals;
    Totals expected;
  } cases[] = {
      {7, {10, 1, 3, 0, 5}, {2, 1, 2, 0, 2}},
      // The limit runs out in the middle of a pass.
      {3, {5, 5, 5, 5, 5}, {1, 1, 1, 0, 0}},
      {1, {4, 4, 4, 4, 4}, {1, 0, 0, 0, 0}},
      // Nothing to give: every allocation stays 0.
      {100, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
      // More than everything: every list whole.
      {1000, {3, 0, 7, 1, 2}, {3, 0, 7, 1, 2}},
      // One list takes what the others leave.
      {5, {0, 0, 0, 0, 9}, {0, 0, 0, 0, 5}},
      {0, {1, 1, 1, 1, 1}, {0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const DetailAllocations split = allocate_detail_budget(c.totals, c.limit);
    EXPECT_EQ(split.counts, c.expected) << c.limit;
    // Summed from the expected counts, not from the split itself, so total_returned() is checked
    // against an independent number.
    std::uint64_t sum = 0;
    for (const std::uint64_t n : c.expected) sum += n;
    EXPECT_EQ(split.total_returned(), sum) << c.limit;
  }
}

TEST(DriftReport, ABoundedListKeepsItsContinuationOnlyWhenCut) {
  const std::vector<RunDriftContinuation> proposed{RunDriftContinuation::CheckpointDiff,
                                                   RunDriftContinuation::IntentList};
  // The arguments are the exact total, the items kept and the continuation to offer if something
  // was left out. Two kept out of two is whole, so the offer is dropped.
  const auto whole = BoundedDriftDetails<int>::make(2, {1, 2}, proposed);
  EXPECT_FALSE(whole.truncated);
  EXPECT_EQ(whole.returned, 2u);
  EXPECT_TRUE(whole.continuation.empty());

  // Truncation is judged by comparing the total with the items kept: 0 of 3 is cut.
  const auto nothing_kept = BoundedDriftDetails<int>::make(3, {}, proposed);
  EXPECT_TRUE(nothing_kept.truncated);
  EXPECT_EQ(nothing_kept.returned, 0u);
  EXPECT_EQ(nothing_kept.total, 3u);
  EXPECT_EQ(nothing_kept.continuation, proposed);

  // Returns 0 items like the case above, but out of a total of 0, so nothing was cut and no
  // continuation is given.
  const auto empty = BoundedDriftDetails<int>::make(0, {}, proposed);
  EXPECT_FALSE(empty.truncated);
  EXPECT_TRUE(empty.continuation.empty());
}

// Makes a distinct Event id for each n by filling the digest with that byte. No such Event is
// stored; the builders under test just pass ids along.
id::ObjectId event(std::uint8_t n) {
  id::Digest d{};
  d.fill(n);
  return id::ObjectId{id::ObjectKind::Event, d};
}

TEST(DriftReport, DeclarationsCiteTheirEventsOnce) {
  using ledger::test::at;
  const intent::IntentReservationId intent_id =
      intent::IntentReservationId::for_payload("an intent reservation");
  // Status and latest Event vary per case; the reservation Event is always event(1), so a case
  // passing event(1) as latest has no later Event.
  const auto intent = [&](ledger::IntentReservationStatus status, const id::ObjectId& latest) {
    return ledger::IntentReservationView{
        .intent_reservation_id = intent_id,
        .actor_id = history::ActorId::for_payload("a"),
        .change_id = history::ChangeId::for_payload("c"),
        .run_id = history::RunId::for_payload("r"),
        .operation = "edit",
        .summary = "s",
        .targets = {{"t", "t"}},
        .path_scopes = {lease::LeaseScope::prefix("src").value(), lease::LeaseScope::prefix("").value()},
        .tags = {"x"},
        .status = status,
        .reserved_at = at(1),
        .released_at = std::nullopt,
        .reservation_event_id = event(1),
        .latest_event_id = latest,
    };
  };
  // ending is the Run's terminal Event, if any, and support the Events to be cited, reservation
  // first. A released reservation cites its latest Event and ignores event(9). An ended one cites
  // the terminal Event, or its latest Event when there is none. When the latest is the reservation
  // itself, it is cited once.
  const struct {
    const char* name;
    ledger::IntentReservationStatus status;
    id::ObjectId latest;
    std::optional<id::ObjectId> ending;
    std::vector<id::ObjectId> support;
  } cases[] = {
      {"latest is the reservation", ledger::IntentReservationStatus::Active, event(1), std::nullopt, {event(1)}},
      {"released", ledger::IntentReservationStatus::Released, event(2), event(9), {event(1), event(2)}},
      {"ended, the Run's terminal Event", ledger::IntentReservationStatus::Ended, event(1), event(9),
       {event(1), event(9)}},
      {"ended without a terminal Event", ledger::IntentReservationStatus::Ended, event(2), std::nullopt,
       {event(1), event(2)}},
  };
  for (const auto& c : cases) {
    const DriftIntentDeclaration d = intent_declaration(intent(c.status, c.latest), c.ending);
    EXPECT_EQ(d.state_classification,
              ClaimClassification::derived(EpistemicClass::Derived, c.support, {intent_id.id()},
                                           "intent_reservation_state_projection", 1))
        << c.name;
    // The declaration itself rests on the reservation Event alone, whatever happened later; later
    // Events support only the state.
    EXPECT_EQ(d.declaration_classification,
              ClaimClassification::authoritative(EpistemicClass::Declared, {event(1)}, {intent_id.id()}))
        << c.name;
    // Scopes keep their declared order: the empty prefix stays second, although sorting by path
    // would put it first.
    ASSERT_EQ(d.path_scopes.size(), 2u);
    EXPECT_EQ(d.path_scopes[1].path.bytes(), "");  // the whole repository
  }

  const lease::LeaseId lease_id = lease::LeaseId::for_payload("a lease");
  // Expired although its latest Event is still the acquisition, so the state cites that one Event
  // once.
  ledger::LeaseView lease{.lease_id = lease_id,
                          .actor_id = history::ActorId::for_payload("a"),
                          .change_id = history::ChangeId::for_payload("c"),
                          .run_id = history::RunId::for_payload("r"),
                          .scope = lease::LeaseScope::exact("a/b").value(),
                          .mode = lease::LeaseMode::Exclusive,
                          .status = ledger::LeaseStatus::Expired,
                          .acquired_at = at(1),
                          .expires_at = at(2),
                          .released_at = std::nullopt,
                          .acquisition_event_id = event(3),
                          .latest_event_id = event(3)};
  EXPECT_EQ(lease_declaration(lease).state_classification,
            ClaimClassification::derived(EpistemicClass::Derived, {event(3)}, {lease_id.id()},
                                         "lease_state_at_snapshot", 1));
  // A later Event on the same Lease adds a second citation, with the acquisition still first. The
  // status field is left alone and must come through as it was given.
  lease.latest_event_id = event(4);
  const DriftLeaseDeclaration renewed = lease_declaration(lease);
  EXPECT_EQ(renewed.state_classification.supporting_event_ids, (std::vector<id::ObjectId>{event(3), event(4)}));
  EXPECT_EQ(renewed.scope.path.display(), "a/b");
  EXPECT_EQ(renewed.status, ledger::LeaseStatus::Expired);
}

}  // namespace report_test
}  // namespace
}  // namespace quorl::drift
