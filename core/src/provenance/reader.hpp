// ProvenanceReader: the strict cursor of the provenance decoders (Rationale,
// Context Manifest, Selection Decision) and of the Integration records that
// share their wording.
//
// Every failure is UnsupportedObjectFormat with "invalid {record} object: {}"
// around a reason that names the field's label, for instance
// "invalid Rationale object: truncated Rationale nonce". Bounds, truncation
// and overflow are canonical::Reader's; this class adds the module's limits
// and wording.
//
// A decoder makes one reader over the payload with its record name, reads the
// version first and the fields in canonical order, calls finish(), and only
// then builds the value through the record's validating constructor, whose
// failure it reports through wrap().
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "canonical.hpp"
#include "digest.hpp"
#include "error.hpp"
#include "result.hpp"
#include "text_format.hpp"

namespace quorl::provenance {

// The random 16 bytes that keep two otherwise equal provenance records apart.
using Nonce = std::array<std::uint8_t, 16>;

// "invalid {record} object: {message}" as UnsupportedObjectFormat.
error::Error invalid_encoding(std::string_view record, std::string_view message);

class ProvenanceReader {
 public:
  // `record` names the record in every message ("Rationale").
  ProvenanceReader(std::string_view bytes, std::string_view record);
  // The reader's Dialect points into its own members.
  ProvenanceReader(const ProvenanceReader&) = delete;
  ProvenanceReader& operator=(const ProvenanceReader&) = delete;

  const std::string& record() const { return record_; }

  // Two bytes under "{record} version", which must hold the big-endian value
  // 1; else "unsupported {record} version {value}".
  Result<void> require_version();

  Result<std::string_view> read_exact(std::size_t count, std::string_view label) {
    return reader_.read_exact(count, label);
  }
  Result<std::uint8_t> read_u8(std::string_view label) { return reader_.read_u8(label); }
  Result<std::uint32_t> read_u32(std::string_view label) { return reader_.read_u32(label); }
  Result<std::uint64_t> read_u64(std::string_view label) { return reader_.read_u64(label); }
  // One byte, 0 or 1; else "{label} has invalid value {byte}".
  Result<bool> read_bool(std::string_view label);
  // Nonces (16 bytes) and digests (32 bytes).
  template <std::size_t N>
    requires(N == 16 || N == 32)
  Result<std::array<std::uint8_t, N>> read_array(std::string_view label) {
    return reader_.read_array<N>(label);
  }
  Result<digest::Digest> read_digest(std::string_view label) { return reader_.read_digest(label); }

  // A u32 length under "{label} length", refused above `maximum` with
  // "{label} is {length} bytes; maximum is {maximum}" before anything is
  // copied, then the bytes.
  Result<std::string> read_bytes(std::string_view label, std::size_t maximum);
  // read_bytes, then "{label} is not UTF-8" unless the bytes are UTF-8.
  Result<std::string> read_string(std::string_view label, std::size_t maximum);
  // A u32 under "{label} count", refused above `maximum` with
  // "{label} count is {count}; maximum is {maximum}". Zero is returned;
  // records that need entries refuse it themselves.
  Result<std::uint32_t> read_count(std::string_view label, std::size_t maximum);
  // One byte under "{label} presence": 0 absent, 1 present; else
  // "{label} presence has invalid tag {byte}".
  Result<bool> read_presence(std::string_view label);
  // read_presence, then a 32-byte digest under `label` when present.
  Result<std::optional<digest::Digest>> read_optional_digest(std::string_view label);
  // One byte under "{label} declaration": 0 not recorded (false), 1 recorded
  // (true); else "{label} declaration has invalid tag {byte}; expected
  // not-recorded or recorded".
  Result<bool> read_declaration_tag(std::string_view label);

  // "trailing bytes after canonical {record} payload" unless every byte was read.
  Result<void> finish() const { return reader_.finish(record_); }

  // The record's decoding error for a reason found outside the reader.
  error::Error error(std::string_view reason) const { return reader_.error(reason); }
  // A constructor's or converter's failure met while decoding: the record's
  // decoding error around the failure's complete message, prefix included.
  error::Error wrap(const error::Error& failure) const { return error(failure.message()); }

 private:
  std::string record_;
  std::string wrap_;  // "invalid {record} object: {}"
  canonical::Dialect dialect_;
  canonical::Reader reader_;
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
