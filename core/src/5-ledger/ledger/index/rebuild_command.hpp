// `index rebuild` as a receipt-backed local command of family
// "index.rebuild": the first call with a key rebuilds `index.db` and records
// the sixteen counts; a retry answers the recorded counts without touching
// the index; a retry after an interruption between the rebuild and the
// recording rebuilds once more and records that rebuild's counts.
//
// Canonical request, 9 bytes: 0x02 (not 0x01 as in the other local
// commands), u32 BE repository format, u32 BE index schema version (11).
// The same key therefore refuses a request made after a migration.
//
// Recorded result ("index-rebuild result"), 129 bytes: version 1, then the
// sixteen counts of IndexRebuildOutcome as u64 BE in field order.
//
// The receipt namespace lock and the history lock are never held together:
// prepare, rebuild and complete each take and release their own. Two calls
// of one key may both rebuild; the first to complete records its counts and
// the other answers them as a replay.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "ledger/index/projection.hpp"
#include "local_operation/lifecycle.hpp"
#include "local_operation/record.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

inline constexpr std::string_view kIndexRebuildFamily = "index.rebuild";
inline constexpr std::string_view kIndexRebuildResultLabel = "index-rebuild result";

struct IndexRebuildCommandOutcome {
  local_operation::LocalOperationId operation_id;
  local_operation::LocalOperationRequestDigest request_digest;
  IndexRebuildOutcome counts;
  // False only when this call started the receipt and completed it.
  bool replayed = false;

  friend bool operator==(const IndexRebuildCommandOutcome&, const IndexRebuildCommandOutcome&) = default;
};

// The 9-byte request of `format`.
std::string encode_index_rebuild_request(std::uint32_t format);
// The 129-byte result of `counts`.
std::string encode_index_rebuild_result(const IndexRebuildOutcome& counts);

// REPOSITORY_UPGRADE_REQUIRED (format, 11) below the receipt format; the
// receipt's errors; the rebuild's errors unchanged (the receipt stays
// pending).
Result<IndexRebuildCommandOutcome> rebuild_index_idempotent(const repository::Repository& repo,
                                                            std::string_view idempotency_key);

// Rebuilds and records the counts under `pending`. A completion refused as
// a repository-scoped key conflict (completed meanwhile with other counts)
// answers the recorded counts as a replay, or OPERATION_RECOVERY_REQUIRED
// when the receipt is still pending.
Result<IndexRebuildCommandOutcome> rebuild_and_complete_index(const repository::Repository& repo,
                                                              const local_operation::LocalOperationPending& pending,
                                                              bool replayed);

// The answer of a completed receipt: IDEMPOTENCY_KEY_CONFLICT (repository
// scoped) for another family; INVALID_REPOSITORY at "local-operation/{id}"
// "invalid index-rebuild completion: {}" for a result that does not decode.
Result<IndexRebuildCommandOutcome> index_rebuild_outcome(const local_operation::LocalOperationCompleted& completed,
                                                         bool replayed);

}  // namespace quorl::ledger
