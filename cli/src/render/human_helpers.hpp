// Small text functions every human rendering shares: quoted metadata and the
// exact-count line of paged lists.
//
// Human texts are lines joined with "\n" and carry no final newline; the
// entry adds exactly one when it prints them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorl::cli {

// Free text written by a caller (keys, names, reasons), escaped and enclosed
// in double quotes: tab, line feed and carriage return as \t \n \r, a double
// quote and a backslash preceded by a backslash, every other C0 or C1
// control character, DEL and the bidirectional formatting marks as
// \u{hex} (lower-case, no leading zeros); everything else as itself. Bytes
// that are not UTF-8 are first replaced by U+FFFD, so the result is always
// valid UTF-8 and always one line.
std::string quote_metadata(std::string_view text);

// A list text with the exact count appended when the page carries one:
// "{text}\nmatched: {n}", or "matched: {n}" alone for an empty text.
std::string human_with_exact_count(std::string text, std::optional<std::uint64_t> count);

}  // namespace quorl::cli
