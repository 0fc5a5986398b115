// HistoryReader: the strict cursor of the history module's decoders (Actor,
// Change, Run, Event, envelopes, payload records, Capture Policy update
// requests).
//
// Every failure is UnsupportedObjectFormat with "invalid history object: {}"
// around a reason that names the field's label, for instance
// "truncated Event nonce". The bounds, truncation and overflow rules are those
// of canonical::Reader; this class adds the history module's limits and
// wording, which other record families word differently on purpose.
//
// A decoder makes one reader over the payload, reads the fields in canonical
// order, calls finish() with the record's name, and only then builds the value
// through the record's validating constructor.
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

namespace quorl::history {

// The fixed maximum of every byte string read by read_bytes.
inline constexpr std::size_t kMaxHistoryBytes = 4096;

class HistoryReader {
 public:
  explicit HistoryReader(std::string_view bytes);

  // The next `count` bytes, borrowed from the payload.
  Result<std::string_view> read_exact(std::size_t count, std::string_view label) {
    return reader_.read_exact(count, label);
  }
  Result<std::uint8_t> read_u8(std::string_view label) { return reader_.read_u8(label); }
  Result<std::uint32_t> read_u32(std::string_view label) { return reader_.read_u32(label); }
  // 8 bytes serve i64 and u64 fields, which the caller converts from big-endian.
  template <std::size_t N>
    requires(N == 8 || N == 16 || N == 32)
  Result<std::array<std::uint8_t, N>> read_array(std::string_view label) {
    return reader_.read_array<N>(label);
  }
  // A u32 length, then at most kMaxHistoryBytes bytes, copied.
  Result<std::string> read_bytes(std::string_view label);
  // A u32 length, then at most `maximum` bytes of UTF-8, copied. Emptiness is
  // the constructor's business, not the reader's.
  Result<std::string> read_string(std::string_view label, std::size_t maximum);
  // A presence byte 0 or 1, then 32 digest bytes when it is 1.
  Result<std::optional<digest::Digest>> read_optional_digest(std::string_view label);
  // A presence byte 0 or 1, then a text as read_string when it is 1.
  Result<std::optional<std::string>> read_optional_string(std::string_view label,
                                                          std::size_t maximum);
  // Succeeds only when every byte was read; `record` names the record ("Event").
  Result<void> finish(std::string_view record) const { return reader_.finish(record); }

  std::size_t position() const { return reader_.position(); }
  std::size_t remaining() const { return reader_.remaining(); }

 private:
  canonical::Reader reader_;
};

// The error of a history decoder's own check (a count above its maximum, a
// list out of order): UnsupportedObjectFormat "invalid history object: {reason}".
error::Error invalid_encoding(std::string_view reason);

// A failure of a validating constructor, or of another module's decoder, met
// while decoding a history record: UnsupportedObjectFormat
// "invalid history object: {}" around the failure's complete displayed
// message, prefix included.
error::Error wrap_decode_failure(const error::Error& failure);

}  // namespace quorl::history
