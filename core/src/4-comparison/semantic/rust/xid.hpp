// The Unicode identifier properties of the Rust tokeniser: an identifier
// starts with XID_Start or "_" and continues with XID_Continue.
//
// ASCII is decided inline; the other code points are looked up in the
// range tables of xid_tables.cpp, generated once by
// scripts/gen-rust-xid-tables (which names the Unicode version it read).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quorl::semantic::rust {

// An inclusive range of code points.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

// Sorted, disjoint, non-ASCII only.
extern const std::span<const CodePointRange> kXidStartRanges;
extern const std::span<const CodePointRange> kXidContinueRanges;
// The Unicode version the tables were generated from.
extern const std::string_view kXidUnicodeVersion;

bool in_ranges(std::span<const CodePointRange> ranges, char32_t code_point);

// XID_Start or "_": what may begin an identifier (or a literal's suffix).
inline bool is_identifier_start(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  return in_ranges(kXidStartRanges, c);
}

// XID_Continue: what may follow inside an identifier.
inline bool is_identifier_continue(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  return in_ranges(kXidContinueRanges, c);
}

}  // namespace quorl::semantic::rust
