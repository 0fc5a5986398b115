// The program with and without the Timestamps of the replay checkpoint's
// index read again only where the walk of the causal order needs them:
// every read and keyed writes of random kinds answer once as the program
// runs and once with QUORL_TEST_IGNORE_DEFERRED_EVENT_STAMPS=1 (every
// Timestamp kept as the index is framed) with the same bytes, status,
// objects and index; and a checkpoint whose Events section was damaged (the
// writer's mark of the causal order cleared, a Timestamp made one no Event
// can have, positions by ID out of order, an ID listed twice, the file cut
// short) is never trusted, with the switch set or not, nor with the body
// proof ignored.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/canonical.hpp"
#include "cli/commands/checkpoint_differential.hpp"
#include "history/event_type.hpp"
#include "ledger/full_history.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "support/bytes.hpp"
#include "support/files.hpp"

namespace quorl::cli::command_test {
namespace {
namespace deferred_event_stamps_test {

namespace rc = ledger::replay_checkpoint;

// An entry of the Events' index: the ID's digest, the length of the Event's
// bytes, its wire code, its Timestamp and its count of parents.
constexpr std::size_t kEntry = 32 + 4 + 1 + 12 + 4;
constexpr std::size_t kNanosecondsAt = 32 + 4 + 1 + 8;

std::uint32_t u32_at(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t b = 0; b < 4; ++b) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + b]);
  return value;
}

class DeferredEventStampsDifferential : public CheckpointDifferentialTest {
 protected:
  void SetUp() override {
    switch_ = "QUORL_TEST_IGNORE_DEFERRED_EVENT_STAMPS";
    const ledger::test::FullHistory f = build_bulk_history(lab_, 300);
  }

  // The replayed Events' index as the body lays it out, in causal order.
  std::string index_entries() {
    const ledger::LedgerSnapshot replayed = lab_.replay().value();
    canonical::Writer out;
    for (const id::ObjectId& event_id : replayed.order) {
      const history::Event& event = replayed.events.at(event_id);
      out.raw(event_id.digest);
      out.u32(static_cast<std::uint32_t>(event.encode_canonical().size()));
      out.u8(event.payload().wire_code());
      event.timestamp().encode_into(out);
      out.u32(static_cast<std::uint32_t>(event.parents().size()));
    }
    return std::move(out).take();
  }

  ledger::test::HistoryLab lab_;
};

TEST_F(DeferredEventStampsDifferential, EveryReadAndKeyedWriteAnswersAlike) { expect_reads_and_random_writes_alike(131); }

TEST_F(DeferredEventStampsDifferential, ADamagedEventsSectionIsNeverTrusted) {
  ASSERT_EQ(run({"log", "--limit", "1"}).exit_status, 0);
  const std::string intact = test::read_file(checkpoint_path());
  ASSERT_TRUE(rc::parse(intact));
  const std::string index = index_entries();
  const std::size_t count = index.size() / kEntry;
  ASSERT_GE(count, 8u);
  const std::size_t index_at = intact.find(index);
  ASSERT_NE(index_at, std::string::npos) << "the index in the checkpoint";
  ASSERT_EQ(intact.rfind(index), index_at);
  // The mark lies in the head before the index: the count, the parents'
  // total and the mark, then the directory (12 bytes per block of 2,048
  // Events, 32 per block of 256, 4 per Event shard and one more) and the
  // unwrapped Events' IDs.
  std::size_t unwrapped = 0;
  for (std::size_t i = 0; i < count; ++i)
    if (static_cast<std::uint8_t>(index[kEntry * i + 36]) != history::kOperationCommittedWireCode) ++unwrapped;
  const std::size_t directory = (count + 2047) / 2048 * 12 + (count + 255) / 256 * 32 + 4 * 257 + 4 + 32 * unwrapped;
  const std::size_t mark_at = index_at - directory - 1;
  // The parents' positions, then the positions by ID, follow the index.
  std::size_t parents = 0;
  for (std::size_t i = 0; i < count; ++i) parents += u32_at(index, kEntry * i + kEntry - 4);
  const std::size_t by_id_at = index_at + index.size() + 4 * parents;
  ASSERT_EQ(intact[mark_at], '\1') << "a history replayed whole is marked walked";
  struct Case {
    std::string name;
    std::function<void(std::string&)> edit;
  };
  const std::vector<Case> cases = {
      {"the mark of the causal order cleared", [&](std::string& b) { b[mark_at] = '\0'; }},
      {"a Timestamp past its second in the middle of the index",
       [&](std::string& b) { b[index_at + kEntry * (count / 2) + kNanosecondsAt] = '\xff'; }},
      {"two positions by ID exchanged",
       [&](std::string& b) {
         const std::string first = b.substr(by_id_at, 4);
         b.replace(by_id_at, 4, b.substr(by_id_at + 4, 4));
         b.replace(by_id_at + 4, 4, first);
       }},
      {"an ID listed twice",
       [&](std::string& b) { b.replace(index_at + kEntry * (count - 1), 32, b.substr(index_at + kEntry * (count - 2), 32)); }},
      {"the file cut short inside the index", [&](std::string& b) { b.resize(index_at + kEntry * (count / 2)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = intact;
    c.edit(bytes);
    ASSERT_NE(bytes, intact);
    expect_checkpoint_never_trusted(bytes);
  }
}

}  // namespace deferred_event_stamps_test
}  // namespace
}  // namespace quorl::cli::command_test
