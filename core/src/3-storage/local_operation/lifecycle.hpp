// Prepare and complete: the protocol that makes a local command exact under
// retry.
//
// A command prepares with its family, the caller's key and its canonical
// request. `Completed` hands back the recorded result, which the command
// returns unchanged. `Started` (a pending record was published now) or
// `Resumed` (an identical one already existed, and an earlier attempt may
// have done some or all of the work) hands back a token: the command does its
// work so that repeating it is harmless, then completes with its exact result.
// A different request under a used key, or a second completion with other
// result bytes, is IdempotencyKeyConflict and changes nothing.
//
// Each call holds the namespace lock for its own duration only; the lock is
// not held between prepare and complete.
#pragma once

#include <optional>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "local_operation/record.hpp"
#include "local_operation/storage.hpp"
#include "local_operation/walk.hpp"

namespace quorl::local_operation {

struct Started {
  LocalOperationPending pending;
  friend bool operator==(const Started&, const Started&) = default;
};
struct Resumed {
  LocalOperationPending pending;
  friend bool operator==(const Resumed&, const Resumed&) = default;
};
struct Completed {
  LocalOperationCompleted completed;
  friend bool operator==(const Completed&, const Completed&) = default;
};

using LocalOperationPrepareOutcome = std::variant<Started, Resumed, Completed>;

Result<LocalOperationPrepareOutcome> prepare_local_operation(const ControlDirectory& control,
                                                             std::string_view command_family,
                                                             std::string_view idempotency_key,
                                                             std::string_view canonical_request);

Result<LocalOperationCompleted> complete_local_operation(const ControlDirectory& control,
                                                         const LocalOperationPending& token,
                                                         std::string_view exact_result);

// Withdraws an operation that will never be carried out, so that its key is
// unused again, as though it had never been prepared: its pending record is
// removed. Only a pending record of exactly the token's request goes. A
// completed operation is never withdrawn: its completed record is answered
// instead (none when nothing is left to withdraw).
Result<std::optional<LocalOperationCompleted>> withdraw_local_operation(const ControlDirectory& control,
                                                                        const LocalOperationPending& token);

// The view of one operation, or none when it has no record (or there is no
// namespace).
Result<std::optional<LocalOperationView>> read_local_operation(const ControlDirectory& control,
                                                               const LocalOperationId& id);

// The steps of prepare and complete inside a namespace the caller has locked.
// Only the repository migration passes the capacity-migration allowance.
Result<LocalOperationPrepareOutcome> prepare_in_locked_namespace(const ControlDirectory& control,
                                                                 const LockedNamespace& root,
                                                                 const LocalOperationRecord& pending,
                                                                 bool allow_capacity_migration);

Result<LocalOperationCompleted> complete_in_locked_namespace(const ControlDirectory& control,
                                                             const LockedNamespace& root,
                                                             const LocalOperationRecord& pending,
                                                             std::string_view exact_result);

}  // namespace quorl::local_operation
