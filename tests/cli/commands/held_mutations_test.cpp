// The program with and without the recorded writes read in place from the
// replay checkpoint's chunks: every read, every key's preflight (recorded,
// asked with another request, never used) and keyed writes with retries of
// the same key, on a history whose recorded writes fill several chunks,
// answer once as the program runs and once with
// QUORL_TEST_IGNORE_HELD_MUTATIONS=1 (every recorded write made a table
// entry) with the same bytes, status, objects and index; and a checkpoint
// whose body was changed inside a recorded write is never trusted.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cli/commands/checkpoint_differential.hpp"
#include "id/id.hpp"
#include "ledger/full_history.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "support/bytes.hpp"
#include "support/files.hpp"

namespace quorl::cli::command_test {
namespace {
namespace held_mutations_test {

namespace h = quorl::history;
namespace rc = ledger::replay_checkpoint;

class HeldMutationsDifferential : public CheckpointDifferentialTest {
 protected:
  void SetUp() override {
    switch_ = "QUORL_TEST_IGNORE_HELD_MUTATIONS";
    const ledger::test::FullHistory f = build_bulk_history(lab_, 1300);
    const ledger::LedgerSnapshot replayed = lab_.replay().value();
    for (const ledger::ActorMutations::Listed& listed : replayed.actor_mutations.listed_in_order())
      recorded_.push_back(ledger::ActorMutations::entry_of(listed));
    ASSERT_GT(recorded_.size(), ledger::kSnapshotChunkEntries);
  }

  std::vector<std::string> preflight(const h::ActorId& actor, const std::string& key, const digest::Digest& digest) {
    return {"operation", "preflight", "--actor", actor.to_string(), "--event-type", "change_created",
            "--idempotency-key", key, "--request-digest", id::encode_hex(digest)};
  }

  // Recorded writes of Change creations across the whole key order (the
  // first, the last and every 151st), each preflighted with its own request,
  // another request and a key next to it that was never used; each answers
  // alike both ways and as its record says.
  void expect_preflights_alike() {
    for (std::size_t i = 0; i < recorded_.size(); ++i) {
      if (i % 151 != 0 && i + 1 != recorded_.size()) continue;
      const auto& [key, record] = recorded_[i];
      if (record.event_type != h::code(h::EventType::ChangeCreated)) continue;
      digest::Digest other = record.request_digest;
      other[0] = static_cast<std::uint8_t>(other[0] ^ 1);
      const struct {
        std::vector<std::string> args;
        const char* state;
      } probes[] = {
          {preflight(key.first, key.second, record.request_digest), "exact_replay"},
          {preflight(key.first, key.second, other), "conflict"},
          {preflight(key.first, key.second + "~", record.request_digest), "unused"},
      };
      for (const auto& probe : probes) {
        const json data = success_data(expect_same_both_ways(probe.args), "operation.preflight");
        EXPECT_EQ(data.value("state", ""), probe.state) << joined(probe.args);
        if (std::string_view(probe.state) != "unused") {
          EXPECT_EQ(data.value("existing_operation_id", ""), record.event_id.to_string());
        }
      }
    }
  }

  ledger::test::HistoryLab lab_;
  std::vector<std::pair<ledger::ActorMutations::Key, ledger::MutationRecord>> recorded_;
};

TEST_F(HeldMutationsDifferential, EveryKeyAndReadAnswersAlikeBeforeAndAfterRandomWrites) {
  // The first command replays every Event and writes the checkpoint.
  expect_same_both_ways({"log", "--limit", "1"});
  ASSERT_TRUE(rc::parse(test::read_file(checkpoint_path())));
  expect_preflights_alike();
  for (const auto& args : history_reads()) expect_same_both_ways(args, true);
  // A creation under a recorded key, with another request: the same
  // refusal both ways, nothing stored.
  const auto& [held_key, held_record] = recorded_[recorded_.size() / 2];
  const test::ProcessResult refused = expect_same_both_ways(
      {"change", "create", "--actor", held_key.first.to_string(), "--intent", "again", "--idempotency-key",
       held_key.second},
      true);
  EXPECT_EQ(refused.exit_status, 1) << refused.out;
  EXPECT_NE(refused.out.find("IDEMPOTENCY_KEY_CONFLICT"), std::string::npos) << refused.out;

  std::mt19937 random(61);
  random_writes(random, 24, [this] {
    for (const auto& args : {std::vector<std::string>{"log", "--limit", "3"}, std::vector<std::string>{"change", "list"}})
      expect_same_both_ways(args, true);
  });
  expect_preflights_alike();
}

// A recorded write's request digest changed inside the checkpoint's body:
// the chunk still checks, and only the body's digest tells. Each preflight
// of that key, with the checkpoint so damaged before it, answers as the
// written load does, with the held bytes read in place and without.
TEST_F(HeldMutationsDifferential, ARecordChangedInsideTheBodyIsNeverTrusted) {
  ASSERT_EQ(run({"log", "--limit", "1"}).exit_status, 0);
  std::string bytes = test::read_file(checkpoint_path());
  ASSERT_TRUE(rc::parse(bytes));
  const auto& [key, record] = recorded_[recorded_.size() / 3];
  ASSERT_EQ(record.event_type, h::code(h::EventType::ChangeCreated));
  // The entry's record as the section lists it (the Event ID's kind code
  // and digest, the type code, the request digest): the Event's own bytes
  // hold the request digest too, never beside its ID.
  std::string entry;
  entry += static_cast<char>(id::code(record.event_id.kind));
  entry.append(reinterpret_cast<const char*>(record.event_id.digest.data()), record.event_id.digest.size());
  entry += static_cast<char>(record.event_type);
  entry.append(reinterpret_cast<const char*>(record.request_digest.data()), record.request_digest.size());
  ASSERT_TRUE(test::flip_in_unique_run(bytes, entry, 1 + 32 + 1)) << "the record in the checkpoint";
  const auto damage = [&] {
    fs::remove(checkpoint_path());
    test::write_file(checkpoint_path(), bytes, 0600);
  };
  digest::Digest changed = record.request_digest;
  changed[0] = static_cast<std::uint8_t>(changed[0] ^ 0x01);
  for (const digest::Digest& asked : {record.request_digest, changed})
    expect_damage_never_trusted(preflight(key.first, key.second, asked), damage, switch_);
}

}  // namespace held_mutations_test
}  // namespace
}  // namespace quorl::cli::command_test
