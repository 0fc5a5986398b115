// `checkpoint materialize`: a stored Checkpoint written into a new directory
// outside the repository, exactly once per idempotency key.
//
// The request (the Checkpoint, the canonical destination, the identity of
// its parent and the root mode 0700) is committed in a pending receipt
// before anything is written; the result is committed once the destination
// has been published and verified exactly. A retry with the same key and the
// same request goes on from what it finds:
//
//   no receipt                  checks the Checkpoint and the destination,
//                               commits the request, then executes
//   pending, nothing built      builds a prepare directory, publishes it
//                               under the keyed stage name, then under the
//                               destination's name
//   pending, stage published    verifies the keyed stage and publishes it
//   pending, destination there  verifies the destination and completes
//   completed                   answers the recorded outcome; writes nothing
//
// A different request under the key is IdempotencyKeyConflict. A retry of a
// pending receipt also removes the prepare directories that crashed calls of
// the operation left (staging_cleanup.hpp).
//
// Concurrent calls. Calls of one request under one key both end with the
// recorded outcome; one that finds the destination taken before it has a
// receipt looks the receipt up again and, finding it, goes on as a retry.
// Calls under other keys that race for one destination: the one whose
// directory takes the name wins; a loser that finds the name taken by a
// directory that is not its Checkpoint's tree, where its own operation cannot
// have put anything, withdraws its receipt, removes its keyed stage and ends
// with DestinationExists, exactly as it would have ended had it come second.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "checkpoint/types.hpp"
#include "id/id.hpp"
#include "local_operation/record.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::checkpoint {

// What the command answers.
struct MaterializeOutcome {
  std::string destination;  // canonical
  id::ObjectId checkpoint_id;
  MaterializeStats stats;  // the inspection's counts, as recorded
  local_operation::LocalOperationId operation_id;
  local_operation::LocalOperationRequestDigest request_digest;
  // False only when this call published the pending receipt.
  bool replayed = false;

  friend bool operator==(const MaterializeOutcome&, const MaterializeOutcome&) = default;
};

Result<MaterializeOutcome> materialize_checkpoint_idempotent(const repository::Repository& repo,
                                                             const id::ObjectId& checkpoint_id,
                                                             std::string_view requested_destination,
                                                             std::string_view key);

// Performs what a pending receipt asks for and completes it.
Result<MaterializeOutcome> execute_materialize_operation(const repository::Repository& repo,
                                                         const local_operation::LocalOperationPending& pending,
                                                         bool replayed);

}  // namespace quorl::checkpoint
