// The program with and without its replay checkpoint: every history-backed
// command run twice on the same repository, once as it runs and once with
// QUORL_TEST_IGNORE_REPLAY_CHECKPOINT=1 (the written load), must print the
// same bytes, exit the same way, store the same objects and leave the same
// index, on a history with a record of every family and after each of a
// run of random appends made through the program. (`lease list` is left out:
// it prints the clock it judged the Leases at.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <random>
#include <set>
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
namespace replay_checkpoint_test {

namespace h = quorl::history;
namespace rc = ledger::replay_checkpoint;

class CheckpointDifferential : public CheckpointDifferentialTest {
 protected:
  void SetUp() override {
    ledger::test::build_full_history(lab_);
    for (int i = 0; i < 300; ++i) lab_.emit(h::ActorRegistered{lab_.actor("pad" + std::to_string(i))});
    lab_.store_events();
    root_ = lab_.repo().root;
  }

  // The common reads, and the Tag this history holds.
  static std::vector<std::vector<std::string>> reads() {
    std::vector<std::vector<std::string>> commands = history_reads();
    commands.push_back({"tag", "show", "v1"});
    return commands;
  }

  ledger::test::HistoryLab lab_;
};

TEST_F(CheckpointDifferential, EveryReadAnswersAlikeBeforeAndAfterRandomAppends) {
  // The first command replays every Event and writes the checkpoint.
  expect_same_both_ways({"log"});
  ASSERT_TRUE(fs::exists(root_ + "/.quorl/" + std::string(rc::kFileName)));
  for (const auto& args : reads()) expect_same_both_ways(args);

  std::mt19937 random(49);
  random_writes(random, 30, [this] {
    for (const auto& args : {std::vector<std::string>{"log", "--limit", "3"}, std::vector<std::string>{"change", "list"},
                             std::vector<std::string>{"operation", "log"}})
      expect_same_both_ways(args);
  });
  for (const auto& args : reads()) expect_same_both_ways(args);
}

// Every entry of the control directory with its size and modification time.
std::vector<std::string> control_listing(const std::string& root) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root + "/.quorl"))
    entries.push_back(entry.path().string() + " " +
                      (entry.is_regular_file() ? std::to_string(entry.file_size()) : std::string("dir")) + " " +
                      std::to_string(entry.last_write_time().time_since_epoch().count()));
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The checkpoint damaged one way, through its path.
struct CheckpointDamage {
  const char* name;
  void (*apply)(const std::string& path);
};

// A history that never passes 256 Events, written through the program from
// an empty repository: its writes keep a checkpoint, every read answers as
// it does without one and writes nothing, after each of a run of random
// writes and after each kind of damage to the checkpoint (which the next
// write then replaces).
class SmallHistoryDifferential : public CheckpointDifferentialTest {
 protected:
  void SetUp() override { root_ = lab_.repo().root; }
  // `args` answers alike both ways, and the run as the program runs leaves
  // the control directory as it was.
  void expect_read_alike_writing_nothing(const std::vector<std::string>& args) {
    const std::vector<std::string> before = control_listing(root_);
    expect_same_both_ways(args);
    EXPECT_EQ(control_listing(root_), before) << joined(args);
  }

  ledger::test::HistoryLab lab_;
};

TEST_F(SmallHistoryDifferential, ReadsAnswerAlikeAndWriteNothingAfterRandomWritesAndDamage) {
  std::mt19937 random(7);
  random_writes(random, 24, [this] {
    for (const auto& args : {std::vector<std::string>{"log", "--limit", "3"}, std::vector<std::string>{"change", "list"},
                             std::vector<std::string>{"operation", "log"}})
      expect_read_alike_writing_nothing(args);
  });
  const std::optional<rc::Parsed> kept = rc::parse(test::read_file(checkpoint_path()));
  ASSERT_TRUE(kept) << "the writes keep a checkpoint";
  EXPECT_GT(kept->header.events.size(), 20u);
  EXPECT_LT(kept->header.events.size(), rc::kRefreshAfter);
  for (const auto& args : history_reads()) expect_read_alike_writing_nothing(args);

  const CheckpointDamage damages[] = {
      {"a body byte flipped",
       [](const std::string& path) {
         std::string bytes = test::read_file(path);
         bytes[bytes.size() - 5] = static_cast<char>(bytes[bytes.size() - 5] ^ 0x10);
         fs::remove(path);
         test::write_file(path, bytes, 0600);
       }},
      {"cut short",
       [](const std::string& path) {
         const std::string bytes = test::read_file(path);
         fs::remove(path);
         test::write_file(path, bytes.substr(0, bytes.size() / 2), 0600);
       }},
      {"emptied",
       [](const std::string& path) {
         fs::remove(path);
         test::write_file(path, "", 0600);
       }},
      {"removed", [](const std::string& path) { fs::remove(path); }},
      {"a directory in its place",
       [](const std::string& path) {
         fs::remove(path);
         fs::create_directory(path);
       }},
  };
  int written = 0;
  for (const CheckpointDamage& damage : damages) {
    SCOPED_TRACE(damage.name);
    damage.apply(checkpoint_path());
    for (const auto& args : history_reads()) expect_read_alike_writing_nothing(args);
    if (fs::is_directory(checkpoint_path())) fs::remove(checkpoint_path());
    // The next write answers as without a checkpoint and writes a whole one.
    write_then_retry_ignored({"actor", "register", "--type", "agent", "--name", "after",
                              "--idempotency-key", "after" + std::to_string(written++)},
                             "actor.register");
    EXPECT_TRUE(rc::parse(test::read_file(checkpoint_path()))) << "a write replaces it whole";
  }
}

// The same with and without the checkpoint's body digest standing for the
// hash of each Event it holds: once as the program runs and once with
// QUORL_TEST_IGNORE_BODY_PROOF=1 (each Event of the body hashed against its
// listed ID), alike; and an Event changed inside the body, which still
// decodes, is never trusted: every read answers as the written load does.
// A history of every kind padded with 300 Actors (a body of several
// pages), compared as the program runs and with the switch `checked` set.
class PaddedHistoryDifferential : public CheckpointDifferentialTest {
 protected:
  explicit PaddedHistoryDifferential(const char* checked) { switch_ = checked; }
  void SetUp() override {
    ledger::test::build_full_history(lab_);
    for (int i = 0; i < 300; ++i) lab_.emit(h::ActorRegistered{lab_.actor("pad" + std::to_string(i))});
    lab_.store_events();
    root_ = lab_.repo().root;
  }

  ledger::test::HistoryLab lab_;
};

class BodyProofDifferential : public PaddedHistoryDifferential {
 protected:
  BodyProofDifferential() : PaddedHistoryDifferential("QUORL_TEST_IGNORE_BODY_PROOF") {}
};

TEST_F(BodyProofDifferential, EveryReadAnswersAlikeBeforeAndAfterRandomWrites) {
  // The first command replays every Event and writes the checkpoint.
  expect_same_both_ways({"log"});
  ASSERT_TRUE(fs::exists(checkpoint_path()));
  for (const auto& args : history_reads()) expect_same_both_ways(args);
  std::mt19937 random(53);
  random_writes(random, 20, [this] {
    for (const auto& args : {std::vector<std::string>{"log", "--limit", "3"}, std::vector<std::string>{"change", "list"},
                             std::vector<std::string>{"operation", "log"}})
      expect_same_both_ways(args);
  });
  for (const auto& args : history_reads()) expect_same_both_ways(args);
}

// A covered Event's timestamp moved by a second inside the checkpoint's
// body: its bytes still decode, under an ID that is no longer theirs, and
// only the body's digest tells. Each read, with the checkpoint so damaged before it, answers
// exactly as the written load does, with the body digest standing for the
// Events' hashes and without.
TEST_F(BodyProofDifferential, AnEventChangedInsideTheBodyIsNeverTrusted) {
  ASSERT_EQ(run({"log", "--limit", "1"}).exit_status, 0);
  std::string bytes = test::read_file(checkpoint_path());
  ASSERT_TRUE(rc::parse(bytes));
  const h::Event& covered = std::next(lab_.events().begin(), 7)->second;
  const std::string canonical = covered.encode_canonical();
  // The last byte of the timestamp's seconds, after the type code and the
  // nonce: `log` prints it.
  ASSERT_TRUE(test::flip_in_unique_run(bytes, canonical, 1 + 16 + 7)) << "the Event's bytes in the checkpoint";
  const auto damage = [&] {
    fs::remove(checkpoint_path());
    test::write_file(checkpoint_path(), bytes, 0600);
  };
  for (const auto& args : history_reads()) expect_damage_never_trusted(args, damage, "QUORL_TEST_IGNORE_BODY_PROOF");
}

// The covered set's fingerprint changed in the header and the header sealed
// again, the body untouched: with the body's digest standing for the Events
// the fingerprint is not hashed again, and with the switch set it is and the
// checkpoint is refused. Either way every read answers as the written load,
// and a write on it answers as its retry with the checkpoint ignored.
TEST_F(BodyProofDifferential, AFingerprintSealedOverOtherEventsChangesNoAnswer) {
  ASSERT_EQ(run({"log", "--limit", "1"}).exit_status, 0);
  const std::string intact = test::read_file(checkpoint_path());
  rc::Parsed parsed = rc::parse(intact).value();
  parsed.header.event_set_fingerprint[5] ^= 0x40;
  const std::string bytes = rc::encode_header(parsed.header) + std::string(parsed.body);
  ASSERT_TRUE(rc::parse(bytes)) << "sealed again, it still parses";
  const auto damage = [&] {
    fs::remove(checkpoint_path());
    test::write_file(checkpoint_path(), bytes, 0600);
  };
  for (const auto& args : history_reads()) expect_damage_never_trusted(args, damage, "QUORL_TEST_IGNORE_BODY_PROOF");
  damage();
  write_then_retry_ignored({"actor", "register", "--type", "agent", "--name", "resealed", "--idempotency-key",
                            "resealed"},
                           "actor.register");
}

// The same with the checkpoint's pages read in part proved by their units
// and proved whole (QUORL_TEST_IGNORE_PAGE_UNITS): every read and random
// writes answer alike; and with the table of units damaged (every entry's
// values no longer joining to its page's digest, or an Event's unit
// changed inside the body) every read answers as the written load does.
class PageUnitsDifferential : public PaddedHistoryDifferential {
 protected:
  PageUnitsDifferential() : PaddedHistoryDifferential("QUORL_TEST_IGNORE_PAGE_UNITS") {}
};

TEST_F(PageUnitsDifferential, EveryReadAndWriteAnswersAlike) { expect_reads_and_random_writes_alike(61, 20); }

TEST_F(PageUnitsDifferential, DamagedUnitsAreNeverTrusted) {
  ASSERT_EQ(run({"log", "--limit", "1"}).exit_status, 0);
  const std::string intact = test::read_file(checkpoint_path());
  const rc::Parsed parsed = rc::parse(intact).value();
  ASSERT_GE(parsed.header.units.size(), 2u) << "whole pages";
  const std::size_t units_at = intact.size() - parsed.body.size() - parsed.header.units.size() * rc::kUnitEntryLength;
  std::string table = intact;
  for (std::size_t page = 0; page < parsed.header.units.size(); ++page)
    table[units_at + page * rc::kUnitEntryLength + 40] ^= 0x10;
  std::string unit = intact;
  const h::Event& covered = std::next(lab_.events().begin(), 7)->second;
  ASSERT_TRUE(test::flip_in_unique_run(unit, covered.encode_canonical(), 1 + 16 + 7));
  for (const std::string* bytes : {&table, &unit}) {
    const auto damage = [&] {
      fs::remove(checkpoint_path());
      test::write_file(checkpoint_path(), *bytes, 0600);
    };
    for (const auto& args : history_reads()) expect_damage_never_trusted(args, damage, switch_);
  }
}

}  // namespace replay_checkpoint_test
}  // namespace
}  // namespace quorl::cli::command_test
