// Idempotency of the keyed mutations: the same request under the same key
// is answered from history (replayed, nothing written), a different request
// under a used key is refused, keys are scoped by Actor (by repository for
// registrations), and a retry describes the state the first attempt left.
#include <gtest/gtest.h>

#include <functional>

#include "ledger/mutations/mutation_lab.hpp"

namespace quorl::ledger::test {
namespace {
namespace idempotency_test {

namespace h = quorl::history;

// What a caller sees of an outcome.
struct Seen {
  // Kept as text because each mutation returns its own id type; one string lets every row of the
  // table share this struct.
  std::string subject;
  id::ObjectId operation_id;
  bool replayed = false;
};

// Flattens any typed outcome into a Seen and drops its snapshot. A failure is handed on unchanged,
// so the exact code and text can still be compared with failure_of.
template <class S>
Result<Seen> seen(Result<MutationOutcome<S>> r) {
  if (!r) return fail(std::move(r).error());
  return Seen{r->subject.to_string(), r->operation_id, r->replayed};
}

// An attachment carries the mutation outcome beside the artifact report. The inner outcome is
// moved out and goes through the template above; what is said about the artifact is lost here,
// which is why evidence has a test of its own further down.
Result<Seen> seen(Result<EvidenceAttachment> r) {
  if (!r) return fail(std::move(r).error());
  return seen(Result<MutationOutcome<evidence::EvidenceId>>(std::move(r->mutation)));
}

// Members are initialised in declaration order and later ones read earlier ones: the Change needs
// its Actor, `result` needs `base` as parent, the Run needs all three kinds. Moving a line up
// would use a member before it is constructed.
struct World {
  MutationLab lab;
  h::ActorId alice = lab.actor();
  h::ChangeId change = lab.change(alice);
  h::ChangeId other = lab.change(alice, "other");
  id::ObjectId base = lab.checkpoint("base");
  id::ObjectId result = lab.checkpoint("result", {base});
  // Left open on purpose, since the completion and failure rows have to end it themselves.
  h::RunId run = lab.run(change, alice, base);
};

// One mutation under a key: its request, and the same with one field changed.
struct Mutation {
  std::string name;
  // Called twice with one key, so it must build an equal request each time. The World comes in as
  // an argument instead of being captured, because the table outlives every World.
  std::function<Result<Seen>(World&, const std::string& key)> request;
  // Must differ from `request` in what is asked for, yet belong to the same Actor, or to the
  // repository for registrations. Otherwise the key would not meet its first use and no conflict
  // would arise.
  std::function<Result<Seen>(World&, const std::string& key)> changed;
  // Selects which conflict text is expected. Rows that leave it out are Actor-scoped, and all of
  // those act for alice.
  bool repository_scoped = false;
};

// The table is built once, on the first call, and shared afterwards; its lambdas capture nothing
// and hold no state between rows.
const std::vector<Mutation>& mutations() {
  // Three rows change the kind of mutation instead of a field: supersession against rejection,
  // candidate completion against plain completion, failure against completion. The candidate row
  // passes the same Run and result both times, so the key must remember which mutation it was used
  // for, not just its arguments.
  static const std::vector<Mutation> all = {
      {"actor registration",
       [](World& w, const std::string& k) { return seen(register_actor_idempotent(w.lab.repo(), {"agent", "bob", {}, {}, {}}, k, w.lab.installer)); },
       [](World& w, const std::string& k) { return seen(register_actor_idempotent(w.lab.repo(), {"agent", "bob", {}, std::string("m"), {}}, k, w.lab.installer)); },
       true},
      {"change creation",
       [](World& w, const std::string& k) { return seen(create_change_idempotent(w.lab.repo(), {.actor = w.alice, .intent = "intent"}, k, w.lab.installer)); },
       [](World& w, const std::string& k) { return seen(create_change_idempotent(w.lab.repo(), {.actor = w.alice, .intent = "intent!"}, k, w.lab.installer)); }},
      {"rejection",
       [](World& w, const std::string& k) { return seen(reject_change_idempotent(w.lab.repo(), {.change = w.change, .actor = w.alice}, k, w.lab.installer)); },
       [](World& w, const std::string& k) { return seen(reject_change_idempotent(w.lab.repo(), {.change = w.change, .actor = w.alice, .reason = std::string("why")}, k, w.lab.installer)); }},
      {"supersession",
       [](World& w, const std::string& k) { return seen(supersede_change_idempotent(w.lab.repo(), {.change = w.change, .successor = w.other, .actor = w.alice}, k, w.lab.installer)); },
       [](World& w, const std::string& k) { return seen(reject_change_idempotent(w.lab.repo(), {.change = w.change, .actor = w.alice}, k, w.lab.installer)); }},
      {"run start",
       [](World& w, const std::string& k) { return seen(start_run_idempotent(w.lab.repo(), w.change, w.alice, w.base, h::RunMode::Normal, k, w.lab.installer)); },
       [](World& w, const std::string& k) { return seen(start_run_idempotent(w.lab.repo(), w.change, w.alice, w.base, h::RunMode::Speculative, k, w.lab.installer)); }},
      {"run completion",
       [](World& w, const std::string& k) { return seen(complete_run_idempotent(w.lab.repo(), w.run, w.result, k, w.lab.installer)); },
       [](World& w, const std::string& k) { return seen(complete_run_idempotent(w.lab.repo(), w.run, w.base, k, w.lab.installer)); }},
      {"candidate completion",
       [](World& w, const std::string& k) { return seen(complete_run_candidate_idempotent(w.lab.repo(), w.run, w.result, k, w.lab.installer)); },
       [](World& w, const std::string& k) { return seen(complete_run_idempotent(w.lab.repo(), w.run, w.result, k, w.lab.installer)); }},
      {"run failure",
       [](World& w, const std::string& k) { return seen(fail_run_idempotent(w.lab.repo(), {.run = w.run}, k, w.lab.installer)); },
       [](World& w, const std::string& k) { return seen(complete_run_idempotent(w.lab.repo(), w.run, w.result, k, w.lab.installer)); }},
      {"evidence attachment",
       [](World& w, const std::string& k) { return seen(attach_evidence_idempotent(w.lab.repo(), {w.alice, w.run, w.result, "test", "pass", {}, std::string("log")}, k, w.lab.installer)); },
       [](World& w, const std::string& k) { return seen(attach_evidence_idempotent(w.lab.repo(), {w.alice, w.run, w.result, "test", "pass", {}, std::string("log2")}, k, w.lab.installer)); }},
  };
  return all;
}

// Each row goes through three calls with one key: the first writes, the second replays, the third
// asks for something else and is refused.
TEST(MutationIdempotency, TheSameRequestReplaysAndAnotherConflicts) {
  for (const Mutation& m : mutations()) {
    SCOPED_TRACE(m.name);
    // A fresh World per row, because rows end the same Run or decide the same Change, and
    // `same-key` would already be used up for alice.
    World w;
    const std::size_t before = w.lab.events();
    const Seen first = must(m.request(w, "same-key"));
    EXPECT_FALSE(first.replayed);
    // Exactly one Event per mutation. With the count read after the World's own setup, n before
    // must be n + 1 now.
    EXPECT_EQ(w.lab.events(), before + 1);

    const Seen again = must(m.request(w, "same-key"));
    EXPECT_TRUE(again.replayed);
    // Equal ids show that the second call found the first record. A second record with the same
    // fields would have another subject, as the next test shows.
    EXPECT_EQ(again.subject, first.subject);
    EXPECT_EQ(again.operation_id, first.operation_id);

    // The Actor-scoped text names alice, the repository-scoped one names nobody.
    const std::string conflict =
        m.repository_scoped
            ? "IDEMPOTENCY_KEY_CONFLICT: repository-scoped idempotency key `same-key` was already used for a different request"
            : format("IDEMPOTENCY_KEY_CONFLICT: idempotency key `same-key` for Actor {} was already used for a different "
                     "request",
                     w.alice);
    // By now the Run may be terminal or the Change decided, so a state check would refuse most of
    // these calls too. Expecting the key conflict pins that the key is looked up before the state
    // is checked.
    EXPECT_EQ(failure_of(m.changed(w, "same-key")), conflict);
    // Still one Event more than before: neither the replay nor the refusal appended anything.
    EXPECT_EQ(w.lab.events(), before + 1);
  }
}

// One key text is used by two Actors, then by one Actor for two different mutations, and last the
// same fields are sent under two keys.
TEST(MutationIdempotency, KeysAreScopedByActor) {
  World w;
  const h::ActorId bob = w.lab.actor("bob");
  auto& repo = w.lab.repo();
  auto by_alice =
      must(create_change_idempotent(repo, {.actor = w.alice, .intent = "same intent"}, "shared", w.lab.installer));
  auto by_bob =
      must(create_change_idempotent(repo, {.actor = bob, .intent = "same intent"}, "shared", w.lab.installer));
  // Bob's request differs from Alice's in the Actor, so a key space shared between them would have
  // given a conflict here, and a match on the intent alone a replay.
  EXPECT_FALSE(by_bob.replayed);
  EXPECT_NE(by_bob.subject, by_alice.subject);
  // A key Alice used for a Change conflicts for any other of her mutations.
  EXPECT_EQ(
      failure_of(start_run_idempotent(repo, w.change, w.alice, w.base, h::RunMode::Normal, "shared", w.lab.installer)),
      format("IDEMPOTENCY_KEY_CONFLICT: idempotency key `shared` for Actor {} was already used for a different "
             "request",
             w.alice));
  // The same fields under two keys are two records.
  auto again =
      must(create_change_idempotent(repo, {.actor = w.alice, .intent = "same intent"}, "another", w.lab.installer));
  EXPECT_FALSE(again.replayed);
  EXPECT_NE(again.subject, by_alice.subject);
}

// A registration has no existing Actor to scope its key by, so a key used for bob cannot be used
// again for carol.
TEST(MutationIdempotency, RegistrationKeysAreSpentForTheWholeRepository) {
  World w;
  auto& repo = w.lab.repo();
  auto bob = must(register_actor_idempotent(repo, {"agent", "bob", {}, {}, {}}, "bootstrap", w.lab.installer));
  EXPECT_EQ(failure_of(register_actor_idempotent(repo, {"agent", "carol", {}, {}, {}}, "bootstrap", w.lab.installer)),
            "IDEMPOTENCY_KEY_CONFLICT: repository-scoped idempotency key `bootstrap` was already used for a different "
            "request");
  // The name does not identify an Actor: equal fields under a new key register a second one with
  // its own id.
  auto twin = must(register_actor_idempotent(repo, {"agent", "bob", {}, {}, {}}, "bootstrap-2", w.lab.installer));
  EXPECT_FALSE(twin.replayed);
  EXPECT_NE(twin.subject, bob.subject);
  // An Actor-scoped key of the same text is another key space.
  EXPECT_FALSE(must(create_change_idempotent(repo, {.actor = bob.subject, .intent = "i"}, "bootstrap", w.lab.installer))
                   .replayed);
}

// A retry describes the record as the first attempt left it, and succeeds
// where the state checks of a new request would now refuse it.
TEST(MutationIdempotency, RetriesDescribeTheStateTheFirstAttemptLeft) {
  // Four keyed steps take one Change from creation to rejection, then each is retried in the same
  // order. The keys differ because all four belong to alice.
  World w;
  auto& repo = w.lab.repo();
  auto& installer = w.lab.installer;
  const h::ChangeId change =
      must(create_change_idempotent(repo, {.actor = w.alice, .intent = "later decided"}, "create", installer)).subject;
  const h::RunId run =
      must(start_run_idempotent(repo, change, w.alice, w.base, h::RunMode::Normal, "start", installer)).subject;
  must(complete_run_candidate_idempotent(repo, run, w.result, "complete", installer));
  must(reject_change_idempotent(repo, {.change = change, .actor = w.alice, .reason = std::string("no")}, "reject",
                                installer));
  // Read after the fourth step. It serves as the size of the whole history and as the proof that
  // no retry appends.
  const std::size_t events = w.lab.events();

  auto created =
      must(create_change_idempotent(repo, {.actor = w.alice, .intent = "later decided"}, "create", installer));
  EXPECT_TRUE(created.replayed);
  // The Change has a Run and a decision by now, but the snapshot stops at the creation Event,
  // where it had neither.
  EXPECT_TRUE(created.snapshot.changes.at(change).run_ids.empty());
  EXPECT_EQ(created.snapshot.changes.at(change).decision, std::nullopt);

  auto started = must(start_run_idempotent(repo, change, w.alice, w.base, h::RunMode::Normal, "start", installer));
  EXPECT_TRUE(started.replayed);
  // Same idea one step later: the Run exists at its start Event but its completion is not yet
  // visible.
  EXPECT_EQ(started.snapshot.runs.at(run).terminal, std::nullopt);

  auto completed = must(complete_run_candidate_idempotent(repo, run, w.result, "complete", installer));
  EXPECT_TRUE(completed.replayed);
  EXPECT_TRUE(completed.snapshot.runs.at(run).is_candidate());
  // The completion came before the rejection, so its snapshot shows the candidate and still no
  // decision.
  EXPECT_EQ(completed.snapshot.changes.at(change).decision, std::nullopt);

  // The last Event is the whole frontier: its state is all of history.
  auto rejected = must(reject_change_idempotent(repo, {.change = change, .actor = w.alice, .reason = std::string("no")},
                                                "reject", installer));
  EXPECT_TRUE(rejected.replayed);
  EXPECT_EQ(rejected.snapshot.changes.at(change).decision->status, ChangeStatus::Rejected);
  EXPECT_EQ(rejected.snapshot.events.size(), events);

  EXPECT_EQ(w.lab.events(), events);
}

// Records that never change are read from the current state on a retry, and
// the artifact is stored again (found present).
TEST(MutationIdempotency, EvidenceRetriesReadTheCurrentStateAndReportTheArtifact) {
  World w;
  auto& repo = w.lab.repo();
  // One request object serves both calls, so any difference between the answers comes from the
  // history and not from the input.
  const EvidenceRequest request{w.alice, w.run, w.result, "test", "pass", std::string("cargo test"), std::string("log")};
  auto first = must(attach_evidence_idempotent(repo, request, "attach", w.lab.installer));
  // The first attachment is the one that stores the artifact, so nothing was there to be found.
  EXPECT_FALSE(first.artifact->already_present);
  // Ends the Run between the two attempts. This is the later change that lets the retry show which
  // state it reads.
  must(complete_run_idempotent(repo, w.run, w.result, w.lab.key(), w.lab.installer));

  auto retry = must(attach_evidence_idempotent(repo, request, "attach", w.lab.installer));
  EXPECT_TRUE(retry.mutation.replayed);
  EXPECT_EQ(retry.mutation.subject, first.mutation.subject);
  ASSERT_TRUE(retry.artifact);
  EXPECT_TRUE(retry.artifact->already_present);
  EXPECT_EQ(retry.artifact->id, first.artifact->id);
  EXPECT_TRUE(retry.mutation.snapshot.runs.at(w.run).terminal);  // the later completion is seen

  // Without the artifact it is another request.
  EvidenceRequest bare = request;
  // Everything else stays equal, so the conflict below can only come from the artifact being part
  // of the request.
  bare.artifact.reset();
  // The code alone is 24 characters long; the rest of the message is left out of the comparison.
  EXPECT_EQ(failure_of(attach_evidence_idempotent(repo, bare, "attach", w.lab.installer)).substr(0, 24),
            "IDEMPOTENCY_KEY_CONFLICT");
}

}  // namespace idempotency_test
}  // namespace
}  // namespace quorl::ledger::test
