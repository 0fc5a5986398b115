/*
 * Decodes recorded bytes field by field from a borrowed slice. The raw reads all go through
 * RawCursor::take, which does the bounds check and advances the position; Cursor wraps each of
 * them and adds the record's label to the reason. Callers read fields in the order they were
 * written and call finish last, since leftover bytes are detected nowhere else.
 */
#include "local_commands/cursor.hpp"

#include <limits>

#include "base/encoding.hpp"
#include "base/text_format.hpp"

namespace quorl::local_commands {

namespace {

template <class T>
ReasonResult<T> read_be(RawCursor& cursor) {
  auto bytes = cursor.take(sizeof(T));
  if (!bytes) return std::unexpected(std::move(bytes).error());
  T value = 0;
  // Each step shifts in one byte, so 01 02 becomes 1 * 256 + 2 = 258. The cast to an unsigned byte
  // matters where char is signed: FF would otherwise extend to all ones and overwrite the higher
  // bytes.
  for (char c : *bytes) value = static_cast<T>((value << 8) | static_cast<std::uint8_t>(c));
  return value;
}

template <class T>
Result<T> labelled(std::string_view label, ReasonResult<T> read) {
  if (!read) return fail(invalid_receipt(label, read.error()));
  return std::move(read).value();
}

}  // namespace

error::Error invalid_receipt(std::string_view label, std::string_view reason) {
  return error::Error::invalid_argument(format("invalid {}: {}", label, reason));
}

void push_object_id(std::string& out, const id::ObjectId& id) {
  const std::string text = id.to_string();
  // High byte first, to match read_u16: a 75-byte text gets the length bytes 00 4B.
  out.push_back(static_cast<char>(text.size() >> 8));
  out.push_back(static_cast<char>(text.size()));
  out.append(text);
}

ReasonResult<std::string_view> RawCursor::take(std::uint64_t count) {
  // Tested before adding, because the sum could wrap: at position 3, a count of 2^64 - 1 would
  // give 2 and pass the truncation check below.
  if (count > std::numeric_limits<std::uint64_t>::max() - position_)
    return std::unexpected(std::string(kRecordLengthOverflow));
  if (position_ + count > bytes_.size()) return std::unexpected(std::string(kRecordTruncated));
  std::string_view out = bytes_.substr(position_, count);
  position_ += count;
  return out;
}

ReasonResult<std::uint8_t> RawCursor::read_u8() { return read_be<std::uint8_t>(*this); }
ReasonResult<std::uint16_t> RawCursor::read_u16() { return read_be<std::uint16_t>(*this); }
ReasonResult<std::uint32_t> RawCursor::read_u32() { return read_be<std::uint32_t>(*this); }
ReasonResult<std::uint64_t> RawCursor::read_u64() { return read_be<std::uint64_t>(*this); }

ReasonResult<digest::Digest> RawCursor::read_digest() {
  auto bytes = take(32);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  digest::Digest out;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>((*bytes)[i]);
  return out;
}

ReasonResult<void> RawCursor::finish() const {
  if (position_ != bytes_.size()) return std::unexpected(std::string(kRecordTrailingBytes));
  return {};
}

Result<std::string_view> Cursor::take(std::string_view label, std::uint64_t count) {
  return labelled(label, raw_.take(count));
}
Result<std::uint8_t> Cursor::read_u8(std::string_view label) { return labelled(label, raw_.read_u8()); }
Result<std::uint16_t> Cursor::read_u16(std::string_view label) { return labelled(label, raw_.read_u16()); }
Result<std::uint32_t> Cursor::read_u32() { return labelled(kObjectGetResultLabel, raw_.read_u32()); }
Result<std::uint64_t> Cursor::read_u64(std::string_view label) { return labelled(label, raw_.read_u64()); }
Result<digest::Digest> Cursor::read_digest(std::string_view label) { return labelled(label, raw_.read_digest()); }

// The length comes from the record itself, so take checks it against the remaining bytes before
// the text is looked at. UTF-8 is checked ahead of parsing, which gives such text its own reason.
Result<id::ObjectId> Cursor::read_object_id(std::string_view label) {
  const std::uint16_t length = QUORL_TRY(read_u16(label));
  const std::string_view text = QUORL_TRY(take(label, length));
  if (!encoding::utf8_valid(text)) return fail(invalid_receipt(label, "object ID is not UTF-8"));
  auto parsed = id::ObjectId::parse(text);
  if (!parsed) return fail(invalid_receipt(label, parsed.error().message()));
  return *parsed;
}

Result<void> Cursor::finish(std::string_view label) const {
  if (auto r = raw_.finish(); !r) return fail(invalid_receipt(label, r.error()));
  return ok();
}

}  // namespace quorl::local_commands
