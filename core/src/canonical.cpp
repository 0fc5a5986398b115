/*
 * Turns payload bytes into integers and views under strict bounds. Integer reads go through
 * take_be() to take(), the only place that moves the position, and failures become the record
 * family's own error through decode_error(). A decoder calls finish() last, to refuse leftover
 * bytes.
 */
#include "canonical.hpp"

#include <limits>

#include "text_format.hpp"

namespace quorl::canonical {

error::Error decode_error(const Dialect& dialect, std::string_view reason) {
  std::string text = format(dialect.wrap, reason);
  switch (dialect.variant) {
    case Dialect::Variant::InvalidArgument:
      return error::Error::invalid_argument(std::move(text));
    case Dialect::Variant::UnsupportedObjectFormat:
      break;
  }
  return error::Error::unsupported_object_format(std::move(text));
}

Result<std::string_view> Reader::take(std::size_t count, std::string_view label,
                                      std::string_view suffix) {
  // Both checks are phrased against what is left, so neither sum can wrap.
  if (count > std::numeric_limits<std::size_t>::max() - position_)
    return std::unexpected(error(format("{}{} length overflows", label, suffix)));
  // A count of zero passes even at the end of the payload and yields an empty view.
  if (count > remaining()) return std::unexpected(error(format("truncated {}{}", label, suffix)));
  // The view points into the borrowed payload, so it must not outlive those bytes.
  const std::string_view out = bytes_.substr(position_, count);
  position_ += count;
  return out;
}

Result<std::uint64_t> Reader::take_be(std::size_t width, std::string_view label,
                                      std::string_view suffix) {
  auto raw = take(width, label, suffix);
  if (!raw) return std::unexpected(std::move(raw).error());
  std::uint64_t v = 0;
  // Bytes 01 02 give 1, then 1 << 8 | 2 = 258. Without the unsigned cast, a byte such as 0xFF
  // would sign-extend where char is signed and overwrite the higher bits.
  for (char c : *raw) v = v << 8 | static_cast<unsigned char>(c);
  return v;
}

Result<std::uint8_t> Reader::read_u8(std::string_view label) {
  // The narrowing loses nothing, since a one-byte read is at most 255.
  return static_cast<std::uint8_t>(QUORL_TRY(take_be(1, label, {})));
}

Result<std::uint16_t> Reader::read_u16(std::string_view label) {
  return static_cast<std::uint16_t>(QUORL_TRY(take_be(2, label, {})));
}

Result<std::uint32_t> Reader::read_u32(std::string_view label) {
  return static_cast<std::uint32_t>(QUORL_TRY(take_be(4, label, {})));
}

Result<std::uint64_t> Reader::read_u64(std::string_view label) { return take_be(8, label, {}); }

Result<std::int64_t> Reader::read_i64(std::string_view label) {
  // Two's complement: the conversion from unsigned is modular since C++20.
  return static_cast<std::int64_t>(QUORL_TRY(take_be(8, label, {})));
}

Result<void> Reader::finish(std::string_view record) const {
  if (position_ != bytes_.size())
    return std::unexpected(error(format("trailing bytes after canonical {} payload", record)));
  return {};
}

}  // namespace quorl::canonical
