// Views of receipts and the walk of the whole namespace.
//
// One operation has one or two record files; a view folds them into one value
// with a recovery state. The walk visits every operation once, re-validating
// every record it reads and every directory it passes, so a walk is also a
// check of the store: a stray entry, a record in the wrong place, a damaged
// record or a pair that disagrees ends it with an error, never a skip.
// Nothing here writes, and nothing takes a lock: the caller holds the
// namespace lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "local_operation/record.hpp"
#include "local_operation/storage.hpp"

namespace quorl::local_operation {

inline constexpr std::string_view kMigrationFamily = "repository.migrate";

enum class LocalOperationRecoveryState : std::uint8_t {
  None = 0,              // completed record only
  Required = 1,          // pending record only: the work may or may not have happened
  PublishedCleanup = 2,  // both: the result is published, the pending record not yet removed
  Blocked = 3,           // never assigned by the store; a filter on it matches nothing
};

// "none", "required", "published_cleanup", "blocked".
std::string_view recovery_state_name(LocalOperationRecoveryState state);
std::optional<LocalOperationRecoveryState> parse_recovery_state(std::string_view name);

// One receipt as a query shows it. With a completed record every field but the
// state is the completed record's.
struct LocalOperationView {
  LocalOperationId operation_id;
  std::string command_family;
  std::string idempotency_key;
  std::string canonical_request;
  LocalOperationRequestDigest request_digest;
  std::optional<std::string> exact_result;  // present exactly when a completed record exists
  LocalOperationRecoveryState recovery_state;

  friend bool operator==(const LocalOperationView&, const LocalOperationView&) = default;
};

// Counters of one walk.
struct LegacyNamespaceCounts {
  std::uint64_t operations = 0;           // IDs walked, each once
  std::uint64_t pending_migrations = 0;   // "repository.migrate" receipts not in state none
  std::uint64_t capacity_migrations = 0;  // of those, required local-receipt capacity migrations (formats <= 13)

  friend bool operator==(const LegacyNamespaceCounts&, const LegacyNamespaceCounts&) = default;
};

// Takes each view; an error stops the walk and is returned unchanged.
using LocalOperationVisitor = std::function<Result<void>(LocalOperationView)>;

// Whether `request` is this repository's local-receipt capacity migration:
// only ever in formats 11 to 13, as the repository recognises it.
bool is_local_receipt_capacity_migration(const ControlDirectory& control, std::string_view request);

LocalOperationView record_view(const std::optional<LocalOperationRecord>& pending,
                               const std::optional<LocalOperationRecord>& completed,
                               LocalOperationRecoveryState state);

// The pending record and the completed record of one operation must agree on
// everything but the result.
Result<void> require_matching_pending_and_completed(std::string_view control_path,
                                                    const LocalOperationRecord& pending,
                                                    const LocalOperationRecord& completed);

Result<std::optional<LocalOperationView>> view_for_names(std::string_view control_path,
                                                         const LockedNamespace& directory,
                                                         const RecordNames& names, const LocalOperationId& id);

Result<std::optional<LocalOperationView>> view_for_operation_id(const ControlDirectory& control,
                                                                const LockedNamespace& root,
                                                                const LocalOperationId& id);

// Visits every operation of the namespace once, in directory order, then
// applies the bounds of old formats to the counters.
Result<void> visit_namespace(const ControlDirectory& control, const LockedNamespace& root,
                             LegacyNamespaceCounts& counts, const LocalOperationVisitor& visitor);

// Below format 14: checks every flat record and counts the operations; from
// format 14 on: none, without reading anything.
Result<std::optional<LegacyNamespaceCounts>> validate_legacy_namespace(const ControlDirectory& control,
                                                                       const LockedNamespace& root);

}  // namespace quorl::local_operation
