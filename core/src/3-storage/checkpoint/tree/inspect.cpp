#include "checkpoint/tree/inspect.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/process_memory.hpp"
#include "base/text_format.hpp"
#include "base/thread_pool.hpp"
#include "checkpoint/tree/blob_record.hpp"
#include "checkpoint/tree/symlink_target.hpp"
#include "checkpoint/tree/tree_read.hpp"
#include "error/error.hpp"
#include "id/position_table.hpp"
#include "repository/repository.hpp"
#include "store/store.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::checkpoint {

namespace {

using error::Error;

// Set by set_command_memo_ignored: no memo holds what it would hold.
std::atomic<bool> command_memo_ignored{false};

// Adds a child's size into its parent's: the counts in a fixed order, each
// guarded, then the parent's height grows to cover the child's levels.
Result<void> include_subtree(VerifiedTreeSize& parent, const VerifiedTreeSize& child) {
  parent.expanded_tree_entries = QUORL_TRY(checked_tree_sum(parent.expanded_tree_entries, child.expanded_tree_entries));
  parent.regular_files = QUORL_TRY(checked_tree_sum(parent.regular_files, child.regular_files));
  parent.directories = QUORL_TRY(checked_tree_sum(parent.directories, child.directories));
  parent.symlinks = QUORL_TRY(checked_tree_sum(parent.symlinks, child.symlinks));
  parent.file_bytes = QUORL_TRY(checked_tree_sum(parent.file_bytes, child.file_bytes));
  parent.height = std::max(parent.height, QUORL_TRY(checked_tree_sum(child.height, 1)));
  return ok();
}

// The facts of a Blob read whole, with the size of the file it was read from.
BlobFacts framed_facts(const FramedBlob& framed) {
  BlobFacts facts = blob_facts_of(framed.bytes);
  facts.frame_length = framed.frame_length;
  return facts;
}

// The Trees and Blobs a walk is about to read, read beforehand on the thread
// pool: the Trees level by level from the root, then every Blob they name.
// Only what was read successfully is kept; the walk reads anything else
// itself, in its own order, so it meets every failure, and every bound,
// exactly where a walk without read-ahead meets it. One failure is kept as
// well: a read that ran out of descriptors or memory. Read again, it may
// well succeed and so hide that the command met it; the walk reports it
// where it would have made that read. What the walk takes from the cache
// is not read. Trees are retained up to a bound on their entries, so memory
// stays small next to a walk of any size.
class ReadAhead {
 public:
  // The most Tree entries retained; the rest of a larger graph is read by
  // the walk itself.
  static constexpr std::size_t kMaxRetainedEntries = 262'144;

  void read(const repository::Repository& repo, const id::ObjectId& root_id, const TreeVerificationCache* cache,
            std::uint64_t max_depth) {
    if (thread_pool::available_threads() < 2) return;  // nothing to gain on one thread
    const bool by_status = cache != nullptr && cache->blobs_by_status && !store::status_proof_ignored();
    std::vector<std::optional<store::KnownBlobFrame>> kept;
    std::unordered_set<id::ObjectId> seen_trees{root_id};
    std::vector<id::ObjectId> level{root_id};
    std::size_t retained = 0;
    bool every_tree_read = true;
    for (std::uint64_t depth = 0; !level.empty() && depth <= max_depth && retained < kMaxRetainedEntries; ++depth) {
      std::vector<std::optional<StoredTree>> read(level.size());
      std::vector<std::optional<Error>> exhausted(level.size());
      thread_pool::run(
          level.size(),
          [&](std::size_t i) {
            auto tree = read_tree(repo, level[i]);
            if (tree)
              read[i].emplace(std::move(*tree));
            else if (unix_fs::is_resource_exhaustion(tree.error()))
              exhausted[i] = std::move(tree).error();
          },
          kTreesPerThread);
      for (std::size_t i = 0; i < level.size(); ++i)
        if (exhausted[i]) tree_failures_.emplace(level[i], std::move(*exhausted[i]));
      std::vector<id::ObjectId> next;
      std::size_t entries = 0;
      for (const std::optional<StoredTree>& tree : read) entries += tree ? tree->entries().size() : 0;
      blob_positions_.reserve(blobs_.size() + entries);
      if (by_status) {
        proved_ids_.reserve(proved_ids_.size() + entries);
        kept.reserve(kept.size() + entries);
        proved_positions_.reserve(proved_ids_.size() + entries);
      }
      for (std::size_t i = 0; i < level.size(); ++i) {
        if (!read[i]) {
          every_tree_read = false;
          continue;
        }
        for (const object::TreeEntry& entry : read[i]->entries()) {
          const id::ObjectId& child = entry.object();
          if (entry.kind() == object::EntryKind::Directory) {
            if (cache != nullptr && cache->verified_trees.contains(child)) {
              every_tree_read = false;  // verified before, so not read here
              continue;
            }
            if (seen_trees.insert(child).second) next.push_back(child);
          } else if (by_status && entry.kind() == object::EntryKind::File) {
            if (cache->known_blob(child) != nullptr || cache->proved_frames.contains(child) ||
                proved_ids_.size() >= id::PositionTable::kNone)
              continue;
            const auto position = static_cast<std::uint32_t>(proved_ids_.size());
            if (proved_positions_.insert(child, position, std::span<const id::ObjectId>(proved_ids_)) == position) {
              proved_ids_.push_back(child);
              kept.push_back(cache->known_frame(child));
            }
          } else if (blobs_.size() < id::PositionTable::kNone &&
                     (cache == nullptr || cache->known_blob(child) == nullptr)) {
            const auto position = static_cast<std::uint32_t>(blobs_.size());
            if (blob_positions_.insert(child, position, blob_at()) == position) blobs_.push_back(child);
          }
        }
        retained += read[i]->entries().size();
        trees_.emplace(level[i], std::move(*read[i]));
      }
      level = std::move(next);
    }
    if (every_tree_read && level.empty()) hand_trees_over(root_id, cache);
    proved_frames_ = repo.objects.blob_frames_by_status(proved_ids_, kept);
    facts_.resize(blobs_.size());
    // Blobs the record of whole reads names and whose files are unchanged
    // take its facts; the others are read whole, and the record is told
    // which file each read proved.
    blob_record::Session* record = cache != nullptr ? cache->recorded_blobs.get() : nullptr;
    if (record != nullptr && !record->serves(repo)) record = nullptr;
    std::vector<char> from_record(blobs_.size(), 0);
    if (record != nullptr) {
      std::vector<std::size_t> positions;
      std::vector<id::ObjectId> held;
      for (std::size_t i = 0; i < blobs_.size(); ++i)
        if (record->holds(blobs_[i])) {
          positions.push_back(i);
          held.push_back(blobs_[i]);
        }
      const std::vector<std::optional<blob_record::Recorded>> known = record->unchanged(repo.objects, held);
      for (std::size_t k = 0; k < held.size(); ++k)
        if (known[k]) {
          facts_[positions[k]] = BlobFacts{known[k]->length, known[k]->valid_symlink_target, known[k]->frame_length};
          from_record[positions[k]] = 1;
        }
    }
    std::vector<unix_fs::FileIdentity> identities(record != nullptr ? blobs_.size() : 0);
    thread_pool::run(
        blobs_.size(),
        [&](std::size_t i) {
          if (from_record[i]) return;
          auto framed = read_framed_blob(repo.objects, blobs_[i]);
          if (framed) {
            facts_[i] = framed_facts(*framed);
            if (record != nullptr) identities[i] = framed->identity;
          } else if (unix_fs::is_resource_exhaustion(framed.error())) {
            facts_[i] = fail(std::move(framed).error());
          }
        },
        kBlobsPerThread);
    if (record != nullptr)
      for (std::size_t i = 0; i < blobs_.size(); ++i)
        if (!from_record[i] && facts_[i] && facts_[i]->has_value())
          record->note_read(blobs_[i], identities[i], (*facts_[i])->length, (*facts_[i])->valid_symlink_target);
  }

  // The Trees read ahead, every one below `root_id`, kept in the command's
  // memo and its caller told (TreeVerificationCache::on_trees_kept), when
  // `cache` is that memo and asks for them and there is room for them all.
  // Each is kept as the walk would keep it on taking it.
  void hand_trees_over(const id::ObjectId& root_id, const TreeVerificationCache* cache) {
    TreeVerificationCache* command = CommandInspectionScope::current();
    if (command == nullptr || command != cache || !command->on_trees_kept ||
        command_memo_ignored.load(std::memory_order_relaxed))
      return;
    TreeMemo& memo = command->trees;
    std::size_t weight = 0;
    for (const auto& [tree_id, tree] : trees_)
      if (!memo.trees.contains(tree_id)) weight += tree.entries().size() + 1;
    if (memo.held_entries > memo.max_entries || weight > memo.max_entries - memo.held_entries) return;
    for (const auto& [tree_id, tree] : trees_) memo.keep(tree_id, tree);
    command->on_trees_kept(root_id);
  }

  // The frame of a regular file's Blob proved ahead by status; none when
  // it was not, or its proof failed (the walk then reads it).
  std::optional<store::KnownBlobFrame> proved_frame(const id::ObjectId& blob_id) const {
    const std::optional<std::uint32_t> position =
        proved_positions_.find(blob_id, std::span<const id::ObjectId>(proved_ids_));
    if (!position || *position >= proved_frames_.size()) return std::nullopt;
    return proved_frames_[*position];
  }

  // The Blobs read ahead, for sizing the memo that will take their facts.
  std::size_t blob_count() const { return blobs_.size(); }
  // The Blobs proved ahead by status, for sizing the memo of their frames.
  std::size_t proved_count() const { return proved_ids_.size(); }

  // The Tree read ahead, or the exhaustion its read met, handed over once;
  // none when it was not read.
  std::optional<Result<StoredTree>> take_tree(const id::ObjectId& tree_id) {
    if (auto failed = tree_failures_.find(tree_id); failed != tree_failures_.end()) {
      std::optional<Result<StoredTree>> failure(fail(std::move(failed->second)));
      tree_failures_.erase(failed);
      return failure;
    }
    auto found = trees_.find(tree_id);
    if (found == trees_.end()) return std::nullopt;
    std::optional<Result<StoredTree>> tree(std::move(found->second));
    trees_.erase(found);
    return tree;
  }

  // The facts of a Blob read ahead, or the exhaustion its read met; none
  // when it was not read.
  const Result<BlobFacts>* blob(const id::ObjectId& blob_id) const {
    const std::optional<std::uint32_t> position = blob_positions_.find(blob_id, blob_at());
    if (!position || !facts_[*position]) return nullptr;
    return &*facts_[*position];
  }

 private:
  static constexpr std::size_t kTreesPerThread = 4;
  static constexpr std::size_t kBlobsPerThread = 16;

  // The position table's reader of the keys it holds.
  struct BlobAt {
    const std::vector<id::ObjectId>* blobs;
    const id::ObjectId& operator()(std::uint32_t position) const { return (*blobs)[position]; }
  };
  BlobAt blob_at() const { return BlobAt{&blobs_}; }

  std::unordered_map<id::ObjectId, StoredTree> trees_;
  std::unordered_map<id::ObjectId, Error> tree_failures_;  // exhaustion only
  // The Blobs to read, each once, in the order met; their facts side by
  // side (none where the read failed, but for exhaustion), found by position.
  std::vector<id::ObjectId> blobs_;
  std::vector<std::optional<Result<BlobFacts>>> facts_;
  id::PositionTable blob_positions_;
  // Regular files' Blobs proved by status instead (blobs_by_status): each
  // once, in the order met, with its frame side by side (none where the
  // proof failed), found by position as the Blobs to read are.
  std::vector<id::ObjectId> proved_ids_;
  std::vector<std::optional<store::KnownBlobFrame>> proved_frames_;
  id::PositionTable proved_positions_;
};

// One pending Tree of the walk. `size` accumulates as entries are taken.
struct Frame {
  id::ObjectId tree_id;
  StoredTree tree;
  std::uint64_t depth = 0;
  std::size_t next = 0;
  VerifiedTreeSize size;
};

// The state of one preflight walk; dropped when the walk ends.
class Preflight {
 public:
  Preflight(const repository::Repository& repo, const std::optional<TreeLimit>& tree_limit, bool expansion,
            TreeVerificationCache* cache, const InspectionLimits& limits)
      : repo_(repo), tree_limit_(tree_limit), expansion_(expansion), cache_(cache), limits_(limits) {}

  Result<VerifiedTreeSize> run(const id::ObjectId& root_id, bool reject_reserved_root) {
    if (cached_tree(root_id) == nullptr) {
      ahead_.read(repo_, root_id, cache_, limits_.depth.maximum);
      // The memo takes the facts of the Blobs read ahead, and the frames of
      // those proved ahead, while it has room: its tables are sized for them
      // once instead of growing step by step.
      if (cache_ != nullptr && cache_has_room()) {
        cache_->blob_facts.reserve(cache_->blob_facts.size() + std::min(cache_->room(), ahead_.blob_count()));
        cache_->proved_frames.reserve(cache_->proved_frames.size() +
                                      std::min(cache_->room(), ahead_.proved_count()));
      }
    }
    Frame root = QUORL_TRY(frame(root_id, 0));
    if (reject_reserved_root) QUORL_CHECK(require_no_reserved_root_entry(root.tree.entries()));
    if (const VerifiedTreeSize* remembered = cached_tree(root_id)) {
      // A remembered size was verified under whatever bounds its first walk
      // had; this walk's bounds still apply to it.
      note_cached(*remembered);
      QUORL_CHECK(admit_remembered(0, *remembered));
      QUORL_CHECK(frame_checks(*remembered));
      return *remembered;
    }
    active_.insert(root_id);
    stack_.push_back(std::move(root));
    while (true) {
      Frame& top = stack_.back();
      if (top.next == top.tree.entries().size()) {
        const id::ObjectId done_id = top.tree_id;
        const VerifiedTreeSize done = top.size;
        stack_.pop_back();
        active_.erase(done_id);
        if (cache_ != nullptr && cache_has_room()) cache_->verified_trees.emplace(done_id, done);
        if (stack_.empty()) return done;
        QUORL_CHECK(include_subtree(stack_.back().size, done));
        QUORL_CHECK(frame_checks(stack_.back().size));
        verified_.emplace(done_id, done);
        continue;
      }
      const object::TreeEntry& entry = top.tree.entries()[top.next++];
      expanded_ = QUORL_TRY(checked_tree_sum(expanded_, 1));
      QUORL_CHECK(counter_checks());
      top.size.expanded_tree_entries = QUORL_TRY(checked_tree_sum(top.size.expanded_tree_entries, 1));
      QUORL_CHECK(frame_checks(top.size));
      if (entry.kind() == object::EntryKind::Directory) {
        QUORL_CHECK(enter_directory(top, entry.object()));
      } else {
        QUORL_CHECK(take_leaf(top.size, entry));
      }
    }
  }

  // Whether the outcome of this walk may differ from a walk without the
  // cache. A subtree taken from the cache charges its expanded entries as a
  // walk would, but its Trees are not read, so they are not charged to the
  // unique count, and a bound crossed inside it is reported with the whole
  // subtree's count rather than where the walk would have stopped. So an
  // expansion walk that used the cache is exact when it passed with room
  // to spare under the unique bound even counting every cached entry; any
  // other such walk is repeated without the cache.
  bool needs_walk_without_cache(bool passed) const {
    if (!expansion_ || !used_cache_) return false;
    if (!passed) return true;
    std::uint64_t unique_bound = 0;
    if (__builtin_add_overflow(unique_, cached_expanded_, &unique_bound)) return true;
    return unique_bound > limits_.unique_tree_entries;
  }

 private:
  void note_cached(const VerifiedTreeSize& size) {
    used_cache_ = true;
    if (__builtin_add_overflow(cached_expanded_, size.expanded_tree_entries, &cached_expanded_))
      cached_expanded_ = std::numeric_limits<std::uint64_t>::max();
  }

  // Reads one Tree at `depth` and charges its entries to the unique count.
  Result<Frame> frame(const id::ObjectId& tree_id, std::uint64_t depth) {
    if (depth > limits_.depth.maximum) return fail(tree_depth_exceeded(limits_.depth));
    std::optional<Result<StoredTree>> ahead = ahead_.take_tree(tree_id);
    TreeMemo* lent = lent_trees();
    const StoredTree* held = nullptr;
    if (!ahead && lent != nullptr)
      if (auto found = lent->trees.find(tree_id); found != lent->trees.end()) held = &found->second;
    StoredTree tree = held != nullptr ? *held : QUORL_TRY(ahead ? std::move(*ahead) : read_tree(repo_, tree_id));
    // A Tree read ahead on another thread is kept for the command's later
    // lookups as one read here is (read_tree).
    if (ahead)
      if (TreeVerificationCache* command = CommandInspectionScope::current(); command != nullptr)
        command->trees.keep(tree_id, tree);
    if (held == nullptr && lent != nullptr) lent->keep(tree_id, tree);
    unique_ = QUORL_TRY(checked_tree_sum(unique_, tree.entries().size()));
    if (expansion_ && unique_ > limits_.unique_tree_entries)
      return fail(
          Error::query_limit_exceeded("checkpoint_unique_tree_entries", unique_, limits_.unique_tree_entries));
    return Frame{tree_id, std::move(tree), depth, 0, VerifiedTreeSize{}};
  }

  // A directory entry of `parent`: a subtree verified before is added whole;
  // any other is walked next. `parent` is not used after a push.
  Result<void> enter_directory(Frame& parent, const id::ObjectId& child_id) {
    const std::uint64_t child_depth = parent.depth + 1;
    if (const VerifiedTreeSize* remembered = verified_tree(child_id)) {
      if (!verified_.contains(child_id)) note_cached(*remembered);
      QUORL_CHECK(admit_remembered(child_depth, *remembered));
      QUORL_CHECK(include_subtree(parent.size, *remembered));
      return frame_checks(parent.size);
    }
    if (!active_.insert(child_id).second)
      return fail(Error::invalid_tree(format("Tree reference cycle reaches {}", child_id.to_string())));
    Frame child = QUORL_TRY(frame(child_id, child_depth));
    stack_.push_back(std::move(child));
    return ok();
  }

  // Charges a remembered subtree met at `child_depth` to the walk's count
  // and checks that its deepest Tree stays within the depth limit.
  Result<void> admit_remembered(std::uint64_t child_depth, const VerifiedTreeSize& size) {
    expanded_ = QUORL_TRY(checked_tree_sum(expanded_, size.expanded_tree_entries));
    QUORL_CHECK(counter_checks());
    const std::uint64_t max_depth = limits_.depth.maximum;
    if (child_depth > max_depth || size.height > max_depth - child_depth)
      return fail(tree_depth_exceeded(limits_.depth));
    return ok();
  }

  Result<void> take_leaf(VerifiedTreeSize& size, const object::TreeEntry& entry) {
    if (entry.kind() == object::EntryKind::File) {
      const std::uint64_t length = QUORL_TRY(file_length(entry.object()));
      size.regular_files = QUORL_TRY(checked_tree_sum(size.regular_files, 1));
      size.file_bytes = QUORL_TRY(checked_tree_sum(size.file_bytes, length));
    } else {
      const BlobFacts facts = QUORL_TRY(blob_facts(entry.object()));
      if (!facts.valid_symlink_target)
        return fail(Error::invalid_tree("symbolic link target is empty, contains NUL, or exceeds its byte limit"));
      size.symlinks = QUORL_TRY(checked_tree_sum(size.symlinks, 1));
    }
    return frame_checks(size);
  }

  // The length of a regular file's Blob: known, else proved by status when
  // the memo asks for it and the store admits it, else its facts as read.
  Result<std::uint64_t> file_length(const id::ObjectId& blob_id) {
    if (cache_ == nullptr || !cache_->blobs_by_status || store::status_proof_ignored())
      return QUORL_TRY(blob_facts(blob_id)).length;
    if (const BlobFacts* known = cache_->known_blob(blob_id)) return known->length;
    if (auto found = blobs_.find(blob_id); found != blobs_.end()) return found->second.length;
    if (auto found = cache_->proved_frames.find(blob_id); found != cache_->proved_frames.end())
      return found->second.canonical_length;
    std::optional<store::KnownBlobFrame> frame = ahead_.proved_frame(blob_id);
    if (!frame && ahead_.blob(blob_id) == nullptr) {
      const std::optional<store::KnownBlobFrame> kept[] = {cache_->known_frame(blob_id)};
      frame = repo_.objects.blob_frames_by_status({blob_id}, kept).front();
    }
    if (!frame) return QUORL_TRY(blob_facts(blob_id)).length;
    if (cache_has_room()) cache_->proved_frames.emplace(blob_id, *frame);
    return frame->canonical_length;
  }

  // The facts of one Blob: from the cache, else from this walk, else read.
  // Facts the cache takes are kept there only: one map per Blob, not two,
  // since a walk of a large tree does little else per Blob.
  Result<BlobFacts> blob_facts(const id::ObjectId& blob_id) {
    if (cache_ != nullptr)
      if (const BlobFacts* known = cache_->known_blob(blob_id)) return *known;
    if (auto found = blobs_.find(blob_id); found != blobs_.end()) return found->second;
    const Result<BlobFacts>* ahead = ahead_.blob(blob_id);
    const BlobFacts facts = ahead != nullptr ? QUORL_TRY(Result<BlobFacts>(*ahead)) : QUORL_TRY(unread_blob_facts(blob_id));
    if (cache_ != nullptr && cache_has_room())
      cache_->blob_facts.emplace(blob_id, facts);
    else
      blobs_.emplace(blob_id, facts);
    return facts;
  }

  // The facts of a Blob no one has read yet: the record's while its file is
  // unchanged, else a whole read's, which the record is told of.
  Result<BlobFacts> unread_blob_facts(const id::ObjectId& blob_id) {
    blob_record::Session* record = cache_ != nullptr ? cache_->recorded_blobs.get() : nullptr;
    if (record != nullptr && !record->serves(repo_)) record = nullptr;
    if (record != nullptr && record->holds(blob_id))
      if (const std::optional<blob_record::Recorded> known = record->unchanged(repo_.objects, {blob_id}).front())
        return BlobFacts{known->length, known->valid_symlink_target, known->frame_length};
    const FramedBlob framed = QUORL_TRY(read_framed_blob(repo_.objects, blob_id));
    const BlobFacts facts = framed_facts(framed);
    if (record != nullptr) record->note_read(blob_id, framed.identity, facts.length, facts.valid_symlink_target);
    return facts;
  }

  // The Trees of the memo lent to this walk, when it keeps them and is not
  // the command's (whose Trees read_tree keeps and hands out).
  TreeMemo* lent_trees() const {
    if (cache_ == nullptr || cache_ == CommandInspectionScope::current() || cache_->trees.max_entries == 0 ||
        command_memo_ignored.load(std::memory_order_relaxed))
      return nullptr;
    return &cache_->trees;
  }

  const VerifiedTreeSize* verified_tree(const id::ObjectId& tree_id) const {
    if (auto found = verified_.find(tree_id); found != verified_.end()) return &found->second;
    return cached_tree(tree_id);
  }

  const VerifiedTreeSize* cached_tree(const id::ObjectId& tree_id) const {
    if (cache_ == nullptr) return nullptr;
    auto found = cache_->verified_trees.find(tree_id);
    return found == cache_->verified_trees.end() ? nullptr : &found->second;
  }

  bool cache_has_room() const { return cache_->has_room(); }

  // The caller's limit on a count. The reported count stops at one past the
  // maximum, so a caller learns that its bound was crossed, not by how much.
  Result<void> tree_limit_check(std::uint64_t count) const {
    if (!tree_limit_ || tree_limit_->maximum == std::numeric_limits<std::uint64_t>::max()) return ok();
    if (count > tree_limit_->maximum)
      return fail(Error::query_limit_exceeded(tree_limit_->bound, tree_limit_->maximum + 1, tree_limit_->maximum));
    return ok();
  }

  Result<void> expanded_entries_check(std::uint64_t count) const {
    if (expansion_ && count > limits_.expanded_tree_entries)
      return fail(
          Error::query_limit_exceeded("checkpoint_expanded_tree_entries", count, limits_.expanded_tree_entries));
    return ok();
  }

  Result<void> counter_checks() const {
    QUORL_CHECK(tree_limit_check(expanded_));
    return expanded_entries_check(expanded_);
  }

  Result<void> frame_checks(const VerifiedTreeSize& size) const {
    QUORL_CHECK(tree_limit_check(size.expanded_tree_entries));
    QUORL_CHECK(expanded_entries_check(size.expanded_tree_entries));
    if (expansion_ && size.file_bytes > limits_.expanded_file_bytes)
      return fail(Error::query_limit_exceeded("checkpoint_expanded_file_bytes", size.file_bytes,
                                              limits_.expanded_file_bytes));
    return ok();
  }

  const repository::Repository& repo_;
  const std::optional<TreeLimit>& tree_limit_;
  const bool expansion_;
  TreeVerificationCache* const cache_;
  const InspectionLimits& limits_;

  ReadAhead ahead_;
  std::vector<Frame> stack_;
  std::unordered_set<id::ObjectId> active_;
  std::unordered_map<id::ObjectId, VerifiedTreeSize> verified_;
  std::unordered_map<id::ObjectId, BlobFacts> blobs_;
  std::uint64_t expanded_ = 0;  // entries visited plus remembered subtrees added
  std::uint64_t unique_ = 0;    // entries of the Trees this walk read
  bool used_cache_ = false;     // a subtree or the root was taken from the cache
  std::uint64_t cached_expanded_ = 0;  // expanded entries of those subtrees
};


}  // namespace

BlobFacts blob_facts_of(std::string_view bytes) {
  return BlobFacts{bytes.size(), bytes.size() <= kMaxSymlinkTargetBytes && validate_symlink_target(bytes)};
}

Result<std::uint64_t> checked_tree_sum(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return fail(Error::invalid_tree("expanded Tree size overflows u64"));
  return sum;
}

Result<VerifiedTreeSize> preflight_tree(const repository::Repository& repo, const id::ObjectId& tree_id,
                                        bool reject_reserved_root, const std::optional<TreeLimit>& tree_limit,
                                        bool expansion, TreeVerificationCache* cache,
                                        const InspectionLimits& limits) {
  Preflight walk(repo, tree_limit, expansion, cache, limits);
  Result<VerifiedTreeSize> verified = walk.run(tree_id, reject_reserved_root);
  if (cache == nullptr || !walk.needs_walk_without_cache(verified.has_value())) return verified;
  return Preflight(repo, tree_limit, expansion, nullptr, limits).run(tree_id, reject_reserved_root);
}

namespace {

// The Checkpoint the cache lends, or the one the store holds. With `kept`
// (the command's memo, for an inspection it may remember), one read before
// by the command is taken, and one read now kept while there is room: an
// inspection reads its Checkpoint's parents, which a walk of history
// inspects next.
Result<object::Checkpoint> lent_or_read_checkpoint(const repository::Repository& repo, const id::ObjectId& checkpoint_id,
                                                   TreeVerificationCache* cache, TreeVerificationCache* kept) {
  if (cache != nullptr && cache->read_checkpoints != nullptr)
    if (auto found = cache->read_checkpoints->find(checkpoint_id); found != cache->read_checkpoints->end())
      return found->second;
  if (kept != nullptr)
    if (auto found = kept->checkpoints.find(checkpoint_id); found != kept->checkpoints.end()) return found->second;
  object::Checkpoint checkpoint = QUORL_TRY(read_checkpoint(repo, checkpoint_id));
  if (kept != nullptr && kept->has_room()) kept->checkpoints.emplace(checkpoint_id, checkpoint);
  return checkpoint;
}

}  // namespace

namespace {

bool has_default_bounds(const InspectionLimits& limits) {
  const InspectionLimits defaults;
  return limits.depth.maximum == defaults.depth.maximum &&
         limits.expanded_tree_entries == defaults.expanded_tree_entries &&
         limits.expanded_file_bytes == defaults.expanded_file_bytes &&
         limits.unique_tree_entries == defaults.unique_tree_entries;
}

// Whether a walk with the expansion bounds on passes, with the same answer,
// over a graph that passed without them: the walks differ only in those
// bounds, each is checked against a count that only grows as the walk goes
// and ends at the root's (the entries visited, the file bytes), or against
// the entries of the distinct Trees read, which never pass the entries
// visited. Within them at the root, nothing on the way crossed them.
bool within_expansion_bounds(const InspectionWithSize& known, const InspectionLimits& limits) {
  const std::uint64_t entries = known.expanded_tree_entries;
  return entries <= limits.expanded_tree_entries && entries <= limits.unique_tree_entries &&
         known.inspection.stats.file_bytes <= limits.expanded_file_bytes;
}

Result<InspectionWithSize> inspect_unremembered(const repository::Repository& repo, const id::ObjectId& checkpoint_id,
                                                const std::optional<TreeLimit>& tree_limit, bool expansion,
                                                TreeVerificationCache* cache, const InspectionLimits& limits);

}  // namespace

Result<InspectionWithSize> inspect_checkpoint_with_tree_limit(const repository::Repository& repo,
                                                              const id::ObjectId& checkpoint_id,
                                                              const std::optional<TreeLimit>& tree_limit,
                                                              bool expansion, TreeVerificationCache* cache,
                                                              const InspectionLimits& limits) {
  // Under the default bounds an inspection is a fact of immutable objects:
  // one that passed passes again with the same answer. Failures are never
  // kept, so one is met again, where it is, each time.
  const bool rememberable = cache != nullptr && !tree_limit && has_default_bounds(limits);
  if (rememberable) {
    if (auto found = cache->inspections[expansion].find(checkpoint_id); found != cache->inspections[expansion].end())
      return found->second;
    if (expansion)
      if (auto plain = cache->inspections[0].find(checkpoint_id); plain != cache->inspections[0].end())
        if (const InspectionWithSize& known = plain->second; within_expansion_bounds(known, limits)) {
          if (cache->has_room()) cache->inspections[1].emplace(checkpoint_id, known);
          return known;
        }
  }
  InspectionWithSize inspected = QUORL_TRY(inspect_unremembered(repo, checkpoint_id, tree_limit, expansion, cache, limits));
  if (rememberable && cache->has_room()) cache->inspections[expansion].emplace(checkpoint_id, inspected);
  return inspected;
}

namespace {

Result<InspectionWithSize> inspect_unremembered(const repository::Repository& repo, const id::ObjectId& checkpoint_id,
                                                const std::optional<TreeLimit>& tree_limit, bool expansion,
                                                TreeVerificationCache* cache, const InspectionLimits& limits) {
  // Only an inspection the command's memo may remember takes the Checkpoints
  // it read: any other is made afresh.
  TreeVerificationCache* kept =
      cache != nullptr && cache == CommandInspectionScope::current() && !tree_limit && has_default_bounds(limits)
          ? cache
          : nullptr;
  const object::Checkpoint checkpoint = QUORL_TRY(lent_or_read_checkpoint(repo, checkpoint_id, cache, kept));
  // Parents are only proven to be stored Checkpoints; their trees are theirs to verify.
  for (const id::ObjectId& parent : checkpoint.parents())
    QUORL_CHECK(lent_or_read_checkpoint(repo, parent, cache, kept));
  const VerifiedTreeSize root =
      QUORL_TRY(preflight_tree(repo, checkpoint.root(), true, tree_limit, expansion, cache, limits));
  return InspectionWithSize{
      CheckpointInspection{checkpoint_id, checkpoint.root(), checkpoint.parents(),
                           MaterializeStats{root.regular_files, root.directories, root.symlinks, root.file_bytes}},
      root.expanded_tree_entries};
}

}  // namespace

namespace {

// The memo of the command scope open on this thread.
thread_local TreeVerificationCache* command_memo = nullptr;

// The entries of all the Trees a command keeps (TreeMemo).
constexpr std::size_t kKeptTreeEntries = 262'144;

// Below this many entries a command's memo is freed faster than a thread starts.
constexpr std::size_t kMemoReleasedInBackground = 512;

// Adds `from`'s entries to `into` while `room` lasts, keeping what `into`
// holds; `room` counts down.
template <class Map>
void add_while_room(Map& into, const Map& from, std::size_t& room) {
  for (const auto& [key, value] : from) {
    if (room == 0) return;
    if (into.emplace(key, value).second) --room;
  }
}

}  // namespace

void TreeVerificationCache::absorb(const TreeVerificationCache& other) {
  if (&other == this || (other.blobs_by_status && !blobs_by_status)) return;
  std::size_t left = room();
  add_while_room(verified_trees, other.verified_trees, left);
  add_while_room(blob_facts, other.blob_facts, left);
  if (blobs_by_status) add_while_room(proved_frames, other.proved_frames, left);
  add_while_room(inspections[0], other.inspections[0], left);
  add_while_room(inspections[1], other.inspections[1], left);
}

void set_command_memo_ignored(bool ignored) { command_memo_ignored.store(ignored, std::memory_order_relaxed); }

CommandInspectionScope::CommandInspectionScope(Blobs blobs) {
  if (command_memo != nullptr) return;
  memo_ = std::make_unique<TreeVerificationCache>();
  const bool ignored = command_memo_ignored.load(std::memory_order_relaxed);
  memo_->max_entries = ignored ? 0 : kMaxUniqueTreeEntries;
  if (ignored) memo_->path_entries.max_entries = 0;
  // As many entries as the path lookups may remember: the Trees of the
  // paths and comparisons of a long history, not a whole large Checkpoint.
  if (!ignored) memo_->trees.max_entries = kKeptTreeEntries;
  memo_->blobs_by_status = blobs == Blobs::ByStatus;
  if (blobs == Blobs::Recorded && !blob_record::ignored()) memo_->recorded_blobs = std::make_shared<blob_record::Session>();
  command_memo = memo_.get();
}

CommandInspectionScope::~CommandInspectionScope() {
  if (memo_ == nullptr) return;
  command_memo = nullptr;
  if (memo_->recorded_blobs != nullptr) memo_->recorded_blobs->publish();
  // What a command verified of a large history (every Tree and Blob its load
  // handed over, the Trees it kept) is thousands of small nodes: freeing them
  // is no part of its answer, and its exit would make it moot.
  const std::size_t held = memo_->verified_trees.size() + memo_->blob_facts.size() + memo_->proved_frames.size() +
                           memo_->path_entries.answers.size() + memo_->trees.trees.size();
  if (held < kMemoReleasedInBackground || !process_memory::releases_in_background()) return;
  process_memory::release_in_background(std::move(memo_));
}

TreeVerificationCache* CommandInspectionScope::current() { return command_memo; }

void CommandInspectionScope::take_blob_record(bool taken) {
  if (command_memo != nullptr && command_memo->recorded_blobs != nullptr) command_memo->recorded_blobs->take(taken);
}

LentBlobFrames::LentBlobFrames(std::unordered_map<id::ObjectId, store::KnownBlobFrame> frames)
    : frames_(std::move(frames)) {
  if (command_memo == nullptr || !command_memo->blobs_by_status || command_memo->known_frames != nullptr ||
      frames_.empty())
    return;
  memo_ = command_memo;
  memo_->known_frames = &frames_;
}

LentBlobFrames::~LentBlobFrames() {
  if (memo_ != nullptr) memo_->known_frames = nullptr;
}

Result<CheckpointInspection> inspect_checkpoint(const repository::Repository& repo,
                                                const id::ObjectId& checkpoint_id) {
  InspectionWithSize inspected =
      QUORL_TRY(inspect_checkpoint_with_tree_limit(repo, checkpoint_id, {}, false, command_memo));
  return std::move(inspected.inspection);
}

Result<CheckpointInspection> inspect_checkpoint_for_expansion(const repository::Repository& repo,
                                                              const id::ObjectId& checkpoint_id) {
  InspectionWithSize inspected =
      QUORL_TRY(inspect_checkpoint_with_tree_limit(repo, checkpoint_id, {}, true, command_memo));
  return std::move(inspected.inspection);
}

Result<CheckpointInspection> inspect_checkpoint(const repository::Repository& repo, const id::ObjectId& checkpoint_id,
                                                TreeVerificationCache& cache) {
  InspectionWithSize inspected = QUORL_TRY(inspect_checkpoint_with_tree_limit(repo, checkpoint_id, {}, false, &cache));
  return std::move(inspected.inspection);
}

Result<CheckpointInspection> inspect_checkpoint_for_expansion(const repository::Repository& repo,
                                                              const id::ObjectId& checkpoint_id,
                                                              TreeVerificationCache& cache) {
  InspectionWithSize inspected = QUORL_TRY(inspect_checkpoint_with_tree_limit(repo, checkpoint_id, {}, true, &cache));
  return std::move(inspected.inspection);
}

}  // namespace quorl::checkpoint
