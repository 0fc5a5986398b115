/*
 * Parses the request digest and the half-open range from argument text, each giving either a
 * complete value or an error. The two helpers judge single characters and single bounds, and the
 * parse methods choose the message.
 */
#include "grammar/arg_values.hpp"

#include <optional>
#include <string>

namespace quorl::cli {
namespace {

constexpr std::string_view kDigestMessage =
    "request digest must be exactly 64 lowercase hexadecimal characters";

// Gives -1 for a refused character, upper-case "A" to "F" included; the caller must test for it
// before combining digits.
int lower_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// An optional single "+" and then one or more decimal digits whose value fits
// in 64 bits.
std::optional<std::uint64_t> range_bound(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value never wraps: after 1844674407370955161 a final 5 reaches
    // the largest 64-bit value and is accepted, while a final 6 is refused.
    if (value > (~std::uint64_t{0} - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

Result<RequestDigest> RequestDigest::parse(std::string_view text) {
  if (text.size() != 64) return fail(error::Error::invalid_argument(std::string(kDigestMessage)));
  RequestDigest digest{};
  for (std::size_t i = 0; i < 32; ++i) {
    const int high = lower_hex_digit(text[2 * i]);
    const int low = lower_hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return fail(error::Error::invalid_argument(std::string(kDigestMessage)));
    // The first character of a pair is the high half: "a3" gives 10 << 4 | 3, which is 163.
    digest.bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return digest;
}

Result<HalfOpenRangeArgument> HalfOpenRangeArgument::parse(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos)
    return fail(error::Error::invalid_argument("range must be written as START:END"));
  const auto start = range_bound(text.substr(0, colon));
  if (!start) return fail(error::Error::invalid_argument("range START must be an unsigned integer"));
  // Everything after the first colon is END, so a second colon fails there.
  const auto end = range_bound(text.substr(colon + 1));
  if (!end) return fail(error::Error::invalid_argument("range END must be an unsigned integer"));
  // "3:7" covers 3, 4, 5 and 6; "5:5" would be empty and is refused like "7:3".
  if (*start >= *end)
    return fail(error::Error::invalid_argument("range must be nonempty with START less than END"));
  return HalfOpenRangeArgument{*start, *end};
}

}  // namespace quorl::cli
