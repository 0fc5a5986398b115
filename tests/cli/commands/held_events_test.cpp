// The program with and without the Events of the replay checkpoint held as
// their bytes: every read and keyed writes of random kinds, on a history of
// several hundred Events of every kind, answer once as the program runs and
// once with QUORL_TEST_IGNORE_HELD_EVENTS=1 (every Event decoded at load)
// with the same bytes, status, objects and index; and a checkpoint whose
// body was changed inside an Event's bytes is never trusted, nor does the
// program stop on it.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cli/commands/checkpoint_differential.hpp"
#include "ledger/full_history.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "support/bytes.hpp"
#include "support/files.hpp"

namespace quorl::cli::command_test {
namespace {
namespace held_events_test {

namespace h = quorl::history;
namespace rc = ledger::replay_checkpoint;

class HeldEventsDifferential : public CheckpointDifferentialTest {
 protected:
  void SetUp() override {
    switch_ = "QUORL_TEST_IGNORE_HELD_EVENTS";
    const ledger::test::FullHistory f = build_bulk_history(lab_, 400);
    bob_ = f.bob.to_string();
    bob_actor_.emplace(f.bob);
  }

  // The checkpoint's bytes with one byte changed in the payload of every
  // Event: any Event a command decodes lies in a page that fails.
  std::string every_event_changed() {
    std::string bytes = test::read_file(checkpoint_path());
    const ledger::LedgerSnapshot replayed = lab_.replay().value();
    for (const auto& [event_id, event] : replayed.events) {
      const std::string canonical = event.encode_canonical();
      const std::size_t at = bytes.find(canonical);
      EXPECT_NE(at, std::string::npos);
      if (at == std::string::npos) continue;
      bytes[at + canonical.size() - 1] = static_cast<char>(bytes[at + canonical.size() - 1] ^ 0x01);
    }
    return bytes;
  }

  ledger::test::HistoryLab lab_;
  std::string bob_;
  std::optional<h::ActorId> bob_actor_;
};

TEST_F(HeldEventsDifferential, EveryReadAndKeyedWriteAnswersAlike) {
  // The first command replays every Event and writes the checkpoint.
  expect_same_both_ways({"log", "--limit", "1"});
  ASSERT_TRUE(rc::parse(test::read_file(checkpoint_path())));
  for (const auto& args : history_reads()) expect_same_both_ways(args, true);
  std::mt19937 random(83);
  random_writes(random, 24, [this] {
    for (const auto& args : {std::vector<std::string>{"log", "--limit", "3"}, std::vector<std::string>{"change", "list"},
                             std::vector<std::string>{"operation", "log", "--limit", "2"}})
      expect_same_both_ways(args, true);
  });
  for (const auto& args : history_reads()) expect_same_both_ways(args, true);
}

// One byte of an Event's canonical bytes changed inside the checkpoint's
// body: the body's framing still holds, and only its digest tells. Each
// read, with the checkpoint so damaged before it, answers as the written
// load does, with the Events held and without.
TEST_F(HeldEventsDifferential, AnEventChangedInsideTheBodyIsNeverTrusted) {
  ASSERT_EQ(run({"log", "--limit", "1"}).exit_status, 0);
  std::string bytes = test::read_file(checkpoint_path());
  ASSERT_TRUE(rc::parse(bytes));
  const ledger::LedgerSnapshot replayed = lab_.replay().value();
  const h::Event& changed = replayed.events.at(replayed.order[replayed.order.size() / 2]);
  const std::string canonical = changed.encode_canonical();
  // Its last byte lies in its payload; a decoder would refuse many others.
  ASSERT_TRUE(test::flip_in_unique_run(bytes, canonical, canonical.size() - 1)) << "the Event in the checkpoint";
  const auto damage = [&] {
    fs::remove(checkpoint_path());
    test::write_file(checkpoint_path(), bytes, 0600);
  };
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"log"}, std::vector<std::string>{"change", "list"},
        std::vector<std::string>{"operation", "log", "--limit", "1000"}})
    expect_damage_never_trusted(args, damage, switch_);
}

// Keyed writes on a checkpoint whose every Event lies in a damaged page: the
// load does not read the Events, so the damage is met where a write first
// decodes one, after its load (before or after it published its Event).
// Each write stores what the same write stores from the intact checkpoint
// (its Event once), and retried with the checkpoint ignored it answers the
// same document and stores nothing more.
TEST_F(HeldEventsDifferential, KeyedWritesMeetingADamagedPageAnswerAsTheWrittenLoad) {
  ASSERT_EQ(run({"log", "--limit", "1"}).exit_status, 0);
  const std::string damaged = every_event_changed();
  const std::string intact = test::read_file(checkpoint_path());
  // Each write by its key, whose last word the intact run changes.
  const auto write = [&](const std::string& kind, const std::string& key) -> std::vector<std::string> {
    if (kind == "change")
      return {"change", "create", "--actor", bob_, "--intent", "on a damaged page", "--idempotency-key", key};
    return {"actor", "register", "--type", "agent", "--name", "late " + key, "--idempotency-key", key};
  };
  for (const std::string kind : {"change", "actor"}) {
    SCOPED_TRACE(kind);
    const std::string command = kind == "change" ? "change.create" : "actor.register";
    // The objects the same write stores from the intact checkpoint.
    fs::remove(checkpoint_path());
    test::write_file(checkpoint_path(), intact, 0600);
    std::size_t before = object_files(root_).size();
    ASSERT_EQ(run(write(kind, kind + "-intact")).exit_status, 0);
    const std::size_t stored = object_files(root_).size() - before;
    const std::vector<std::string> args = write(kind, kind + "-damaged");
    fs::remove(checkpoint_path());
    test::write_file(checkpoint_path(), damaged, 0600);
    before = object_files(root_).size();
    const test::ProcessResult first = run(args);
    ASSERT_EQ(first.exit_status, 0) << first.out << first.err;
    EXPECT_EQ(object_files(root_).size() - before, stored) << "its Event stored once";
    fs::remove(checkpoint_path());
    test::write_file(checkpoint_path(), damaged, 0600);
    write_then_retry_ignored(args, command);
  }
  // Reads after them, from the damaged checkpoint, answer as the written load.
  const auto damage = [&] {
    fs::remove(checkpoint_path());
    test::write_file(checkpoint_path(), damaged, 0600);
  };
  for (const auto& args : history_reads()) expect_damage_never_trusted(args, damage, switch_);
}

// A write whose stored Event makes the checkpoint due for a refresh (a tail
// longer than a 32nd of the Events covered), on a checkpoint whose every
// Event lies in a damaged page: the refresh, after the Event is stored,
// reads every held Event and meets the damage; it is skipped, and the write
// answers as an uninterrupted one (not as the retry a second run after its
// Event was stored would answer), then retried answers the same document.
TEST_F(HeldEventsDifferential, ARefreshAfterTheEventIsStoredNeverRunsTheWriteAgain) {
  ASSERT_EQ(run({"log", "--limit", "1"}).exit_status, 0);
  const std::string damaged = every_event_changed();
  // Past the tail a write refreshes at, in Event files the checkpoint does not cover.
  for (int i = 0; i < 60; ++i) lab_.emit(h::ChangeCreated{lab_.change(*bob_actor_, "late " + std::to_string(i))});
  lab_.store_events();
  fs::remove(checkpoint_path());
  test::write_file(checkpoint_path(), damaged, 0600);
  const std::vector<std::string> args = {"change", "create", "--actor", bob_, "--intent", "due", "--idempotency-key", "r1"};
  const test::ProcessResult first = run(args);
  ASSERT_EQ(first.exit_status, 0) << first.out << first.err;
  EXPECT_EQ(json::parse(first.out)["data"]["replayed"], false);
  fs::remove(checkpoint_path());
  test::write_file(checkpoint_path(), damaged, 0600);
  const json again = write_then_retry_ignored(args, "change.create");
  json answered = json::parse(first.out)["data"];
  answered.erase("replayed");
  EXPECT_EQ(again, answered);
}

}  // namespace held_events_test
}  // namespace
}  // namespace quorl::cli::command_test
