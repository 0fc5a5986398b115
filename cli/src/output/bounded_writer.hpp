// The bounded compact serialisation of every machine document.
//
// A machine line is at most 4 MiB with its newline, so a document may hold at
// most 4,194,303 bytes. The writer stores no more than that, however large
// the document, but keeps counting to the end so that a refusal can state the
// exact size the whole line would have had.
//
// The text is compact (no whitespace), object members in ascending byte order
// of their keys (the order nlohmann::json keeps), strings escaped as every
// writer of the program escapes them (json_writer_ordered.hpp), integers
// exactly, floats in their shortest round-trip form ("1.0" keeps its point;
// non-finite values are null).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "error/error.hpp"

namespace quorl::output {

// The most bytes of one machine document (its line without the newline).
inline constexpr std::size_t kMachineDocumentMaxBytes = 4'194'303;

// A document too long to print: the exact length of its whole compact text,
// saturating at the largest unsigned 64-bit value.
struct OverBound {
  std::uint64_t total_bytes = 0;
  bool operator==(const OverBound&) const = default;
};

// The compact text (at most kMachineDocumentMaxBytes) or the over-the-bound
// length. A failure is the writer's own refusal (a string that is not UTF-8,
// a binary or discarded value), wrapped as an I/O error of kind Other.
using BoundedJson = std::variant<std::string, OverBound>;

std::expected<BoundedJson, error::OsError> serialize_json_bounded(const nlohmann::json& value);

// The same compact text with no bound, handed to `consume` in order, in
// chunks of a few kilobytes, and its whole length; for a caller that only
// digests a document and need not hold its text. The refusals are those of
// serialize_json_bounded; after a refusal, the chunks already handed on are
// a partial text the caller discards.
std::expected<std::uint64_t, error::OsError> stream_json_compact(const nlohmann::json& value,
                                                                 const std::function<void(std::string_view)>& consume);

// A value inside a document whose compact text the caller holds already:
// the writer copies `text` in its place, unread and unchecked, rather than
// writing the value (which it never looks at). The caller vouches that the
// text is what the writer would print there.
struct Splice {
  const nlohmann::json* value = nullptr;
  std::string_view text;
};

// The streamed text with the splices in place; otherwise as above. The
// counted length includes the spliced texts.
std::expected<std::uint64_t, error::OsError> stream_json_compact(const nlohmann::json& value,
                                                                 std::span<const Splice> splices,
                                                                 const std::function<void(std::string_view)>& consume);

// The same text laid out for a person, with no bound: each member and
// element on a line of its own, indented by two spaces per level, ": "
// after a key. Empty arrays and objects print as "[]" and "{}".
std::expected<std::string, error::OsError> serialize_json_indented(const nlohmann::json& value);

// The laid-out text of a document given as the compact text above, without
// building the document: the same bytes serialize_json_indented prints for
// it. `compact` must be this writer's compact text (no whitespace between
// tokens); the layout is added between tokens, strings are copied as they
// are.
std::string indent_compact_json(std::string_view compact);

}  // namespace quorl::output
