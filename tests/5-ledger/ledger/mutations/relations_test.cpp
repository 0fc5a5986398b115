// Relation declaration through the keyed mutation: the recorded view and its
// retry, the refusals of the declaration before the lock and of replay at
// the append (nothing stored either way), and a depends_on cycle refused
// with the whole walk's wording at the end of a long chain.
#include <gtest/gtest.h>

#include <algorithm>

#include "ledger/mutations/mutation_lab.hpp"
#include "ledger/mutations/relations.hpp"

namespace quorl::ledger::test {
namespace {
namespace relations_test {

using relation::RelationEndpoint;
using relation::RelationKind;

// Members are initialised in the order they are declared, and each initialiser uses the ones above
// it: `alice` before the Changes, `change` and `base` before the Runs. Reordering them would read
// members that do not exist yet. Building the world records Events of its own, so a test takes its
// baseline count afterwards.
struct RelationWorld {
  MutationLab lab;
  history::ActorId alice = lab.actor();
  id::ObjectId base = lab.checkpoint("base");
  history::ChangeId change = lab.change(alice, "first");
  history::ChangeId other = lab.change(alice, "second");
  history::RunId failed = lab.run(change, alice, base);
  // Started once `failed` has failed, so it descends from its end.
  history::RunId retry = (fail(failed), lab.run(change, alice, base));

  // Also called from the initialiser of `retry`, while the struct is still being built. That works
  // because it touches only `lab` and the Run it is given, both ready by then; it must not use
  // members declared after `failed`.
  void fail(const history::RunId& run) {
    must(fail_run_idempotent(lab.repo(), {.run = run, .reason = std::string("flaky")}, lab.key(), lab.installer));
  }

  // Hands back the raw Result instead of unwrapping it, so the same helper serves the accepted
  // declarations and the refused ones. The key comes from the caller because replay and key
  // conflicts depend on repeating one.
  Result<OperationMutationOutcome<RelationView>> declare(RelationKind kind, RelationEndpoint subject,
                                                         RelationEndpoint antecedent, std::string key,
                                                         std::optional<history::ActorId> actor = std::nullopt) {
    // Without an explicit Actor the declaration is made by `alice`; a retry that leaves the Actor
    // out therefore repeats the same request in full.
    return declare_relation_idempotent(
        lab.repo(), {.actor = actor ? *actor : alice, .kind = kind, .subject = subject, .antecedent = antecedent},
        std::move(key), lab.installer);
  }
};

TEST(RelationDeclaration, RecordsTheViewAndAnswersTheSameKeyFromHistory) {
  RelationWorld w;
  // Counted after the world is built, so the differences below measure the declarations alone.
  const std::size_t before = w.lab.events();
  const auto first = must(w.declare(RelationKind::RetryOf, RelationEndpoint::run(w.retry),
                                    RelationEndpoint::run(w.failed), "retry"));
  EXPECT_FALSE(first.replayed);
  EXPECT_EQ(w.lab.events(), before + 1);
  EXPECT_EQ(first.view.kind, RelationKind::RetryOf);
  EXPECT_EQ(first.view.subject, RelationEndpoint::run(w.retry));
  EXPECT_EQ(first.view.antecedent, RelationEndpoint::run(w.failed));
  EXPECT_EQ(first.view.basis, RelationBasis::Declared);
  // The view cites the Event that recorded the relation, and that Event is the operation itself.
  EXPECT_EQ(first.view.basis_event_id, first.operation_id);
  EXPECT_EQ(first.view.declaring_actor_id, w.alice);
  // A declared relation does not come from an Integration, so it names no plan.
  EXPECT_EQ(first.view.integration_plan_id, std::nullopt);
  EXPECT_EQ(first.view.source_position, 0u);

  // The same request under the same key, after history moved on.
  const auto moved = must(w.declare(RelationKind::DependsOn, RelationEndpoint::change(w.other),
                                    RelationEndpoint::change(w.change), "depends"));
  // Kind, endpoints, Actor and key all equal those of the first call, so it is answered from the
  // Event stored then, even though the `depends` declaration now lies after it.
  const auto again = must(w.declare(RelationKind::RetryOf, RelationEndpoint::run(w.retry),
                                    RelationEndpoint::run(w.failed), "retry"));
  EXPECT_TRUE(again.replayed);
  EXPECT_EQ(again.view, first.view);
  EXPECT_EQ(again.operation_id, first.operation_id);
  // Three calls but two Events: `retry` and `depends` each added one, and the repeated `retry`
  // added none.
  EXPECT_EQ(w.lab.events(), before + 2);
  EXPECT_NE(moved.operation_id, first.operation_id);
}

TEST(RelationDeclaration, RefusalsCarryTheirCodesAndStoreNothing) {
  RelationWorld w;
  // Gives two cases below something to collide with: one repeats this relation under the key `k2`,
  // the other reuses the key `fix` with the endpoints swapped.
  const auto recorded = must(w.declare(RelationKind::FixesFailureFrom, RelationEndpoint::run(w.retry),
                                       RelationEndpoint::run(w.failed), "fix"));
  const history::ActorId ghost = w.lab.lab.actor("ghost");  // stored, never registered
  // A Run of `other`, whereas `failed` belongs to `change`; that difference is what the last case
  // is refused for. Starting it records an Event, so it has to come before the count.
  const history::RunId elsewhere = w.lab.run(w.other, w.alice, w.base);
  const std::size_t before = w.lab.events();
  struct Case {
    const char* what;
    RelationKind kind;
    RelationEndpoint subject;
    RelationEndpoint antecedent;
    std::string key;
    std::optional<history::ActorId> actor;
    // Only the beginning of the failure text, so a case may give the bare code, as the key
    // conflict does, or the whole message.
    std::string expected;
  };
  // The cases run in turn against one world. Six of them share the key `k1`, which works only
  // because a refused call leaves its key unused; if one were stored, the next would meet a key
  // conflict instead of its own refusal.
  const Case cases[] = {
      {"a derived kind", RelationKind::Integrates, RelationEndpoint::run(w.retry), RelationEndpoint::run(w.failed),
       "k1", {}, "INVALID_ARGUMENT: invalid argument: integrates relations are derived from Integration authority "
                 "and cannot be declared"},
      {"reverts", RelationKind::Reverts, RelationEndpoint::run(w.retry), RelationEndpoint::run(w.failed), "k1", {},
       "INVALID_ARGUMENT: invalid argument: reverts relations are derived from Integration authority and cannot be "
       "declared"},
      {"Runs for depends_on", RelationKind::DependsOn, RelationEndpoint::run(w.retry), RelationEndpoint::run(w.failed),
       "k1", {}, "INVALID_ARGUMENT: invalid argument: depends_on relation endpoints must be Change to Change"},
      {"Changes for retry_of", RelationKind::RetryOf, RelationEndpoint::change(w.other),
       RelationEndpoint::change(w.change), "k1", {},
       "INVALID_ARGUMENT: invalid argument: retry_of relation endpoints must be Run to Run"},
      {"itself", RelationKind::RetryOf, RelationEndpoint::run(w.retry), RelationEndpoint::run(w.retry), "k1", {},
       "INVALID_ARGUMENT: invalid argument: a relation cannot reference itself"},
      // The wrapper of the Event is admitted before the relation rules.
      {"an unregistered Actor", RelationKind::DerivedFrom, RelationEndpoint::run(w.retry),
       RelationEndpoint::run(w.failed), "k1", ghost,
       "INVALID_HISTORY: invalid authoritative history: Operation references unregistered Actor " +
           ghost.to_string()},
      {"the same relation under a new key", RelationKind::FixesFailureFrom, RelationEndpoint::run(w.retry),
       RelationEndpoint::run(w.failed), "k2", {},
       "INVALID_HISTORY: invalid authoritative history: fixes_failure_from relation from Run(" + w.retry.debug() +
           ") to Run(" + w.failed.debug() + ") is already recorded by Event " + recorded.operation_id.to_string()},
      {"the key with another antecedent", RelationKind::FixesFailureFrom, RelationEndpoint::run(w.failed),
       RelationEndpoint::run(w.retry), "fix", {}, "IDEMPOTENCY_KEY_CONFLICT"},
      {"a failed Run as antecedent of a retry of another Change", RelationKind::RetryOf,
       RelationEndpoint::run(elsewhere), RelationEndpoint::run(w.failed), "k3", {},
       "INVALID_HISTORY: invalid authoritative history: retry_of Runs must belong to the same Change"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The text compared is the error code, a colon and the message, so both are pinned at once.
    const std::string got = failure_of(w.declare(c.kind, c.subject, c.antecedent, c.key, c.actor));
    EXPECT_TRUE(got.starts_with(c.expected)) << got;
  }
  // One check after the loop covers all nine refusals, since a single stored Event would shift the
  // count.
  EXPECT_EQ(w.lab.events(), before);
}

// The chain is emitted straight into the history instead of being declared call by call; only the
// closing edge and the last one go through the keyed mutation, which has to judge them against
// everything stored before.
TEST(RelationDeclaration, ACycleIsRefusedWithTheWholeWalksWordingAfterAThousandDeclarations) {
  HistoryLab lab;
  const HistoryLab::Basics b = lab.basics();
  constexpr int kChain = 1000;
  // Starts with the Change of the basics, so 1000 links make 1001 Changes joined by 1000 edges.
  std::vector<history::ChangeId> ring{b.change};
  for (int i = 0; i < kChain; ++i) {
    ring.push_back(lab.change(b.actor, "link " + std::to_string(i)));
    lab.emit(history::ChangeCreated{ring.back()});
  }
  // Each Change depends on the one before it: a chain of a thousand.
  for (int i = 0; i < kChain; ++i)
    lab.emit(history::RelationDeclared{relation::RelationDeclarationV1::make(
                                           b.actor, RelationKind::DependsOn, RelationEndpoint::change(ring[i + 1]),
                                           RelationEndpoint::change(ring[i]))
                                           .value()},
             Emit().actor(b.actor));
  // The count and the declarations below read history from the repository, so the emitted chain
  // has to be stored first.
  lab.store_events();
  TestInstaller installer;
  // The lock is local to the lambda: it is held while history is loaded and gone before the next
  // declaration runs.
  const auto events = [&] {
    const HistoryLock lock = lock_repository_control_with(lab.repo(), false).value();
    return load_history_locked(lab.repo()).value().events.size();
  };
  const std::size_t before = events();

  // Closing the ring is refused, naming its smallest Change as the walk does.
  const auto closed = declare_relation_idempotent(lab.repo(),
                                                  {.actor = b.actor,
                                                   .kind = RelationKind::DependsOn,
                                                   .subject = RelationEndpoint::change(ring.front()),
                                                   .antecedent = RelationEndpoint::change(ring.back())},
                                                  "close", installer);
  // Stops the test here if the edge was accepted, because the next lines read the error.
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().code(), "INVALID_HISTORY");
  // The edges run from `ring[i + 1]` to `ring[i]`, so adding front to back gives ring[0],
  // ring[1000], ring[999] and so on back to ring[0]. Every Change lies on that cycle, which is why
  // the smallest of the whole ring is the one named, whatever its place in the chain.
  EXPECT_EQ(closed.error().message(), "invalid authoritative history: depends_on relation graph contains a cycle "
                                      "through " + std::min_element(ring.begin(), ring.end())->to_string());
  EXPECT_EQ(events(), before);
  // The reverse edge closes nothing and is recorded.
  const auto onward = declare_relation_idempotent(lab.repo(),
                                                  {.actor = b.actor,
                                                   .kind = RelationKind::DependsOn,
                                                   .subject = RelationEndpoint::change(ring.back()),
                                                   .antecedent = RelationEndpoint::change(ring.front())},
                                                  "onward", installer);
  ASSERT_TRUE(onward) << onward.error().message();
  // The edge from ring[1000] to ring[0] runs the same way as the chain and is merely a shortcut.
  // The count is still relative to the one taken before the refusal, so it also shows that the
  // refusal left nothing behind.
  EXPECT_EQ(events(), before + 1);
}

}  // namespace relations_test
}  // namespace
}  // namespace quorl::ledger::test
