/*
 * Batches rows on one thread and runs them on another. add() copies each row into the open batch,
 * which no lock guards because the producer alone touches it; hand_over() moves it under the mutex
 * into the waiting queue, and drain() takes batches out and runs them unlocked. One condition
 * variable serves both sides, so each change of shared state wakes all waiters.
 */
#include "ledger/index/row_queue.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace quorl::ledger::index_writer {

namespace {

// The least block the copied bytes are kept in: most values are IDs and
// short texts, an Event's canonical bytes the largest.
constexpr std::size_t kBlockBytes = std::size_t{256} << 10;

}  // namespace

// The blocks are separate heap arrays, so the views returned here stay valid when the batch is
// moved. A value that does not fit opens a new block and abandons the old one's tail; 300000 bytes
// get a block of exactly that size instead of 262144.
std::string_view RowQueue::keep(std::string_view bytes) {
  if (bytes.empty()) return std::string_view();
  if (bytes.size() > free_) {
    const std::size_t size = std::max(kBlockBytes, bytes.size());
    open_.blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
    next_ = open_.blocks.back().get();
    free_ = size;
  }
  std::memcpy(next_, bytes.data(), bytes.size());
  const std::string_view kept(next_, bytes.size());
  next_ += bytes.size();
  free_ -= bytes.size();
  open_.bytes += bytes.size();
  return kept;
}

Result<void> RowQueue::add(std::string_view sql, std::span<const sql::Value> values) {
  auto numbered = numbers_.find(sql);
  if (numbered == numbers_.end()) {
    // The size is taken before the insertion, so numbers run 0, 1, 2 and match the positions in
    // drain()'s own statement list.
    numbered = numbers_.emplace(std::string(sql), static_cast<std::uint32_t>(numbers_.size())).first;
    open_.statements.emplace_back(sql);
  }
  Row row{numbered->second, static_cast<std::uint32_t>(open_.values.size()),
          static_cast<std::uint32_t>(values.size())};
  for (const sql::Value& value : values)
    open_.values.push_back(value.kept_by([this](std::string_view bytes) { return keep(bytes); }));
  open_.rows.push_back(row);
  // A batch also closes before its value positions could pass 32 bits.
  if ((open_.bytes >= kBatchBytes || open_.rows.size() >= kBatchRows || open_.values.size() > UINT32_MAX / 2) &&
      !hand_over())
    return fail(error::Error::invalid_argument("the build's rows are no longer inserted"));
  return {};
}

bool RowQueue::hand_over() {
  std::unique_lock<std::mutex> held(mutex_);
  changed_.wait(held, [this] { return stopped_ || waiting_.size() < kDepth; });
  if (stopped_) return false;
  waiting_.push_back(std::exchange(open_, Batch{}));
  // The old block now belongs to the batch handed over; without this reset the next keep() would
  // write into memory the consumer is reading.
  next_ = nullptr;
  free_ = 0;
  held.unlock();
  changed_.notify_all();
  return true;
}

void RowQueue::finish(std::optional<error::Error> failure) { end(std::move(failure), nullptr); }

void RowQueue::finish(std::exception_ptr thrown) { end(std::nullopt, std::move(thrown)); }

// The last, partly filled batch goes in before finished_ is set. If the drain has already stopped,
// nobody will run it, so the refusal is ignored.
void RowQueue::end(std::optional<error::Error> failure, std::exception_ptr thrown) {
  (void)hand_over();
  {
    const std::lock_guard<std::mutex> held(mutex_);
    failure_ = std::move(failure);
    thrown_ = std::move(thrown);
    finished_ = true;
  }
  changed_.notify_all();
}

void RowQueue::stop() {
  {
    const std::lock_guard<std::mutex> held(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

Result<void> RowQueue::drain(const RunRow& run) {
  // However the drain ends (every row run, a row failed, a throw), the
  // producer's next row is refused rather than left waiting for room.
  struct Stop {
    RowQueue& queue;
    ~Stop() { queue.stop(); }
  } stop{*this};
  std::vector<std::string> statements;
  for (;;) {
    Batch batch;
    {
      std::unique_lock<std::mutex> held(mutex_);
      changed_.wait(held, [this] { return !waiting_.empty() || finished_; });
      // Waiting batches are looked at before the ending, so a producer's failure cannot overtake
      // its rows.
      if (waiting_.empty()) {
        // Every row ran: the producer's own ending answers.
        if (thrown_) std::rethrow_exception(thrown_);
        if (failure_) return fail(std::move(*failure_));
        return {};
      }
      batch = std::move(waiting_.front());
      waiting_.pop_front();
    }
    changed_.notify_all();
    // Texts are appended before the rows run, since those rows may already use the new numbers.
    for (std::string& text : batch.statements) statements.push_back(std::move(text));
    const std::span<const sql::Value> values(batch.values);
    for (const Row& row : batch.rows) QUORL_CHECK(run(statements[row.statement], values.subspan(row.first, row.count)));
  }
}

}  // namespace quorl::ledger::index_writer
