#include "checkpoint/commands/root_capture.hpp"

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "base/process_memory.hpp"
#include "checkpoint/commands/local_steps.hpp"
#include "checkpoint/source/capture.hpp"
#include "checkpoint/stat_cache/stat_cache.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "checkpoint/tree/tree_read.hpp"
#include "error/error.hpp"
#include "local_commands/receipts.hpp"
#include "object/typed/typed_object.hpp"
#include "repository/repository.hpp"

namespace quorl::checkpoint {

using error::Error;
using local_operation::LocalOperationCompleted;
using local_operation::LocalOperationPending;

namespace {

std::atomic<bool> stored_root_off{false};
std::atomic<bool> lent_root_tree_off{false};

constexpr std::string_view kDisagreeingCompletion =
    "root-capture completion disagrees with its request or immutable Checkpoint";

// One call's inspections of the committed Checkpoint share what they
// verified: the graph is immutable, and the Checkpoint object itself is read
// again each time. The memo is a command's, sized for every Tree and Blob of
// a large repository: with a smaller one, each later inspection verified
// again every object past its bound.
using Inspections = TreeVerificationCache;

MaterializeStats counted(const CaptureStats& stats) {
  return {.regular_files = stats.regular_files,
          .directories = stats.directories,
          .symlinks = stats.symlinks,
          .file_bytes = stats.file_bytes};
}

// The Checkpoint, root Tree, parent and four counts a capture commits to.
bool reproduces(const CaptureOutcome& capture, const RootCaptureRequest& request) {
  return capture.checkpoint_id == request.checkpoint_id && capture.root_tree_id == request.root_tree_id &&
         capture.parent == request.parent && counted(capture.stats) == request.stats;
}

// One call's use of the root's stat cache: each capture reads it as the
// caller's anchor stands then (the file read and parsed once in the call),
// and keeps what it found; the cache is written from the last capture once
// the answer is recorded.
//
// The parent each capture inspects first is only named by the Checkpoint,
// never expanded: its regular files' Blobs are proved by status, by one
// status of each file where the cache kept its frame, and the call's two
// captures inspect it once. The proofs stay with the store, so the walk that
// follows takes each Blob it shares with the parent without a status of
// its own. The parent's memo is its inspections' alone, so a storing capture
// takes every object it holds as durable (capture.hpp).
class RootFiles {
 public:
  RootFiles(const repository::Repository& repository, const RootFilesCache* files)
      : repository_(repository), files_(files) {}

  // Runs `capture` with the cache's files known and gathered.
  Result<CaptureOutcome> capture(CaptureOptions options, const std::optional<id::ObjectId>& parent) {
    std::optional<stat_cache::Known> known;
    // A later capture gathers in the room of the one before, which only a
    // successful capture replaces.
    stat_cache::Gathering gathering;
    if (gathered_) {
      gathering = std::move(*gathered_);
      gathered_.reset();
      gathering.restart();
    }
    if (used()) {
      known = stat_cache::load(repository_.control_dir, stat_cache::kRepositoryRootName, repository_.root_dir,
                               *files_->anchor);
      if (known) gathering.reserve(known->size());
      options.known_files = known ? &*known : nullptr;
      options.gathered_files = &gathering;
      // An identifying walk takes the files the cache stands for without
      // an lstat of its own, its final check proving each (capture_walk.hpp).
      options.cached_statuses = true;
    }
    // The parent's memo holds only what its inspections verified: a storing
    // capture flushes no shard for an object of the parent's graph.
    if (parent && !options.identify_only) {
      if (!parent_graph_) parent_graph_ = objects_verified_in(parent_inspections());
      options.durable_graph = &parent_graph_;
    }
    // What an identifying walk saw, for the storing side to take as it
    // stands (store_as_identified); a storing capture leaves nothing of it.
    IdentifiedTree identified;
    if (options.identify_only) options.identified_tree = &identified;
    identified_.reset();
    auto outcome = capture_checkpoint_from_directory(repository_, repository_.root_dir, repository_.root, parent,
                                                     options, parent ? &parent_inspections() : nullptr);
    if (outcome && options.identify_only) identified_.emplace(std::move(identified), *outcome);
    if (outcome && used()) {
      gathered_.emplace(std::move(gathering));
      went_by_ = std::move(known);
    }
    return outcome;
  }

  // The Checkpoint `request` commits to, stored without walking the root
  // again, or none. Only when this call's own identifying walk made the
  // request and read nothing a status could not stand for, every status it
  // took is still what it was, and the request's root Tree is one the
  // parent's inspection verified in this call with its whole graph (every
  // Tree read, every Blob proved): a storing walk would then make that same
  // Tree and find every object of it stored (the parent's graph is
  // durable), so it would only store the Checkpoint. A damaged object of
  // the graph failed that inspection, as it fails every capture over the
  // parent.
  //
  // The root Tree's verified size then goes to `inspections`, so that the
  // inspections of the stored Checkpoint read its root Tree alone, not
  // every Tree of it once more: each was read and verified by the parent's
  // inspection in this call, and every Blob below it proved by status, as
  // the identifying walk proved each Blob it took from the cache for
  // `inspections` (a walk that read nothing took every one from there).
  Result<std::optional<CaptureOutcome>> store_as_identified(const RootCaptureRequest& request,
                                                            Inspections* inspections) {
    if (stored_root_ignored() || !identified_ || !identified_->first.read_nothing || !request.parent ||
        !parent_memo_ || !reproduces(identified_->second, request) ||
        !parent_memo_->verified_trees.contains(request.root_tree_id) || !still_as_identified(identified_->first, 0))
      return std::optional<CaptureOutcome>();
    CaptureOutcome stored = QUORL_TRY(
        store_checkpoint_over_stored_root(repository_, request.root_tree_id, request.parent, request.stats));
    if (!lent_root_tree_ignored() && inspections != nullptr && inspections->has_room())
      inspections->verified_trees.emplace(request.root_tree_id, parent_memo_->verified_trees.at(request.root_tree_id));
    return std::optional<CaptureOutcome>(std::move(stored));
  }

  // Writes what the last capture found; nothing when none ran, or when the
  // cache it went by already says all of it (an unchanged root's files,
  // each taken from the cache).
  void keep() {
    if (!used() || !gathered_) return;
    if (went_by_ && gathered_->kept_by(*went_by_)) {
      gathered_.reset();
      return;
    }
    (void)stat_cache::write_gathered(repository_.control_dir, stat_cache::kRepositoryRootName, repository_.root_dir,
                                     std::move(*gathered_), *files_->anchor);
    gathered_.reset();
  }

  // Frees, off the calling thread where the process allows it, what the
  // captures left: the parent's memo and frames, the identifying walk's
  // tree and the cache's entries. Once the call is done with this value.
  void release() {
    struct Left {
      std::function<bool(const id::ObjectId&)> parent_graph;
      std::optional<TreeVerificationCache> parent_memo;
      stat_cache::BlobFrames parent_frames;
      std::optional<std::pair<IdentifiedTree, CaptureOutcome>> identified;
      std::optional<stat_cache::Known> went_by;
      std::optional<stat_cache::Gathering> gathered;
    } left{std::move(parent_graph_), std::move(parent_memo_),    std::move(parent_frames_),
           std::move(identified_),   std::move(went_by_),        std::move(gathered_)};
    parent_graph_ = nullptr;
    parent_memo_.reset();
    identified_.reset();
    went_by_.reset();
    gathered_.reset();
    if (left.parent_memo) left.parent_memo->known_frames = nullptr;
    // What a call verified and walked of a large tree is tens of thousands
    // of small nodes, whose freeing is no part of the answer.
    process_memory::release_moved_in_background(left);
  }

 private:
  bool used() const { return files_ != nullptr && files_->anchor.has_value(); }

  TreeVerificationCache& parent_inspections() {
    if (!parent_memo_) {
      parent_memo_.emplace(command_verification_cache());
      parent_memo_->blobs_by_status = true;
      if (used()) {
        parent_frames_ =
            stat_cache::blob_frames(repository_.control_dir, stat_cache::kRepositoryRootName, repository_.root_dir);
        parent_memo_->known_frames = &parent_frames_;
      }
    }
    return *parent_memo_;
  }

  const repository::Repository& repository_;
  const RootFilesCache* files_;
  stat_cache::CommandCachesScope caches_;
  std::optional<stat_cache::Gathering> gathered_;
  std::optional<stat_cache::Known> went_by_;
  stat_cache::BlobFrames parent_frames_;
  std::optional<TreeVerificationCache> parent_memo_;
  std::function<bool(const id::ObjectId&)> parent_graph_;
  // The last capture's walk and outcome, when it identified.
  std::optional<std::pair<IdentifiedTree, CaptureOutcome>> identified_;
};

// The facts of the Blobs found already stored go to `inspections`: the
// Checkpoint found stored next is then inspected without reading them.
Result<CaptureOutcome> identify_root(RootFiles& files, const std::optional<id::ObjectId>& parent,
                                     Inspections* inspections) {
  CaptureOptions options{};
  options.identify_only = true;
  options.verified_blobs = inspections;
  return files.capture(options, parent);
}

// Stores the capture the request committed to; a directory that no longer
// makes it fails with SourceChanged before anything of it is published. The
// facts of the Blobs stored go to `inspections`.
Result<CaptureOutcome> store_root(RootFiles& files, const RootCaptureRequest& request, Inspections* inspections) {
  const ExpectedCapture expected{.root_tree_id = request.root_tree_id, .stats = request.stats};
  CaptureOptions options{};
  options.verified_blobs = inspections;
  options.expected = &expected;
  return files.capture(options, request.parent);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The counts of a Checkpoint found already stored: nothing written, and every
// object of the capture, the Checkpoint included, reused.
CaptureStats found_stored(const MaterializeStats& stats) {
  const std::uint64_t objects =
      saturating_add(saturating_add(saturating_add(stats.regular_files, stats.directories), stats.symlinks), 1);
  return {.regular_files = stats.regular_files,
          .directories = stats.directories,
          .symlinks = stats.symlinks,
          .file_bytes = stats.file_bytes,
          .objects_written = 0,
          .objects_reused = objects};
}

Result<RootCaptureRequest> retained_request(const repository::Repository& repository, std::string_view bytes) {
  auto decoded = decode_root_capture_request(bytes);
  if (!decoded) return fail(invalid_local_operation(repository, std::move(decoded).error()));
  return std::move(*decoded);
}

Result<bool> matches_request(const repository::Repository& repository, const RootCaptureRequest& request,
                             Inspections* inspections) {
  const id::ObjectId& id = request.checkpoint_id;
  auto checkpoint = read_checkpoint(repository, id);
  // The store reads this one object, so a missing object is this one.
  if (!checkpoint && checkpoint.error().variant() == error::Variant::ObjectNotFound) return false;
  if (!checkpoint) return fail(std::move(checkpoint).error());
  std::vector<id::ObjectId> parents;
  if (request.parent) parents.push_back(*request.parent);
  if (checkpoint->root() != request.root_tree_id || checkpoint->parents() != parents)
    return fail(invalid_local_operation(repository,
                                        "retained root-capture Checkpoint ID resolves to unexpected canonical content"));
  const InspectionWithSize inspected =
      QUORL_TRY(inspect_checkpoint_with_tree_limit(repository, id, std::nullopt, false, inspections));
  if (inspected.inspection.root_tree_id != request.root_tree_id || inspected.inspection.parents != parents ||
      inspected.inspection.stats != request.stats)
    return fail(invalid_local_operation(repository, "retained root-capture Checkpoint graph disagrees with its request"));
  return true;
}

Result<KeyedCaptureOutcome> recorded_outcome(const repository::Repository& repository,
                                             const LocalOperationCompleted& completed, bool replayed,
                                             Inspections* inspections) {
  QUORL_CHECK(require_completed_operation(repository, completed, kRootCaptureFamily));
  const RootCaptureRequest request = QUORL_TRY(retained_request(repository, completed.canonical_request));
  auto recorded = decode_root_capture_result(completed.exact_result);
  if (!recorded) return fail(invalid_local_operation(repository, std::move(recorded).error()));
  if (!reproduces(*recorded, request))
    return fail(invalid_local_operation(repository, std::string(kDisagreeingCompletion)));
  if (!QUORL_TRY(matches_request(repository, request, inspections)))
    return fail(invalid_local_operation(repository, std::string(kDisagreeingCompletion)));
  return KeyedCaptureOutcome{.operation_id = completed.operation_id,
                             .request_digest = completed.request_digest,
                             .outcome = std::move(*recorded),
                             .replayed = replayed};
}

Result<KeyedCaptureOutcome> execute(const repository::Repository& repository, const LocalOperationPending& pending,
                                    bool replayed, const RootCaptureGuard& may_capture, Inspections* inspections,
                                    RootFiles& files) {
  QUORL_CHECK(require_pending_operation(repository, pending, kRootCaptureFamily));
  const RootCaptureRequest request = QUORL_TRY(retained_request(repository, pending.canonical_request));
  CaptureStats stats;
  if (QUORL_TRY(matches_request(repository, request, inspections))) {
    stats = found_stored(request.stats);
  } else {
    QUORL_CHECK(may_capture());
    std::optional<CaptureOutcome> stored = QUORL_TRY(files.store_as_identified(request, inspections));
    if (!stored) stored = QUORL_TRY(store_root(files, request, inspections));
    if (!reproduces(*stored, request)) return fail(Error::source_changed(repository.root));
    stats = stored->stats;
  }
  if (!QUORL_TRY(matches_request(repository, request, inspections)))
    return fail(invalid_local_operation(repository, "captured Checkpoint does not reproduce its retained request"));
  const CaptureOutcome outcome{.stats = stats,
                               .parent = request.parent,
                               .checkpoint_id = request.checkpoint_id,
                               .root_tree_id = request.root_tree_id};
  const LocalOperationCompleted completed =
      QUORL_TRY(complete_or_replay_local_operation(repository, pending, encode_root_capture_result(outcome)));
  files.keep();
  return recorded_outcome(repository, completed, replayed, inspections);
}

}  // namespace

void set_stored_root_ignored(bool ignored) { stored_root_off.store(ignored, std::memory_order_relaxed); }

bool stored_root_ignored() { return stored_root_off.load(std::memory_order_relaxed); }

void set_lent_root_tree_ignored(bool ignored) { lent_root_tree_off.store(ignored, std::memory_order_relaxed); }

bool lent_root_tree_ignored() { return lent_root_tree_off.load(std::memory_order_relaxed); }

Result<KeyedCaptureOutcome> capture_checkpoint_idempotent(const repository::Repository& repository,
                                                          const std::optional<id::ObjectId>& parent,
                                                          std::string_view key, const RootCaptureGuard& may_capture,
                                                          const RootFilesCache* files_cache) {
  QUORL_CHECK(local_commands::require_local_command_format(repository));
  Inspections inspections = command_verification_cache();
  RootFiles files(repository, files_cache);
  // Once the answer is made, whatever it is.
  struct Release {
    Inspections& inspections;
    RootFiles& files;
    ~Release() {
      files.release();
      process_memory::release_moved_in_background(inspections);
    }
  } release{inspections, files};
  auto prepared = QUORL_TRY(prepare_checkpoint_operation(
      repository, kRootCaptureFamily, key,
      [&](std::string_view retained) -> Result<void> {
        const RootCaptureRequest request = QUORL_TRY(retained_request(repository, retained));
        if (request.parent != parent) return fail(local_idempotency_conflict(key));
        return ok();
      },
      [&]() -> Result<std::string> {
        QUORL_CHECK(may_capture());
        const CaptureOutcome identified = QUORL_TRY(identify_root(files, parent, &inspections));
        return encode_root_capture_request({.stats = counted(identified.stats),
                                            .root_tree_id = identified.root_tree_id,
                                            .checkpoint_id = identified.checkpoint_id,
                                            .parent = parent});
      }));
  if (auto* started = std::get_if<local_operation::Started>(&prepared))
    return execute(repository, started->pending, false, may_capture, &inspections, files);
  if (auto* resumed = std::get_if<local_operation::Resumed>(&prepared))
    return execute(repository, resumed->pending, true, may_capture, &inspections, files);
  return recorded_outcome(repository, std::get<local_operation::Completed>(prepared).completed, true, &inspections);
}

Result<bool> checkpoint_matches_root_capture_request(const repository::Repository& repository,
                                                     const RootCaptureRequest& request) {
  return matches_request(repository, request, nullptr);
}

}  // namespace quorl::checkpoint
