// Tag creation through the keyed mutation: the compare-and-swap on `main`,
// the checks in their order (the expected Event classified before the key
// is looked up, the Actor, name and `main` checks for new requests only),
// retries after `main` moved, and two creators racing in child processes,
// held at an exact point inside the history lock.
#include <gtest/gtest.h>

#include <algorithm>

#include "ledger/lists/tags.hpp"
#include "ledger/mutations/mutation_lab.hpp"
#include "ledger/mutations/selection.hpp"
#include "ledger/mutations/tags.hpp"
#include "support/race.hpp"

namespace quorl::ledger::test {
namespace {
namespace tags_test {

// A Change accepted twice over: `first_main` then `second_main`, each
// moving `main` onto its Candidate's result.
struct TagWorld {
  // The lab comes first because members are initialised in declaration order and the ones below it
  // call into it.
  MutationLab lab;
  history::ActorId alice = lab.actor();
  id::ObjectId base = lab.checkpoint("base");
  id::ObjectId first_result = lab.checkpoint("first", {base});
  // Left for the constructor body, since accept() reads `lab`, `alice` and the Checkpoints, which
  // must be set by then.
  id::ObjectId first_main;

  TagWorld() { first_main = accept(base, first_result, "first"); }

  // Accepts a new Change whose Candidate goes from `from` to `result`.
  id::ObjectId accept(const id::ObjectId& from, const id::ObjectId& result, const std::string& intent) {
    // The steps build on each other: the Run needs its Change, the Candidate needs its Run, and
    // only a completed Candidate is selected. The returned id is that of the selecting operation,
    // which the tests pass on as the Event `main` stands at.
    const history::ChangeId change = lab.change(alice, intent);
    const history::RunId run = lab.run(change, alice, from);
    must(complete_run_candidate_idempotent(lab.repo(), run, result, lab.key(), lab.installer));
    return must(select_change(lab.repo(), {.change = change, .candidate = run, .actor = alice}, lab.key(),
                              lab.installer))
        .operation_id;
  }

  // Hands back the Result unopened, so a test can unwrap a success with must() or read a refusal
  // with failure_of(). The caller picks the key because retries depend on reusing it; without an
  // Actor the request is made by `alice`.
  Result<OperationMutationOutcome<TagView>> create(std::string name, const id::ObjectId& expected, std::string key,
                                                   std::optional<history::ActorId> actor = std::nullopt) {
    return create_tag_idempotent(
        lab.repo(), {.actor = actor ? *actor : alice, .name = std::move(name), .expected_main_event = expected},
        std::move(key), lab.installer);
  }
};

TEST(TagCreation, BindsTheExpectedMainAndRefusesItOnceMainHasMoved) {
  TagWorld w;
  // Counted after the world is built, so the Events of the first acceptance do not blur the
  // difference of one.
  const std::size_t before = w.lab.events();
  const auto created = must(w.create("release-1.0", w.first_main, "tag-1"));
  EXPECT_FALSE(created.replayed);
  EXPECT_EQ(w.lab.events(), before + 1);
  EXPECT_EQ(created.view.name, "release-1.0");
  // The Tag has no Event apart from its operation: both ids are the same, which is why the later
  // "already exists" message can be built from `operation_id`.
  EXPECT_EQ(created.view.tag_event_id, created.operation_id);
  // The Tag keeps both the Event that moved `main` and the Checkpoint it moved to, here the
  // Candidate result given to accept().
  EXPECT_EQ(created.view.target_main_event_id, w.first_main);
  EXPECT_EQ(created.view.target_checkpoint_id, w.first_result);
  EXPECT_EQ(created.view.declaring_actor_id, w.alice);

  // Builds on `first_result`, where `main` stands, and moves it on, so `first_main` is stale from
  // here. The count below is taken after this acceptance, to leave its Events out.
  const id::ObjectId second_main = w.accept(w.first_result, w.lab.checkpoint("second", {w.first_result}), "second");
  const std::size_t moved = w.lab.events();

  // The first request again: answered from history although `main` moved.
  const auto again = must(w.create("release-1.0", w.first_main, "tag-1"));
  EXPECT_TRUE(again.replayed);
  // Compares the whole view, so the replay must still point at `first_main` and not at the `main`
  // of the moment.
  EXPECT_EQ(again.view, created.view);
  EXPECT_EQ(again.operation_id, created.operation_id);

  // Name and key are both new, so neither a replay nor a taken name can answer; only the stale
  // expected Event is left to refuse. The message writes the expected id plainly and the actual
  // one in debug form inside `Some(...)`.
  EXPECT_EQ(failure_of(w.create("release-2.0", w.first_main, "tag-2")),
            "TAG_MAIN_CONFLICT: canonical main changed while creating a Tag (expected Event " +
                w.first_main.to_string() + ", actual Some(" + second_main.debug() + "))");
  // The key names the first request; the new `main` makes another request.
  EXPECT_TRUE(failure_of(w.create("release-1.0", second_main, "tag-1")).starts_with("IDEMPOTENCY_KEY_CONFLICT"));
  // The name is bound for good, even to the same state.
  EXPECT_EQ(failure_of(w.create("release-1.0", w.first_main, "tag-3")),
            "TAG_ALREADY_EXISTS: Tag `release-1.0` already exists at Event " + created.operation_id.to_string());
  // One replay and three refusals later the count is still the one taken after the second
  // acceptance.
  EXPECT_EQ(w.lab.events(), moved);

  // With the current `main` as the expected Event the creation passes again, and a name with a
  // slash in it is accepted.
  const auto onward = must(w.create("release/2024-01", second_main, "tag-4"));
  EXPECT_EQ(onward.view.target_main_event_id, second_main);
  EXPECT_EQ(w.lab.events(), moved + 1);
}

TEST(TagCreation, ChecksComeInTheirOrderAndStoreNothing) {
  TagWorld w;
  const history::ActorId ghost = w.lab.lab.actor("ghost");  // stored, never registered
  const std::size_t before = w.lab.events();
  // An id of the right kind with no Event recorded under it, so it gets past the kind check and
  // fails on the look into history.
  const id::ObjectId missing = id::ObjectId::for_payload(id::ObjectKind::Event, "never recorded");
  // An Event that is no `main` update: the first Event of history.
  const id::ObjectId registration = [&] {
    // The history is loaded while this lock is held, and the id is copied out before the lock goes
    // at the end of the lambda.
    const HistoryLock lock = lock_repository_control_with(w.lab.repo(), false).value();
    return load_history_locked(w.lab.repo()).value().order.front();
  }();
  // `what` labels the trace and `result` is the full error text. An empty `actor` lets create()
  // fall back to `alice`.
  struct Case {
    const char* what;
    std::string name;
    id::ObjectId expected;
    std::optional<history::ActorId> actor;
    std::string result;
  };
  // The first three rows go one step deeper each: wrong kind, right kind but absent, present but
  // not a `main` update. The row with `a..b` and the ghost has two faults at once, and the name's
  // message shows which check runs first.
  const Case cases[] = {
      {"a Checkpoint as expected main", "v1", w.first_result, {},
       "INVALID_ARGUMENT: invalid argument: expected canonical main identity must be an Event"},
      {"an Event not in history", "v1", missing, {},
       "INVALID_ARGUMENT: invalid argument: expected canonical main Event " + missing.to_string() + " does not exist"},
      {"an Event that moves no main", "v1", registration, {},
       "INVALID_ARGUMENT: invalid argument: Event " + registration.to_string() + " is not a canonical main update"},
      {"a reserved name", "HEAD", w.first_main, {}, "INVALID_ARGUMENT: invalid argument: Tag name `HEAD` is reserved"},
      {"a name check before the Actor", "a..b", w.first_main, ghost,
       "INVALID_ARGUMENT: invalid argument: Tag name cannot contain `..` or an empty path component"},
      {"an unregistered Actor", "v1", w.first_main, ghost,
       "ACTOR_NOT_FOUND: Actor " + ghost.to_string() + " is not registered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share the key "k" though their requests differ. That works only while a refusal
    // leaves the key unbound; otherwise a later row would report a key conflict instead.
    EXPECT_EQ(failure_of(w.create(c.name, c.expected, "k", c.actor)), c.result);
  }
  EXPECT_EQ(w.lab.events(), before);
}

TEST(TagCreation, AnUnbornMainIsRefusedBeforeTheNameAndTheKey) {
  // A bare lab, because TagWorld accepts a Change while it is built and so already has a `main`.
  MutationLab lab;
  const history::ActorId alice = lab.actor();
  // Together with the reserved name and the empty key, this unrecorded Event gives the request
  // three more faults, none of which may be reported ahead of the absent `main`.
  const id::ObjectId some_event = id::ObjectId::for_payload(id::ObjectKind::Event, "anything");
  EXPECT_EQ(failure_of(create_tag_idempotent(
                lab.repo(), {.actor = alice, .name = "HEAD", .expected_main_event = some_event}, "", lab.installer)),
            "CANONICAL_REF_NOT_FOUND: canonical Ref `main` does not exist");
}

TEST(TagCreation, OlderFormatsAreRefusedBeforeAnythingElse) {
  TagWorld w;
  // Lowered only after the world is built, since the setup itself records history. The request is
  // also wrong in name, key and expected kind, so the format message proves that check comes
  // first.
  w.lab.lab.set_format(12);
  EXPECT_EQ(failure_of(w.create("HEAD", w.first_result, "")),
            "REPOSITORY_UPGRADE_REQUIRED: repository format 12 must be upgraded to format 13 before history "
            "operations can be used");
}

TEST(TagList, TheDefaultPageHoldsTheFirstHundredNamesInByteOrder) {
  TagWorld w;
  std::vector<std::string> names;
  // The remainder of `i` deals out 50 names per prefix: 0 gives "Tag-0", 1 gives "tag-1", 2 gives
  // "0tag-2". Sorted, the first hundred are the "0tag-" and "Tag-" names, and the second page
  // holds the "tag-" names.
  for (int i = 0; i < 150; ++i) {
    // Upper case before lower case, digits before both.
    names.push_back((i % 3 == 0 ? "Tag-" : i % 3 == 1 ? "tag-" : "0tag-") + std::to_string(i));
    // Each creation needs its own key, but all can expect `first_main`, as creating a Tag does not
    // move `main`.
    must(w.create(names.back(), w.first_main, "k" + std::to_string(i)));
  }
  // std::string compares byte by byte, so numbers sort as text: "Tag-102" comes before "Tag-12".
  std::sort(names.begin(), names.end());
  const auto first = must(list_tags_page(w.lab.repo(), {0, 100, false}));
  ASSERT_EQ(first.items.size(), 100u);
  for (std::size_t i = 0; i < first.items.size(); ++i) EXPECT_EQ(first.items[i].name, names[i]);
  // The cast narrows the comparison to the paging facts; the items were checked above. This page
  // carries no total and says that more follows from 100, while the next carries the total of 150
  // and ends the list.
  EXPECT_EQ(static_cast<const pagination::PageFacts&>(first),
            (pagination::PageFacts{std::nullopt, 100, 0, 100, 100, true}));
  const auto rest = must(list_tags_page(w.lab.repo(), {100, 100, true}));
  ASSERT_EQ(rest.items.size(), 50u);
  EXPECT_EQ(rest.items.back().name, names.back());
  EXPECT_EQ(static_cast<const pagination::PageFacts&>(rest), (pagination::PageFacts{150, std::nullopt, 100, 50, 100, false}));
  EXPECT_EQ(must(show_tag(w.lab.repo(), names[42])).name, names[42]);
}

// "new <Event>", or "CODE message". The actual `main` of a conflict is
// written in its debug form, as the error's message writes it.
std::string create_in_child(const std::string& root, const history::ActorId& actor, const std::string& name,
                            const id::ObjectId& expected, const std::string& key) {
  // The child opens the repository from its root path and works through its own handle, so the two
  // creators meet only at the repository.
  auto repo = repository::Repository::open_root(root);
  // Without the "new " prefix this text fails the caller's prefix check, which then prints it.
  if (!repo) return repo.error().message();
  TestInstaller installer;
  auto created =
      create_tag_idempotent(*repo, {.actor = actor, .name = name, .expected_main_event = expected}, key, installer);
  // Code and message are joined by a space here, so the expected strings of the races have no
  // colon after the code.
  if (!created) return std::string(created.error().code()) + " " + created.error().message();
  return "new " + created->operation_id.to_string();
}

TEST(TagCreation, TheCreatorHoldingTheLockWinsAndTheOtherMeetsItsTag) {
  TagWorld w;
  const std::string root = w.lab.repo().root;
  const std::size_t before = w.lab.events();
  using quorl::test::HeldChild;
  using quorl::test::named;
  // The winner is held inside the lock, as it walks the Event namespace,
  // while the loser starts; then both run to their ends.
  HeldChild winner({{unix_fs::fault::ReadStep::OpenDir, named("event"), 1}},
                   [&] { return create_in_child(root, w.alice, "v1", w.first_main, "winner"); });
  // Must come before the loser starts: only once the winner is known to hold the lock is the
  // outcome fixed.
  ASSERT_TRUE(winner.wait_held());
  HeldChild loser({}, [&] { return create_in_child(root, w.alice, "v1", w.first_main, "loser"); });
  // It does not matter whether the loser has reached the lock by now. The winner already has it,
  // so the loser can look at history only after the Tag is recorded.
  winner.release();
  const std::string won = winner.finish();
  const std::string lost = loser.finish();
  ASSERT_TRUE(won.starts_with("new ")) << won;
  // Dropping the four characters of "new " leaves the winner's Event id, the one the loser must
  // name.
  EXPECT_EQ(lost, "TAG_ALREADY_EXISTS Tag `v1` already exists at Event " + won.substr(4));
  EXPECT_EQ(w.lab.events(), before + 1);
}

TEST(TagCreation, AnAcceptanceHoldingTheLockMovesMainFromUnderTheCreator) {
  TagWorld w;
  // Change, Run and Candidate are prepared here, so the child has only the selection left to do,
  // the one step that moves `main`.
  const history::ChangeId change = w.lab.change(w.alice, "second");
  const history::RunId run = w.lab.run(change, w.alice, w.first_result);
  must(complete_run_candidate_idempotent(w.lab.repo(), run,
                                         w.lab.checkpoint("second", {w.first_result}), w.lab.key(), w.lab.installer));
  const std::string root = w.lab.repo().root;
  using quorl::test::HeldChild;
  using quorl::test::named;
  HeldChild acceptance({{unix_fs::fault::ReadStep::OpenDir, named("event"), 1}}, [&]() -> std::string {
    auto repo = repository::Repository::open_root(root);
    if (!repo) return repo.error().message();
    TestInstaller installer;
    // The child's key is a literal, and the parent has already finished its own writes, so the
    // selection is the only writer until the creator starts.
    auto selected = select_change(*repo, {.change = change, .candidate = run, .actor = w.alice}, "accept", installer);
    return selected ? "new " + selected->operation_id.to_string() : selected.error().message();
  });
  ASSERT_TRUE(acceptance.wait_held());
  // `first_main` is still the current `main` when this child starts. It turns stale while the
  // child waits, so the comparison has to be made under the lock to notice.
  HeldChild creator({}, [&] { return create_in_child(root, w.alice, "v1", w.first_main, "tag"); });
  acceptance.release();
  const std::string accepted = acceptance.finish();
  const std::string refused = creator.finish();
  ASSERT_TRUE(accepted.starts_with("new ")) << accepted;
  // The child printed the id in its plain form, but the conflict shows the actual `main` in debug
  // form, so the id is parsed back and written again.
  EXPECT_EQ(refused, "TAG_MAIN_CONFLICT canonical main changed while creating a Tag (expected Event " +
                         w.first_main.to_string() + ", actual Some(" +
                         id::ObjectId::parse(accepted.substr(4)).value().debug() + "))");
}

}  // namespace tags_test
}  // namespace
}  // namespace quorl::ledger::test
