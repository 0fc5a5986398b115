#include "checkpoint/tree/entries.hpp"

#include <algorithm>

#include "base/repo_path.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "checkpoint/tree/tree_read.hpp"
#include "error/error.hpp"
#include "repository/repository.hpp"

namespace quorl::checkpoint {

namespace {

using error::Error;

constexpr std::string_view kReservedGitName = ".git";

// One pending Tree of the listing walk.
struct CollectFrame {
  std::string prefix;
  StoredTree tree;
  std::size_t next = 0;
  std::uint64_t depth = 0;
};

// An inspection through the caller's memo, when it lends one.
Result<CheckpointInspection> inspect_with(const repository::Repository& repo, const id::ObjectId& checkpoint_id,
                                          TreeVerificationCache* cache) {
  return cache != nullptr ? inspect_checkpoint(repo, checkpoint_id, *cache) : inspect_checkpoint(repo, checkpoint_id);
}

// The number of paths a full listing of an inspected Checkpoint returns:
// every entry but the root. QueryLimitExceeded
// "checkpoint_expanded_tree_entries" past `max_paths`.
Result<std::uint64_t> listed_paths(const MaterializeStats& stats, std::uint64_t max_paths) {
  std::uint64_t paths = QUORL_TRY(checked_tree_sum(stats.regular_files, stats.symlinks));
  paths = QUORL_TRY(checked_tree_sum(paths, stats.directories == 0 ? 0 : stats.directories - 1));
  if (paths > max_paths)
    return fail(Error::query_limit_exceeded("checkpoint_expanded_tree_entries", paths, max_paths));
  return paths;
}

// Whether `paths` paths of at most `height` + 1 components each must stay
// within kMaxListedPathBytes together.
bool path_bytes_bounded(std::uint64_t paths, std::uint64_t height) {
  constexpr std::uint64_t kComponentBytes = object::kMaxNameBytes + 1;  // the name and its separator
  if (height >= kMaxListedPathBytes / kComponentBytes) return false;
  const std::uint64_t longest = (height + 1) * kComponentBytes;
  return paths <= kMaxListedPathBytes / longest;
}

Result<CollectFrame> collect_frame(const repository::Repository& repo, const id::ObjectId& tree_id,
                                   std::string prefix, std::uint64_t depth, DepthLimit limit) {
  if (depth > limit.maximum) return fail(tree_depth_exceeded(limit));
  StoredTree tree = QUORL_TRY(read_tree(repo, tree_id));
  return CollectFrame{std::move(prefix), std::move(tree), 0, depth};
}

}  // namespace

Result<std::optional<object::TreeEntry>> checkpoint_entry(const repository::Repository& repo,
                                                          const id::ObjectId& checkpoint_id, std::string_view path) {
  QUORL_CHECK(repo_path::validate(path, "Explain path"));
  const CheckpointInspection inspection = QUORL_TRY(inspect_checkpoint(repo, checkpoint_id));
  return find_path_entry(repo, QUORL_TRY(read_tree(repo, inspection.root_tree_id)), path);
}

Result<void> collect_checkpoint_entries(const repository::Repository& repo, const id::ObjectId& root_tree_id,
                                        std::vector<CheckpointEntry>& out, std::uint64_t max_path_bytes,
                                        DepthLimit depth) {
  // A listing the command made before is the one this walk makes: Trees
  // never change. One whose paths pass this bound is walked again, so that
  // the failure is met where the walk meets it; failures are not kept.
  TreeVerificationCache* memo = CommandInspectionScope::current();
  const bool rememberable = memo != nullptr && out.empty() && depth.maximum == DepthLimit{}.maximum;
  if (rememberable)
    if (auto found = memo->listings.find(root_tree_id);
        found != memo->listings.end() && found->second.path_bytes <= max_path_bytes) {
      out = found->second.entries;
      return ok();
    }
  std::vector<CollectFrame> stack;
  stack.push_back(QUORL_TRY(collect_frame(repo, root_tree_id, {}, 0, depth)));
  std::uint64_t path_bytes = 0;
  while (!stack.empty()) {
    CollectFrame& top = stack.back();
    if (top.next == top.tree.entries().size()) {
      stack.pop_back();
      continue;
    }
    const object::TreeEntry& entry = top.tree.entries()[top.next++];
    std::string path = repo_path::join(top.prefix, entry.name());
    path_bytes = QUORL_TRY(checked_tree_sum(path_bytes, path.size()));
    if (path_bytes > max_path_bytes)
      return fail(Error::query_limit_exceeded("checkpoint_expanded_path_bytes", path_bytes, max_path_bytes));
    out.emplace_back(path, entry);
    if (entry.kind() == object::EntryKind::Directory) {
      CollectFrame child = QUORL_TRY(collect_frame(repo, entry.object(), std::move(path), top.depth + 1, depth));
      stack.push_back(std::move(child));
    }
  }
  if (rememberable && memo->has_room())
    memo->listings.emplace(root_tree_id, TreeVerificationCache::Listing{out, path_bytes});
  return ok();
}

Result<std::vector<CheckpointEntry>> checkpoint_entries(const repository::Repository& repo,
                                                        const id::ObjectId& checkpoint_id, std::uint64_t max_paths,
                                                        TreeVerificationCache* cache) {
  const CheckpointInspection inspection = QUORL_TRY(inspect_with(repo, checkpoint_id, cache));
  const std::uint64_t paths = QUORL_TRY(listed_paths(inspection.stats, max_paths));
  std::vector<CheckpointEntry> entries;
  entries.reserve(paths);
  QUORL_CHECK(collect_checkpoint_entries(repo, inspection.root_tree_id, entries, kMaxListedPathBytes));
  // Paths are unique, so ordering by path alone is total. The listing is
  // usually in order already (it is whenever no name in a directory sorts
  // between another name and that name followed by "/"), and is then not
  // sorted again.
  if (!std::ranges::is_sorted(entries, {}, &CheckpointEntry::first))
    std::ranges::sort(entries, {}, &CheckpointEntry::first);
  return entries;
}

Result<std::vector<CheckpointEntry>> checkpoint_entries_at(const repository::Repository& repo,
                                                           const id::ObjectId& checkpoint_id, std::string_view path,
                                                           std::uint64_t max_paths) {
  QUORL_CHECK(repo_path::validate(path, "Explain path"));
  const CheckpointInspection inspection = QUORL_TRY(inspect_checkpoint(repo, checkpoint_id));
  const std::uint64_t paths = QUORL_TRY(listed_paths(inspection.stats, max_paths));
  // The root's height as the inspection just verified it, when the
  // command's memo remembers it.
  const VerifiedTreeSize* root_size = nullptr;
  if (const TreeVerificationCache* memo = CommandInspectionScope::current(); memo != nullptr)
    if (auto found = memo->verified_trees.find(inspection.root_tree_id); found != memo->verified_trees.end())
      root_size = &found->second;
  std::vector<CheckpointEntry> entries;
  if (root_size == nullptr || !path_bytes_bounded(paths, root_size->height)) {
    // The whole listing might pass its path-byte bound: make it, so that
    // the failure reported is its own.
    entries = QUORL_TRY(checkpoint_entries(repo, checkpoint_id, max_paths));
    std::erase_if(entries, [&](const CheckpointEntry& entry) { return !repo_path::covers(path, entry.first); });
    return entries;
  }
  // Objects never change, so the Trees the inspection verified read the
  // same here as in the whole listing, which could not have failed.
  const StoredTree root = QUORL_TRY(read_tree(repo, inspection.root_tree_id));
  const std::optional<object::TreeEntry> found = QUORL_TRY(find_path_entry(repo, root, path));
  if (!found) return entries;
  entries.emplace_back(std::string(path), *found);
  if (found->kind() != object::EntryKind::Directory) return entries;
  std::vector<CheckpointEntry> below;
  QUORL_CHECK(collect_checkpoint_entries(repo, found->object(), below, kMaxListedPathBytes));
  std::ranges::sort(below, {}, &CheckpointEntry::first);
  entries.reserve(below.size() + 1);
  for (auto& [relative, entry] : below) entries.emplace_back(repo_path::join(path, relative), std::move(entry));
  return entries;
}

Result<std::vector<object::TreeEntry>> checkpoint_root_entries(const repository::Repository& repo,
                                                               const id::ObjectId& checkpoint_id,
                                                               TreeVerificationCache* cache) {
  const CheckpointInspection inspection = QUORL_TRY(inspect_with(repo, checkpoint_id, cache));
  const StoredTree root = QUORL_TRY(read_tree(repo, inspection.root_tree_id));
  return root.entries();
}

Result<bool> checkpoint_contains_reserved_git(const repository::Repository& repo,
                                              const id::ObjectId& checkpoint_id, TreeVerificationCache* cache) {
  const std::vector<object::TreeEntry> root = QUORL_TRY(checkpoint_root_entries(repo, checkpoint_id, cache));
  return find_entry(root, kReservedGitName) != nullptr;
}

Result<void> require_supported_source_checkpoint(const repository::Repository& repo,
                                                 const id::ObjectId& checkpoint_id, TreeVerificationCache* cache) {
  return require_supported_root_entries(checkpoint_id,
                                        QUORL_TRY(checkpoint_root_entries(repo, checkpoint_id, cache)));
}

Result<void> require_supported_root_entries(const id::ObjectId& checkpoint_id,
                                            const std::vector<object::TreeEntry>& root) {
  if (find_entry(root, kReservedGitName) != nullptr)
    return fail(Error::unsupported_source_checkpoint(checkpoint_id, std::string(kReservedGitName)));
  return ok();
}

}  // namespace quorl::checkpoint
