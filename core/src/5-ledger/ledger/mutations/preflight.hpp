// Operation key preflight: what a keyed mutation would do with a key,
// answered without writing or reserving anything.
//
// The answer describes history under the shared lock and may be stale as
// soon as the lock is released: the mutation itself decides again under the
// exclusive lock, and two preflights of one key can both answer "unused".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/digest.hpp"
#include "base/result.hpp"
#include "history/event_type.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// The state of one Actor-scoped key; the value is the wire code.
enum class OperationKeyState : std::uint8_t {
  Unused = 0,       // nothing is recorded under (Actor, key)
  ExactReplay = 1,  // the same Event type and request digest: the mutation would return it
  Conflict = 2,     // another type or digest: the mutation would fail with IDEMPOTENCY_KEY_CONFLICT
};

// "unused", "exact_replay", "conflict".
std::string_view as_str(OperationKeyState state);

struct OperationPreflightView {
  history::ActorId actor_id;
  history::EventType semantic_event_type = history::EventType::ChangeCreated;
  std::string idempotency_key;
  std::string request_digest_hex;  // 64 lowercase hexadecimal digits
  OperationKeyState state = OperationKeyState::Unused;
  // The Event recorded under (Actor, key); absent while the key is unused.
  std::optional<id::ObjectId> existing_operation_id;
  bool writes_performed = false;
  bool execution_revalidates_under_lock = true;

  friend bool operator==(const OperationPreflightView&, const OperationPreflightView&) = default;
};

// In order: RepositoryUpgradeRequired below format 11; InvalidArgument
// "operation preflight supports Actor-scoped mutations; actor_registered
// uses a repository-scoped bootstrap key" for Actor registration; the key
// rule (InvalidArgument); then, under the shared history lock, the load's
// failures and ActorNotFound for an Actor that is not registered, whatever
// the key holds.
Result<OperationPreflightView> preflight_operation_key(const repository::Repository& repo,
                                                       const history::ActorId& actor, history::EventType type,
                                                       std::string idempotency_key,
                                                       const digest::Digest& request_digest);

}  // namespace quorl::ledger
