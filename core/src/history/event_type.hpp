// history::EventType: the 26 kinds of authoritative fact.
//
// Each type is a one-byte wire code with a fixed text name, which is also its
// JSON form. Codes run from 1 to 27 with one gap: 25 is not an Event type but
// the mark of the OperationCommitted wrapper at the start of the Event bytes,
// whose semantic type is that of the payload it carries. Only the Event codec
// writes or reads 25; every other caller speaks in semantic types.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "base/result.hpp"

namespace quorl::history {

// The value is the wire code.
enum class EventType : std::uint8_t {
  ActorRegistered = 1,
  ChangeCreated = 2,
  RunStarted = 3,
  RunCompleted = 4,
  RunFailed = 5,
  LeaseAcquired = 6,
  LeaseRenewed = 7,
  LeaseReleased = 8,
  IntentReserved = 9,
  IntentReleased = 10,
  EvidenceAttached = 11,
  RunCompletedCandidate = 12,
  ChangeAccepted = 13,
  ChangeRejected = 14,
  ChangeSuperseded = 15,
  CapturePolicySet = 16,
  WorkspaceCheckpointCaptured = 17,
  WorkspacePathRestored = 18,
  RationaleAttached = 19,
  ContextManifestAttached = 20,
  ChangeSelected = 21,
  IntegrationRunStarted = 22,
  IntegrationApplied = 23,
  IntegrationConflictsResolved = 24,
  RelationDeclared = 26,
  TagCreated = 27,
};

// The wire code of the OperationCommitted wrapper; never an EventType.
inline constexpr std::uint8_t kOperationCommittedWireCode = 25;

inline constexpr std::uint8_t code(EventType type) { return static_cast<std::uint8_t>(type); }

// Every Event type, in code order.
inline constexpr std::array<EventType, 26> kAllEventTypes = {
    EventType::ActorRegistered,
    EventType::ChangeCreated,
    EventType::RunStarted,
    EventType::RunCompleted,
    EventType::RunFailed,
    EventType::LeaseAcquired,
    EventType::LeaseRenewed,
    EventType::LeaseReleased,
    EventType::IntentReserved,
    EventType::IntentReleased,
    EventType::EvidenceAttached,
    EventType::RunCompletedCandidate,
    EventType::ChangeAccepted,
    EventType::ChangeRejected,
    EventType::ChangeSuperseded,
    EventType::CapturePolicySet,
    EventType::WorkspaceCheckpointCaptured,
    EventType::WorkspacePathRestored,
    EventType::RationaleAttached,
    EventType::ContextManifestAttached,
    EventType::ChangeSelected,
    EventType::IntegrationRunStarted,
    EventType::IntegrationApplied,
    EventType::IntegrationConflictsResolved,
    EventType::RelationDeclared,
    EventType::TagCreated,
};

// The type of a stored code 1 to 24, 26 or 27. Every other code, 25 among
// them, is UnsupportedObjectFormat
// "invalid history object: unknown Event type code {code}", so a wrapper can
// never be read as the effect of another.
Result<EventType> event_type_from_code(std::uint8_t code);

// The text name ("actor_registered", ..., "tag_created").
std::string_view as_str(EventType type);

// The JSON form: the text name as a JSON string. A list of types becomes an
// array of names in list order.
void to_json(nlohmann::json& out, EventType type);

}  // namespace quorl::history
