// HistoryReader: the strict cursor of the history module's decoders (Actor,
// Change, Run, Event, envelopes, payload records, Capture Policy update
// requests).
//
// Every failure is UnsupportedObjectFormat with "invalid history object: {}"
// around a reason that names the field's label, for instance
// "truncated Event nonce". The reads, bounds, truncation and overflow rules
// are canonical::Reader's; this class gives them the history module's limits
// and wording ("{label} is {length} UTF-8 bytes; maximum is {maximum}",
// "{label} presence tag is {tag}; expected 0 or 1"), which other record
// families word differently on purpose.
//
// A decoder makes one reader over the payload, reads the fields in canonical
// order, calls finish() with the record's name, and only then builds the value
// through the record's validating constructor.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/canonical.hpp"
#include "base/result.hpp"
#include "error/error.hpp"

namespace quorl::history {

// The fixed maximum of every byte string read by read_bytes.
inline constexpr std::size_t kMaxHistoryBytes = 4096;

// The shared reads the history module words, and its fixed byte maximum.
// Counts are not among them: each history record words its own.
class HistoryReader : private canonical::Reader {
 public:
  explicit HistoryReader(std::string_view bytes);

  using canonical::Reader::read_exact;
  using canonical::Reader::read_u8;
  using canonical::Reader::read_u32;
  using canonical::Reader::read_u64;
  using canonical::Reader::read_i64;
  using canonical::Reader::read_array;
  using canonical::Reader::read_digest;
  // A u32 length, then at most kMaxHistoryBytes bytes, copied.
  Result<std::string> read_bytes(std::string_view label) { return canonical::Reader::read_bytes(label, kMaxHistoryBytes); }
  // A u32 length, then at most `maximum` bytes of UTF-8, copied. Emptiness is
  // the constructor's business, not the reader's.
  using canonical::Reader::read_string;
  // A presence byte 0 or 1 under "{label} presence"; the optional reads
  // then take 32 digest bytes, or a text as read_string, when it is 1.
  using canonical::Reader::read_presence;
  using canonical::Reader::read_optional_digest;
  using canonical::Reader::read_optional_string;
  // Succeeds only when every byte was read; `record` names the record ("Event").
  using canonical::Reader::finish;

  using canonical::Reader::position;
  using canonical::Reader::remaining;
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
