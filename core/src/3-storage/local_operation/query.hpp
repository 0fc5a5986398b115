// The read side of the receipt store: one receipt, lists in identifier
// order (by cursor or by offset), and the scans for other unfinished
// receipts. Every query takes the namespace lock for its own duration,
// creates nothing, and reads through the walk, so a query also detects a
// damaged store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "local_operation/rank.hpp"
#include "local_operation/storage.hpp"
#include "local_operation/walk.hpp"

namespace quorl::local_operation {

// One row of a list: the view without its byte payloads.
struct LocalOperationSummary {
  LocalOperationId operation_id;
  std::string command_family;
  std::string idempotency_key;
  LocalOperationRequestDigest request_digest;
  std::uint64_t request_bytes = 0;
  std::optional<std::uint64_t> result_bytes;  // present exactly when a completed record exists
  LocalOperationRecoveryState recovery_state;

  friend bool operator==(const LocalOperationSummary&, const LocalOperationSummary&) = default;
};

struct LocalOperationList {
  std::vector<LocalOperationSummary> operations;  // ascending operation_id
  std::optional<LocalOperationId> next_cursor;
};

struct LocalOperationPage {
  std::optional<std::uint64_t> count;  // receipts passing the two filters; only when asked for
  std::vector<LocalOperationSummary> operations;
  std::optional<LocalOperationId> next_cursor;  // the last returned ID, exactly when truncated
  std::uint64_t offset = 0;
  bool truncated = false;
};

Result<std::optional<LocalOperationView>> show_local_operation(const ControlDirectory& control,
                                                               const LocalOperationId& id);

Result<LocalOperationList> list_local_operations(const ControlDirectory& control,
                                                 const LocalOperationFilter& filter);

Result<LocalOperationPage> list_local_operations_page(const ControlDirectory& control,
                                                      const LocalOperationFilter& filter,
                                                      std::optional<std::uint64_t> offset, bool count);

Result<LocalOperationPage> scan_local_operations(const ControlDirectory& control, const LocalOperationFilter& filter,
                                                 std::optional<std::uint64_t> offset, bool count);

// Calls `visitor` with every receipt in state required whose family is one
// of `families`, in walk order, the caller's own pending receipt included.
Result<void> visit_pending_local_operations(const ControlDirectory& control,
                                            const std::vector<std::string>& families,
                                            const LocalOperationVisitor& visitor);

}  // namespace quorl::local_operation
