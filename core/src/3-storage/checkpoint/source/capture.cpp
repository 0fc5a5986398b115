#include "checkpoint/source/capture.hpp"

#include <atomic>
#include <limits>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "checkpoint/source/stable_read.hpp"
#include "checkpoint/stat_cache/stat_cache.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "checkpoint/tree/tree_read.hpp"
#include "error/error.hpp"
#include "object/object.hpp"
#include "object/typed/typed_object.hpp"
#include "repository/repository.hpp"
#include "store/batch.hpp"

namespace quorl::checkpoint {

namespace {

std::atomic<bool> durable_graph_off{false};

// Whether `memo`, filled only by inspections of stored Checkpoints, holds
// `id` as an object it verified stored.
bool verified_in(const TreeVerificationCache& memo, const id::ObjectId& id) {
  if (id.kind == id::ObjectKind::Tree) return memo.verified_trees.contains(id);
  return id.kind == id::ObjectKind::Blob && (memo.proved_frames.contains(id) || memo.blob_facts.contains(id));
}

// Hands the memo the facts of the Blobs a storing walk made durable, or
// that an identifying walk found stored and verified.
void remember_stored_blobs(CaptureTraversal& traversal) {
  TreeVerificationCache* memo = traversal.options.verified_blobs;
  if (memo == nullptr) return;
  for (const auto& [blob, facts] : traversal.stored_blobs) {
    if (!memo->has_room()) break;
    memo->blob_facts.emplace(blob, facts);
  }
}

// Whether a walk made the root Tree and counts its caller expects.
Result<void> check_expected(const CaptureOptions& options, const id::ObjectId& root_tree_id,
                            const CaptureStats& stats, std::string_view display_path) {
  const ExpectedCapture* expected = options.expected;
  if (expected == nullptr) return ok();
  const MaterializeStats made{.regular_files = stats.regular_files,
                              .directories = stats.directories,
                              .symlinks = stats.symlinks,
                              .file_bytes = stats.file_bytes};
  if (root_tree_id == expected->root_tree_id && made == expected->stats) return ok();
  return fail(error::Error::source_changed(std::string(display_path)));
}

// A storing walk stores through a write batch where one flush of the file
// system can be trusted, and commits it before the Checkpoint is stored, so
// that a Checkpoint is never stored before its whole Tree graph is durable.
//
// A walk that must make an expected Tree is checked before its batch is
// committed, so a directory that changed publishes nothing; without a batch
// each object is published as the walk meets it, so an identifying walk
// checks the directory first.
Result<id::ObjectId> capture_root_tree(const repository::Repository& repo, const unix_fs::DirFd& dir,
                                       std::string_view display_path, CaptureTraversal& traversal) {
  const std::unique_ptr<store::WriteBatch> batch =
      traversal.options.identify_only ? nullptr : store::WriteBatch::start(repo.objects);
  if (!batch && !traversal.options.identify_only && traversal.options.expected != nullptr) {
    CaptureTraversal identifying{.options = traversal.options};
    identifying.options.identify_only = true;
    identifying.options.verified_blobs = nullptr;
    identifying.options.gathered_files = nullptr;
    // Its SourceChanged is the root's, never a final check's of an entry.
    identifying.options.cached_statuses = false;
    const id::ObjectId identified = QUORL_TRY(capture_directory(repo, dir, display_path, true, "", identifying));
    QUORL_CHECK(check_expected(traversal.options, identified, identifying.stats, display_path));
  }
  if (batch && traversal.options.durable_graph != nullptr && !durable_graph_ignored())
    batch->take_known_durable(*traversal.options.durable_graph);
  traversal.batch = batch.get();
  auto root_tree_id = capture_directory(repo, dir, display_path, true, "", traversal);
  traversal.batch = nullptr;
  if (!root_tree_id) return root_tree_id;
  QUORL_CHECK(check_expected(traversal.options, *root_tree_id, traversal.stats, display_path));
  if (batch) {
    const store::CommittedBatch committed = QUORL_TRY(batch->commit());
    // Objects another writer published while the batch held them were found
    // present after all.
    traversal.stats.objects_written -= committed.published_by_others;
    traversal.stats.objects_reused += committed.published_by_others;
  }
  remember_stored_blobs(traversal);
  return root_tree_id;
}

// The Checkpoint over the root Tree and the optional parent, identified or
// stored, counted in `stats`.
Result<CaptureOutcome> checkpoint_over(const repository::Repository& repo, const id::ObjectId& root_tree_id,
                                       const std::optional<id::ObjectId>& parent, bool identify_only,
                                       CaptureStats stats) {
  std::vector<id::ObjectId> parents;
  if (parent) parents.push_back(*parent);
  object::Checkpoint checkpoint = QUORL_TRY(object::Checkpoint::make(root_tree_id, std::move(parents)));
  const id::ObjectId checkpoint_id =
      QUORL_TRY(identify_object(repo, object::Object(std::move(checkpoint)), identify_only, stats));
  return CaptureOutcome{.stats = stats, .parent = parent, .checkpoint_id = checkpoint_id, .root_tree_id = root_tree_id};
}

}  // namespace

void set_durable_graph_ignored(bool ignored) { durable_graph_off.store(ignored, std::memory_order_relaxed); }

bool durable_graph_ignored() { return durable_graph_off.load(std::memory_order_relaxed); }

std::function<bool(const id::ObjectId&)> objects_verified_in(const TreeVerificationCache& memo) {
  return [&memo](const id::ObjectId& id) { return verified_in(memo, id); };
}

Result<std::function<bool(const id::ObjectId&)>> stored_graph_of(const repository::Repository& repo,
                                                                 const id::ObjectId& checkpoint_id) {
  const CheckpointInspection inspected = QUORL_TRY(inspect_checkpoint(repo, checkpoint_id));
  auto graph = std::make_shared<std::unordered_set<id::ObjectId>>();
  graph->insert(inspected.root_tree_id);
  std::vector<id::ObjectId> unread{inspected.root_tree_id};
  while (!unread.empty()) {
    const StoredTree tree = QUORL_TRY(read_tree(repo, unread.back()));
    unread.pop_back();
    for (const object::TreeEntry& entry : tree.entries())
      if (graph->insert(entry.object()).second && entry.kind() == object::EntryKind::Directory)
        unread.push_back(entry.object());
  }
  return [graph = std::move(graph)](const id::ObjectId& id) { return graph->contains(id); };
}

Result<CaptureOutcome> capture_checkpoint_from_directory(const repository::Repository& repo,
                                                         const unix_fs::DirFd& dir, std::string_view display_path,
                                                         const std::optional<id::ObjectId>& parent,
                                                         const CaptureOptions& options,
                                                         TreeVerificationCache* parent_inspections) {
  if (parent) QUORL_TRY(inspect_checkpoint_with_tree_limit(repo, *parent, std::nullopt, false, parent_inspections));
  CaptureTraversal traversal{.options = options};
  auto root_tree_id = capture_root_tree(repo, dir, display_path, traversal);
  // A walk that took statuses from the stat cache and failed, its final
  // check's proof of them included, decides nothing: the walk inspecting
  // every entry answers instead, gathering afresh. A failed identifying
  // walk handed on, stored and remembered nothing.
  if (!root_tree_id && takes_cached_statuses(options)) {
    CaptureOptions inspecting = options;
    inspecting.cached_statuses = false;
    if (inspecting.gathered_files != nullptr) inspecting.gathered_files->restart();
    traversal = CaptureTraversal{.options = inspecting};
    root_tree_id = capture_root_tree(repo, dir, display_path, traversal);
  }
  if (!root_tree_id) return fail(std::move(root_tree_id).error());
  return checkpoint_over(repo, *root_tree_id, parent, options.identify_only, traversal.stats);
}

Result<CaptureOutcome> store_checkpoint_over_stored_root(const repository::Repository& repo,
                                                         const id::ObjectId& root_tree_id,
                                                         const std::optional<id::ObjectId>& parent,
                                                         const MaterializeStats& counts) {
  const auto sum = [](std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
  };
  const CaptureStats stats{.regular_files = counts.regular_files,
                           .directories = counts.directories,
                           .symlinks = counts.symlinks,
                           .file_bytes = counts.file_bytes,
                           .objects_written = 0,
                           .objects_reused = sum(sum(counts.regular_files, counts.directories), counts.symlinks)};
  return checkpoint_over(repo, root_tree_id, parent, false, stats);
}

}  // namespace quorl::checkpoint
