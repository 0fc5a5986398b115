/*
 * Reads big-endian integers, digests and length-prefixed bytes from a borrowed slice, front to
 * back. Every read goes through take(), which checks the range before it moves the position; the
 * typed reads pass on its failure or decode the bytes it returned.
 */
#include "repository/cursor.hpp"

#include <algorithm>
#include <limits>

namespace quorl::repository {

namespace {

std::unexpected<std::string> reason(std::string_view text) { return std::unexpected(std::string(text)); }

// Bytes 01 02 give 1 << 8 | 2 = 258. The loop variable is unsigned because a signed char holding
// 0x80 or above would spread its sign over the higher bits.
std::uint64_t be(std::string_view bytes) {
  std::uint64_t v = 0;
  for (unsigned char c : bytes) v = v << 8 | c;
  return v;
}

}  // namespace

ReasonResult<std::string_view> RepositoryOperationCursor::take(std::uint64_t count) {
  // Tested by subtraction, since position_ + count could itself wrap and then pass the range check
  // below.
  if (count > std::numeric_limits<std::uint64_t>::max() - position_) return reason(kRecordLengthOverflow);
  const std::uint64_t end = position_ + count;
  if (end > bytes_.size()) return reason(kRecordTruncated);
  std::string_view out = bytes_.substr(position_, count);
  position_ = end;
  return out;
}

ReasonResult<std::uint8_t> RepositoryOperationCursor::read_u8() {
  auto b = take(1);
  if (!b) return std::unexpected(std::move(b).error());
  return static_cast<std::uint8_t>((*b)[0]);
}

ReasonResult<std::uint32_t> RepositoryOperationCursor::read_u32() {
  auto b = take(4);
  if (!b) return std::unexpected(std::move(b).error());
  return static_cast<std::uint32_t>(be(*b));
}

ReasonResult<std::uint64_t> RepositoryOperationCursor::read_u64() {
  auto b = take(8);
  if (!b) return std::unexpected(std::move(b).error());
  return be(*b);
}

ReasonResult<digest::Digest> RepositoryOperationCursor::read_digest() {
  auto b = take(32);
  if (!b) return std::unexpected(std::move(b).error());
  digest::Digest d;
  std::copy_n(b->begin(), d.size(), d.begin());
  return d;
}

ReasonResult<std::string_view> RepositoryOperationCursor::read_length_prefixed_bytes() {
  // From position 10, with a length of 8 but 3 bytes after it, the position goes to 14 and then
  // back to 10.
  const std::uint64_t start = position_;
  auto length = read_u32();
  if (!length) return std::unexpected(std::move(length).error());
  auto bytes = take(*length);
  // A truncated body leaves the position before its length, as if nothing
  // had been read.
  if (!bytes) position_ = start;
  return bytes;
}

ReasonResult<void> RepositoryOperationCursor::finish() const {
  if (position_ != bytes_.size()) return reason(kRecordTrailingBytes);
  return {};
}

}  // namespace quorl::repository
