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
#include <vector>

#include "history/timestamp.hpp"
#include "lease/scope.hpp"

namespace quorl::cli {

// Free text written by a caller (keys, names, reasons), escaped and enclosed
// in double quotes: tab, line feed and carriage return as \t \n \r, a double
// quote and a backslash preceded by a backslash, every other C0 or C1
// control character, DEL and the bidirectional formatting marks as
// \u{hex} (lower-case, no leading zeros); everything else as itself. Bytes
// that are not UTF-8 are first replaced by U+FFFD, so the result is always
// valid UTF-8 and always one line.
std::string quote_metadata(std::string_view text);

// A line printed to a person that carries text from outside (a failure
// message naming a key, a reason, a path): escaped as quote_metadata
// escapes, but neither quoted nor with quotes and backslashes escaped, so a
// plain message prints unchanged.
std::string escape_line(std::string_view text);

// "true" or "false".
std::string flag_text(bool value);

// Free text, or the four letters null (unquoted) when absent.
std::string quote_optional_metadata(const std::optional<std::string>& text);

// Seconds in decimal, ".", and the nanoseconds as exactly nine digits:
// 1 second and 5 nanoseconds print as "1.000000005".
std::string timestamp_text(const history::Timestamp& timestamp);
// timestamp_text of a present Timestamp, else "null".
std::string optional_timestamp_text(const std::optional<history::Timestamp>& timestamp);

// The canonical text of a present identifier (anything with to_string()),
// else "null".
template <class Id>
std::string optional_display(const std::optional<Id>& id) {
  return id ? id->to_string() : std::string("null");
}

// A path scope of a Lease or an Intent Reservation: an exact scope's path as
// display_repository_path gives it, a prefix as "{path}/**", the whole
// repository as "**".
std::string display_lease_scope(const lease::LeaseScope& scope);

// The lines joined with "\n", no final newline; no lines give "".
std::string join_lines(const std::vector<std::string>& lines);

// A titled section of a multi-line text: the title as one line, then each
// item after two spaces, or the one line "  (none)" for no items.
void extend_explain_section(std::vector<std::string>& lines, std::string_view title, std::vector<std::string> items);

// A list text with the exact count appended when the page carries one:
// "{text}\nmatched: {n}", or "matched: {n}" alone for an empty text.
std::string human_with_exact_count(std::string text, std::optional<std::uint64_t> count);

}  // namespace quorl::cli
