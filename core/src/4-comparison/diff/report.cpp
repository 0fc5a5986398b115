/*
 * Builds the detailed diff in stages: the filters are checked and sorted, both Checkpoints
 * inspected, their root Trees compared, the changes narrowed when there are filters, and each
 * remaining change turned into a report entry. Narrowing makes two passes into one
 * FilteredDiffEntries, first keeping the matching changes of the full diff, then comparing each
 * filter path directly. The receiver drops a path it already holds, so the passes may overlap. A
 * failure at any step is returned at once, without a partial report.
 */
#include "diff/report.hpp"

#include <algorithm>
#include <utility>

#include "base/repo_path.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "checkpoint/tree/tree_read.hpp"
#include "diff/lookup.hpp"
#include "diff/path.hpp"
#include "error/error.hpp"
#include "repository/repository.hpp"

namespace quorl::diff {

namespace {

// Whether `path` is one of the sorted `filters` or lies below one: only its
// own ancestors can match, so each is looked up instead of every filter
// being tried.
bool matches_filter(std::string_view path, const std::vector<std::string>& filters) {
  // With the filter "a/b", the path "a/b/c" matches through its ancestor "a/b", while "a/bc" does
  // not, since whole components are compared and not text prefixes.
  for (const std::string_view ancestor : repo_path::ancestors(path)) {
    if (std::binary_search(filters.begin(), filters.end(), ancestor)) return true;
  }
  return std::binary_search(filters.begin(), filters.end(), path);
}

// The filters checked in the caller's order, then sorted without duplicates.
Result<std::vector<std::string>> normalized_filters(const std::vector<std::string>& filters) {
  for (const std::string& filter : filters) QUORL_CHECK(validate_repository_path(filter, kDiffFilterLabel));
  std::vector<std::string> sorted = filters;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  return sorted;
}

DetailedDiffEntry detailed(DiffEntry entry) {
  return DetailedDiffEntry{std::move(entry.path), entry.change, std::move(entry.before), std::move(entry.after),
                           std::nullopt};
}

}  // namespace

FilteredDiffEntries::FilteredDiffEntries(Budget path_bytes, Budget tree_bytes)
    : path_bytes_(std::move(path_bytes)), tree_bytes_(std::move(tree_bytes)) {}

Result<void> FilteredDiffEntries::retain(DiffEntry entry) {
  // A repeat is dropped before the charge, so it costs nothing; filter_diff_entries relies on this
  // when it offers a path the first pass already kept.
  if (entries_.contains(entry.path)) return {};
  const std::uint64_t length = entry.path.size();
  // Doubling could wrap for a huge length, so the cost saturates instead; the path "a/b" costs 6.
  QUORL_CHECK(path_bytes_.charge(length > UINT64_MAX / 2 ? UINT64_MAX : 2 * length));
  // The key is copied first because the entry, its path included, is moved into the map next.
  std::string key = entry.path;
  entries_.emplace(std::move(key), std::move(entry));
  return {};
}

Result<void> FilteredDiffEntries::charge_tree_bytes(std::uint64_t cost) { return tree_bytes_.charge(cost); }

std::vector<DiffEntry> FilteredDiffEntries::into_entries() && {
  std::vector<DiffEntry> out;
  out.reserve(entries_.size());
  for (auto& [path, entry] : entries_) out.push_back(std::move(entry));
  entries_.clear();
  return out;
}

Result<void> insert_state_descendants(const repository::Repository& repo, FilteredDiffEntries& receiver,
                                      std::string_view path, const EntryState& state, bool added,
                                      std::uint64_t depth) {
  // The children sit one separator deeper than `path`: for "a/b" at depth 1 they start at depth 2.
  return emit_tree_children(repo, state.object_id, std::string(path), depth + 1, added ? Side::After : Side::Before,
                            receiver);
}

Result<std::vector<DiffEntry>> filter_diff_entries(const repository::Repository& repo, std::vector<DiffEntry> entries,
                                                   const id::ObjectId& before_root_tree,
                                                   const id::ObjectId& after_root_tree,
                                                   const std::vector<std::string>& path_filters) {
  FilteredDiffEntries receiver;
  for (DiffEntry& entry : entries) {
    if (matches_filter(entry.path, path_filters)) QUORL_CHECK(receiver.retain(std::move(entry)));
  }
  entries.clear();
  // The full diff can lack an entry for a filter path. If "a" changed from directory to file, its
  // only entry is "a", which does not match the filter "a/b"; the direct lookup still finds "a/b"
  // on the before side and reports it removed.
  for (const std::string& filter : path_filters) {
    auto before = QUORL_TRY(lookup_tree_path(repo, before_root_tree, filter));
    auto after = QUORL_TRY(lookup_tree_path(repo, after_root_tree, filter));
    // Only a directory on one side has descendants to list here: a type
    // change lists nothing below it, as the tree diff does.
    std::optional<EntryState> one_sided_directory;
    // Copied here because both states are moved into diff_path_states below, and the object id is
    // still needed to list the descendants.
    if (!before && after && after->kind == "directory") one_sided_directory = after;
    if (before && !after && before->kind == "directory") one_sided_directory = before;
    auto entry = diff_path_states(filter, std::move(before), std::move(after));
    if (!entry) continue;
    const std::uint64_t depth = std::count(filter.begin(), filter.end(), '/');
    if (depth > checkpoint::kMaxTreeDepth) return fail(checkpoint::tree_depth_exceeded());
    // Read before the entry is moved into the receiver.
    const bool added = entry->change == DiffKind::Added;
    QUORL_CHECK(receiver.retain(std::move(*entry)));
    if (one_sided_directory)
      QUORL_CHECK(insert_state_descendants(repo, receiver, filter, *one_sided_directory, added, depth));
  }
  return std::move(receiver).into_entries();
}

Result<DiffReport> diff_checkpoints_detailed(const repository::Repository& repo, const id::ObjectId& before,
                                             const id::ObjectId& after, const DiffOptions& options) {
  std::vector<std::string> filters = QUORL_TRY(normalized_filters(options.path_filters));
  // One memo for both: the subtrees the two share are verified once.
  checkpoint::TreeVerificationCache verified = checkpoint::command_verification_cache();
  const auto before_inspection = QUORL_TRY(checkpoint::inspect_checkpoint_for_expansion(repo, before, verified));
  const auto after_inspection = QUORL_TRY(checkpoint::inspect_checkpoint_for_expansion(repo, after, verified));
  const id::ObjectId& before_root = before_inspection.root_tree_id;
  const id::ObjectId& after_root = after_inspection.root_tree_id;

  OperationalDiffEntries sink;
  QUORL_CHECK(diff_trees(repo, before_root, after_root, sink));
  std::vector<DiffEntry> entries = std::move(sink).into_entries();
  // Skipped without filters, since an empty list would match nothing and leave the report empty.
  if (!filters.empty()) entries = QUORL_TRY(filter_diff_entries(repo, std::move(entries), before_root, after_root, filters));

  DiffReport report{before, after, std::move(filters), options.include_patches, {}};
  report.changes.reserve(entries.size());
  for (DiffEntry& entry : entries) {
    std::optional<DiffPatch> patch;
    // The patch is built while the entry is intact, since detailed() moves its path and states
    // out.
    if (options.include_patches) patch = QUORL_TRY(build_patch(repo.objects, entry));
    report.changes.push_back(detailed(std::move(entry)));
    report.changes.back().patch = std::move(patch);
  }
  return report;
}

}  // namespace quorl::diff
