/*
 * Prepares a growing window of transitions in two passes: the path is looked up in each
 * Checkpoint, then the Checkpoints around each change are flattened. The second pass depends on
 * the states the first leaves in `looked_`. In both, the crew's tasks write only to their own
 * answer slot, and the calling thread alone updates the memo and the members once the run is over.
 */
#include "current_range/read_ahead.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/thread_pool.hpp"
#include "checkpoint/tree/symlink_target.hpp"
#include "checkpoint/tree/tree_read.hpp"
#include "current_range/budget.hpp"
#include "diff/targeted.hpp"
#include "origin/flatten.hpp"
#include "repository/repository.hpp"

namespace quorl::current_range {

namespace {

// The longest window: enough to keep the pool busy, little wasted past the
// walk's end.
constexpr std::size_t kMaximumWindow = 16;

}  // namespace

// The last two members are sized from `chain_`, not from the moved parameter, which works because
// `chain_` is declared before them.
BacktraceReadAhead::BacktraceReadAhead(const repository::Repository& repo, std::string path,
                                       std::vector<id::ObjectId> chain, origin::QueryMemo& memo,
                                       thread_pool::Crew& crew)
    : repo_(repo),
      path_(std::move(path)),
      chain_(std::move(chain)),
      memo_(memo),
      crew_(crew),
      looked_(chain_.size()),
      flattened_(chain_.size(), false) {}

void BacktraceReadAhead::before_transition(std::size_t index) {
  // A list of n Checkpoints has n - 1 transitions; the test keeps an empty list from wrapping
  // below zero.
  const std::size_t transitions = chain_.size() < 2 ? 0 : chain_.size() - 1;
  if (index < prepared_ || prepared_ >= transitions) return;
  // With 20 transitions, the calls at 0, 2, 6 and 14 prepare [0, 2), [2, 6), [6, 14) and [14, 20);
  // calls in between return at once.
  const std::size_t to = std::min(transitions, std::max(index + 1, prepared_ + window_));
  // One more Checkpoint than transitions, since the last transition's before side is needed too.
  look_up(prepared_, to + 1);
  flatten(prepared_, to);
  prepared_ = to;
  window_ = std::min(window_ * 2, kMaximumWindow);
}

void BacktraceReadAhead::look_up(std::size_t from, std::size_t to) {
  struct Answer {
    bool ok = false;
    std::optional<diff::EntryState> state;
    origin::SharedBytes bytes;  // the object's payload, when it is a Blob
  };
  std::vector<std::size_t> wanted;
  // Neighbouring windows share a Checkpoint: after 0 to 2, the next window looks up only 3 to 6.
  for (std::size_t i = from; i < to; ++i)
    if (!looked_[i].done) wanted.push_back(i);
  std::vector<Answer> answers(wanted.size());
  crew_.run(wanted.size(), [&](std::size_t n) {
    Answer& answer = answers[n];
    // The lookup the walk makes, its object's bytes kept on the way.
    const diff::VerifyTargetedEntry keep = [&](const diff::EntryState& state) -> Result<void> {
      if (state.kind != "file" && state.kind != "symlink") return diff::verify_targeted_entry(repo_, state);
      origin::SharedBytes bytes =
          std::make_shared<const std::string>(QUORL_TRY(checkpoint::read_blob(repo_.objects, state.object_id)));
      if (state.kind == "symlink") QUORL_CHECK(checkpoint::validate_symlink_target(*bytes));
      answer.bytes = std::move(bytes);
      return {};
    };
    Result<std::optional<diff::EntryState>> looked =
        diff::checkpoint_path_entry_targeted(repo_, chain_[wanted[n]], path_, keep);
    if (!looked) return;
    answer.ok = true;
    answer.state = std::move(*looked);
  });
  for (std::size_t n = 0; n < wanted.size(); ++n) {
    Answer& answer = answers[n];
    // A failed lookup is marked done too, so it is not tried again here.
    looked_[wanted[n]] = Looked{true, answer.ok, answer.state};
    if (answer.ok && answer.bytes) memo_.keep_blob(answer.state->object_id, std::move(answer.bytes));
  }
}

void BacktraceReadAhead::flatten(std::size_t from, std::size_t to) {
  // The transitions the walk will project, where the path changed: both of
  // their Checkpoints are flattened.
  std::vector<std::size_t> wanted;
  // Two changed transitions in a row share a Checkpoint: 3 and 4 want 3, 4 and 5, each once. The
  // mark is set even if the flattening later fails.
  const auto want = [&](std::size_t i) {
    if (!flattened_[i] && !memo_.kept_flattening(chain_[i])) wanted.push_back(i);
    flattened_[i] = true;
  };
  for (std::size_t t = from; t < to; ++t) {
    const Looked& after = looked_[t];
    const Looked& before = looked_[t + 1];
    // Without both states it is unknown whether the path changed, so nothing is flattened.
    if (!after.ok || !before.ok) continue;
    if (!diff::diff_path_states(path_, before.state, after.state)) continue;
    want(t);
    want(t + 1);
  }
  struct Answer {
    std::optional<origin::KeptFlattening> kept;
  };
  std::vector<Answer> answers(wanted.size());
  crew_.run(wanted.size(), [&](std::size_t n) {
    // As one side of a projection would flatten it, under the most one
    // projection may spend; what it charged goes with it.
    origin::OriginWorkBudget budget(origin::OriginBudgetMaxima{
        .path_bytes = origin::kOriginPathBytes,
        .tree_bytes = origin::kOriginTreeBytes,
        .tree_entries = kPerProjectionLimits.maximum_tree_entries,
        .source_bytes = 0,
        .comparison_cells = 0,
    });
    Result<origin::Snapshot> snapshot = origin::flatten_checkpoint(repo_, chain_[wanted[n]], budget);
    // A failure, including a spent budget, leaves the slot empty and the memo without an entry.
    if (!snapshot) return;
    answers[n].kept = origin::KeptFlattening{
        std::make_shared<const origin::Snapshot>(std::move(*snapshot)),
        origin::FlattenCharges{budget.tree_entries, budget.path_bytes.used, budget.tree_bytes.used}};
  });
  for (std::size_t n = 0; n < wanted.size(); ++n)
    if (answers[n].kept) memo_.keep_flattening(chain_[wanted[n]], std::move(*answers[n].kept));
}

}  // namespace quorl::current_range
