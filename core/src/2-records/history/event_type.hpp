// history::EventType: the 26 kinds of authoritative fact, and their table.
//
// Each type is a one-byte wire code with a fixed text name, which is also its
// JSON form. Codes run from 1 to 27 with one gap: 25 is not an Event type but
// the mark of the OperationCommitted wrapper at the start of the Event bytes,
// whose semantic type is that of the payload it carries. Only the Event codec
// writes or reads 25; every other caller speaks in semantic types.
//
// The table below gives each type its code, name, minimum repository format,
// wrapping rule, the home of its request digest and the place of its
// command-line token. A new type is a row there, its payload struct and
// codec, its replay rule and its views.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "base/formats.hpp"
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

// How a write of the type may stand in history: bare (its payload directly
// after the Event header) or inside the OperationCommitted wrapper.
enum class Wrapping : std::uint8_t {
  // Bare in repositories below formats::kOperationCommitted (the legacy
  // form), wrapped from that format on, whose writers publish exactly one
  // wrapper Event.
  kLegacy,
  // Always wrapped: the type came after the wrapper and has no bare form.
  kAlways,
};

// Where a write of the type keeps the digest of its request, which the
// replay recomputes.
enum class RequestDigestHome : std::uint8_t {
  // The operation envelope of its wrapper alone: the replay recomputes the
  // digest from the effect and the records it names when it binds the
  // wrapper (a bare Event of the type carries none).
  kOperation,
  // The effect's own mutation envelope, bare or wrapped: the type's replay
  // rule recomputes the digest from the request fields the effect retains,
  // and records the write itself.
  kMutation,
};

struct EventTypeInfo {
  EventType type;
  // The text name: the JSON form, and the token of the command line's
  // Event type filters.
  std::string_view name;
  // The first repository format that admits an Event of the type: the
  // store's gate and the replay's.
  std::uint32_t minimum_format;
  Wrapping wrapping;
  RequestDigestHome request_digest;
  // The place of the token among the command line's Event type tokens, the
  // order help and refusals list them in (not code order).
  std::uint8_t cli_position;
};

inline constexpr std::size_t kEventTypeCount = 26;

// One row per Event type, in code order, which is the order of the
// alternatives of EventPayload (event_payload.hpp checks both). Everything
// that only needs to know which types exist, their codes, names, formats or
// tokens reads this table; what an Event of a type means is written once per
// type, in its payload codec, its replay rule and its views, each a dispatch
// that fails to compile without it.
inline constexpr std::array<EventTypeInfo, kEventTypeCount> kEventTypeTable = {{
    // type, name, minimum format, wrapping, request digest, command-line position
    {EventType::ActorRegistered,              "actor_registered",               formats::kHistory,            Wrapping::kLegacy, RequestDigestHome::kOperation,  0},
    {EventType::ChangeCreated,                "change_created",                 formats::kHistory,            Wrapping::kLegacy, RequestDigestHome::kOperation,  1},
    {EventType::RunStarted,                   "run_started",                    formats::kHistory,            Wrapping::kLegacy, RequestDigestHome::kOperation,  2},
    {EventType::RunCompleted,                 "run_completed",                  formats::kHistory,            Wrapping::kLegacy, RequestDigestHome::kOperation,  3},
    {EventType::RunFailed,                    "run_failed",                     formats::kHistory,            Wrapping::kLegacy, RequestDigestHome::kOperation,  5},
    {EventType::LeaseAcquired,                "lease_acquired",                 formats::kLeases,             Wrapping::kLegacy, RequestDigestHome::kOperation,  6},
    {EventType::LeaseRenewed,                 "lease_renewed",                  formats::kLeases,             Wrapping::kLegacy, RequestDigestHome::kOperation,  7},
    {EventType::LeaseReleased,                "lease_released",                 formats::kLeases,             Wrapping::kLegacy, RequestDigestHome::kOperation,  8},
    {EventType::IntentReserved,               "intent_reserved",                formats::kIntentReservations, Wrapping::kLegacy, RequestDigestHome::kOperation,  9},
    {EventType::IntentReleased,               "intent_released",                formats::kIntentReservations, Wrapping::kLegacy, RequestDigestHome::kOperation, 10},
    {EventType::EvidenceAttached,             "evidence_attached",              formats::kEvidence,           Wrapping::kLegacy, RequestDigestHome::kOperation, 11},
    {EventType::RunCompletedCandidate,        "run_completed_candidate",        formats::kChangeDecisions,    Wrapping::kLegacy, RequestDigestHome::kOperation,  4},
    {EventType::ChangeAccepted,               "change_accepted",                formats::kChangeDecisions,    Wrapping::kLegacy, RequestDigestHome::kOperation, 12},
    {EventType::ChangeRejected,               "change_rejected",                formats::kChangeDecisions,    Wrapping::kLegacy, RequestDigestHome::kOperation, 13},
    {EventType::ChangeSuperseded,             "change_superseded",              formats::kChangeDecisions,    Wrapping::kLegacy, RequestDigestHome::kOperation, 14},
    {EventType::CapturePolicySet,             "capture_policy_set",             formats::kWorkspaces,         Wrapping::kLegacy, RequestDigestHome::kMutation, 15},
    {EventType::WorkspaceCheckpointCaptured,  "workspace_checkpoint_captured",  formats::kWorkspaces,         Wrapping::kLegacy, RequestDigestHome::kMutation, 16},
    {EventType::WorkspacePathRestored,        "workspace_path_restored",        formats::kWorkspaces,         Wrapping::kLegacy, RequestDigestHome::kMutation, 17},
    {EventType::RationaleAttached,            "rationale_attached",             formats::kProvenance,         Wrapping::kLegacy, RequestDigestHome::kMutation, 18},
    {EventType::ContextManifestAttached,      "context_manifest_attached",      formats::kProvenance,         Wrapping::kLegacy, RequestDigestHome::kMutation, 19},
    {EventType::ChangeSelected,               "change_selected",                formats::kProvenance,         Wrapping::kLegacy, RequestDigestHome::kMutation, 20},
    {EventType::IntegrationRunStarted,        "integration_run_started",        formats::kIntegration,        Wrapping::kLegacy, RequestDigestHome::kMutation, 21},
    {EventType::IntegrationApplied,           "integration_applied",            formats::kIntegration,        Wrapping::kLegacy, RequestDigestHome::kMutation, 22},
    {EventType::IntegrationConflictsResolved, "integration_conflicts_resolved", formats::kIntegration,        Wrapping::kLegacy, RequestDigestHome::kMutation, 23},
    {EventType::RelationDeclared,             "relation_declared",              formats::kRelations,          Wrapping::kAlways, RequestDigestHome::kOperation, 24},
    {EventType::TagCreated,                   "tag_created",                    formats::kTags,               Wrapping::kAlways, RequestDigestHome::kOperation, 25},
}};

namespace detail {

inline constexpr std::uint8_t kNoRow = 0xFF;

// The row of each wire code; kNoRow for a code that is no Event type.
inline constexpr std::array<std::uint8_t, 256> kRowOfCode = [] {
  std::array<std::uint8_t, 256> rows{};
  rows.fill(kNoRow);
  for (std::size_t row = 0; row < kEventTypeTable.size(); ++row)
    rows[code(kEventTypeTable[row].type)] = static_cast<std::uint8_t>(row);
  return rows;
}();

// The checks of the table that need a loop.
constexpr bool rows_ascend_by_code() {
  for (std::size_t row = 1; row < kEventTypeTable.size(); ++row)
    if (code(kEventTypeTable[row - 1].type) >= code(kEventTypeTable[row].type)) return false;
  return true;
}
constexpr bool names_are_distinct() {
  for (std::size_t a = 0; a < kEventTypeTable.size(); ++a) {
    if (kEventTypeTable[a].name.empty()) return false;
    for (std::size_t b = a + 1; b < kEventTypeTable.size(); ++b)
      if (kEventTypeTable[a].name == kEventTypeTable[b].name) return false;
  }
  return true;
}
constexpr bool cli_positions_are_a_permutation() {
  std::array<bool, kEventTypeCount> taken{};
  for (const EventTypeInfo& row : kEventTypeTable) {
    if (row.cli_position >= kEventTypeCount || taken[row.cli_position]) return false;
    taken[row.cli_position] = true;
  }
  return true;
}
// A type that came after the wrapper has no bare form, and every type with
// no bare form came after it.
constexpr bool wrapping_follows_minimum_format() {
  for (const EventTypeInfo& row : kEventTypeTable)
    if ((row.wrapping == Wrapping::kAlways) != (row.minimum_format >= formats::kOperationCommitted)) return false;
  return true;
}
constexpr bool formats_are_known() {
  for (const EventTypeInfo& row : kEventTypeTable)
    if (row.minimum_format < formats::kHistory || row.minimum_format > formats::kCurrent) return false;
  return true;
}

}  // namespace detail

static_assert(detail::rows_ascend_by_code(), "Event type rows are in code order, each type once");
static_assert(detail::kRowOfCode[kOperationCommittedWireCode] == detail::kNoRow,
              "the wrapper's code is no Event type");
static_assert(detail::kRowOfCode[0] == detail::kNoRow, "code 0 is no Event type");
static_assert(detail::names_are_distinct());
static_assert(detail::cli_positions_are_a_permutation());
static_assert(detail::wrapping_follows_minimum_format());
static_assert(detail::formats_are_known());

// The row of a type.
constexpr const EventTypeInfo& info(EventType type) { return kEventTypeTable[detail::kRowOfCode[code(type)]]; }

// The first repository format that admits an Event of the type.
constexpr std::uint32_t minimum_format(EventType type) { return info(type).minimum_format; }

// Whether a write of the type to a repository of `format` must be wrapped:
// every write from formats::kOperationCommitted on, and always for the types
// that have no bare form.
constexpr bool requires_wrapper(EventType type, std::uint32_t format) {
  return format >= formats::kOperationCommitted || info(type).wrapping == Wrapping::kAlways;
}

// Every Event type, in code order.
inline constexpr std::array<EventType, kEventTypeCount> kAllEventTypes = [] {
  std::array<EventType, kEventTypeCount> types{};
  for (std::size_t row = 0; row < kEventTypeTable.size(); ++row) types[row] = kEventTypeTable[row].type;
  return types;
}();

// Every Event type, in the order of the command line's tokens.
inline constexpr std::array<EventType, kEventTypeCount> kEventTypesByCliPosition = [] {
  std::array<EventType, kEventTypeCount> types{};
  for (const EventTypeInfo& row : kEventTypeTable) types[row.cli_position] = row.type;
  return types;
}();

// The type of a stored code 1 to 24, 26 or 27. Every other code, 25 among
// them, is UnsupportedObjectFormat
// "invalid history object: unknown Event type code {code}", so a wrapper can
// never be read as the effect of another.
Result<EventType> event_type_from_code(std::uint8_t code);

// The text name ("actor_registered", ..., "tag_created").
constexpr std::string_view as_str(EventType type) { return info(type).name; }

// The JSON form: the text name as a JSON string. A list of types becomes an
// array of names in list order.
void to_json(nlohmann::json& out, EventType type);

}  // namespace quorl::history
