// The queue between a build's projection and its inserts: every row runs,
// in order, with its own values, however the two threads meet; the first
// failure in that order answers; no wait outlives the other side.
#include "ledger/index/row_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorl::ledger::index_writer {
namespace {

using sql::Value;

// A row as it ran: its statement and its values' keys.
std::string rendered(std::string_view sql, std::span<const Value> values) {
  std::string out(sql);
  for (const Value& value : values) {
    out += '|';
    value.append_key(out);
  }
  return out;
}

// The `i`th row a producer adds: three statements in turn, texts that reach
// past a block, an empty text and empty bytes (not NULL), NULL and integers.
std::string statement_of(std::size_t i) { return "INSERT INTO t" + std::to_string(i % 3) + " VALUES (?1, ?2, ?3, ?4)"; }
std::string text_of(std::size_t i) { return std::string(i % 97 == 0 ? 300 * 1024 : i % 13, static_cast<char>('a' + i % 26)); }

struct Produced {
  std::vector<std::string> rows;
  std::optional<std::string> refused;  // the first add() refused
};

// Adds `count` rows, then ends as `ending` says: 0 well, 1 with a failure,
// 2 by a throw.
Produced produce(RowQueue& queue, std::size_t count, int ending) {
  Produced produced;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string sql = statement_of(i);
    const std::string text = text_of(i);
    const std::vector<Value> values{Value::text(text), Value::bytes(i % 2 == 0 ? std::string_view() : "b"),
                                    i % 5 == 0 ? Value::null() : Value::integer(-static_cast<std::int64_t>(i)),
                                    Value::text("")};
    produced.rows.push_back(rendered(sql, values));
    if (auto added = queue.add(sql, values); !added) {
      produced.refused = added.error().message();
      produced.rows.pop_back();
      break;
    }
  }
  if (ending == 2) {
    queue.finish(std::make_exception_ptr(std::runtime_error("the projection threw")));
  } else {
    queue.finish(ending == 1 ? std::optional<error::Error>(error::Error::invalid_argument("the projection failed"))
                             : std::nullopt);
  }
  return produced;
}

TEST(RowQueue, EveryRowRunsInOrderWithItsOwnValuesHoweverTheThreadsMeet) {
  // Past kDepth full batches: the producer waits for the consumer, which
  // the first case slows further.
  const std::size_t count = RowQueue::kDepth * RowQueue::kBatchRows * 2 + 17;
  for (const bool slow : {true, false}) {
    RowQueue queue;
    Produced produced;
    std::thread producer([&] { produced = produce(queue, count, 0); });
    std::vector<std::string> ran;
    auto drained = queue.drain([&](std::string_view sql, std::span<const Value> values) -> Result<void> {
      if (slow && ran.size() % RowQueue::kBatchRows == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ran.push_back(rendered(sql, values));
      return {};
    });
    producer.join();
    ASSERT_TRUE(drained) << drained.error().message();
    EXPECT_FALSE(produced.refused);
    EXPECT_EQ(ran.size(), count);
    EXPECT_TRUE(ran == produced.rows);
  }
}

TEST(RowQueue, TheFirstFailureInTheRowsOrderAnswers) {
  const std::size_t many = RowQueue::kDepth * RowQueue::kBatchRows * 2;
  struct Case {
    std::string name;
    std::size_t rows;             // the producer adds
    int ending;                   // 0 well, 1 failure, 2 throw
    std::optional<std::size_t> run_fails_at;
    std::size_t expected_ran;
    std::string expected;         // the drain's failure; "" none
  };
  const std::vector<Case> cases = {
      {"the producer ends well", 100, 0, std::nullopt, 100, ""},
      {"the producer fails after its rows", 100, 1, std::nullopt, 100, "the projection failed"},
      {"the producer fails before any row", 0, 1, std::nullopt, 0, "the projection failed"},
      {"a row fails before the producer's failure", 100, 1, 40, 40, "row 40 refused"},
      // The producer is then waiting for room, and is refused, not left waiting.
      {"a row fails while the producer waits", many, 0, 3, 3, "row 3 refused"},
      {"the producer throws after its rows", 100, 2, std::nullopt, 100, "the projection threw"},
      {"a row fails before the producer's throw", 100, 2, 99, 99, "row 99 refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RowQueue queue;
    Produced produced;
    std::thread producer([&] { produced = produce(queue, c.rows, c.ending); });
    std::size_t ran = 0;
    std::string answer;
    try {
      auto drained = queue.drain([&](std::string_view, std::span<const Value>) -> Result<void> {
        if (c.run_fails_at && ran == *c.run_fails_at)
          return fail(error::Error::invalid_argument("row " + std::to_string(ran) + " refused"));
        ++ran;
        return {};
      });
      if (!drained) answer = drained.error().message();
    } catch (const std::runtime_error& thrown) {
      answer = thrown.what();
    }
    producer.join();
    EXPECT_EQ(ran, c.expected_ran);
    EXPECT_NE(answer.find(c.expected), std::string::npos) << answer;
    EXPECT_EQ(answer.empty(), c.expected.empty()) << answer;
    // A producer the drain left behind is refused rather than kept waiting.
    if (c.rows == many && c.run_fails_at) {
      EXPECT_TRUE(produced.refused);
    }
  }
}

}  // namespace
}  // namespace quorl::ledger::index_writer
