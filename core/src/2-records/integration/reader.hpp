// IntegrationReader: the strict cursor of the Integration Plan, Conflict Set
// and Conflict Resolution decoders.
//
// Every failure is UnsupportedObjectFormat with "invalid {record} object: {}"
// around a reason that names the field's label, for instance
// "invalid Integration Plan object: truncated Integration Plan nonce".
// Bounds, truncation, overflow and the shared checks are
// canonical::RecordReader's; this class gives them the Integration limits and
// wording ("{label} count is {count}; maximum is {maximum}",
// "{label} presence has invalid tag {tag}"), which other record families word
// differently on purpose.
//
// A decoder makes one reader over the payload with its record name, reads the
// fields in canonical order, calls finish(), builds the value through the
// record's validating constructor (whose failure it reports through wrap()),
// and finally encodes the value again and refuses any payload that differs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/canonical.hpp"
#include "base/result.hpp"
#include "error/error.hpp"

namespace quorl::integration {

// The longest byte string any Integration payload may hold.
inline constexpr std::size_t kMaxPayloadBytes = 262400;
// The newest integration algorithm version; Plans and Conflict Sets carry 1 or 2.
inline constexpr std::uint16_t kMaxAlgorithmVersion = 2;

// The random 16 bytes that keep otherwise equal Plans or Resolutions apart.
using Nonce = std::array<std::uint8_t, 16>;

// UnsupportedObjectFormat "invalid {record} object: {reason}".
inline error::Error invalid_encoding(std::string_view record, std::string_view reason) {
  return canonical::record_error(record, reason);
}

// Inherited: read_count, read_presence, read_optional_digest, read_bool,
// read_version, finish(), wrap().
class IntegrationReader : public canonical::RecordReader {
 public:
  // `record` names the record in every message ("Conflict Set").
  IntegrationReader(std::string_view bytes, std::string_view record);

  // A u32 length under "{label} length", refused above kMaxPayloadBytes with
  // "{label} is {length} bytes; maximum is 262400" before anything is copied,
  // then the bytes.
  Result<std::string> read_bytes(std::string_view label) { return RecordReader::read_bytes(label, kMaxPayloadBytes); }
  // read_count, then "{label} list must not be empty" for a count of 0.
  Result<std::uint32_t> read_nonempty_count(std::string_view label, std::size_t maximum);
  // read_version for Plans and Conflict Sets: 1 or 2.
  Result<std::uint16_t> read_algorithm_version() { return read_version(kMaxAlgorithmVersion); }
};

}  // namespace quorl::integration
