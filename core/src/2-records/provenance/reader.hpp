// ProvenanceReader: the strict cursor of the provenance decoders (Rationale,
// Context Manifest, Selection Decision).
//
// Every failure is UnsupportedObjectFormat with "invalid {record} object: {}"
// around a reason that names the field's label, for instance
// "invalid Rationale object: truncated Rationale nonce". Bounds, truncation,
// overflow and the shared checks are canonical::RecordReader's; this class
// gives them the provenance wording ("{label} is {length} bytes; maximum is
// {maximum}" for texts too, "{label} presence has invalid tag {tag}") and adds
// the declaration tag of Selection Decisions.
//
// A decoder makes one reader over the payload with its record name, reads the
// version first and the fields in canonical order, calls finish(), and only
// then builds the value through the record's validating constructor, whose
// failure it reports through wrap().
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/canonical.hpp"
#include "base/result.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"

namespace quorl::provenance {

// The random 16 bytes that keep two otherwise equal provenance records apart.
using Nonce = std::array<std::uint8_t, 16>;

// "invalid {record} object: {message}" as UnsupportedObjectFormat.
inline error::Error invalid_encoding(std::string_view record, std::string_view message) {
  return canonical::record_error(record, message);
}

// Inherited: read_bytes and read_string (with the maximum), read_count,
// read_presence, read_optional_digest, read_bool, finish(), wrap().
class ProvenanceReader : public canonical::RecordReader {
 public:
  // `record` names the record in every message ("Rationale").
  ProvenanceReader(std::string_view bytes, std::string_view record);

  // Two bytes under "{record} version", which must hold the big-endian value
  // 1; else "unsupported {record} version {value}".
  Result<void> require_version();
  // One byte under "{label} declaration": 0 not recorded (false), 1 recorded
  // (true); else "{label} declaration has invalid tag {byte}; expected
  // not-recorded or recorded".
  Result<bool> read_declaration_tag(std::string_view label);
};

// Each item must be strictly below the next by T's order; the first equal or
// descending pair fails with "{list_label} are not strictly sorted".
template <class T>
Result<void> require_strict_order(std::string_view record, std::span<const T> items,
                                  std::string_view list_label) {
  for (std::size_t i = 1; i < items.size(); ++i) {
    if (!(items[i - 1] < items[i]))
      return fail(invalid_encoding(record, format("{} are not strictly sorted", list_label)));
  }
  return ok();
}

}  // namespace quorl::provenance
