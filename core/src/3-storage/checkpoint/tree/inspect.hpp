// Inspection: the verification of a stored Checkpoint's whole Tree graph
// before anything trusts it (shows, compares, lists, descends from or expands
// it). An inspection reads the Checkpoint and its parents, then walks every
// reachable Tree with an explicit stack, checking kinds, reference cycles,
// depth (at most 1,024 below the root), symbolic link targets, a reserved
// top-level `.quorl`, and the caller's tree limit and, when asked, the bounds
// of a full expansion onto disk. A subtree shared by several directories is
// read once per walk and counted once per occurrence.
//
// The Trees and Blobs a walk will read are read ahead on the thread pool;
// the walk meets every failure and bound where a walk without read-ahead
// would, and a read ahead that ran out of descriptors or memory is reported
// where the walk makes that read. A memo lent by the caller, or the
// command's own (CommandInspectionScope), keeps what was verified, each
// Blob's facts in one map, so that a command which checks the same
// Checkpoints at every step (the working-copy attach, sync and recovery)
// reads their Trees and Blobs once; a history load's read-ahead leaves to
// the replay the Checkpoints that memo has verified, and hands the memo what
// its own threads verified once the load is done, so that the rest of the
// command verifies none of it again. Inside a memo, an inspection with the
// expansion bounds on is answered by a remembered one without them whose
// totals are within those bounds (the walks differ only in them).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "checkpoint/tree/tree_read.hpp"
#include "checkpoint/types.hpp"
#include "id/id.hpp"
#include "store/store.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::checkpoint {

namespace blob_record {
class Session;
}

// Bounds of a full expansion (`expansion` on).
inline constexpr std::uint64_t kMaxExpandedTreeEntries = 1'000'000;
inline constexpr std::uint64_t kMaxExpandedFileBytes = 68'719'476'736;
inline constexpr std::uint64_t kMaxUniqueTreeEntries = 1'000'000;

// The bounds an inspection applies: the depth always, the others only with
// `expansion` on. Every command inspects with these defaults; tests lower
// them to reach a bound with a small graph.
struct InspectionLimits {
  DepthLimit depth{};
  std::uint64_t expanded_tree_entries = kMaxExpandedTreeEntries;
  std::uint64_t expanded_file_bytes = kMaxExpandedFileBytes;
  std::uint64_t unique_tree_entries = kMaxUniqueTreeEntries;
};

// A caller's bound on the expanded entry count, reported under `bound`.
struct TreeLimit {
  std::uint64_t maximum = 0;
  std::string bound;
};

// The expanded size of one verified Tree. `directories` counts the Tree
// itself; `height` is the number of directory levels below it.
struct VerifiedTreeSize {
  std::uint64_t regular_files = 0;
  std::uint64_t directories = 1;
  std::uint64_t symlinks = 0;
  std::uint64_t file_bytes = 0;
  std::uint64_t expanded_tree_entries = 0;
  std::uint64_t height = 0;

  friend bool operator==(const VerifiedTreeSize&, const VerifiedTreeSize&) = default;
};

// What a Blob contributes to a verification: its length and whether its
// bytes are a valid symbolic link target. Beside them, where the facts come
// from a whole read of the Blob's file, the size of that file (its frame;
// 0: not known), for a record that keeps it (the stat cache): no fact of the
// Blob itself, so not compared.
struct BlobFacts {
  std::uint64_t length = 0;
  bool valid_symlink_target = false;
  std::uint64_t frame_length = 0;

  friend bool operator==(const BlobFacts& a, const BlobFacts& b) {
    return a.length == b.length && a.valid_symlink_target == b.valid_symlink_target;
  }
};

// The facts of a Blob whose canonical bytes are `bytes`.
BlobFacts blob_facts_of(std::string_view bytes);

// The inspection and the root's expanded entry count.
struct InspectionWithSize {
  CheckpointInspection inspection;
  std::uint64_t expanded_tree_entries = 0;
};

// A memo lent across inspections of related Checkpoints (history replay).
// Entries are added only while the two maps together hold fewer than
// `max_entries`; a remembered value is never replaced.
//
// `read_checkpoints`, when a caller lends it, holds Checkpoints this process
// has already read from the store and verified whole: an inspection takes a
// Checkpoint or a parent found there instead of reading it again (objects
// are immutable, so the answer is the one a second read gives). Not owned;
// only read, so threads may share one.
//
// A storing capture may add the facts of the Blobs it stored or found
// stored (capture_walk.hpp): the store verified each of them whole in this
// process, so they are the facts a read would give.
//
// `proven_blobs`, when a caller lends it, holds the facts of Blobs this
// process read from the store and verified whole (the repository check
// reads every object file before it replays history): an inspection takes
// a Blob's facts from there instead of reading it. Not owned, only read, and
// not counted against `max_entries`; a Blob missing from it is read as
// always, so a Blob whose read failed fails the inspection where it did.
//
// With `blobs_by_status` on, a Blob named only as a regular file is known by
// its file's status and frame header (the store's proof by status) instead of
// being read whole: for a command that only compares the tree and never hands
// a Blob's bytes to anyone (status, diff of entries), and for a replay that
// started from its checkpoint, whose inspections need only each regular
// file's length. Its frame goes to `proved_frames`, never to `blob_facts`,
// which others take as read whole; a record of proofs may keep those frames.
// A Blob the proof does not admit, and every symbolic link's Blob, is read.
// Damage contract: a Blob damaged without a change of its file's size may go
// unseen by such an inspection; `fsck` and every read of its bytes find it.
// `known_frames`, when a caller lends it with `blobs_by_status` on, holds
// what a record of earlier proofs kept of some Blobs (the root's stat
// cache): such a Blob is proved by one status of its file against the kept
// frame size, with the kept length, and by its header when that fails. Not
// owned, only read.
//
// Only looked up, never walked in order, so none of the maps is ordered.
struct TreeVerificationCache {
  std::unordered_map<id::ObjectId, VerifiedTreeSize> verified_trees;
  std::unordered_map<id::ObjectId, BlobFacts> blob_facts;
  std::size_t max_entries = 16'384;
  const std::unordered_map<id::ObjectId, object::Checkpoint>* read_checkpoints = nullptr;
  const std::unordered_map<id::ObjectId, BlobFacts>* proven_blobs = nullptr;
  // Whole inspections under the default bounds and no tree limit, with the
  // expansion bounds off ([0]) and on ([1]): a command that compares the
  // same Checkpoint at many steps reads it, its parents and its root once.
  std::unordered_map<id::ObjectId, InspectionWithSize> inspections[2]{};
  // The path lookups of the command, when this is a command's memo: each
  // Checkpoint a command inspects it usually also looks a path up in.
  PathEntryMemo path_entries{};
  bool blobs_by_status = false;
  std::unordered_map<id::ObjectId, store::KnownBlobFrame> proved_frames{};
  const std::unordered_map<id::ObjectId, store::KnownBlobFrame>* known_frames = nullptr;
  // Whole listings of a Tree (entries.hpp's collect_checkpoint_entries under
  // the default depth) with the bytes of their paths, when this is a
  // command's memo: a Workspace status lists its Checkpoint to derive the
  // Capture Policy and again to compare it, and reads its Trees once.
  struct Listing {
    std::vector<std::pair<std::string, object::TreeEntry>> entries;
    std::uint64_t path_bytes = 0;
  };
  std::unordered_map<id::ObjectId, Listing> listings{};
  // The decoded Trees of the command, within their own bound; none while
  // the command's memo is switched off.
  TreeMemo trees{};
  // The record of Blobs read whole (blob_record.hpp), when this is the memo
  // of a command that takes it: a Blob it names is proved by one statx of
  // its file, and what the walks read whole is added to it. Never lent to
  // or absorbed from another memo.
  std::shared_ptr<blob_record::Session> recorded_blobs{};
  // When this is a command's memo, the Checkpoints its remembered
  // inspections read from the store (each verified whole), parents
  // included: a walk of history inspects next the parent the inspection
  // before it read.
  std::unordered_map<id::ObjectId, object::Checkpoint> checkpoints{};
  // When this is a command's memo and this is set, called on the
  // inspecting thread with a walk's root Tree once its read ahead has read
  // every Tree below that root and `trees` keeps them all, before any Blob
  // of theirs is proved or read: a caller that needs only their listing (a
  // Workspace status deriving its policy) takes it then, from `trees`. The
  // walk goes on as it would; its failures stay its own.
  std::function<void(const id::ObjectId& root_tree_id)> on_trees_kept{};

  // What a record lent here keeps of a Blob; none when nothing is lent or
  // it names no such Blob.
  std::optional<store::KnownBlobFrame> known_frame(const id::ObjectId& blob_id) const {
    if (known_frames == nullptr) return std::nullopt;
    auto found = known_frames->find(blob_id);
    if (found == known_frames->end()) return std::nullopt;
    return found->second;
  }

  // The facts of a Blob held or lent here; none when neither has them.
  const BlobFacts* known_blob(const id::ObjectId& blob_id) const {
    if (auto found = blob_facts.find(blob_id); found != blob_facts.end()) return &found->second;
    if (proven_blobs != nullptr)
      if (auto found = proven_blobs->find(blob_id); found != proven_blobs->end()) return &found->second;
    return nullptr;
  }

  // Takes what `other` verified (Trees, Blob facts and lengths, whole
  // inspections) while this memo has room; what this one holds already is
  // kept. Both hold facts of immutable objects proven whole in this process,
  // so either's answer is the one a walk would give. A memo that knows Blobs
  // only by their status lends nothing to one that reads them (its Trees were
  // proven with less than that one's walks prove).
  void absorb(const TreeVerificationCache& other);

  // Entries still to be added before the bound.
  std::size_t room() const {
    const std::size_t held = verified_trees.size() + blob_facts.size() + proved_frames.size() + inspections[0].size() +
                             inspections[1].size() + listings.size() + checkpoints.size();
    return held < max_entries ? max_entries - held : 0;
  }
  bool has_room() const { return room() != 0; }
};

Result<InspectionWithSize> inspect_checkpoint_with_tree_limit(const repository::Repository& repo,
                                                              const id::ObjectId& checkpoint_id,
                                                              const std::optional<TreeLimit>& tree_limit,
                                                              bool expansion, TreeVerificationCache* cache,
                                                              const InspectionLimits& limits = {});

// No tree limit, no expansion bounds, and no memo but the command's
// (CommandInspectionScope) when one is open.
Result<CheckpointInspection> inspect_checkpoint(const repository::Repository& repo,
                                                const id::ObjectId& checkpoint_id);

// As inspect_checkpoint with the expansion bounds on: before anything that
// expands the whole tree onto disk. The command's memo too, when open.
Result<CheckpointInspection> inspect_checkpoint_for_expansion(const repository::Repository& repo,
                                                              const id::ObjectId& checkpoint_id);

// As the two above, remembering what they verify in `cache` and taking from
// it: a command that inspects several Checkpoints (a diff) verifies the
// subtrees and Blobs they share once.
Result<CheckpointInspection> inspect_checkpoint(const repository::Repository& repo, const id::ObjectId& checkpoint_id,
                                                TreeVerificationCache& cache);
Result<CheckpointInspection> inspect_checkpoint_for_expansion(const repository::Repository& repo,
                                                              const id::ObjectId& checkpoint_id,
                                                              TreeVerificationCache& cache);

// The memo of one command's inspections, open on this thread for the life
// of this value: every inspection this thread makes without a memo of its
// caller's (inspect_checkpoint and inspect_checkpoint_for_expansion without
// one, and what reads a Checkpoint through them: its entries, its root
// entries, whether it may back a live root) goes through it. A command that
// checks the same Checkpoints at each of its steps (a working-copy sync
// checks both of its Checkpoints before it prepares, before it moves
// anything, before it cleans up and when it reports) reads them, their Trees
// and Blobs once instead of at every step; an explanation that compares the
// Checkpoints of every transition of history verifies what they share once.
//
// Stored objects never change, so a remembered verification is the answer a
// second walk would give; failures are never remembered, so a failing object
// is read again, and reported where it is met, each time. A scope opened
// while another is open on the thread keeps the outer one's memo. The memo
// holds as many entries as one Checkpoint's expansion may have unique
// entries, and goes when its scope closes: nothing is kept across commands.
//
// `Blobs::ByStatus` opens the memo with `blobs_by_status` on, for a command
// that never hands a Blob's bytes to anyone. `Blobs::Recorded` reads Blobs
// whole as `Read` does, but takes the record of Blobs read whole
// (blob_record.hpp) for those it names and adds to it what it reads, writing
// it when the scope closes: for the explanations, whose walks read every
// Blob of each Checkpoint they compare. Every scope keeps the Trees
// the thread reads, decoded (TreeMemo), for commands that walk the same
// Trees at each of their steps: the explanations at every transition of
// history, a sync's loads, the checks of its cleanup and the cleanup itself.
// A scope nested in another keeps the outer one's choices with its memo.
class CommandInspectionScope {
 public:
  enum class Blobs { Read, ByStatus, Recorded };
  explicit CommandInspectionScope(Blobs blobs = Blobs::Read);
  ~CommandInspectionScope();
  CommandInspectionScope(const CommandInspectionScope&) = delete;
  CommandInspectionScope& operator=(const CommandInspectionScope&) = delete;

  // The memo of the scope open on this thread, or none.
  static TreeVerificationCache* current();
  // Whether the inspections of the scope open on this thread take its
  // record of Blobs read whole (`Blobs::Recorded`) from now on; nothing for
  // any other scope. Off until told: an explanation takes it once its
  // history is loaded.
  static void take_blob_record(bool taken);

 private:
  std::unique_ptr<TreeVerificationCache> memo_;
};

// For tests that compare both paths: while set, a command's memo holds
// nothing (neither verifications, path lookups nor Trees), so every
// inspection and lookup reads all it needs, and nothing a history load verified is lent to
// the rest of the command. The program sets it when started with
// QUORL_TEST_IGNORE_COMMAND_MEMO=1 in its environment.
void set_command_memo_ignored(bool ignored);

// Frames of Blobs a record kept (TreeVerificationCache::known_frames), lent
// to the memo of the command scope open on this thread for the life of this
// value: a status lends its root's stat cache before it loads history,
// whose replay inspects the root's recorded Checkpoint first. Nothing is
// lent when no scope is open, its memo does not know Blobs by status, or it
// has frames lent already.
class LentBlobFrames {
 public:
  explicit LentBlobFrames(std::unordered_map<id::ObjectId, store::KnownBlobFrame> frames);
  ~LentBlobFrames();
  LentBlobFrames(const LentBlobFrames&) = delete;
  LentBlobFrames& operator=(const LentBlobFrames&) = delete;

 private:
  std::unordered_map<id::ObjectId, store::KnownBlobFrame> frames_;
  TreeVerificationCache* memo_ = nullptr;
};

// The memo of the command scope open on this thread, else `fallback`: a
// comparison that verifies its two Checkpoints inside a command that verifies
// many (an explanation walking history) shares what the command verified.
inline TreeVerificationCache& command_memo_or(TreeVerificationCache& fallback) {
  TreeVerificationCache* command = CommandInspectionScope::current();
  return command != nullptr ? *command : fallback;
}

// The memo one command lends its inspections: large enough for the Trees and
// Blobs of two Checkpoints of a large repository, bounded all the same.
inline TreeVerificationCache command_verification_cache() { return TreeVerificationCache{{}, {}, 262'144}; }

// Verifies the graph below `tree_id` and returns its expanded size.
Result<VerifiedTreeSize> preflight_tree(const repository::Repository& repo, const id::ObjectId& tree_id,
                                        bool reject_reserved_root, const std::optional<TreeLimit>& tree_limit,
                                        bool expansion, TreeVerificationCache* cache,
                                        const InspectionLimits& limits = {});

// The InvalidTree failure of every count or byte sum that would pass 2^64 - 1.
Result<std::uint64_t> checked_tree_sum(std::uint64_t a, std::uint64_t b);

}  // namespace quorl::checkpoint
