// Refusals of the keyed mutations, with their exact codes and messages, in
// one world that holds a record in every state the checks look at. A
// refused call writes nothing: the history keeps its Event count and the
// store its objects.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "ledger/mutations/mutation_lab.hpp"

namespace quorl::ledger::test {
namespace {
namespace state_errors_test {

namespace h = quorl::history;

// Reduces results with different value types to `Result<void>`, so that every mutation fits the
// one signature of a table entry. The value is discarded, while an error is passed on with its
// code and message.
template <class T>
Result<void> dropped(Result<T> r) {
  if (!r) return fail(std::move(r).error());
  return ok();
}

// One record in every state: an unregistered Actor; open, rejected and
// unrecorded Changes; active, completed, failed and unrecorded Runs;
// Checkpoints on the base's line, on another line and not stored.
struct World {
  // Initializers run in declaration order and read the members above them, so `lab` stays first,
  // `tree` stays above `unstored`, and `open`, `alice` and `base` stay above the Runs.
  MutationLab lab;
  h::ActorId alice = lab.actor();
  // Made through the inner lab and never registered. Requests that name it are refused with
  // ACTOR_NOT_FOUND.
  h::ActorId ghost = lab.lab.make_actor("ghost").id();
  h::ChangeId open = lab.change(alice, "open");
  h::ChangeId rejected = lab.change(alice, "rejected");
  // Like `unrecorded_run` below, this has an id but no Event. The mutations report it as not
  // existing, so what counts is the recorded history and not the presence of an object.
  h::ChangeId unrecorded_change = lab.lab.change(alice, "stored, never created");
  id::ObjectId base = lab.checkpoint("base");
  // Descends from `base`, which makes it a valid result or Evidence subject for Runs that start
  // there. `foreign` has no parent and is valid for none of them.
  id::ObjectId after_base = lab.checkpoint("after", {base});
  id::ObjectId foreign = lab.checkpoint("foreign");
  // An object that exists but is of the wrong type, for the checks that ask for a Checkpoint and
  // report "is tree, expected checkpoint".
  id::ObjectId tree = lab.lab.tree({{"f", lab.lab.blob("x")}});
  // The Checkpoint is built in memory only to compute its id and is never written, so the id is
  // well formed but looking it up finds nothing.
  id::ObjectId unstored = object::Object(object::Checkpoint::make(tree, {}).value()).id();
  // The four Runs share Change, Actor and base, so what sets them apart is their state alone. This
  // one stays active because each case that tries to end it is refused.
  h::RunId active = lab.run(open, alice, base);
  h::RunId completed = lab.run(open, alice, base);
  h::RunId failed = lab.run(open, alice, base);
  h::RunId unrecorded_run = lab.lab.run(open, alice, base);

  // Brings the records to their final states once all of them exist. The completed Run gets
  // `after_base` as its result, since a result has to descend from the Run's base, and the failed
  // one gets neither result nor reason.
  World() {
    must(reject_change_idempotent(lab.repo(), {.change = rejected, .actor = alice}, lab.key(), lab.installer));
    must(complete_run_idempotent(lab.repo(), completed, after_base, lab.key(), lab.installer));
    must(fail_run_idempotent(lab.repo(), {.run = failed}, lab.key(), lab.installer));
  }

  // Gives a request that is valid when the Run and Checkpoint are. A case then changes one field,
  // so the refusal can be traced to that field. The last two values are left unset; setting the
  // command to an empty string makes it present and empty, which is refused, while leaving it
  // unset is not.
  EvidenceRequest evidence(h::RunId run, id::ObjectId checkpoint) {
    return {alice, run, checkpoint, "test", "pass", std::nullopt, std::nullopt};
  }
};

// The object files in the store: a refused call stores no record.
std::size_t stored_objects(const repository::Repository& repo) {
  std::size_t count = 0;
  // The walk goes into subdirectories but counts files only, so a new directory without a file
  // does not change the result.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(repo.objects.objects_path()))
    if (entry.is_regular_file()) ++count;
  return count;
}

// One row of the table: a label for failure output, the call to make, and the full text that
// `failure_of` must return for it.
struct Case {
  std::string name;
  // The call is stored and not made while the table is built, so the counts taken just before it
  // runs cover that call alone.
  std::function<Result<void>(World&)> call;
  std::string expected;  // "CODE: message"
};

// All cases run against one World, which is possible only because a refusal leaves it as it was. A
// call that was wrongly accepted could, for instance, end `active` or decide `open`, and later
// cases would then fail as well; the first reported case is the one to look at.
TEST(MutationStateErrors, EachRefusalHasItsCodeAndMessageAndWritesNothing) {
  World w;
  // The calls in the table capture these locals by reference and use them in the loop below, so
  // they have to stay in scope until it ends.
  auto& repo = w.lab.repo();
  auto& installer = w.lab.installer;
  // The key is asked for when a case runs. Cases that test the key itself pass a literal instead:
  // an empty one, one with a tab, and one of 257 bytes.
  auto key = [&] { return w.lab.key(); };
  // One byte over the limit for a decision reason, 4096. The failure reason below is likewise one
  // over its own limit, 65536, so the two kinds of reason have different bounds.
  const std::string long_reason(4097, 'r');
  const std::string long_failure(65537, 'r');

  // Some rows break two rules at once and thereby fix the order of the checks. A rejected Change
  // with an empty reason reports its state, not the reason. Superseding a rejected Change by
  // itself reports that it is terminal, not the self-reference. An unknown successor is reported
  // before an empty reason. An unknown Run is reported before an empty key, while the same empty
  // key on an active Run is reported as such. Moving a check in a mutation can change which of
  // these messages a caller sees.
  const Case cases[] = {
      // Actor registration.
      {"actor type with a capital", [&](World&) { return dropped(register_actor_idempotent(repo, {"Agent", "n", {}, {}, {}}, key(), installer)); },
       "INVALID_ARGUMENT: invalid argument: Actor type must contain only lowercase ASCII letters, digits, `_`, and `-`"},
      {"actor name too long", [&](World&) { return dropped(register_actor_idempotent(repo, {"agent", std::string(1025, 'n'), {}, {}, {}}, key(), installer)); },
       "INVALID_ARGUMENT: invalid argument: Actor name is 1025 UTF-8 bytes; maximum is 1024"},
      {"actor principal present but empty", [&](World&) { return dropped(register_actor_idempotent(repo, {"agent", "n", {}, {}, std::string()}, key(), installer)); },
       "INVALID_ARGUMENT: invalid argument: Actor principal must not be empty"},
      {"actor registration key empty", [&](World&) { return dropped(register_actor_idempotent(repo, {"agent", "n", {}, {}, {}}, "", installer)); },
       "INVALID_ARGUMENT: invalid argument: mutation idempotency key must not be empty"},

      // Change creation.
      {"intent empty", [&](World& w) { return dropped(create_change_idempotent(repo, {.actor = w.alice, .intent = ""}, key(), installer)); },
       "INVALID_ARGUMENT: invalid argument: Change intent must not be empty"},
      {"intent too long", [&](World& w) { return dropped(create_change_idempotent(repo, {.actor = w.alice, .intent = std::string(65537, 'i')}, key(), installer)); },
       "INVALID_ARGUMENT: invalid argument: Change intent is 65537 UTF-8 bytes; maximum is 65536"},
      {"key with a control character", [&](World& w) { return dropped(create_change_idempotent(repo, {.actor = w.alice, .intent = "i"}, "a\tb", installer)); },
       "INVALID_ARGUMENT: invalid argument: mutation idempotency key must not contain ASCII control characters"},
      {"key too long", [&](World& w) { return dropped(create_change_idempotent(repo, {.actor = w.alice, .intent = "i"}, std::string(257, 'k'), installer)); },
       "INVALID_ARGUMENT: invalid argument: mutation idempotency key is 257 UTF-8 bytes; maximum is 256"},
      {"creator not registered", [&](World& w) { return dropped(create_change_idempotent(repo, {.actor = w.ghost, .intent = "i"}, key(), installer)); },
       format("ACTOR_NOT_FOUND: Actor {} is not registered", w.ghost)},

      // Rejection and supersession.
      {"reject an unknown Change", [&](World& w) { return dropped(reject_change_idempotent(repo, {.change = w.unrecorded_change, .actor = w.alice}, key(), installer)); },
       format("CHANGE_NOT_FOUND: Change {} does not exist", w.unrecorded_change)},
      {"reject a rejected Change", [&](World& w) { return dropped(reject_change_idempotent(repo, {.change = w.rejected, .actor = w.alice}, key(), installer)); },
       format("CHANGE_ALREADY_TERMINAL: Change {} is already terminal with status rejected", w.rejected)},
      {"state before the reason's length", [&](World& w) { return dropped(reject_change_idempotent(repo, {.change = w.rejected, .actor = w.alice, .reason = std::string()}, key(), installer)); },
       format("CHANGE_ALREADY_TERMINAL: Change {} is already terminal with status rejected", w.rejected)},
      {"reject by an unregistered Actor", [&](World& w) { return dropped(reject_change_idempotent(repo, {.change = w.open, .actor = w.ghost}, key(), installer)); },
       format("ACTOR_NOT_FOUND: Actor {} is not registered", w.ghost)},
      {"reject with an empty reason", [&](World& w) { return dropped(reject_change_idempotent(repo, {.change = w.open, .actor = w.alice, .reason = std::string()}, key(), installer)); },
       "INVALID_ARGUMENT: invalid argument: Change decision reason must not be empty"},
      {"reject with a long reason", [&](World& w) { return dropped(reject_change_idempotent(repo, {.change = w.open, .actor = w.alice, .reason = long_reason}, key(), installer)); },
       "INVALID_ARGUMENT: invalid argument: Change decision reason is 4097 UTF-8 bytes; maximum is 4096"},
      {"supersede by itself", [&](World& w) { return dropped(supersede_change_idempotent(repo, {.change = w.open, .successor = w.open, .actor = w.alice}, key(), installer)); },
       format("INVALID_CHANGE_SUCCESSOR: Change {} is not a valid successor for Change {}: a Change cannot supersede itself", w.open, w.open)},
      {"supersede by an unknown Change", [&](World& w) { return dropped(supersede_change_idempotent(repo, {.change = w.open, .successor = w.unrecorded_change, .actor = w.alice}, key(), installer)); },
       format("INVALID_CHANGE_SUCCESSOR: Change {} is not a valid successor for Change {}: successor Change does not exist", w.unrecorded_change, w.open)},
      {"supersede by a decided Change", [&](World& w) { return dropped(supersede_change_idempotent(repo, {.change = w.open, .successor = w.rejected, .actor = w.alice}, key(), installer)); },
       format("INVALID_CHANGE_SUCCESSOR: Change {} is not a valid successor for Change {}: successor Change is already terminal with status rejected", w.rejected, w.open)},
      {"supersede a decided Change by itself", [&](World& w) { return dropped(supersede_change_idempotent(repo, {.change = w.rejected, .successor = w.rejected, .actor = w.alice}, key(), installer)); },
       format("CHANGE_ALREADY_TERMINAL: Change {} is already terminal with status rejected", w.rejected)},
      {"supersede with an empty reason", [&](World& w) { return dropped(supersede_change_idempotent(repo, {.change = w.open, .successor = w.unrecorded_change, .actor = w.alice, .reason = std::string()}, key(), installer)); },
       format("INVALID_CHANGE_SUCCESSOR: Change {} is not a valid successor for Change {}: successor Change does not exist", w.unrecorded_change, w.open)},

      // Run start.
      {"base that is a Tree", [&](World& w) { return dropped(start_run_idempotent(repo, w.open, w.alice, w.tree, h::RunMode::Normal, key(), installer)); },
       "INVALID_ARGUMENT: invalid argument: Run base Checkpoint is tree, expected checkpoint"},
      {"start on an unknown Change", [&](World& w) { return dropped(start_run_idempotent(repo, w.unrecorded_change, w.alice, w.base, h::RunMode::Normal, key(), installer)); },
       format("CHANGE_NOT_FOUND: Change {} does not exist", w.unrecorded_change)},
      {"start on a rejected Change", [&](World& w) { return dropped(start_run_idempotent(repo, w.rejected, w.alice, w.base, h::RunMode::Normal, key(), installer)); },
       format("CHANGE_ALREADY_TERMINAL: Change {} is already terminal with status rejected", w.rejected)},
      {"start by an unregistered Actor", [&](World& w) { return dropped(start_run_idempotent(repo, w.open, w.ghost, w.base, h::RunMode::Normal, key(), installer)); },
       format("ACTOR_NOT_FOUND: Actor {} is not registered", w.ghost)},
      {"base not stored", [&](World& w) { return dropped(start_run_idempotent(repo, w.open, w.alice, w.unstored, h::RunMode::Normal, key(), installer)); },
       format("OBJECT_NOT_FOUND: object {} does not exist", w.unstored)},

      // Run completion and failure.
      {"complete an unknown Run, whatever the key", [&](World& w) { return dropped(complete_run_idempotent(repo, w.unrecorded_run, w.base, "", installer)); },
       format("RUN_NOT_FOUND: Run {} does not exist", w.unrecorded_run)},
      {"complete with an empty key", [&](World& w) { return dropped(complete_run_idempotent(repo, w.active, w.base, "", installer)); },
       "INVALID_ARGUMENT: invalid argument: mutation idempotency key must not be empty"},
      {"complete a completed Run", [&](World& w) { return dropped(complete_run_idempotent(repo, w.completed, w.base, key(), installer)); },
       format("RUN_ALREADY_TERMINAL: Run {} is already terminal with status completed", w.completed)},
      {"complete a failed Run as a Candidate", [&](World& w) { return dropped(complete_run_candidate_idempotent(repo, w.failed, w.base, key(), installer)); },
       format("RUN_ALREADY_TERMINAL: Run {} is already terminal with status failed", w.failed)},
      {"fail a completed Run", [&](World& w) { return dropped(fail_run_idempotent(repo, {.run = w.completed}, key(), installer)); },
       format("RUN_ALREADY_TERMINAL: Run {} is already terminal with status completed", w.completed)},
      {"result on another line", [&](World& w) { return dropped(complete_run_idempotent(repo, w.active, w.foreign, key(), installer)); },
       format("INVALID_RUN_RESULT: Checkpoint {} is not a valid result for Run {}: result does not descend from base Checkpoint {}", w.foreign, w.active, w.base)},
      {"result not stored", [&](World& w) { return dropped(complete_run_idempotent(repo, w.active, w.unstored, key(), installer)); },
       format("INVALID_RUN_RESULT: Checkpoint {} is not a valid result for Run {}: object {} does not exist", w.unstored, w.active, w.unstored)},
      {"failure result on another line", [&](World& w) { return dropped(fail_run_idempotent(repo, {.run = w.active, .result = w.foreign, .reason = std::string("why")}, key(), installer)); },
       format("INVALID_RUN_RESULT: Checkpoint {} is not a valid result for Run {}: result does not descend from base Checkpoint {}", w.foreign, w.active, w.base)},
      {"failure with an empty reason", [&](World& w) { return dropped(fail_run_idempotent(repo, {.run = w.active, .reason = std::string()}, key(), installer)); },
       "INVALID_ARGUMENT: invalid argument: Run failure reason must not be empty"},
      {"failure with a long reason", [&](World& w) { return dropped(fail_run_idempotent(repo, {.run = w.active, .reason = long_failure}, key(), installer)); },
       "INVALID_ARGUMENT: invalid argument: Run failure reason is 65537 UTF-8 bytes; maximum is 65536"},

      // Evidence.
      {"Evidence Checkpoint that is a Tree", [&](World& w) { return dropped(attach_evidence_idempotent(repo, w.evidence(w.active, w.tree), key(), installer)); },
       "INVALID_ARGUMENT: invalid argument: Evidence Checkpoint is tree, expected checkpoint"},
      {"Evidence type with a capital", [&](World& w) { auto r = w.evidence(w.active, w.base); r.type = "Test"; return dropped(attach_evidence_idempotent(repo, r, key(), installer)); },
       "INVALID_ARGUMENT: invalid argument: Evidence type must match [a-z][a-z0-9_-]{0,63}"},
      {"Evidence result too long", [&](World& w) { auto r = w.evidence(w.active, w.base); r.result = std::string(65, 'p'); return dropped(attach_evidence_idempotent(repo, r, key(), installer)); },
       "INVALID_ARGUMENT: invalid argument: Evidence result must contain 1 to 64 bytes"},
      {"Evidence command empty", [&](World& w) { auto r = w.evidence(w.active, w.base); r.command = ""; return dropped(attach_evidence_idempotent(repo, r, key(), installer)); },
       "INVALID_ARGUMENT: invalid argument: Evidence command must not be empty when present"},
      {"Evidence command too long", [&](World& w) { auto r = w.evidence(w.active, w.base); r.command = std::string(4097, 'c'); return dropped(attach_evidence_idempotent(repo, r, key(), installer)); },
       "INVALID_ARGUMENT: invalid argument: Evidence command is 4097 UTF-8 bytes; maximum is 4096"},
      {"Evidence on an unknown Run", [&](World& w) { return dropped(attach_evidence_idempotent(repo, w.evidence(w.unrecorded_run, w.base), key(), installer)); },
       format("RUN_NOT_FOUND: Run {} does not exist", w.unrecorded_run)},
      {"Evidence by an unregistered Actor", [&](World& w) { auto r = w.evidence(w.active, w.base); r.producer = w.ghost; return dropped(attach_evidence_idempotent(repo, r, key(), installer)); },
       format("ACTOR_NOT_FOUND: Actor {} is not registered", w.ghost)},
      {"Evidence for a foreign Checkpoint", [&](World& w) { return dropped(attach_evidence_idempotent(repo, w.evidence(w.active, w.foreign), key(), installer)); },
       format("INVALID_EVIDENCE_CHECKPOINT: Checkpoint {} is not a valid Evidence subject for Run {}; it must equal or descend from base Checkpoint {}", w.foreign, w.active, w.base)},
      {"Evidence for a Checkpoint not stored", [&](World& w) { return dropped(attach_evidence_idempotent(repo, w.evidence(w.active, w.unstored), key(), installer)); },
       format("OBJECT_NOT_FOUND: object {} does not exist", w.unstored)},
  };

  // Rows run in table order, and a mismatch does not stop the loop, since only EXPECT is used.
  for (const Case& c : cases) {
    // The expectations below are shared by all rows, so the case name is what tells in the output
    // which row failed.
    SCOPED_TRACE(c.name);
    // Both counts are taken again for each case, so a stray write is charged to the call that made
    // it and not to every case after it.
    const std::size_t before = w.lab.events();
    const std::size_t objects = stored_objects(repo);
    // The whole text is compared, code and message together, including the ids that `format` put
    // into the expectation.
    EXPECT_EQ(failure_of(c.call(w)), c.expected);
    EXPECT_EQ(w.lab.events(), before);
    // Checked separately from the Event count, because an object could be stored without any Event
    // being recorded for it.
    EXPECT_EQ(stored_objects(repo), objects);
  }
}

// The counterpart of the refusals above: an intent of 65536 bytes passes where 65537 was refused,
// an Actor name of 1024 where 1025 was, a key of 256 where 257 was. Together the two tests pin
// each of these limits to the exact byte.
TEST(MutationStateErrors, BoundsAreInclusive) {
  World w;
  auto& repo = w.lab.repo();
  EXPECT_TRUE(create_change_idempotent(repo, {.actor = w.alice, .intent = std::string(65536, 'i')}, w.lab.key(),
                                       w.lab.installer));
  // Three limits are met in one call: the name at 1024, the principal at 4096 and the key at 256.
  // The principal is the last field of the request, the one the earlier table passes as an empty
  // string.
  EXPECT_TRUE(register_actor_idempotent(repo, {"agent", std::string(1024, 'n'), {}, {}, std::string(4096, 'p')},
                                        std::string(256, 'k'), w.lab.installer));
  // The Checkpoint is a child of the Run's base, so this also accepts Evidence for a descendant
  // and not only for the base itself.
  auto r = w.evidence(w.active, w.after_base);
  // The pattern allows one leading letter and up to 63 more characters, so 64 is the longest type
  // that matches.
  r.type = std::string(64, 't');
  r.command = std::string(4096, 'c');
  EXPECT_TRUE(attach_evidence_idempotent(repo, r, w.lab.key(), w.lab.installer));
  // Rejecting `open` comes after the steps that use it as an open Change. It does not end the
  // Change's Run, which is still active for the next call.
  EXPECT_TRUE(reject_change_idempotent(repo, {.change = w.open, .actor = w.alice, .reason = std::string(4096, 'r')},
                                       w.lab.key(), w.lab.installer));
  // This comes last because it ends `active`. It is accepted although the Run's Change has just
  // been rejected, and its reason may be 65536 bytes long where the rejection's stops at 4096.
  EXPECT_TRUE(
      fail_run_idempotent(repo, {.run = w.active, .reason = std::string(65536, 'r')}, w.lab.key(), w.lab.installer));
}

// Every mutation that takes the lock itself is gated before anything is read.
TEST(MutationStateErrors, OldFormatsAreRefusedBeforeAnythingIsRead) {
  // The World is built before any format is lowered, since its setup uses the same mutations that
  // the old formats refuse.
  World w;
  // The two placeholders take the format that was set and the format the mutation asks for, in
  // that order.
  const std::string upgrade = "REPOSITORY_UPGRADE_REQUIRED: repository format {} must be upgraded to format {} before "
                              "history operations can be used";
  // One row: the format to give the repository, the mutation to try, and the format that its
  // refusal must name.
  struct Gate {
    std::uint32_t format;
    std::function<Result<void>(World&)> call;
    // Kept per row because the answer is not the same for all: completing a Candidate on format 5
    // asks for 6, and on format 8 for 11.
    std::uint32_t required;
  };
  auto& installer = w.lab.installer;
  // The supersession names a rejected successor, which on the current format is refused as
  // INVALID_CHANGE_SUCCESSOR. Here the format is reported instead, so the gate comes before the
  // state checks. The key "k" can be shared by all rows because no request gets far enough to
  // claim it. Candidate completion has two rows, as it has two thresholds: below format 6 it names
  // 6, and on format 8 it names 11 like the others.
  const Gate gates[] = {
      {10, [&](World& w) { return dropped(register_actor_idempotent(w.lab.repo(), {"agent", "n", {}, {}, {}}, "k", installer)); }, 11},
      {10, [&](World& w) { return dropped(create_change_idempotent(w.lab.repo(), {.actor = w.alice, .intent = "i"}, "k", installer)); }, 11},
      {10, [&](World& w) { return dropped(reject_change_idempotent(w.lab.repo(), {.change = w.open, .actor = w.alice}, "k", installer)); }, 11},
      {10, [&](World& w) { return dropped(supersede_change_idempotent(w.lab.repo(), {.change = w.open, .successor = w.rejected, .actor = w.alice}, "k", installer)); }, 11},
      {10, [&](World& w) { return dropped(start_run_idempotent(w.lab.repo(), w.open, w.alice, w.base, h::RunMode::Normal, "k", installer)); }, 11},
      {10, [&](World& w) { return dropped(complete_run_idempotent(w.lab.repo(), w.active, w.base, "k", installer)); }, 11},
      {10, [&](World& w) { return dropped(fail_run_idempotent(w.lab.repo(), {.run = w.active}, "k", installer)); }, 11},
      {10, [&](World& w) { return dropped(attach_evidence_idempotent(w.lab.repo(), w.evidence(w.active, w.base), "k", installer)); }, 11},
      {5, [&](World& w) { return dropped(complete_run_candidate_idempotent(w.lab.repo(), w.active, w.base, "k", installer)); }, 6},
      {8, [&](World& w) { return dropped(complete_run_candidate_idempotent(w.lab.repo(), w.active, w.base, "k", installer)); }, 11},
  };
  // The same World serves all rows, and each row sets its own format, so what the previous row
  // left does not matter.
  for (const Gate& gate : gates) {
    // Traces the format only. The rows on format 10 share that trace, so the failing mutation has
    // to be told from the rest of the output.
    SCOPED_TRACE(gate.format);
    w.lab.lab.set_format(gate.format);
    // The lock is held here: a mutation that took it would fail otherwise.
    const HistoryLock held = lock_repository_control_with(w.lab.repo(), true).value();
    // The call runs while `held` is alive, as that lasts until the end of the iteration. The
    // expected text is filled in per row: format 5 with required 6 gives "repository format 5 must
    // be upgraded to format 6".
    EXPECT_EQ(failure_of(gate.call(w)), format(upgrade, gate.format, gate.required));
  }
}

}  // namespace state_errors_test
}  // namespace
}  // namespace quorl::ledger::test
