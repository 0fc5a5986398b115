// Processes racing on one repository: the exclusive history lock serialises
// them, so under one key exactly one records the Change and every other
// finds it, and under different keys every one records its own and none is
// lost. Two selections from the same `main` whose results do not descend
// from each other: the lock is their compare-and-swap, so the one that
// holds it wins and the other meets the `main` the winner made. An
// Integration start racing an acceptance: the start lands on the `main` it
// expected, or meets the one the acceptance made.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include "ledger/mutations/integration.hpp"
#include "ledger/mutations/leases.hpp"
#include "ledger/mutations/intents.hpp"
#include "ledger/mutations/mutation_lab.hpp"
#include "ledger/mutations/selection.hpp"
#include "support/files.hpp"
#include "support/race.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "ledger/mutations/frame.hpp"

namespace quorl::ledger::test {
namespace {
namespace race_test {

constexpr int kProcesses = 20;

// "new <Change> <Event>" or "replayed <Change> <Event>", or the failure.
std::string create_in_child(const std::string& root, const history::ActorId& actor, const std::string& intent,
                            const std::string& key) {
  auto repo = repository::Repository::open_root(root);
  if (!repo) return repo.error().message();
  TestInstaller installer;
  auto created = create_change_idempotent(*repo, {.actor = actor, .intent = intent}, key, installer);
  if (!created) return created.error().message();
  return format("{} {} {}", created->replayed ? "replayed" : "new", created->subject, created->operation_id);
}

std::size_t changes_in(const repository::Repository& repo) {
  const HistoryLock lock = lock_repository_control_with(repo, false).value();
  return load_history_locked(repo).value().changes.size();
}

// Answers "new <record...>" or "replayed <record...>" of racers under one
// key: exactly one recorded, every other found that same record.
void expect_one_recorded(const std::vector<std::string>& answers) {
  std::map<std::string, int> kinds;
  std::set<std::string> recorded;
  for (const std::string& answer : answers) {
    const std::size_t space = answer.find(' ');
    ++kinds[answer.substr(0, space)];
    recorded.insert(answer.substr(space + 1));
  }
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"new", 1}, {"replayed", kProcesses - 1}})) << answers.front();
  EXPECT_EQ(recorded.size(), 1u);
}

TEST(MutationRace, OneKeyRecordsOneChangeAndEveryOtherFindsIt) {
  MutationLab lab;
  const history::ActorId alice = lab.actor();
  const std::size_t events = lab.events();
  const std::string root = lab.repo().root;

  const std::vector<std::string> answers =
      quorl::test::race(kProcesses, [&](int) { return create_in_child(root, alice, "raced", "one-key"); });

  expect_one_recorded(answers);
  EXPECT_EQ(lab.events(), events + 1);
  EXPECT_EQ(changes_in(lab.repo()), 1u);
}

TEST(MutationRace, DifferentKeysRecordEveryChange) {
  MutationLab lab;
  const history::ActorId alice = lab.actor();
  const std::size_t events = lab.events();
  const std::string root = lab.repo().root;

  const std::vector<std::string> answers = quorl::test::race(
      kProcesses, [&](int i) { return create_in_child(root, alice, "raced", "key-" + std::to_string(i)); });

  std::set<std::string> changes;
  for (const std::string& answer : answers) {
    EXPECT_TRUE(answer.starts_with("new ")) << answer;
    changes.insert(answer.substr(4));
  }
  EXPECT_EQ(changes.size(), static_cast<std::size_t>(kProcesses));
  EXPECT_EQ(lab.events(), events + kProcesses);
  EXPECT_EQ(changes_in(lab.repo()), static_cast<std::size_t>(kProcesses));
}

// "new <Event>", or "CODE <current_event_id field>".
std::string select_in_child(const std::string& root, const history::ChangeId& change, const history::RunId& run,
                            const history::ActorId& actor, const std::string& key) {
  auto repo = repository::Repository::open_root(root);
  if (!repo) return repo.error().message();
  TestInstaller installer;
  auto selected = select_change(*repo, {.change = change, .candidate = run, .actor = actor}, key, installer);
  if (!selected) {
    const error::Error& e = selected.error();
    std::string current = "-";
    if (const error::Value* field = e.field("current_event_id"))
      if (const auto* id = std::get_if<std::optional<error::Rendered>>(field); id && *id) current = (*id)->text;
    return std::string(e.code()) + " " + current;
  }
  return format("new {}", selected->operation_id);
}

// A writer that finds the lock held decodes the checkpoint while it waits
// for it, and loads the history the lock then holds. It is held before its
// wait for the lock while the checkpoint stays, or is replaced by a newer
// one as the holder's refresh would replace it; let go, it loads exactly
// what the written load finds.
TEST(MutationRace, AWriterThatWaitsForTheLockLoadsTheHistoryItsHolderLeft) {
  MutationLab lab;
  const history::ActorId alice = lab.actor();
  for (int i = 0; i < 3; ++i) lab.change(alice, "before");
  const std::string root = lab.repo().root;
  const std::string checkpoint = lab.repo().control_path + "/" + std::string(replay_checkpoint::kFileName);
  ASSERT_TRUE(std::filesystem::exists(checkpoint));
  const std::string older = quorl::test::read_file(checkpoint);
  lab.change(alice, "after");
  const std::string newer = quorl::test::read_file(checkpoint);
  ASSERT_NE(newer, older);
  const auto put = [&](const std::string& bytes) {
    quorl::test::write_file(checkpoint + ".next", bytes, 0600);
    std::filesystem::rename(checkpoint + ".next", checkpoint);
  };
  const auto facts = [](const LedgerSnapshot& snapshot) {
    return format("{} {} {}", snapshot.events.size(), snapshot.changes.size(), snapshot.event_set_fingerprint());
  };
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "a newer checkpoint put in its place meanwhile" : "the checkpoint left as it is");
    put(older);
    // Held as another process holds it: this process's own claim would
    // make the child, its fork, refuse to wait.
    const int held = ::open(lab.repo().control_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // The waiting writer's lock steps: its tries (the gate when there is
    // one, then the lock, found held), then the same awaited on its walking
    // thread; it is held before that last one.
    const int steps = std::filesystem::exists(lab.repo().control_path + "/tmp") ? 4 : 2;
    quorl::test::HeldChild child({{unix_fs::fault::ReadStep::Lock, [](std::string_view) { return true; }, steps}},
                                 [&] {
                                   // The fork's copy of the holder's descriptor
                                   // would hold the lock for as long as it lives.
                                   ::close(held);
                                   auto repo = repository::Repository::open_root(root);
                                   if (!repo) return repo.error().message();
                                   auto locked = lock_history_for_write(*repo);
                                   if (!locked) return locked.error().message();
                                   return facts(locked->snapshot);
                                 });
    ASSERT_TRUE(child.wait_held()) << child.finish();
    // The child's other thread decodes the checkpoint in place meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (replaced) put(newer);
    ::close(held);
    child.release();
    const std::string answer = child.finish();
    const HistoryLock lock = lock_repository_control_with(lab.repo(), false).value();
    EXPECT_EQ(answer, facts(load_written_history_locked(lab.repo()).value()));
  }
}

TEST(MutationRace, TheSelectionHoldingTheLockWinsAndTheOtherMeetsItsMain) {
  for (const bool from_unborn : {true, false}) {
    for (const bool same_change : {false, true}) {
      SCOPED_TRACE(format("from unborn {} same Change {}", from_unborn, same_change));
      MutationLab lab;
      const history::ActorId alice = lab.actor();
      id::ObjectId base = lab.checkpoint("base");
      std::string previous = "-";
      if (!from_unborn) {
        const history::ChangeId first = lab.change(alice, "first");
        const history::RunId run = lab.run(first, alice, base);
        const id::ObjectId result = lab.checkpoint("first", {base});
        must(complete_run_candidate_idempotent(lab.repo(), run, result, lab.key(), lab.installer));
        previous = must(select_change(lab.repo(), {.change = first, .candidate = run, .actor = alice}, lab.key(),
                                      lab.installer))
                       .operation_id.to_string();
        base = result;
      }
      // Two Candidates on `main` (or the base while unborn) that do not
      // descend from each other, of one Change or of two.
      const history::ChangeId one = lab.change(alice, "one");
      const history::ChangeId two = same_change ? one : lab.change(alice, "two");
      const history::RunId run_one = lab.run(one, alice, base);
      const history::RunId run_two = lab.run(two, alice, base);
      must(complete_run_candidate_idempotent(lab.repo(), run_one, lab.checkpoint("one", {base}),
                                             lab.key(), lab.installer));
      must(complete_run_candidate_idempotent(lab.repo(), run_two, lab.checkpoint("two", {base}),
                                             lab.key(), lab.installer));
      const std::size_t events = lab.events();
      const std::string root = lab.repo().root;

      // The winner is held inside the lock, as it walks the Event namespace,
      // while the loser is started; then both run to their ends.
      using quorl::test::HeldChild;
      using quorl::test::named;
      HeldChild winner({{unix_fs::fault::ReadStep::OpenDir, named("event"), 1}},
                       [&] { return select_in_child(root, one, run_one, alice, "winner"); });
      ASSERT_TRUE(winner.wait_held());
      HeldChild loser({}, [&] { return select_in_child(root, two, run_two, alice, "loser"); });
      winner.release();
      const std::string won = winner.finish();
      const std::string lost = loser.finish();

      ASSERT_TRUE(won.starts_with("new ")) << won;
      const std::string winning_event = won.substr(4);
      EXPECT_EQ(lost, same_change ? "CHANGE_ALREADY_TERMINAL -" : "REF_UPDATE_CONFLICT " + winning_event);
      EXPECT_EQ(lab.events(), events + 1);
      const HistoryLock lock = lock_repository_control_with(lab.repo(), false).value();
      const LedgerSnapshot after = load_history_locked(lab.repo()).value();
      EXPECT_EQ(after.canonical_main->main_event_id.to_string(), winning_event);
      const auto* selected = semantic_payload(after.events.at(after.canonical_main->main_event_id))
                                 .get_if<history::ChangeSelected>();
      ASSERT_NE(selected, nullptr);
      EXPECT_EQ(selected->previous_main_event_id ? selected->previous_main_event_id->to_string() : "-", previous);
    }
  }
}

// "new <Event>", or "CODE <actual_event_id field>".
std::string start_in_child(const std::string& root, const history::ChangeId& change, const history::ActorId& actor,
                           const id::ObjectId& expected_main, const history::RunId& candidate) {
  auto repo = repository::Repository::open_root(root);
  if (!repo) return repo.error().message();
  TestInstaller installer;
  auto started =
      start_integration_run(*repo, change, actor, expected_main, {candidate}, history::RunMode::Normal, "start", installer);
  if (!started) {
    const error::Error& e = started.error();
    std::string actual = "-";
    if (const error::Value* field = e.field("actual_event_id"))
      if (const auto* id = std::get_if<std::optional<error::Rendered>>(field); id && *id) actual = (*id)->text;
    return std::string(e.code()) + " " + actual;
  }
  return format("new {}", started->operation_id);
}

TEST(MutationRace, AnIntegrationStartLandsFirstOrMeetsTheMainAnAcceptanceMade) {
  for (const bool start_first : {true, false}) {
    SCOPED_TRACE(format("start first {}", start_first));
    MutationLab lab;
    const history::ActorId alice = lab.actor();
    const id::ObjectId base = lab.checkpoint("base");
    auto candidate = [&](const history::ChangeId& change, const id::ObjectId& from, const id::ObjectId& result) {
      const history::RunId run = lab.run(change, alice, from);
      must(complete_run_candidate_idempotent(lab.repo(), run, result, lab.key(), lab.installer));
      return run;
    };
    const history::ChangeId landed = lab.change(alice, "landed");
    const id::ObjectId landed_target = lab.checkpoint("landed", {base});
    const history::RunId landed_run = candidate(landed, base, landed_target);
    const id::ObjectId main = must(select_change(lab.repo(), {.change = landed, .candidate = landed_run, .actor = alice},
                                                 lab.key(), lab.installer))
                                  .operation_id;
    const history::ChangeId own = lab.change(alice, "own");
    const history::RunId own_run = candidate(own, base, lab.checkpoint("own", {base}));
    // Its result descends from `main`'s target: its acceptance moves `main`.
    const history::ChangeId next = lab.change(alice, "next");
    const history::RunId next_run = candidate(next, landed_target, lab.checkpoint("next", {landed_target}));
    const std::size_t events = lab.events();
    const std::string root = lab.repo().root;

    auto start = [&] { return start_in_child(root, own, alice, main, own_run); };
    auto accept = [&] { return select_in_child(root, next, next_run, alice, "accept"); };
    using quorl::test::HeldChild;
    using quorl::test::named;
    HeldChild winner({{unix_fs::fault::ReadStep::OpenDir, named("event"), 1}},
                     start_first ? std::function<std::string()>(start) : std::function<std::string()>(accept));
    ASSERT_TRUE(winner.wait_held());
    HeldChild loser({}, start_first ? std::function<std::string()>(accept) : std::function<std::string()>(start));
    winner.release();
    const std::string won = winner.finish();
    const std::string lost = loser.finish();

    ASSERT_TRUE(won.starts_with("new ")) << won;
    const std::size_t recorded = lab.events();
    const HistoryLock lock = lock_repository_control_with(lab.repo(), false).value();
    const LedgerSnapshot after = load_history_locked(lab.repo()).value();
    if (start_first) {
      // A start does not move `main`: the acceptance lands after it.
      ASSERT_TRUE(lost.starts_with("new ")) << lost;
      EXPECT_EQ(recorded, events + 2);
      EXPECT_EQ(after.canonical_main->main_event_id.to_string(), lost.substr(4));
      ASSERT_EQ(after.integrations.size(), 1u);
      EXPECT_EQ(after.integrations.begin()->second.plan.destination_main_event_id(), main);
    } else {
      EXPECT_EQ(lost, "INTEGRATION_MAIN_CONFLICT " + won.substr(4));
      EXPECT_EQ(recorded, events + 1);
      EXPECT_TRUE(after.integrations.empty());
    }
  }
}

// "new <Lease>", or the failure's code and message.
std::string acquire_in_child(const std::string& root, const history::RunId& run, const std::string& key) {
  auto repo = repository::Repository::open_root(root);
  if (!repo) return repo.error().message();
  TestInstaller installer;
  auto acquired = acquire_lease_idempotent(
      *repo, {run, lease::LeaseMode::Exclusive, lease::LeaseScope::prefix("src").value(), 600}, key, installer);
  if (!acquired) return std::string(acquired.error().code()) + ": " + acquired.error().message();
  return format("new {}", acquired->view.lease.lease_id);
}

// Runs racing for one exclusive scope: the lock orders them, so exactly one
// holds it and every other meets that one Lease.
TEST(MutationRace, ExactlyOneRunHoldsAnExclusiveScope) {
  MutationLab lab;
  const history::ActorId alice = lab.actor();
  const history::ChangeId change = lab.change(alice);
  const id::ObjectId base = lab.checkpoint("base");
  std::vector<history::RunId> runs;
  for (int i = 0; i < kProcesses; ++i) runs.push_back(lab.run(change, alice, base));
  const std::size_t events = lab.events();
  const std::string root = lab.repo().root;

  const std::vector<std::string> answers = quorl::test::race(kProcesses, [&](int i) {
    return acquire_in_child(root, runs[static_cast<std::size_t>(i)], "lease-" + std::to_string(i));
  });

  const HistoryLock lock = lock_repository_control_with(lab.repo(), false).value();
  const LedgerSnapshot after = load_history_locked(lab.repo()).value();
  ASSERT_EQ(after.leases.size(), 1u);
  const auto& [winner, record] = *after.leases.begin();
  const std::string conflict = format("LEASE_CONFLICT: Lease {} held by Run {} conflicts with the requested scope",
                                      winner, record.lease.run());
  std::map<std::string, int> seen;
  for (const std::string& answer : answers) ++seen[answer];
  EXPECT_EQ(seen, (std::map<std::string, int>{{format("new {}", winner), 1}, {conflict, kProcesses - 1}}));
  EXPECT_EQ(after.events.size(), events + 1);
}

// "new <reservation> <Event> [overlapped...]" or "replayed ...", or the failure.
std::string reserve_in_child(const std::string& root, const history::RunId& run, const std::string& key) {
  auto repo = repository::Repository::open_root(root);
  if (!repo) return repo.error().message();
  TestInstaller installer;
  auto reserved = reserve_intent_idempotent(*repo, {run, "edit", "raced", {"api"}, {}, {}}, key, installer);
  if (!reserved) return reserved.error().message();
  std::string text = format("{} {} {}", reserved->replayed ? "replayed" : "new",
                            reserved->subject.reservation.intent_reservation_id, reserved->operation_id);
  for (const auto& overlap : reserved->subject.overlaps) text += " " + overlap.reservation.intent_reservation_id.to_string();
  return text;
}

std::string release_in_child(const std::string& root, const intent::IntentReservationId& id, const std::string& key) {
  auto repo = repository::Repository::open_root(root);
  if (!repo) return repo.error().message();
  TestInstaller installer;
  auto released = release_intent_idempotent(*repo, id, key, installer);
  if (!released) return std::string(released.error().code()) + " " + released.error().message();
  return format("{} {}", released->replayed ? "replayed" : "new", released->operation_id);
}

TEST(MutationRace, OneKeyRecordsOneIntentReservationAndEveryOtherFindsIt) {
  MutationLab lab;
  const Road road(lab);
  const std::size_t events = lab.events();
  const std::string root = lab.repo().root;

  const std::vector<std::string> answers =
      quorl::test::race(kProcesses, [&](int) { return reserve_in_child(root, road.run, "one-key"); });

  expect_one_recorded(answers);
  EXPECT_EQ(lab.events(), events + 1);
}

// The lock serialises competing writers: of two releases under different
// keys the one holding the lock records the release and the other finds it
// released; of two reservations of different Runs, the later one reports
// the earlier as an overlap.
TEST(MutationRace, CompetingIntentWritersMeetWhatTheLockHolderRecorded) {
  MutationLab lab;
  const Road road(lab);
  const history::ActorId bob = lab.actor("bob");
  const history::RunId bob_run = lab.run(lab.change(bob), bob, road.base);
  const intent::IntentReservationId held =
      must(reserve_intent_idempotent(lab.repo(), {road.run, "edit", "s", {"x"}, {}, {}}, lab.key(), lab.installer))
          .subject.reservation.intent_reservation_id;
  const std::string root = lab.repo().root;
  using quorl::test::HeldChild;
  using quorl::test::named;

  {
    HeldChild winner({{unix_fs::fault::ReadStep::OpenDir, named("event"), 1}},
                     [&] { return release_in_child(root, held, "first"); });
    ASSERT_TRUE(winner.wait_held());
    HeldChild loser({}, [&] { return release_in_child(root, held, "second"); });
    winner.release();
    EXPECT_TRUE(winner.finish().starts_with("new "));
    EXPECT_EQ(loser.finish(), format("INTENT_RESERVATION_NOT_ACTIVE Intent Reservation {} is not active (status "
                                     "released)",
                                     held));
  }
  {
    HeldChild winner({{unix_fs::fault::ReadStep::OpenDir, named("event"), 1}},
                     [&] { return reserve_in_child(root, road.run, "mine"); });
    ASSERT_TRUE(winner.wait_held());
    HeldChild loser({}, [&] { return reserve_in_child(root, bob_run, "theirs"); });
    winner.release();
    const std::string won = winner.finish();
    const std::string lost = loser.finish();
    ASSERT_TRUE(won.starts_with("new ")) << won;
    ASSERT_TRUE(lost.starts_with("new ")) << lost;
    const std::string winning_reservation = won.substr(4, won.find(' ', 4) - 4);
    EXPECT_TRUE(lost.ends_with(" " + winning_reservation)) << lost;
  }
}

}  // namespace race_test
}  // namespace
}  // namespace quorl::ledger::test
