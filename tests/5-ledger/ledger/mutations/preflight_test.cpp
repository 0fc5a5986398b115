// Operation key preflight: the state of an Actor-scoped key, told without
// writing or reserving anything, and the refusals that come before it.
#include <gtest/gtest.h>

#include "ledger/mutations/mutation_lab.hpp"
#include "ledger/mutations/preflight.hpp"
#include "ledger/requests/request_digests.hpp"

namespace quorl::ledger::test {
namespace {
namespace preflight_test {

namespace h = quorl::history;

// One recorded operation under the key `k` serves the whole table. The cases run in turn against
// the same repository, so a preflight that reserved its key or wrote an Event would disturb the
// count checked at the end.
TEST(OperationPreflight, UnusedExactReplayAndConflict) {
  MutationLab lab;
  const h::ActorId alice = lab.actor();
  const h::ActorId bob = lab.actor("bob");
  // Computed apart from the mutation, from the same Actor and intent. The exact replay case holds
  // only if the mutation recorded this same digest.
  const digest::Digest request = change_creation_request_digest(alice, "intent").value();
  const id::ObjectId recorded =
      must(create_change_idempotent(lab.repo(), {.actor = alice, .intent = "intent"}, "k", lab.installer)).operation_id;
  // Bob used the same key: Alice's key space is her own.
  must(create_change_idempotent(lab.repo(), {.actor = bob, .intent = "intent"}, "used-by-bob", lab.installer));
  const std::size_t events = lab.events();

  digest::Digest flipped = request;
  // One changed bit in the last byte is enough to turn the replay of `k` into a conflict.
  flipped[31] ^= 1;
  struct Case {
    std::string key;
    h::EventType type;
    digest::Digest digest;
    OperationKeyState state;
    std::optional<id::ObjectId> existing;
  };
  // A conflict still names the recorded operation, as a replay does. The last row keeps the
  // recorded digest and changes just the Event type, which conflicts as well.
  const Case cases[] = {
      {"never-used", h::EventType::ChangeCreated, request, OperationKeyState::Unused, std::nullopt},
      {"used-by-bob", h::EventType::ChangeCreated, request, OperationKeyState::Unused, std::nullopt},
      {"k", h::EventType::ChangeCreated, request, OperationKeyState::ExactReplay, recorded},
      {"k", h::EventType::ChangeCreated, flipped, OperationKeyState::Conflict, recorded},
      {"k", h::EventType::RunStarted, request, OperationKeyState::Conflict, recorded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " " + std::string(as_str(c.state)));
    const OperationPreflightView view = must(preflight_operation_key(lab.repo(), alice, c.type, c.key, c.digest));
    // The view echoes the question, not the record: for the last row it carries RunStarted,
    // although `k` was recorded by a ChangeCreated.
    EXPECT_EQ(view, (OperationPreflightView{alice, c.type, c.key, id::encode_hex(c.digest), c.state, c.existing,
                                            false, true}));
  }
  EXPECT_EQ(lab.events(), events);
  EXPECT_EQ(as_str(OperationKeyState::ExactReplay), "exact_replay");
}

TEST(OperationPreflight, RefusalsInOrder) {
  MutationLab lab;
  const h::ActorId alice = lab.actor();
  // The Actor is built but not registered, so its id is well formed and unknown to the repository.
  const h::ActorId ghost = lab.lab.make_actor("ghost").id();
  const digest::Digest d{};
  const std::string bootstrap =
      "INVALID_ARGUMENT: invalid argument: operation preflight supports Actor-scoped mutations; actor_registered uses "
      "a repository-scoped bootstrap key";
  EXPECT_EQ(failure_of(preflight_operation_key(lab.repo(), alice, h::EventType::ActorRegistered, "k", d)), bootstrap);
  // From here the Event type is an accepted one, so the refusal comes from the key alone.
  EXPECT_EQ(failure_of(preflight_operation_key(lab.repo(), alice, h::EventType::ChangeCreated, "", d)),
            "INVALID_ARGUMENT: invalid argument: mutation idempotency key must not be empty");
  EXPECT_EQ(failure_of(preflight_operation_key(lab.repo(), ghost, h::EventType::ChangeCreated, "k", d)),
            format("ACTOR_NOT_FOUND: Actor {} is not registered", ghost));

  // The registration refusal comes before the lock: it answers while a
  // writer of this process holds it.
  {
    const HistoryLock held = lock_repository_control_with(lab.repo(), true).value();
    EXPECT_EQ(failure_of(preflight_operation_key(lab.repo(), alice, h::EventType::ActorRegistered, "k", d)), bootstrap);
  }
  // Comes last because the format stays at 10 from here on. The Actor is registered and the key is
  // not empty, which leaves the format as the only ground for refusal.
  lab.lab.set_format(10);
  EXPECT_EQ(failure_of(preflight_operation_key(lab.repo(), alice, h::EventType::ChangeCreated, "k", d)),
            "REPOSITORY_UPGRADE_REQUIRED: repository format 10 must be upgraded to format 11 before history operations "
            "can be used");
}

}  // namespace preflight_test
}  // namespace
}  // namespace quorl::ledger::test
