/*
 * Answers a replay's questions about Checkpoints and Capture Policies from memory when it can, and
 * otherwise does the real work and remembers the result. An error returns before the insertion,
 * and a full budget skips the insertion but still returns the answer. Inspections, descents and
 * policy coverage share one budget, Capture Policies have another, and no method evicts. Blob
 * frames run beside this: prove_blobs_by_status sets the record, the next uncached inspection on
 * this cache's own memo lends its frames, and record_proved_frames may write back what was proved.
 */
#include "ledger/replay/verification_cache.hpp"

#include "checkpoint/tree/untracked_path.hpp"
#include "error/error.hpp"
#include "ledger/replay/descent.hpp"
#include "ledger/replay/process_memo.hpp"
#include "repository/repository.hpp"
#include "store/store.hpp"

namespace quorl::ledger {

namespace {

// Rough costs of one remembered entry, node and key included.
constexpr std::size_t kInspectionBytes = 160;
constexpr std::size_t kPairBytes = 112;
// A remembered policy: its map node, control block and vectors, then each
// path's string and heap bytes.
constexpr std::size_t kPolicyBytes = 160;
constexpr std::size_t kPolicyPathBytes = 48;
// The entries of all the Trees the inspections keep: those of the few
// Checkpoints a replay tail names, not every Checkpoint of a long history.
constexpr std::size_t kKeptTreeEntries = 262'144;

// A policy with one tracked path of 20 bytes and no exclusions costs 160 + 48 + 20 = 228 bytes.
std::size_t policy_cost(const capture_policy::CapturePolicy& policy) {
  std::size_t cost = kPolicyBytes;
  for (const std::string& path : policy.tracked_paths()) cost += kPolicyPathBytes + path.size();
  for (const capture_policy::ExcludedScope& scope : policy.exclusions()) cost += kPolicyPathBytes + scope.path.size();
  return cost;
}

}  // namespace

checkpoint::TreeVerificationCache ReplayVerificationCache::replay_tree_memo() {
  checkpoint::TreeVerificationCache memo{{}, {}, 262'144};
  memo.trees.max_entries = kKeptTreeEntries;
  return memo;
}

// The entry bound is strict because one more is about to be added; the byte bound may be met
// exactly. With the default 67,108,864 bytes, a pair of 112 still fits at 67,108,752 charged.
bool ReplayVerificationCache::has_room(std::size_t charge) const {
  const std::size_t entries = inspections.size() + descents.size() + policy_coverage.size();
  return entries < max_entries && inspection_bytes + charge <= max_inspection_bytes;
}

void ReplayVerificationCache::remember_inspection(const checkpoint::CheckpointInspection& inspection) {
  const std::size_t cost = kInspectionBytes + kRememberedParentBytes * inspection.parents.size();
  // emplace leaves an entry already there in place and reports false, so a duplicate is not
  // charged twice.
  if (has_room(cost) && inspections.emplace(inspection.checkpoint_id, inspection).second) charge(cost);
}

Result<checkpoint::CheckpointInspection> ReplayVerificationCache::inspect_checkpoint(
    const repository::Repository& repo, const id::ObjectId& checkpoint_id) {
  if (auto found = inspections.find(checkpoint_id); found != inspections.end()) return found->second;
  // Inside a command that keeps a memo of its own (a working-copy sync loads
  // history at several of its steps), the replay shares it: the Checkpoints
  // it verifies are the ones the command checks.
  checkpoint::TreeVerificationCache* command = checkpoint::CommandInspectionScope::current();
  if (command == nullptr) lend_recorded_frames(repo);
  checkpoint::InspectionWithSize inspected = QUORL_TRY(checkpoint::inspect_checkpoint_with_tree_limit(
      repo, checkpoint_id, std::nullopt, false, command != nullptr ? command : &tree_memo));
  // The copy for the memo must be made before the move below, or a moved-from inspection would be
  // remembered.
  remember_inspection(inspected.inspection);
  return std::move(inspected.inspection);
}

void ReplayVerificationCache::prove_blobs_by_status(const BlobFrameRecord& record) {
  if (store::status_proof_ignored()) return;
  tree_memo.blobs_by_status = true;
  // Kept as a pointer, so the record must outlive this cache and its copies. While it is null,
  // lend_recorded_frames and record_proved_frames do nothing.
  frame_record_ = &record;
}

void ReplayVerificationCache::lend_recorded_frames(const repository::Repository& repo) {
  if (frame_record_ == nullptr || frames_lent_) return;
  frames_lent_ = true;
  recorded_frames_ = std::make_shared<const ProvedBlobFrames>(frame_record_->read(repo));
  tree_memo.known_frames = recorded_frames_.get();
}

void ReplayVerificationCache::record_proved_frames(const repository::Repository& repo) {
  if (frame_record_ == nullptr) return;
  const ProvedBlobFrames& proved = tree_memo.proved_frames;
  if (proved.size() < kRecordBlobFramesAfter) return;
  // A frame counts as unrecorded when its Blob is absent from the lent record or has another frame
  // there; with no record lent, all count. Of 100 proved, 30 held unchanged leave 70, which is at
  // least 64, so the record is written.
  std::size_t unrecorded = 0;
  for (const auto& [blob_id, frame] : proved) {
    if (recorded_frames_ == nullptr) {
      unrecorded = proved.size();
      break;
    }
    const auto found = recorded_frames_->find(blob_id);
    if (found == recorded_frames_->end() || found->second != frame) ++unrecorded;
  }
  if (unrecorded < kRecordBlobFramesAfter) return;
  // What this replay proved, not what the record held beside it: the record
  // stays the size of the Checkpoints one replay inspects.
  frame_record_->write(repo, proved);
  // Replacing the map can free the old one, so known_frames must be pointed at the new one right
  // after.
  recorded_frames_ = std::make_shared<const ProvedBlobFrames>(proved);
  tree_memo.known_frames = recorded_frames_.get();
}

Result<bool> ReplayVerificationCache::checkpoint_descends_from(const repository::Repository& repo,
                                                               const id::ObjectId& checkpoint,
                                                               const id::ObjectId& ancestor) {
  const std::pair key{checkpoint, ancestor};
  if (auto found = descents.find(key); found != descents.end()) return found->second;
  QUORL_CHECK(inspect_checkpoint(repo, ancestor));
  if (checkpoint != ancestor) QUORL_CHECK(inspect_checkpoint(repo, checkpoint));
  const bool answer = QUORL_TRY(checkpoint_graph_descends_from(repo, checkpoint, ancestor));
  if (has_room(kPairBytes)) {
    // Nothing since the failed lookup has added to descents, so the insertion is new and its
    // charge needs no check.
    descents.emplace(key, answer);
    charge(kPairBytes);
  }
  return answer;
}

void ReplayVerificationCache::remember_policy_coverage(const id::ObjectId& checkpoint,
                                                       const capture_policy::CapturePolicyId& policy) {
  if (!has_room(kPairBytes)) return;
  if (policy_coverage.emplace(checkpoint, policy).second) charge(kPairBytes);
}

// False means only that no coverage was remembered, which also happens when the budget was full;
// it does not prove that a path is untracked.
bool ReplayVerificationCache::covers(const id::ObjectId& checkpoint,
                                     const capture_policy::CapturePolicyId& policy) const {
  return policy_coverage.contains({checkpoint, policy});
}

Result<std::optional<std::string>> ReplayVerificationCache::untracked_path(
    const repository::Repository& repo, const id::ObjectId& root_tree_id,
    const capture_policy::CapturePolicy& policy) const {
  return checkpoint::checkpoint_untracked_path(repo, root_tree_id, policy, {}, &tree_memo.trees);
}

Result<std::shared_ptr<const capture_policy::CapturePolicy>> ReplayVerificationCache::capture_policy(
    const RecordSource& source, const capture_policy::CapturePolicyId& policy_id, const id::ObjectId& event_id) {
  if (auto found = policies.find(policy_id); found != policies.end() && !source.reads_ahead(policy_id.id()))
    return found->second;
  auto policy = std::make_shared<const capture_policy::CapturePolicy>(
      QUORL_TRY(load_capture_policy(source, policy_id, event_id)));
  const std::size_t cost = policy_cost(*policy);
  // The policy may already be held when the read ahead forced this load; emplace then fails,
  // nothing more is charged, and the caller gets the fresh copy.
  if (policy_bytes + cost <= max_policy_bytes && policies.emplace(policy_id, policy).second) policy_bytes += cost;
  return policy;
}

}  // namespace quorl::ledger
