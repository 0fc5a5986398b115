// The format marker: the file `format` in the control directory.
//
// "QUORL-REPOSITORY\n<N>\n" names the repository format. From format 11 on a
// 41-byte cutoff record follows, committing to the exact set of legacy
// Events (those stored before every write was wrapped in one
// OperationCommitted Event), so a legacy Event added or lost later is caught
// when history is loaded:
//
//   offset 20  cutoff version, 1
//   offset 21  legacy Event count, u64 big-endian
//   offset 29  cutoff digest, 32 bytes
//
// Each format and cutoff has exactly one encoding; the parser accepts
// nothing else and never falls back to a default. Formats 1 to 14 are read;
// only format 14 is written.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/digest.hpp"
#include "base/formats.hpp"
#include "base/result.hpp"
#include "id/id.hpp"

namespace quorl::repository {

inline constexpr std::uint32_t kCurrentFormat = formats::kCurrent;
inline constexpr std::uint32_t kOldestReadableFormat = formats::kOldest;
// The first format whose marker carries the legacy Event cutoff.
inline constexpr std::uint32_t kFirstCutoffFormat = formats::kOperationCommitted;
inline constexpr std::string_view kFormatMagic = "QUORL-REPOSITORY";
// Format-11-to-14 markers: 20 bytes of text, then the cutoff record.
inline constexpr std::size_t kCutoffMarkerBytes = 61;
inline constexpr std::uint8_t kCutoffVersion = 1;

// The commitment to the set of legacy Event IDs: how many distinct IDs, and
// one digest over all of them in ascending order.
struct LegacyEventCutoff {
  digest::Digest digest{};
  std::uint64_t event_count = 0;

  friend bool operator==(const LegacyEventCutoff&, const LegacyEventCutoff&) = default;
};

struct ParsedFormat {
  std::uint32_t format = 0;
  // Present exactly for formats 11 to 14.
  std::optional<LegacyEventCutoff> legacy_event_cutoff;
};

// Parses the marker's bytes; `marker_path` only names the file in errors.
// InvalidRepository (marker path, reason) for anything not canonical;
// UnsupportedRepositoryFormat for a well-formed version outside 1 to 14.
Result<ParsedFormat> parse_format(std::string_view bytes, std::string_view marker_path);

// The 61-byte format-14 marker carrying `cutoff`.
std::string encode_current_format(const LegacyEventCutoff& cutoff);

// The cutoff of a set of Event IDs given in any order, duplicates allowed:
// BLAKE3 of "quorl:legacy-event-cutoff:v1", 0x00, the distinct count (u64)
// and the 32 digest bytes of each distinct ID in ascending ID order.
LegacyEventCutoff legacy_event_cutoff(std::span<const id::ObjectId> event_ids);

}  // namespace quorl::repository
