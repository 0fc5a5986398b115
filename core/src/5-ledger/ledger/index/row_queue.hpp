// ledger::index_writer::RowQueue: the rows of a full build handed from the
// thread that makes them (the projection of a snapshot) to the thread that
// inserts them, so that making the next rows and inserting the last ones
// overlap. A build database's connection is used by one thread alone, and
// at a million Events the projection's own work (walking the maps, making
// each row's values) was about a quarter of the insertion's time, all of
// it on the one thread that was also inserting.
//
// Invariants:
//   - the consumer runs the rows in exactly the order the producer added
//     them, each with the very values it was given (texts and bytes copied,
//     never re-encoded), so the database, and every byte of its image, is
//     what the producer would have made running the rows itself;
//   - the first failure in that order is the answer: a row the consumer
//     fails to run ends the drain, and the producer's next add() is refused
//     at once; a producer that fails (or throws) after its last row is
//     answered only once every row before it ran, as it would have been had
//     it run them;
//   - memory is bounded: at most kDepth batches wait, each closed at about
//     kBatchBytes of copied bytes, and a producer that finds the queue full
//     waits for the consumer (or for the drain to end);
//   - every wait ends: a drain that ends wakes the producer, and a producer
//     that finishes wakes the drain.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "ledger/index/sqlite.hpp"

namespace quorl::ledger::index_writer {

class RowQueue {
 public:
  static constexpr std::size_t kBatchBytes = std::size_t{4} << 20;
  static constexpr std::size_t kBatchRows = 16384;
  static constexpr std::size_t kDepth = 4;

  // Runs one row: the statement text and the values to bind to ?1, ?2, ...
  using RunRow = std::function<Result<void>(std::string_view sql, std::span<const sql::Value> values)>;

  RowQueue() = default;
  RowQueue(const RowQueue&) = delete;
  RowQueue& operator=(const RowQueue&) = delete;

  // The producer's side, from one thread.
  // Adds a row after every row added before it; refused once the drain has
  // ended (a row failed to run), when nothing added any longer runs.
  Result<void> add(std::string_view sql, std::span<const sql::Value> values);
  // Ends the rows: the failure the producer ended with, if any, answers the
  // drain once every row before it ran. Called once, last.
  void finish(std::optional<error::Error> failure);
  // As finish(), with the exception the producer threw: the drain throws it
  // again once every row before it ran.
  void finish(std::exception_ptr thrown);

  // The consumer's side, from one other thread: runs every row in order
  // with `run` until the producer finishes; the first failure.
  Result<void> drain(const RunRow& run);

 private:
  struct Row {
    std::uint32_t statement = 0;
    std::uint32_t first = 0;  // into values
    std::uint32_t count = 0;
  };
  struct Batch {
    // The statement texts first met in this batch, numbered after those of
    // the batches before it.
    std::vector<std::string> statements;
    std::vector<std::unique_ptr<char[]>> blocks;
    std::vector<sql::Value> values;
    std::vector<Row> rows;
    std::size_t bytes = 0;
  };

  std::string_view keep(std::string_view bytes);
  // What both finish() hand over.
  void end(std::optional<error::Error> failure, std::exception_ptr thrown);
  // Ends the drain: the producer's waits and adds are refused from here.
  void stop();
  // Hands the open batch to the consumer, waiting for room; false once the
  // drain has ended.
  bool hand_over();

  // The producer's alone.
  Batch open_;
  char* next_ = nullptr;
  std::size_t free_ = 0;
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> numbers_;

  // Shared under the lock.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch> waiting_;
  bool finished_ = false;
  bool stopped_ = false;
  std::optional<error::Error> failure_;
  std::exception_ptr thrown_;
};

}  // namespace quorl::ledger::index_writer
