// The Timestamp JSON reader: exactly one JSON text holding a Timestamp, as an
// object {"seconds": i64, "nanoseconds": u32} with the members in any order,
// or as the array [seconds, nanoseconds], read by the program's strict JSON
// reader.
//
// Members with other names are skipped whatever their values, but they are
// still read strictly: well-formed JSON, valid UTF-8 inside strings, no
// repeated key in any object, at most 128 nested containers counting the
// Timestamp's own (so hostile nesting cannot exhaust the stack).
#include <cstdint>

#include "base/json_reader.hpp"
#include "error/error.hpp"
#include "history/timestamp.hpp"

namespace quorl::history {
namespace {

// The member names and the expectation "struct TimestampFields" are fixed by
// the format; the reader's own texts place each fault at the first byte of
// what it refuses.
constexpr json::Field kFields[] = {{"seconds"}, {"nanoseconds"}};
constexpr json::Shape kShape{"struct TimestampFields", kFields, json::UnknownFields::skip};

constexpr json::Dialect kTimestampDialect{
    .anchor = json::Dialect::Anchor::first_byte,
    .values = json::Dialect::Values::as_written,
    .max_nesting = 128,
    .skipped_keys = json::DuplicateKeys::refuse,
    .extra_elements = json::Dialect::ExtraElements::counted,
    .misspelt_literal = "expected value",
    .lone_leading_surrogate = "lone surrogate in hex escape",
    .lone_trailing_surrogate = "lone surrogate in hex escape",
    .invalid_utf8 = "string is not valid UTF-8",
};

}  // namespace

ReasonResult<Timestamp> timestamp_from_json(std::string_view text) {
  json::Reader reader(text, kTimestampDialect);
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  auto read = reader.read_struct(kShape, [&](std::size_t field, json::Reader& in) -> json::Parsed<void> {
    if (field == 0) {
      seconds = QUORL_TRY(in.read_integer<std::int64_t>());
    } else {
      nanoseconds = QUORL_TRY(in.read_integer<std::uint32_t>());
    }
    return {};
  });
  if (read) read = reader.finish();
  if (!read) return std::unexpected(read.error().message());
  // A refusal by the constructor keeps its complete display text, unlocated:
  // the JSON itself was well formed.
  auto timestamp = Timestamp::make(seconds, nanoseconds);
  if (!timestamp) return std::unexpected(timestamp.error().message());
  return *timestamp;
}

}  // namespace quorl::history
