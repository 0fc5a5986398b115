// history::Timestamp: the instant type of all history.
//
// Whole seconds since the Unix epoch (signed, any value) and a fraction below
// one second. Invariant: nanoseconds < 1,000,000,000; make() is the checking
// constructor. Ordered by seconds (signed), then nanoseconds. Inside records
// it is 12 canonical bytes: seconds as i64 big-endian, nanoseconds as u32.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quorl::canonical {
class Writer;
}

namespace quorl::history {

class HistoryReader;

// The width of a Timestamp inside a canonical record.
inline constexpr std::size_t kTimestampCanonicalBytes = 12;

struct Timestamp {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;

  // InvalidArgument "Timestamp nanoseconds must be less than 1,000,000,000".
  static Result<Timestamp> make(std::int64_t seconds, std::uint32_t nanoseconds);

  // Appends the 12 canonical bytes.
  void encode_into(canonical::Writer& out) const;
  // Reads seconds and nanoseconds under the labels the embedding record gives,
  // then checks them through make(); a failure of make() is reported inside
  // "invalid history object: {}" with its complete displayed text.
  static Result<Timestamp> decode_from(HistoryReader& reader, std::string_view seconds_label,
                                       std::string_view nanoseconds_label);

  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// The compact JSON form the query cursors write: {"seconds":S,"nanoseconds":N},
// members in that order, no blanks, plain decimal.
std::string to_json_text(const Timestamp& timestamp);

// Reads one JSON text holding a Timestamp: an object with the integer members
// "seconds" (i64) and "nanoseconds" (u32) in any order, other members skipped,
// or an array of exactly those two integers. The numbers then pass make().
// A failure is the message a JSON reading error displays: the reader's own
// texts end in " at line L column C"; a refusal by make() is the complete
// InvalidArgument display text.
ReasonResult<Timestamp> timestamp_from_json(std::string_view json);

}  // namespace quorl::history
