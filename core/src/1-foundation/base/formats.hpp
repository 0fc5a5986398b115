// Repository formats: the number a repository's format marker names.
//
// Each format admits everything the formats before it admit. The constants
// name the first format that admits each thing; they are the only place the
// numbers are written, and every gate (the object kinds' minimums, the store's
// content gates, the receipt store, the marker) compares against them. They
// live at the bottom of the module order because identities and the store
// need them as much as the repository does.
#pragma once

#include <cstdint>

namespace quorl::formats {

// Blobs, Trees and Checkpoints; no history.
inline constexpr std::uint32_t kOldest = 1;
// The history objects: Actors, Changes, Runs and Events.
inline constexpr std::uint32_t kHistory = 2;
// Leases and their Events.
inline constexpr std::uint32_t kLeases = 3;
// Intent Reservations and their Events.
inline constexpr std::uint32_t kIntentReservations = 4;
// Evidence and its Event.
inline constexpr std::uint32_t kEvidence = 5;
// Candidate Events and Change decision Events.
inline constexpr std::uint32_t kChangeDecisions = 6;
// Capture Policies, Workspace capture and restore Events.
inline constexpr std::uint32_t kWorkspaces = 7;
// The status of the repository-root working copy (its writers need
// kOperationCommitted).
inline constexpr std::uint32_t kWorkingCopy = 8;
// Provenance objects and Events: Rationale, Context Manifests, Selection
// Decisions.
inline constexpr std::uint32_t kProvenance = 9;
// Integration objects and Events.
inline constexpr std::uint32_t kIntegration = 10;
// Rationale and Context Manifests about a Conflict Set, and Capture Policies
// with paths of more than 1,024 components, came with Integration.
inline constexpr std::uint32_t kConflictSetSubjects = kIntegration;
inline constexpr std::uint32_t kDeepPolicyPaths = kIntegration;
// The OperationCommitted wrapper Event (every write publishes exactly one),
// the legacy Event cutoff in the marker, and the receipts of ordinary
// commands (older formats hold only the receipt of a pending migration).
inline constexpr std::uint32_t kOperationCommitted = 11;
// Relations.
inline constexpr std::uint32_t kRelations = 12;
// Tags.
inline constexpr std::uint32_t kTags = 13;
// The sharded local-operation receipt layout.
inline constexpr std::uint32_t kShardedReceipts = 14;
// The second version of Integration authority (Integration Plans and Conflict
// Sets of algorithm version 2).
inline constexpr std::uint32_t kIntegrationV2 = kShardedReceipts;

// The only format written, and the newest one read.
inline constexpr std::uint32_t kCurrent = kShardedReceipts;

}  // namespace quorl::formats
