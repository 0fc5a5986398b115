// The replay's memo of Checkpoint inspections and descent answers.
//
// Replay asks the same few questions about Checkpoints again and again (the
// base of every Run, the target of every acceptance, the Checkpoint of every
// Evidence); each inspection verifies a whole Tree graph. Every Workspace
// Event reads its Capture Policy, which may list many thousand paths, and a
// Workspace names the same policy in Event after Event: a policy read and
// decoded once is kept by its identity (content-addressed and verified, it
// cannot read differently later). The Trees the inspections read are kept
// decoded, so that the walk of a capture's paths over the Checkpoint just
// inspected reads none of them again (QUORL_TEST_IGNORE_COMMAND_MEMO=1
// keeps none). The memo is carried
// by the snapshot from one suffix replay to the next and starts empty in a
// full replay. It never changes an answer, only its cost: errors are never
// remembered, and once a bound is reached answers are computed and returned
// without being remembered. The bounds are sizes in memory.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/pair_hash.hpp"
#include "base/result.hpp"
#include "capture_policy/capture_policy.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "checkpoint/tree/scoped_inspections.hpp"
#include "checkpoint/types.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/replay/loaders.hpp"
#include "store/store.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// Frames of Blobs proved by status, by Blob.
using ProvedBlobFrames = std::unordered_map<id::ObjectId, store::KnownBlobFrame>;

// Where a replay that proves regular files' Blobs by status finds the frames
// an earlier process proved, and records its own: the load's record beside
// the replay checkpoint. `read` answers an empty map when there is none it
// can prove whole; `write` is best effort.
struct BlobFrameRecord {
  ProvedBlobFrames (*read)(const repository::Repository& repo);
  void (*write)(const repository::Repository& repo, const ProvedBlobFrames& frames);
};

// A replay records the frames it proved once this many were proved that the
// record it was lent did not hold.
inline constexpr std::size_t kRecordBlobFramesAfter = 64;

// The memos are only looked up, never walked, so none of them is ordered.
struct ReplayVerificationCache {
  // Lent to every inspection, which alone interprets it; its Trees are
  // lent to the walks of captures' paths.
  checkpoint::TreeVerificationCache tree_memo = replay_tree_memo();
  // Lent to the Integration recomputation.
  checkpoint::ScopedCheckpointInspections scoped_inspections;
  std::unordered_map<id::ObjectId, checkpoint::CheckpointInspection> inspections;
  std::unordered_map<std::pair<id::ObjectId, id::ObjectId>, bool, PairHash> descents;
  std::unordered_set<std::pair<id::ObjectId, capture_policy::CapturePolicyId>, PairHash> policy_coverage;
  // Bytes charged to `inspections`, `descents` and `policy_coverage`.
  std::size_t inspection_bytes = 0;
  // Bound on the summed sizes of the three memos.
  std::size_t max_entries = 262'144;
  std::size_t max_inspection_bytes = 64u << 20;
  // Capture Policies read for Events, and the bytes charged to them.
  std::unordered_map<capture_policy::CapturePolicyId, std::shared_ptr<const capture_policy::CapturePolicy>> policies;
  std::size_t policy_bytes = 0;
  std::size_t max_policy_bytes = 64u << 20;

  // The Checkpoint's inspection (no tree limit, no expansion bounds),
  // remembered when it fits; the inspection's error otherwise.
  Result<checkpoint::CheckpointInspection> inspect_checkpoint(const repository::Repository& repo,
                                                              const id::ObjectId& checkpoint_id);
  // From now on the inspections of this memo know a regular file's Blob by
  // its file's status and frame header (the store's proof by status), or by
  // one status against a frame `record` kept, instead of reading it whole:
  // what an inspection establishes of such a Blob is that it is stored and
  // how long it is. Only a replay that started from the replay checkpoint
  // asks for it; the written replay reads every Blob. The frames this memo
  // proves are recorded only by record_proved_frames, which a load calls
  // once its whole replay is done and a write once its Event is stored: an
  // inspection never writes the record itself, so a command rewrites it at
  // most at those two points.
  void prove_blobs_by_status(const BlobFrameRecord& record);
  // Records the frames this memo proved when at least
  // kRecordBlobFramesAfter of them are not in the record it was lent (or
  // last wrote).
  void record_proved_frames(const repository::Repository& repo);
  // Remembers an inspection proven elsewhere (read ahead of the replay), when it fits.
  void remember_inspection(const checkpoint::CheckpointInspection& inspection);
  // Whether `checkpoint` equals or descends from `ancestor`, after inspecting
  // the ancestor and then (when it differs) the Checkpoint through this memo.
  Result<bool> checkpoint_descends_from(const repository::Repository& repo, const id::ObjectId& checkpoint,
                                        const id::ObjectId& ancestor);
  // Records that every path of the Checkpoint is tracked by the policy.
  void remember_policy_coverage(const id::ObjectId& checkpoint, const capture_policy::CapturePolicyId& policy);
  bool covers(const id::ObjectId& checkpoint, const capture_policy::CapturePolicyId& policy) const;
  // The first path below the root Tree `root_tree_id` that `policy` does not
  // track (checkpoint_untracked_path), walking the Trees the inspections
  // kept instead of reading them again.
  Result<std::optional<std::string>> untracked_path(const repository::Repository& repo,
                                                    const id::ObjectId& root_tree_id,
                                                    const capture_policy::CapturePolicy& policy) const;
  // The Capture Policy `event_id` names, as load_capture_policy reads it
  // from `source`: a remembered policy when there is one and the source
  // would not serve the read from its read ahead (whose objects and failures
  // are each taken once, by the read that comes first); otherwise the load
  // itself, whose policy is remembered while it fits and whose error never is.
  Result<std::shared_ptr<const capture_policy::CapturePolicy>> capture_policy(
      const RecordSource& source, const capture_policy::CapturePolicyId& policy_id, const id::ObjectId& event_id);

 private:
  // The inspections' memo, bounded as a command's, keeping the Trees they read.
  static checkpoint::TreeVerificationCache replay_tree_memo();
  bool has_room(std::size_t charge) const;
  // The record's frames, read once, before the first inspection that may use them.
  void lend_recorded_frames(const repository::Repository& repo);

  const BlobFrameRecord* frame_record_ = nullptr;
  bool frames_lent_ = false;
  // What the record held when it was read or last written; lent to the
  // Tree memo, which keeps a pointer to it (so shared by copies).
  std::shared_ptr<const ProvedBlobFrames> recorded_frames_;
  void charge(std::size_t bytes) { inspection_bytes += bytes; }
};

}  // namespace quorl::ledger
