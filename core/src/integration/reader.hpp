// IntegrationReader: the strict cursor of the Integration Plan, Conflict Set
// and Conflict Resolution decoders.
//
// Every failure is UnsupportedObjectFormat with "invalid {record} object: {}"
// around a reason that names the field's label, for instance
// "invalid Integration Plan object: truncated Integration Plan nonce".
// Bounds, truncation and overflow are canonical::Reader's; this class adds the
// Integration limits and wording, which other record families word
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
#include <optional>
#include <string>
#include <string_view>

#include "canonical.hpp"
#include "digest.hpp"
#include "error.hpp"
#include "result.hpp"

namespace quorl::integration {

// The longest byte string any Integration payload may hold.
inline constexpr std::size_t kMaxPayloadBytes = 262400;
// The newest integration algorithm version; Plans and Conflict Sets carry 1 or 2.
inline constexpr std::uint16_t kMaxAlgorithmVersion = 2;

// The random 16 bytes that keep otherwise equal Plans or Resolutions apart.
using Nonce = std::array<std::uint8_t, 16>;

// UnsupportedObjectFormat "invalid {record} object: {reason}".
error::Error invalid_encoding(std::string_view record, std::string_view reason);

class IntegrationReader {
 public:
  // `record` names the record in every message ("Conflict Set").
  IntegrationReader(std::string_view bytes, std::string_view record);
  // The reader's Dialect points into its own members.
  IntegrationReader(const IntegrationReader&) = delete;
  IntegrationReader& operator=(const IntegrationReader&) = delete;

  const std::string& record() const { return record_; }

  Result<std::uint8_t> read_u8(std::string_view label) { return reader_.read_u8(label); }
  Result<std::uint16_t> read_u16(std::string_view label) { return reader_.read_u16(label); }
  Result<std::uint32_t> read_u32(std::string_view label) { return reader_.read_u32(label); }
  Result<std::uint64_t> read_u64(std::string_view label) { return reader_.read_u64(label); }
  // Nonces (16 bytes) and digests (32 bytes).
  template <std::size_t N>
    requires(N == 16 || N == 32)
  Result<std::array<std::uint8_t, N>> read_array(std::string_view label) {
    return reader_.read_array<N>(label);
  }
  Result<digest::Digest> read_digest(std::string_view label) { return reader_.read_digest(label); }

  // A u32 length under "{label} length", refused above kMaxPayloadBytes with
  // "{label} is {length} bytes; maximum is 262400" before anything is copied,
  // then the bytes.
  Result<std::string> read_bytes(std::string_view label);
  // A u32 under "{label} count", refused above `maximum` with
  // "{label} count is {count}; maximum is {maximum}".
  Result<std::uint32_t> read_count(std::string_view label, std::size_t maximum);
  // read_count, then "{label} list must not be empty" for a count of 0.
  Result<std::uint32_t> read_nonempty_count(std::string_view label, std::size_t maximum);
  // One byte under "{label} presence" (0 absent, 1 present, else
  // "{label} presence has invalid tag {byte}"), then 32 bytes under `label`.
  Result<std::optional<digest::Digest>> read_optional_digest(std::string_view label);
  // A u16 under "{record} version" from 1 to `highest`; else
  // "unsupported {record} version {value}".
  Result<std::uint16_t> read_version(std::uint16_t highest);
  // read_version for Plans and Conflict Sets: 1 or 2.
  Result<std::uint16_t> read_algorithm_version() { return read_version(kMaxAlgorithmVersion); }

  // "trailing bytes after canonical {record} payload" unless every byte was read.
  Result<void> finish() const { return reader_.finish(record_); }

  std::size_t position() const { return reader_.position(); }
  std::size_t remaining() const { return reader_.remaining(); }

  // The record's decoding error for a reason found outside the reader.
  error::Error error(std::string_view reason) const { return reader_.error(reason); }
  // A constructor's failure met while decoding: the record's decoding error
  // around the failure's complete message, prefix included.
  error::Error wrap(const error::Error& failure) const { return error(failure.message()); }

 private:
  std::string record_;
  std::string wrap_;  // "invalid {record} object: {}"
  canonical::Dialect dialect_;
  canonical::Reader reader_;
};

}  // namespace quorl::integration
