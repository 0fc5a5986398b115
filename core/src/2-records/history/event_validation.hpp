// Limits of Event payload fields that both the payload decoder and
// EventPayload::validate() enforce, with the one message of the Conflict
// Resolution count that both report. The rules themselves are in
// event_validation.cpp, behind EventPayload::validate() and
// EventPayload::validate_wire_extensions() (event_payload.hpp).
#pragma once

#include <cstddef>

#include "history/common.hpp"

namespace quorl::history {

// Free texts of payloads, in bytes of UTF-8.
inline constexpr std::size_t kMaxRunFailureReasonBytes = 65'536;
inline constexpr std::size_t kMaxChangeDecisionReasonBytes = 4'096;

// Conflict Resolutions one integration_conflicts_resolved Event references.
inline constexpr std::size_t kMaxResolvedConflictResolutions = 4'096;

// "resolved Integration must reference at least one Conflict Resolution" for
// none, "resolved Integration references {count} Conflict Resolutions;
// maximum is 4096" above the maximum.
ReasonResult<void> check_conflict_resolution_count(std::size_t count);

}  // namespace quorl::history
