// Exact rename ambiguity: the pass of an Integration computation that runs
// after the path-by-path merge and before the merged tree is persisted.
//
// The merge looks at each path on its own, so a rename that one side made
// reaches it only as a deletion at the old path and an addition at the new
// one. An exact rename is a path a side deleted while that same side added an
// entry with the same kind, executable flag and object elsewhere. This pass
// never decides which rename wins and never moves content: wherever the sides
// disagree about such a rename, it records a rename_ambiguity Conflict,
// lifted to the highest path at which they disagree, folds into it the
// Conflicts already recorded at or beneath that path, puts the destination's
// state back there and drops the derivations at or beneath it.
//
// A side is the destination or one source. A source's deletions and additions
// are measured from its effective base to its effective source; the
// destination's from each source's effective base to the destination tree,
// once per source.
//
// Invariants:
// - Every collection is an ordered map or set, so results do not depend on
//   hashing or memory order; paths compare as raw bytes.
// - Each added-path list of an additions index is built once and shared by
//   every hypothesis that refers to it; a new list is made only when two
//   different lists of the destination side are united.
// - Every path copy the pass keeps is charged to a working copy of the merge
//   state's path budget, whose total is written back only on success.
// - When no side deleted a path and no delete_modify Conflict was recorded,
//   the pass can find nothing: it then changes nothing and charges, at once,
//   the total its steps would charge one path at a time, summed over the
//   loaded trees with unchanged subtrees passed over at their top; when that
//   total would not fit, the full pass runs and fails where it fails.
// - Bounds: 65 exact endpoints per disputed rename, 64 related paths per
//   Conflict, 4,096 Conflicts; each passed bound is an InvalidArgument error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "id/typed_id.hpp"
#include "integration/entry.hpp"
#include "integration/merge/budget.hpp"
#include "integration/merge/node.hpp"
#include "integration/merge/state.hpp"

namespace quorl::integration {

inline constexpr std::size_t kMaxRenameEndpoints = 65;

// What identifies an entry's content: the entry kind code, the executable
// flag (0 or 1) and the 32 digest bytes of its object. Keys order byte by
// byte.
using ExactKey = std::array<std::uint8_t, 34>;
ExactKey exact_key(const ExactEntry& entry);

// Added paths in ascending byte order, immutable once built and shared.
using AddedPaths = std::shared_ptr<const std::vector<std::string>>;
// The paths one tree added against another, by the exact key of their entry.
using ExactAdditions = std::map<ExactKey, AddedPaths>;

// For every path of `compared`, ascending, that `reference` lacks (by path
// alone), appends it to the list of its entry's key. Each appended path is
// charged; the budget's failure is returned.
Result<ExactAdditions> index_exact_additions(const FlatEntries& reference, const FlatEntries& compared,
                                             IntegrationPathBudget& budget);

// One source, flattened and indexed once for the whole pass.
struct FlatIntegrationSource {
  // The source the entries were flattened from (not owned).
  const SourceNode* origin_node = nullptr;
  // The effective base and effective source, flattened.
  FlatEntries base_entries;
  FlatEntries source_entries;
  // What the destination, and what the effective source, added against the
  // effective base.
  ExactAdditions destination_additions;
  ExactAdditions source_additions;
};

// The destination, or one source by its candidate Run. The destination
// orders first; sources by Run ID (kind code, then digest bytes).
class ExactRenameSide {
 public:
  static ExactRenameSide destination() { return ExactRenameSide(std::nullopt); }
  static ExactRenameSide source(const history::RunId& run) { return ExactRenameSide(run); }

  bool is_destination() const { return !run_.has_value(); }
  const std::optional<history::RunId>& run() const { return run_; }

  friend auto operator<=>(const ExactRenameSide&, const ExactRenameSide&) = default;
  friend bool operator==(const ExactRenameSide&, const ExactRenameSide&) = default;

 private:
  explicit ExactRenameSide(std::optional<history::RunId> run) : run_(std::move(run)) {}
  std::optional<history::RunId> run_;
};

// One path deleted from an effective base, with what each side that deleted
// it added with exactly the same content (possibly nothing).
struct ExactRenameHypothesis {
  std::string deleted_path;
  std::map<ExactRenameSide, AddedPaths> sides;
  // The entry the path has in the effective base.
  ExactEntry deleted_entry;
};

// Hypotheses by (deleted path, exact key of the deleted entry).
using ExactRenameHypotheses = std::map<std::pair<std::string, ExactKey>, ExactRenameHypothesis, std::less<>>;

// Adds one side's deletions: for every path of `base_entries` (ascending)
// that `side_entries` lacks, the side's list of added paths with the same key
// (empty when none) is stored in the hypothesis of (path, key) under `side`,
// created when missing. A side collected twice for one hypothesis (only the
// destination, once per source) keeps its list when the new one is equal and
// the ascending union of both otherwise.
Result<void> collect_exact_rename_hypotheses(const FlatEntries& base_entries, const FlatEntries& side_entries,
                                             const ExactAdditions& side_additions, const ExactRenameSide& side,
                                             ExactRenameHypotheses& hypotheses, IntegrationPathBudget& budget);

// The highest path at or above `endpoint` (component by component from the
// first) at which the sides disagree about presence or entry kind: a prefix
// the destination holds and some source lacks or holds with another kind, or
// one the destination lacks and some source holds. `endpoint` itself when no
// prefix disagrees.
std::string lift_rename_endpoint(std::string_view endpoint, const FlatEntries& destination_entries,
                                 const std::vector<FlatIntegrationSource>& sources);

// The pass, over the destination root, the computation's sources (in the
// Plan's order), the merged root (changed in place) and the merge state
// (Conflicts replaced, removed and appended; derivations removed; the
// budget's total updated on success). Returns whether the merged tree was
// changed. The first error ends it; the state's budget is then left as it
// was, and the caller discards everything else.
// Errors: InvalidArgument "rename ambiguity has more than 65 exact
// endpoints", "rename ambiguity primary has more than 64 related paths",
// "integration produced more than 4096 conflicts", "rename ambiguity primary
// has {n} related paths; maximum is 64"; QueryLimitExceeded
// "integration_path_bytes"; the failures of the Conflict constructors and of
// replace_node_at_path.
Result<bool> apply_exact_rename_ambiguities(const Node& destination_root, const std::vector<SourceNode>& sources,
                                            Node& merged_root, MergeState& state);

}  // namespace quorl::integration
