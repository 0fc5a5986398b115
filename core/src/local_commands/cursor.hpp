// The bounded big-endian readers with which the local commands decode what
// they recorded: requests, results and the object-get journal.
//
// A RawCursor answers reason texts; a Cursor reads a named record and turns a
// reason into InvalidArgument "invalid <label>: <reason>". Neither ever reads
// past its slice: a read that does not fit fails and leaves the position
// where it was.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/digest.hpp"
#include "base/result.hpp"
#include "error/error.hpp"
#include "id/id.hpp"

namespace quorl::local_commands {

inline constexpr std::string_view kRecordTruncated = "record is truncated";
inline constexpr std::string_view kRecordLengthOverflow = "record length overflow";
inline constexpr std::string_view kRecordTrailingBytes = "record has trailing bytes";
// The label read_u32 always reports under: only the object-get result holds
// 32-bit fields.
inline constexpr std::string_view kObjectGetResultLabel = "object-get output result";

template <class T>
using ReasonResult = std::expected<T, std::string>;

// InvalidArgument "invalid {label}: {reason}", for checks made outside a cursor.
error::Error invalid_receipt(std::string_view label, std::string_view reason);

// Appends an identifier field: a u16 length and the identifier's text form.
void push_object_id(std::string& out, const id::ObjectId& id);

class RawCursor {
 public:
  explicit RawCursor(std::string_view bytes) : bytes_(bytes) {}

  // The next `count` bytes, borrowed from the slice.
  ReasonResult<std::string_view> take(std::uint64_t count);
  ReasonResult<std::uint8_t> read_u8();
  ReasonResult<std::uint16_t> read_u16();
  ReasonResult<std::uint32_t> read_u32();
  ReasonResult<std::uint64_t> read_u64();
  ReasonResult<digest::Digest> read_digest();
  // Succeeds only when every byte was read.
  ReasonResult<void> finish() const;

  std::uint64_t position() const { return position_; }

 private:
  std::string_view bytes_;
  std::uint64_t position_ = 0;
};

class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : raw_(bytes) {}

  Result<std::string_view> take(std::string_view label, std::uint64_t count);
  Result<std::uint8_t> read_u8(std::string_view label);
  Result<std::uint16_t> read_u16(std::string_view label);
  Result<std::uint32_t> read_u32();
  Result<std::uint64_t> read_u64(std::string_view label);
  Result<digest::Digest> read_digest(std::string_view label);
  // An identifier field. Text that is not UTF-8 is "object ID is not UTF-8";
  // text that does not parse reports the parser's message as the reason.
  Result<id::ObjectId> read_object_id(std::string_view label);
  Result<void> finish(std::string_view label) const;

 private:
  RawCursor raw_;
};

}  // namespace quorl::local_commands
