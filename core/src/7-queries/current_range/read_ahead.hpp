// What the backtrace of a current-range query is about to read, read ahead
// on the pool into the query's memo (origin/query_memo.hpp).
//
// The walk steps from transition to transition on one thread, and at each
// one verifies the path's object on both sides and, where the path changed,
// flattens both Checkpoints. The Checkpoints it will meet are known before
// it goes on: the targets of the Selection Decisions along `main`, and the
// Run base below the first. So, a window of transitions ahead of the walk
// at a time (windows that double as the walk goes on), the path is looked
// up in each Checkpoint and its object read and verified on the pool, then
// the Checkpoints of the transitions where the path changed are flattened
// there too, and everything that succeeded is handed to the memo.
//
// The reads share the crew of threads the walk keeps for its whole length,
// so that no window pays for starting threads.
//
// Nothing here decides an answer: the walk still makes every step itself,
// through the memo, which answers only with what was read successfully and
// lets a flattening stand only where its charges fit (query_memo.hpp). A
// read that failed here is simply made again by the walk, which reports it
// where it meets it; what lies past the walk's end was read for nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/thread_pool.hpp"
#include "diff/entry.hpp"
#include "id/id.hpp"
#include "origin/query_memo.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::current_range {

class BacktraceReadAhead {
 public:
  // `chain` lists the walk's Checkpoints in its order: transition i goes
  // from chain[i + 1] to chain[i].
  BacktraceReadAhead(const repository::Repository& repo, std::string path, std::vector<id::ObjectId> chain,
                     origin::QueryMemo& memo, thread_pool::Crew& crew);

  // Called before the walk examines transition `index`.
  void before_transition(std::size_t index);

 private:
  // The path's state in a Checkpoint, once looked up; none when the lookup
  // failed (the walk will meet that failure itself).
  struct Looked {
    bool done = false;
    bool ok = false;
    std::optional<diff::EntryState> state;
  };

  void look_up(std::size_t from, std::size_t to);
  void flatten(std::size_t from, std::size_t to);

  const repository::Repository& repo_;
  std::string path_;
  std::vector<id::ObjectId> chain_;
  origin::QueryMemo& memo_;
  thread_pool::Crew& crew_;
  std::vector<Looked> looked_;
  std::vector<bool> flattened_;
  std::size_t prepared_ = 0;  // transitions [0, prepared_) are prepared
  std::size_t window_ = 2;
};

}  // namespace quorl::current_range
