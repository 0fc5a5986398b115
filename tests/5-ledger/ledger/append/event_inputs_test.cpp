// What writers use around the append: the retry lookups that turn a repeated
// request into its recorded Event, the nonce, the clock as a Timestamp, and
// the wrapping of a payload into one OperationCommitted Event.
#include <gtest/gtest.h>

#include "ledger/append/event_inputs.hpp"
#include "ledger/history_lab.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace quorl::ledger::test {
namespace {
namespace event_inputs_test {

namespace h = quorl::history;
using quorl::test::typed;

// A key is looked up together with its Actor, with three outcomes: the recorded Event when type
// and digest both match, an empty value when the pair was never used, and an error when the pair
// is known but either of the two differs.
TEST(RetryLookup, SameTypeAndDigestIsARetryAnythingElseAConflict) {
  const auto actor = typed<h::ActorId>(1);
  digest::Digest d;
  d.fill(7);
  digest::Digest other;
  other.fill(8);
  const id::ObjectId recorded = quorl::test::oid(id::ObjectKind::Event, 9);
  ActorMutations mutations;
  // The 2 is the recorded Event type: the lookups below match it as ChangeCreated, while
  // RunStarted and CapturePolicySet conflict with it.
  mutations.insert_or_assign(std::pair(actor, std::string("k")), MutationRecord{recorded, 2, d});

  auto envelope = [&](std::string key, const digest::Digest& digest) {
    return h::OperationEnvelopeV1::make(actor, std::move(key), digest, std::nullopt).value();
  };
  EXPECT_EQ(replayed_operation(mutations, h::EventType::ChangeCreated, envelope("k", d)).value(), recorded);
  // An unused key is a success holding nothing, so a caller can tell a first request from a
  // refused one.
  EXPECT_EQ(replayed_operation(mutations, h::EventType::ChangeCreated, envelope("new", d)).value(), std::nullopt);
  const std::string conflict = "idempotency key `k` for Actor " + actor.to_string() + " was already used for a different request";
  EXPECT_EQ(quorl::test::outcome(replayed_operation(mutations, h::EventType::ChangeCreated, envelope("k", other))), conflict);
  // The digest matches here, so the type alone makes the conflict.
  EXPECT_EQ(quorl::test::outcome(replayed_operation(mutations, h::EventType::RunStarted, envelope("k", d))), conflict);
  // The same key of another Actor is another operation.
  const auto bob = typed<h::ActorId>(2);
  EXPECT_EQ(replayed_mutation(mutations, h::EventType::ChangeCreated, h::MutationEnvelopeV1::make(bob, "k", d).value())
                .value(),
            std::nullopt);
  EXPECT_EQ(quorl::test::outcome(replayed_mutation(mutations, h::EventType::CapturePolicySet,
                                            h::MutationEnvelopeV1::make(actor, "k", d).value())),
            conflict);
}

TEST(RetryLookup, RunScopedRequestsActForTheRunsActor) {
  HistoryLab lab;
  auto b = lab.basics(true);
  const LedgerSnapshot s = lab.replay().value();
  digest::Digest d{};
  const auto envelope = mutation_for_run(s.runs, b.run, "k", d).value();
  EXPECT_EQ(envelope.actor(), b.actor);
  const auto unknown = typed<h::RunId>(3);
  EXPECT_EQ(quorl::test::outcome(mutation_for_run(s.runs, unknown, "k", d)), "Run " + unknown.to_string() + " does not exist");
  // Both the Run and the key are bad here, and the missing Run is the one reported, so the Run is
  // looked up before the key is validated.
  EXPECT_EQ(quorl::test::outcome(mutation_for_run(s.runs, unknown, std::string(257, 'k'), d), "RUN_NOT_FOUND"),
            "Run " + unknown.to_string() + " does not exist");
  // With a Run that exists, the same 257-byte key is now refused for itself.
  EXPECT_EQ(mutation_for_run(s.runs, b.run, std::string(257, 'k'), d).error().code(), "INVALID_ARGUMENT");
  EXPECT_EQ(mutation_for_run(s.runs, b.run, "tab\there", d).error().code(), "INVALID_ARGUMENT");
}

TEST(EventInputs, TimestampsAroundTheEpoch) {
  struct Case {
    bool before;
    std::uint64_t seconds;
    std::uint32_t nanoseconds;
    std::string outcome;
  };
  // Outcomes are two integers joined by a dot, not a decimal fraction: 5 nanoseconds print as
  // ".5". Nanoseconds count forward even before the epoch, so seconds round down: 2.25 s before is
  // -3 s plus 750000000 ns. The last case would round down to -2^63 seconds and is refused, like a
  // distance of exactly 2^63 on either side.
  const std::vector<Case> cases = {
      {false, 0, 0, "0.0"},
      {false, 1'700'000'000, 5, "1700000000.5"},
      {true, 0, 500'000'000, "-1.500000000"},  // half a second before
      {true, 1, 0, "-1.0"},                    // exactly one second before
      {true, 2, 250'000'000, "-3.750000000"},
      {false, std::uint64_t{1} << 63,
       0, "invalid QUORL repository at /r/.quorl: system clock is outside the supported Timestamp range"},
      {true, std::uint64_t{1} << 63, 0, "invalid argument: system clock is outside the supported Timestamp range"},
      {true, (std::uint64_t{1} << 63) - 1, 1, "invalid argument: system clock is outside the supported Timestamp range"},
  };
  for (const Case& c : cases) {
    auto t = timestamp_from_epoch_distance(c.before, c.seconds, c.nanoseconds, "/r/.quorl");
    // Success and failure are folded into one string, so a single table covers both.
    EXPECT_EQ(t ? std::to_string(t->seconds) + "." + std::to_string(t->nanoseconds) : t.error().message(), c.outcome);
  }
  const h::Timestamp now = current_timestamp("/r/.quorl").value();
  EXPECT_GT(now.seconds, 1'600'000'000);
}

TEST(EventInputs, NoncesAreFresh) {
  HistoryLab lab;
  EXPECT_NE(random_nonce(lab.repo()).value(), random_nonce(lab.repo()).value());
}

TEST(EventInputs, WrappingKeepsTheMutationEnvelope) {
  const auto actor = typed<h::ActorId>(1);
  digest::Digest d;
  d.fill(3);
  const h::RationaleAttached attached{typed<provenance::RationaleId>(4), h::MutationEnvelopeV1::make(actor, "k", d).value()};
  const id::ObjectId compensated = quorl::test::oid(id::ObjectKind::Event, 5);
  const h::EventPayload wrapped = operation_payload_for_mutation(attached, compensated).value();
  const auto* op_held = wrapped.get_if<h::OperationCommitted>();
  // Stops the test here on a wrong payload kind, since the pointer is dereferenced next.
  ASSERT_NE(op_held, nullptr);
  const auto& op = *op_held;
  // Actor, key and digest come from the wrapped payload's own envelope; only the compensated Event
  // is added.
  EXPECT_EQ(op.operation, h::OperationEnvelopeV1::make(actor, "k", d, compensated).value());
  EXPECT_EQ(*op.effect, h::EventPayload(attached));
  // ChangeCreated carries no envelope to take an Actor and key from, so wrapping it is an error.
  EXPECT_EQ(quorl::test::outcome(operation_payload_for_mutation(h::ChangeCreated{typed<h::ChangeId>(1)}, std::nullopt)),
            "invalid argument: operation effect has no mutation envelope");
}

}  // namespace event_inputs_test
}  // namespace
}  // namespace quorl::ledger::test
