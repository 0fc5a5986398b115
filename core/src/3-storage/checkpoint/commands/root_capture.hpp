// The keyed capture of the repository root into one Checkpoint per
// idempotency key (receipt family "checkpoint.create-root"). No Event is
// recorded and no history lock is taken.
//
// The first call captures the root without storing anything and commits the
// Checkpoint it would make (root Tree, parent, four counts) in the pending
// receipt's request. Execution then stores that very Checkpoint: it is
// either already stored and agrees with the commitment, or the root is
// captured again, identifying and then storing, and each capture must
// reproduce the commitment exactly (a changed directory is SourceChanged,
// with nothing recorded). Where this call's own identifying walk read only
// statuses the stat cache stands for, every one of them is still what it
// was, and the committed root Tree is of the parent's graph as this call
// verified it, a storing walk would find every object stored: the
// Checkpoint alone is stored, and every other object counted as reused.
// A retry with the same key and parent answers the completed receipt
// without reading the directory, or executes a pending one again. Every
// answer is read back from the completed receipt and checked against its
// request and the stored Checkpoint's whole graph.
//
// The caller's guard is asked right before each capture of the root, the
// identifying one that commits a first request and the storing one of an
// execution; its failure is the call's, with nothing of the root read and
// nothing recorded for it. An answer that needs no capture (a completed
// receipt, a committed Checkpoint found already stored) never asks it: the
// root it would judge is not read.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "checkpoint/commands/operation_records.hpp"
#include "checkpoint/stat_cache/stat_cache.hpp"
#include "checkpoint/types.hpp"
#include "id/id.hpp"
#include "local_operation/record.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::checkpoint {

// The answer of a keyed root capture: the receipt and the outcome recorded
// in it. `replayed` is false only when this call published the receipt.
struct KeyedCaptureOutcome {
  local_operation::LocalOperationId operation_id;
  local_operation::LocalOperationRequestDigest request_digest;
  CaptureOutcome outcome;
  bool replayed = false;

  friend bool operator==(const KeyedCaptureOutcome&, const KeyedCaptureOutcome&) = default;
};

// Whether the root may be captured as it stands now; asked before each
// capture of it.
using RootCaptureGuard = std::function<Result<void>()>;

// The root's stat cache (stat_cache.hpp), as the caller knows it: what the
// cache must describe, set (by the guard, under the caller's lock) before
// each capture; absent, the cache is neither read nor written. Each capture
// takes the files the cache stands for unread, and once the answer is
// recorded the cache is written from what the last capture found, unless the
// cache it went by already says all of that (Gathering::kept_by).
struct RootFilesCache {
  std::optional<stat_cache::Anchor> anchor;
};

// For tests that compare both paths: while set, an execution always walks
// the root again to store it, even where the call's identifying walk showed
// that walk would only find every object stored (RootFiles in the source).
// The program sets it when started with QUORL_TEST_IGNORE_STORED_ROOT=1 in
// its environment.
void set_stored_root_ignored(bool ignored);
bool stored_root_ignored();

// For tests that compare both paths: while set, the Checkpoint stored
// without a second walk is inspected reading every Tree of it again, even
// those the parent's inspection read and verified in the same call. The
// program sets it when started with QUORL_TEST_IGNORE_LENT_ROOT_TREE=1 in
// its environment.
void set_lent_root_tree_ignored(bool ignored);
bool lent_root_tree_ignored();

// RepositoryUpgradeRequired below format 11, before the key is looked at.
// The same key with another parent, or first used by another command, is
// IdempotencyKeyConflict. A capture that fails (unsupported entries, limits,
// a changing directory, the guard's refusal) before the receipt exists
// leaves no receipt.
Result<KeyedCaptureOutcome> capture_checkpoint_idempotent(const repository::Repository& repository,
                                                          const std::optional<id::ObjectId>& parent,
                                                          std::string_view key, const RootCaptureGuard& may_capture,
                                                          const RootFilesCache* files = nullptr);

// True when the request's Checkpoint is stored and its whole graph agrees
// with the request; false when no such object is stored. A stored object
// that disagrees is a damaged receipt or store.
Result<bool> checkpoint_matches_root_capture_request(const repository::Repository& repository,
                                                     const RootCaptureRequest& request);

}  // namespace quorl::checkpoint
