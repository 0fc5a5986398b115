// The detailed diff of two Checkpoints: both verified whole, their root
// Trees compared, the changes narrowed to the requested paths, and on
// request each change given its patch.
//
// Without path filters the changes come in the tree diff's pre-order. With
// filters they come in path byte order ("a.txt" before "a/b"): a change is
// kept when its path is a filter or lies below one, and each filter path is
// also compared on its own, so a filter below a type change still reports
// what was at that path (and below it, when it was a directory on one side
// only).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "diff/entry.hpp"
#include "diff/patch.hpp"
#include "diff/tree_diff.hpp"
#include "id/id.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::diff {

struct DiffOptions {
  // Raw repository paths, in the caller's order.
  std::vector<std::string> path_filters;
  bool include_patches = false;
};

// One change and, exactly when patches were requested, its patch.
struct DetailedDiffEntry {
  std::string path;
  DiffKind change = DiffKind::Added;
  std::optional<EntryState> before;
  std::optional<EntryState> after;
  std::optional<DiffPatch> patch;

  friend bool operator==(const DetailedDiffEntry&, const DetailedDiffEntry&) = default;
};

struct DiffReport {
  id::ObjectId before_checkpoint_id;
  id::ObjectId after_checkpoint_id;
  // The filters after validation, ascending by bytes, without duplicates.
  std::vector<std::string> path_filters;
  bool patches_included = false;
  std::vector<DetailedDiffEntry> changes;
};

// The receiver of a filtered diff: entries keyed by path, so they leave in
// path byte order and a path is kept once (the first entry stays). Each
// entry kept costs twice its path's length, the path being held twice.
class FilteredDiffEntries final : public DiffEntrySink {
 public:
  explicit FilteredDiffEntries(Budget path_bytes = path_bytes_budget(), Budget tree_bytes = tree_bytes_budget());

  Result<void> retain(DiffEntry entry) override;
  Result<void> charge_tree_bytes(std::uint64_t cost) override;
  Result<void> count_tree_entries(std::uint64_t) override { return {}; }

  // The entries in path byte order.
  std::vector<DiffEntry> into_entries() &&;
  const Budget& path_bytes() const { return path_bytes_; }
  const Budget& tree_bytes() const { return tree_bytes_; }

 private:
  std::map<std::string, DiffEntry> entries_;
  Budget path_bytes_;
  Budget tree_bytes_;
};

// The report of two Checkpoints. Every filter is checked ("Diff filter")
// before anything is read; then both Checkpoints are verified with the
// bounds of an expansion onto disk; the first failing patch ends the report.
Result<DiffReport> diff_checkpoints_detailed(const repository::Repository& repo, const id::ObjectId& before,
                                             const id::ObjectId& after, const DiffOptions& options);

// Narrows the full change list of two root Trees to `path_filters` (valid,
// ascending, unique), in path byte order.
Result<std::vector<DiffEntry>> filter_diff_entries(const repository::Repository& repo, std::vector<DiffEntry> entries,
                                                   const id::ObjectId& before_root_tree,
                                                   const id::ObjectId& after_root_tree,
                                                   const std::vector<std::string>& path_filters);

// Retains one entry for every object below the directory `state` at `path`,
// which exists on one side only: `added` entries when it exists only after,
// `removed` when only before. `depth` is the number of separators in `path`.
Result<void> insert_state_descendants(const repository::Repository& repo, FilteredDiffEntries& receiver,
                                      std::string_view path, const EntryState& state, bool added,
                                      std::uint64_t depth);

}  // namespace quorl::diff
