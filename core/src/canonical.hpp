// Canonical binary encoding: the one byte form of every stored record.
//
// Integers are fixed-width big-endian; byte strings and texts carry a u32
// length; optional values a presence byte 0 or 1; object references are raw
// 32-byte digests whose kind the field fixes. Decoding is strict: a decoder
// accepts only what its encoder writes, and the stored-object reader encodes a
// decoded value again and compares.
//
// Writer appends fields to a byte string. Reader is the strict bounded cursor
// that every record family's decoder is built on; a family differs only in its
// Dialect: which error variant carries the failure and which prefix wraps the
// reason ("invalid history object: {}", "invalid Lease object: {}", ...).
// Families keep their own message wording; the Reader offers the shared steps
// and each family composes its own limits and texts from them.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "digest.hpp"
#include "error.hpp"
#include "result.hpp"

namespace quorl::canonical {

class Writer {
 public:
  Writer& u8(std::uint8_t v) {
    out_.push_back(static_cast<char>(v));
    return *this;
  }
  Writer& u16(std::uint16_t v) { return be(v, 2); }
  Writer& u32(std::uint32_t v) { return be(v, 4); }
  Writer& u64(std::uint64_t v) { return be(v, 8); }
  Writer& i64(std::int64_t v) { return be(static_cast<std::uint64_t>(v), 8); }
  // Raw bytes with no length (nonces, digests, fixed arrays).
  Writer& raw(std::string_view bytes) {
    out_.append(bytes);
    return *this;
  }
  template <std::size_t N>
  Writer& raw(const std::array<std::uint8_t, N>& bytes) {
    out_.append(reinterpret_cast<const char*>(bytes.data()), N);
    return *this;
  }
  // u32 length, then the bytes.
  Writer& bytes(std::string_view b) {
    u32(static_cast<std::uint32_t>(b.size()));
    return raw(b);
  }
  // u16 length, then the bytes (the few fields whose length is 16-bit).
  Writer& bytes16(std::string_view b) {
    u16(static_cast<std::uint16_t>(b.size()));
    return raw(b);
  }
  Writer& presence(bool present) { return u8(present ? 1 : 0); }

  const std::string& data() const& { return out_; }
  std::string take() && { return std::move(out_); }
  std::size_t size() const { return out_.size(); }
  void reserve(std::size_t n) { out_.reserve(n); }

 private:
  Writer& be(std::uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) out_.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
  }
  std::string out_;
};

// How one record family reports decoding failures.
struct Dialect {
  enum class Variant : std::uint8_t { UnsupportedObjectFormat, InvalidArgument };
  Variant variant;
  // Template around the reason, with one "{}" (e.g. "invalid history object: {}");
  // "{}" alone passes the reason through.
  std::string_view wrap;
};

// The error a family's decoder reports for `reason`.
error::Error decode_error(const Dialect& dialect, std::string_view reason);

// A forward-only cursor over a borrowed payload. Every read names its field
// with a label that appears in the failure text. A failed fixed-size read
// (read_exact and everything built on it alone) does not advance; a composite
// read may already have consumed its length or presence byte when a later
// step fails, which is harmless because a decoder discards its reader at the
// first failure. Owned results are allocated only after their length passed
// its check, so a hostile length never causes a large allocation.
//
// The Dialect is borrowed and must outlive the reader; families keep theirs
// as static constants.
class Reader {
 public:
  Reader(std::string_view bytes, const Dialect& dialect) : bytes_(bytes), dialect_(&dialect) {}

  // "{label} length overflows" / "truncated {label}".
  Result<std::string_view> read_exact(std::size_t count, std::string_view label) {
    return take(count, label, {});
  }
  Result<std::uint8_t> read_u8(std::string_view label);
  Result<std::uint16_t> read_u16(std::string_view label);
  Result<std::uint32_t> read_u32(std::string_view label);
  Result<std::uint64_t> read_u64(std::string_view label);
  Result<std::int64_t> read_i64(std::string_view label);
  template <std::size_t N>
  Result<std::array<std::uint8_t, N>> read_array(std::string_view label);
  Result<digest::Digest> read_digest(std::string_view label) { return read_array<32>(label); }

  // A u32 length read under "{label} length", then the bytes under `label`,
  // after `length_error(length)` had its say: it returns the reason to refuse
  // that length with, or an empty string to accept it. The length is judged
  // before anything is allocated or the bytes are looked at.
  template <class LengthCheck>
  Result<std::string> read_prefixed(std::string_view label, LengthCheck length_error);

  // The presence byte under "{label} presence": false for 0, true for 1,
  // otherwise the reason `bad_tag(value)` gives.
  template <class BadTag>
  Result<bool> read_presence(std::string_view label, BadTag bad_tag);

  // Succeeds only if every byte was read; else
  // "trailing bytes after canonical {record} payload".
  Result<void> finish(std::string_view record) const;

  std::size_t position() const { return position_; }
  std::size_t remaining() const { return bytes_.size() - position_; }
  // The family's error for a reason found outside the reader.
  error::Error error(std::string_view reason) const { return decode_error(*dialect_, reason); }

 private:
  // read_exact whose failure names `label` followed by `suffix` (" length",
  // " presence"). The composed label is built only when the read fails, so
  // successful reads never allocate.
  Result<std::string_view> take(std::size_t count, std::string_view label, std::string_view suffix);
  // An unsigned big-endian integer of `width` bytes (at most 8), as take().
  Result<std::uint64_t> take_be(std::size_t width, std::string_view label, std::string_view suffix);

  std::string_view bytes_;
  const Dialect* dialect_;
  // Offset of the next unread byte; never exceeds bytes_.size().
  std::size_t position_ = 0;
};

template <std::size_t N>
Result<std::array<std::uint8_t, N>> Reader::read_array(std::string_view label) {
  auto raw = read_exact(N, label);
  if (!raw) return std::unexpected(std::move(raw).error());
  std::array<std::uint8_t, N> out;
  std::memcpy(out.data(), raw->data(), N);
  return out;
}

template <class LengthCheck>
Result<std::string> Reader::read_prefixed(std::string_view label, LengthCheck length_error) {
  auto length = take_be(4, label, " length");
  if (!length) return std::unexpected(std::move(length).error());
  if (std::string reason = length_error(static_cast<std::uint32_t>(*length)); !reason.empty())
    return std::unexpected(error(reason));
  auto body = read_exact(static_cast<std::size_t>(*length), label);
  if (!body) return std::unexpected(std::move(body).error());
  return std::string(*body);
}

template <class BadTag>
Result<bool> Reader::read_presence(std::string_view label, BadTag bad_tag) {
  auto tag = take_be(1, label, " presence");
  if (!tag) return std::unexpected(std::move(tag).error());
  if (*tag > 1) return std::unexpected(error(bad_tag(static_cast<std::uint8_t>(*tag))));
  return *tag == 1;
}

}  // namespace quorl::canonical
