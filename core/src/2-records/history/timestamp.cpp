/*
 * Checks, encodes, decodes and prints timestamps. Decoding goes through make(), while the two
 * writers put out the public fields as they stand, so a value filled in by hand must already keep
 * the nanosecond limit.
 */
#include "history/timestamp.hpp"

#include "base/canonical.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "history/reader.hpp"

namespace quorl::history {

namespace {
constexpr std::uint32_t kNanosecondsPerSecond = 1'000'000'000;
}  // namespace

Result<Timestamp> Timestamp::make(std::int64_t seconds, std::uint32_t nanoseconds) {
  // 999,999,999 passes and 1,000,000,000 is refused, as it would be a second spelling of the next
  // whole second and would break the ordering by seconds first.
  if (nanoseconds >= kNanosecondsPerSecond)
    return fail(error::Error::invalid_argument("Timestamp nanoseconds must be less than 1,000,000,000"));
  return Timestamp{seconds, nanoseconds};
}

void Timestamp::encode_into(canonical::Writer& out) const { out.i64(seconds).u32(nanoseconds); }

Result<Timestamp> Timestamp::decode_from(HistoryReader& reader, std::string_view seconds_label,
                                         std::string_view nanoseconds_label) {
  const std::int64_t seconds = QUORL_TRY(reader.read_i64(seconds_label));
  const std::uint32_t nanoseconds = QUORL_TRY(reader.read_u32(nanoseconds_label));
  auto timestamp = make(seconds, nanoseconds);
  if (!timestamp) return fail(wrap_decode_failure(timestamp.error()));
  return timestamp;
}

std::string to_json_text(const Timestamp& timestamp) {
  return format("{\"seconds\":{},\"nanoseconds\":{}}", timestamp.seconds, timestamp.nanoseconds);
}

}  // namespace quorl::history
