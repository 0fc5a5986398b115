// The program with and without the Events' positions by ID the replay
// checkpoint stores: every read and keyed writes of random kinds answer once
// as the program runs and once with QUORL_TEST_IGNORE_STORED_ID_ORDER=1
// (every ID sorted at load) with the same bytes, status, objects and index;
// and a checkpoint whose positions by ID, or the writer's mark of the causal
// order beside them, were changed is never trusted, with the switch set or
// not, nor is one whose mark the body proof no longer stands for.
#include <gtest/gtest.h>

#include <algorithm>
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
namespace stored_id_order_test {

namespace h = quorl::history;
namespace rc = ledger::replay_checkpoint;

class StoredIdOrderDifferential : public CheckpointDifferentialTest {
 protected:
  void SetUp() override {
    switch_ = "QUORL_TEST_IGNORE_STORED_ID_ORDER";
    const ledger::test::FullHistory f = build_bulk_history(lab_, 300);
  }

  static void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
  }
  // The positions of the replayed order in ascending ID order, as the body
  // lays them out (big-endian u32s).
  std::string positions_by_id() {
    const ledger::LedgerSnapshot replayed = lab_.replay().value();
    std::vector<std::uint32_t> by_id(replayed.order.size());
    for (std::uint32_t i = 0; i < by_id.size(); ++i) by_id[i] = i;
    std::ranges::sort(by_id, {}, [&](std::uint32_t i) { return replayed.order[i]; });
    std::string out;
    for (const std::uint32_t position : by_id) put_u32(out, position);
    return out;
  }
  // The Events section's head as the body lays it out: the count, the
  // parents' total, the writer's mark (at kMarkAt), then the start of the
  // directory (the first block's starts, then the first ID in ID order).
  static constexpr std::size_t kMarkAt = 8;
  std::string head_of_events() {
    const ledger::LedgerSnapshot replayed = lab_.replay().value();
    std::uint32_t parents = 0;
    for (const id::ObjectId& event_id : replayed.order) parents += replayed.events.at(event_id).parents().size();
    std::string out;
    put_u32(out, static_cast<std::uint32_t>(replayed.order.size()));
    put_u32(out, parents);
    // A history replayed whole is listed in its causal order.
    out += '\1';
    out += std::string(12, '\0');
    std::vector<id::ObjectId> ascending = replayed.order.to_vector();
    std::ranges::sort(ascending);
    out.append(reinterpret_cast<const char*>(ascending.front().digest.data()), 32);
    return out;
  }

  ledger::test::HistoryLab lab_;
};

TEST_F(StoredIdOrderDifferential, EveryReadAndKeyedWriteAnswersAlike) { expect_reads_and_random_writes_alike(97); }

// One byte of the stored positions by ID changed (two positions made one,
// or one past the Events), or the mark beside them cleared: the framing
// still holds and only the body's digest tells. Each read then answers as
// the written load does, with the switch set and not, and with the body
// proof ignored, where the mark is not taken on the writer's word.
TEST_F(StoredIdOrderDifferential, ChangedPositionsOrMarkAreNeverTrusted) {
  ASSERT_EQ(run({"log", "--limit", "1"}).exit_status, 0);
  const std::string intact = test::read_file(checkpoint_path());
  ASSERT_TRUE(rc::parse(intact));
  const std::string positions = positions_by_id();
  const std::string head = head_of_events();
  struct Case {
    std::string name;
    // The run of the body and its byte flipped.
    const std::string* run;
    std::size_t offset;
  };
  const std::vector<Case> cases = {
      {"the low byte of a middle position", &positions, 4 * (positions.size() / 8) + 3},
      {"the high byte of the first position", &positions, 0},
      {"the mark of the causal order", &head, kMarkAt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = intact;
    ASSERT_TRUE(test::flip_in_unique_run(bytes, *c.run, c.offset)) << "the run in the checkpoint";
    expect_checkpoint_never_trusted(bytes);
  }
}

}  // namespace stored_id_order_test
}  // namespace
}  // namespace quorl::cli::command_test
