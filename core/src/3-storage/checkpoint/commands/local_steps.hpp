// The receipt steps of the keyed checkpoint commands (the repository-root
// capture and the materialisation), over the local-operation store.
//
// A command keyed by K:
//   1. derives the receipt ID from K and looks the receipt up;
//   2. found: the receipt must be K's (another key under K's ID is a damaged
//      store) and of the command's family (another family is a key
//      conflict: keys are scoped to the repository); its retained request is
//      decoded and compared with the caller's arguments, and it, unchanged,
//      is the request of this call. Not found: the command does its
//      preparatory work and encodes a new request; when that fails and a
//      receipt of K exists by then (a concurrent call recorded it), the
//      receipt is judged as in 2 instead;
//   3. prepares the receipt, which publishes the pending record before any
//      side effect (a receipt created meanwhile by another process is read
//      and judged as in 2, then prepared again);
//   4. executes a pending receipt, then completes it; a completion that
//      loses a race to another process answers that process's result;
//   5. derives every answer, the first included, from the completed receipt
//      after checking it.
// No lock is held between the store's calls. Defects found in a receipt are
// InvalidRepository at the control directory's `local-operations`.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "error/error.hpp"
#include "local_operation/lifecycle.hpp"
#include "local_operation/record.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::checkpoint {

inline constexpr std::string_view kRootCaptureFamily = "checkpoint.create-root";
inline constexpr std::string_view kMaterializeFamily = "checkpoint.materialize";

// InvalidRepository at the control directory's `local-operations`.
error::Error invalid_local_operation(const repository::Repository& repository, std::string message);
// RepositoryIdempotencyKeyConflict carrying the caller's key.
error::Error local_idempotency_conflict(std::string_view key);

// The receipt stored under `expected_id` holds the caller's key (else the
// store is damaged) and the expected family (else the key conflicts).
Result<void> require_local_operation_identity(const repository::Repository& repository,
                                              const local_operation::LocalOperationId& expected_id,
                                              std::string_view caller_key, std::string_view expected_family,
                                              std::string_view stored_family, std::string_view stored_key);

// The receipt's ID is its key's, it is of `family`, and its request digest
// is the canonical digest of its request.
Result<void> require_pending_operation(const repository::Repository& repository,
                                       const local_operation::LocalOperationPending& pending,
                                       std::string_view family);
Result<void> require_completed_operation(const repository::Repository& repository,
                                         const local_operation::LocalOperationCompleted& completed,
                                         std::string_view family);

// Completes the receipt with `result`, or, when another process completed it
// first with other bytes, answers that completion.
Result<local_operation::LocalOperationCompleted> complete_or_replay_local_operation(
    const repository::Repository& repository, const local_operation::LocalOperationPending& pending,
    std::string_view result);

// Judges a retained request against the caller's arguments: a decoding
// failure is invalid_local_operation, a difference local_idempotency_conflict.
using RetainedRequestCheck = std::function<Result<void>(std::string_view retained_request)>;
// The preparatory work of a first attempt and its encoded request.
using FirstRequest = std::function<Result<std::string>()>;

// Steps 1 to 3 above for `family` and `key`: the prepared receipt. A retry
// runs `check_retained` and never `first_request`.
Result<local_operation::LocalOperationPrepareOutcome> prepare_checkpoint_operation(
    const repository::Repository& repository, std::string_view family, std::string_view key,
    const RetainedRequestCheck& check_retained, const FirstRequest& first_request);

}  // namespace quorl::checkpoint
