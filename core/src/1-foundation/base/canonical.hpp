// Canonical binary encoding: the one byte form of every stored record.
//
// Integers are fixed-width big-endian; byte strings and texts carry a u32
// length; optional values a presence byte 0 or 1; object references are raw
// 32-byte digests whose kind the field fixes. Decoding is strict: a decoder
// accepts only what its encoder writes, and the stored-object reader encodes a
// decoded value again and compares.
//
// Writer appends fields to a byte string. Reader is the strict bounded cursor
// that every record, receipt, journal and frame decoder is built on; a family
// differs only in its Dialect: which error variant carries the failure, which
// prefix wraps the reason ("invalid history object: {}", "invalid Lease
// object: {}", ...) and how the checks (bounds, counts, lengths, UTF-8,
// presence bytes, trailing bytes) are worded. The wordings differ between
// families on purpose; the Reader owns the steps, each family its limits and
// texts. ReasonReader is the same reader for the families whose decoders
// answer a reason text that their callers report under an error of their
// choice. RecordReader serves the families whose messages name the record
// decoded ("invalid {record} object: {}").
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/digest.hpp"
#include "base/result.hpp"
#include "error/error.hpp"

namespace quorl::canonical {

// The `N` low bytes of `v`, most significant first: the byte order of every
// integer the system writes or hashes.
template <std::size_t N>
constexpr std::array<std::uint8_t, N> big_endian(std::uint64_t v) {
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * (N - 1 - i)));
  return out;
}

// The integer whose `N` bytes at `bytes` are written most significant first
// (big_endian's inverse), for a reader that checked they are there.
template <std::size_t N>
constexpr std::uint64_t from_big_endian(const char* bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < N; ++i) v = (v << 8) | static_cast<std::uint8_t>(bytes[i]);
  return v;
}

class Writer {
 public:
  Writer& u8(std::uint8_t v) {
    out_.push_back(static_cast<char>(v));
    return *this;
  }
  Writer& u16(std::uint16_t v) { return raw(big_endian<2>(v)); }
  Writer& u32(std::uint32_t v) { return raw(big_endian<4>(v)); }
  Writer& u64(std::uint64_t v) { return raw(big_endian<8>(v)); }
  Writer& i64(std::int64_t v) { return raw(big_endian<8>(static_cast<std::uint64_t>(v))); }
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
  // Out of line on purpose: inlined into a writer of known-length fields,
  // g++ 12 proves the string's heap buffer but still warns about its
  // small-string path (-Warray-bounds, a false positive).
  std::string take() &&;
  std::size_t size() const { return out_.size(); }
  void reserve(std::size_t n) { out_.reserve(n); }
  // Empties the bytes written, keeping the room, for a writer that hands
  // out its bytes a run at a time.
  void clear() { out_.clear(); }

 private:
  std::string out_;
};

// How one record family words the Reader's checks. Each text is a template
// whose "{}"s take, in order, the values named beside it; surplus values are
// dropped, so a family may leave a label out of its text. A family states the
// texts of the shared checks it uses and leaves the others empty; the
// reader's own bounds have the wording most families share.
struct Wording {
  std::string_view count_over_maximum = {};  // label, count, maximum
  std::string_view bytes_too_long = {};      // label, length, maximum
  std::string_view text_too_long = {};       // label, length, maximum
  std::string_view text_not_utf8 = {};       // label
  std::string_view bad_presence = {};        // label, tag byte
  // A read past the end of the bytes.
  std::string_view truncated = "truncated {}{}";  // label, suffix
  // A length that would carry the position past the largest size.
  std::string_view length_overflows = "{}{} length overflows";  // label, suffix
  // Bytes left unread when the record is finished.
  std::string_view trailing_bytes = "trailing bytes after canonical {} payload";  // record
};

// How one record family reports decoding failures.
struct Dialect {
  enum class Variant : std::uint8_t { UnsupportedObjectFormat, InvalidArgument };
  // The error of a Reader; a ReasonReader has no error, only the text.
  Variant variant;
  // Template around the reason, with one "{}" (e.g. "invalid history object: {}");
  // "{}" alone passes the reason through.
  std::string_view wrap;
  Wording wording = {};
};

// The dialect of families whose failure is INVALID_ARGUMENT with the reason
// itself as its text.
inline constexpr Dialect kBareInvalidArgument{.variant = Dialect::Variant::InvalidArgument, .wrap = "{}"};

// The error a family's decoder reports for `reason`.
error::Error decode_error(const Dialect& dialect, std::string_view reason);

// A forward-only cursor over a borrowed payload: the one reader of every
// record, receipt, journal and frame. Every read names its field with a label
// that the family's wording may use in the failure text. A failed read never
// advances: a composite read (a length and its bytes, a presence byte and its
// value) puts the position back when a later step fails. Owned results are
// allocated only after their length passed its check, so a hostile length
// never causes a large allocation. A label with a suffix ("{label} count",
// "{label} length") is joined only when the read fails, so successful reads
// never format.
//
// `Failure` is what a failed read yields: error::Error for a Reader, whose
// Dialect chooses the variant and wraps the reason; std::string for a
// ReasonReader, the reason wrapped the same way, for families whose callers
// choose the error. The Dialect is borrowed and must outlive the reader;
// families keep theirs as static constants.
template <class Failure>
class BasicReader {
 public:
  template <class T>
  using Outcome = std::expected<T, Failure>;

  BasicReader(std::string_view bytes, const Dialect& dialect) : bytes_(bytes), dialect_(&dialect) {}

  // `count` bytes, borrowed; truncated, or length_overflows when the
  // position plus `count` does not fit a size.
  Outcome<std::string_view> read_exact(std::size_t count, std::string_view label) {
    return take(count, label, {});
  }
  Outcome<std::uint8_t> read_u8(std::string_view label);
  Outcome<std::uint16_t> read_u16(std::string_view label);
  Outcome<std::uint32_t> read_u32(std::string_view label);
  Outcome<std::uint64_t> read_u64(std::string_view label);
  Outcome<std::int64_t> read_i64(std::string_view label);
  template <std::size_t N>
  Outcome<std::array<std::uint8_t, N>> read_array(std::string_view label);
  Outcome<digest::Digest> read_digest(std::string_view label) { return read_array<32>(label); }

  // A u32 length read under "{label} length", then the bytes under `label`,
  // borrowed, after `length_error(length)` had its say: it returns the reason
  // to refuse that length with, or an empty string to accept it. The length is
  // judged before the bytes are looked at.
  template <class LengthCheck>
  Outcome<std::string_view> read_prefixed_view(std::string_view label, LengthCheck length_error);
  // The same with every length accepted that the bytes hold.
  Outcome<std::string_view> read_prefixed_view(std::string_view label) {
    return read_prefixed_view(label, [](std::uint32_t) { return std::string(); });
  }
  // read_prefixed_view, copied once the length passed.
  template <class LengthCheck>
  Outcome<std::string> read_prefixed(std::string_view label, LengthCheck length_error) {
    return std::string(QUORL_TRY(read_prefixed_view(label, length_error)));
  }

  // The presence byte under "{label} presence": false for 0, true for 1,
  // otherwise the reason `bad_tag(value)` gives.
  template <class BadTag>
  Outcome<bool> read_presence(std::string_view label, BadTag bad_tag);

  // The shared checks, worded by the Dialect's Wording.
  //
  // A u32 under "{label} count", refused above `maximum` with
  // count_over_maximum before the caller reserves room for the items. Zero
  // is returned; records that need items refuse it themselves.
  Outcome<std::uint32_t> read_count(std::string_view label, std::size_t maximum);
  // read_prefixed refusing a length above `maximum` with bytes_too_long.
  Outcome<std::string> read_bytes(std::string_view label, std::size_t maximum);
  // read_prefixed refusing a length above `maximum` with text_too_long, then
  // text_not_utf8 unless the bytes are UTF-8. Emptiness is the constructor's
  // business.
  Outcome<std::string> read_string(std::string_view label, std::size_t maximum);
  // read_presence refusing a tag above 1 with bad_presence.
  Outcome<bool> read_presence(std::string_view label);
  // read_presence, then 32 digest bytes under `label` when present.
  Outcome<std::optional<digest::Digest>> read_optional_digest(std::string_view label);
  // read_presence, then a text as read_string when present.
  Outcome<std::optional<std::string>> read_optional_string(std::string_view label, std::size_t maximum);

  // Succeeds only if every byte was read; else trailing_bytes, which names
  // `record`.
  Outcome<void> finish(std::string_view record) const;

  std::size_t position() const { return position_; }
  std::size_t remaining() const { return bytes_.size() - position_; }
  // The family's failure for a reason found outside the reader.
  Failure error(std::string_view reason) const;
  // A constructor's or another decoder's failure met while decoding: the
  // family's failure around the failure's complete message, prefix included.
  Failure wrap(const error::Error& failure) const { return error(failure.message()); }

 protected:
  // An unsigned big-endian integer of `width` bytes (at most 8) whose failure
  // names `label` followed by `suffix` (" version", " declaration"), joined
  // only when the read fails.
  Outcome<std::uint64_t> take_be(std::size_t width, std::string_view label, std::string_view suffix);
  const Wording& wording() const { return dialect_->wording; }
  // Runs a read of several steps, or one whose value is judged after it was
  // taken; on failure the position goes back to where it was.
  template <class Read>
  auto all_or_nothing(Read read) -> decltype(read());

 private:
  // read_exact whose failure names `label` followed by `suffix` (" length",
  // " presence"), joined only when the read fails.
  Outcome<std::string_view> take(std::size_t count, std::string_view label, std::string_view suffix);

  std::string_view bytes_;
  const Dialect* dialect_;
  // Offset of the next unread byte; never exceeds bytes_.size().
  std::size_t position_ = 0;
};

// The reader whose failures are the family's error::Error.
using Reader = BasicReader<error::Error>;
// The reader whose failures are reason texts (ReasonResult).
using ReasonReader = BasicReader<std::string>;

extern template class BasicReader<error::Error>;
extern template class BasicReader<std::string>;

template <class Failure>
template <class Read>
auto BasicReader<Failure>::all_or_nothing(Read read) -> decltype(read()) {
  const std::size_t start = position_;
  auto result = read();
  if (!result) position_ = start;
  return result;
}

template <class Failure>
template <std::size_t N>
auto BasicReader<Failure>::read_array(std::string_view label) -> Outcome<std::array<std::uint8_t, N>> {
  const std::string_view raw = QUORL_TRY(read_exact(N, label));
  std::array<std::uint8_t, N> out;
  std::memcpy(out.data(), raw.data(), N);
  return out;
}

template <class Failure>
template <class LengthCheck>
auto BasicReader<Failure>::read_prefixed_view(std::string_view label, LengthCheck length_error)
    -> Outcome<std::string_view> {
  return all_or_nothing([&]() -> Outcome<std::string_view> {
    const auto length = static_cast<std::uint32_t>(QUORL_TRY(take_be(4, label, " length")));
    if (std::string reason = length_error(length); !reason.empty()) return std::unexpected(error(reason));
    return read_exact(length, label);
  });
}

template <class Failure>
template <class BadTag>
auto BasicReader<Failure>::read_presence(std::string_view label, BadTag bad_tag) -> Outcome<bool> {
  return all_or_nothing([&]() -> Outcome<bool> {
    const std::uint64_t tag = QUORL_TRY(take_be(1, label, " presence"));
    if (tag > 1) return std::unexpected(error(bad_tag(static_cast<std::uint8_t>(tag))));
    return tag == 1;
  });
}

// UnsupportedObjectFormat "invalid {record} object: {reason}": the failure
// text of the families that name the record decoded, for checks made outside
// a reader.
error::Error record_error(std::string_view record, std::string_view reason);

namespace detail {
// The Dialect of a record named at run time. RecordReader derives from it
// before Reader, so the Dialect exists when the Reader borrows it.
struct RecordDialect {
  RecordDialect(std::string_view record, const Wording& wording);
  std::string record_name;
  std::string wrap_template;  // "invalid {record} object: {}"
  Dialect dialect;
};
}  // namespace detail

// The cursor of the families whose every failure is UnsupportedObjectFormat
// "invalid {record} object: {reason}", the record being named per decoder
// ("Rationale", "Conflict Set"); the family gives its Wording. Versions,
// flags and the end of input are read under the record's name.
class RecordReader : private detail::RecordDialect, public Reader {
 public:
  // `record` names the record in every message; the texts of `wording` must
  // outlive the reader.
  RecordReader(std::string_view bytes, std::string_view record, const Wording& wording)
      : detail::RecordDialect(record, wording), Reader(bytes, dialect) {}
  // The Reader borrows the Dialect, which points into this object.
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  const std::string& record() const { return record_name; }

  // A u16 under "{record} version" from 1 to `highest`; else
  // "unsupported {record} version {value}".
  Result<std::uint16_t> read_version(std::uint16_t highest);
  // One byte, 0 or 1; else "{label} has invalid value {byte}".
  Result<bool> read_bool(std::string_view label);
  // "trailing bytes after canonical {record} payload" unless every byte was read.
  Result<void> finish() const { return Reader::finish(record()); }
};

}  // namespace quorl::canonical
