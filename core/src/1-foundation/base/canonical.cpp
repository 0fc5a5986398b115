/*
 * Decodes binary records field by field from a byte string, with integers in big-endian order, and
 * turns each failure into a message in the caller's dialect. A reader keeps one position, moved
 * forward by the two primitives take and take_be; the typed reads are built on these and add
 * range, length, UTF-8 or tag checks. A failed check becomes a reason, which error() wraps with
 * the dialect's text. Fields have to be read in the order they were written, with finish last to
 * reject leftover bytes.
 */
#include "base/canonical.hpp"

#include <cassert>
#include <limits>
#include <type_traits>

#include "base/encoding.hpp"
#include "base/text_format.hpp"

namespace quorl::canonical {
namespace {

// The wrap of a record named at run time: "invalid {record} object: {}".
std::string record_wrap(std::string_view record) { return "invalid " + std::string(record) + " object: {}"; }

// A Wording text filled with its values.
template <class... V>
std::string worded(std::string_view wording, const V&... values) {
  // An empty text is a family using a check it never worded.
  assert(!wording.empty());
  return format(wording, values...);
}

}  // namespace

// The reason is put into the dialect's wrap text first, so both variants carry the same message
// and differ only in the kind of error built around it.
error::Error decode_error(const Dialect& dialect, std::string_view reason) {
  std::string text = format(dialect.wrap, reason);
  switch (dialect.variant) {
    case Dialect::Variant::InvalidArgument:
      return error::Error::invalid_argument(std::move(text));
    case Dialect::Variant::UnsupportedObjectFormat:
      break;
  }
  // The switch has no default, so a compiler that checks enum switches can point here when a
  // variant is added.
  return error::Error::unsupported_object_format(std::move(text));
}

template <class Failure>
Failure BasicReader<Failure>::error(std::string_view reason) const {
  // A reader failing with error::Error keeps the dialect's variant; one failing with a plain
  // string keeps only the wrapped text, and the variant plays no part.
  if constexpr (std::is_same_v<Failure, error::Error>)
    return decode_error(*dialect_, reason);
  else
    return format(dialect_->wrap, reason);
}

template <class Failure>
auto BasicReader<Failure>::take(std::size_t count, std::string_view label, std::string_view suffix)
    -> Outcome<std::string_view> {
  // The bytes are there: the labels are touched only by a failure, so a
  // read that holds costs no more than the slice (every decoder reads
  // through here, most of all the Events of a long history).
  if (count <= remaining()) [[likely]] {
    // The result is a view into the input and copies nothing, so it is valid only as long as the
    // bytes being read.
    const std::string_view out = bytes_.substr(position_, count);
    position_ += count;
    return out;
  }
  // Both checks are phrased against what is left, so neither sum can wrap.
  if (count > std::numeric_limits<std::size_t>::max() - position_)
    return std::unexpected(error(format(wording().length_overflows, label, suffix)));
  // With 12 bytes, position 10 and a count of 4, the sum would not overflow, but only 2 bytes
  // remain, so the read fails as truncated and the position stays at 10.
  if (count > remaining()) return std::unexpected(error(format(wording().truncated, label, suffix)));
  const std::string_view out = bytes_.substr(position_, count);
  position_ += count;
  return out;
}

template <class Failure>
auto BasicReader<Failure>::take_be(std::size_t width, std::string_view label, std::string_view suffix)
    -> Outcome<std::uint64_t> {
  if (width <= remaining()) [[likely]] {
    std::uint64_t v = 0;
    // Each step shifts the earlier bytes up by eight bits and adds the next: 01 02 gives 0x0102,
    // which is 258. The cast to unsigned char matters where char is signed, since a byte such as
    // 0xff would otherwise extend its sign over the higher bits. Eight bytes is the widest value
    // that fits.
    for (std::size_t i = 0; i < width; ++i) v = v << 8 | static_cast<unsigned char>(bytes_[position_ + i]);
    position_ += width;
    return v;
  }
  // Only a short input gets here; take then words the failure, so the fast path above needs no
  // messages.
  const std::string_view raw = QUORL_TRY(take(width, label, suffix));
  std::uint64_t v = 0;
  for (char c : raw) v = v << 8 | static_cast<unsigned char>(c);
  return v;
}

template <class Failure>
auto BasicReader<Failure>::read_u8(std::string_view label) -> Outcome<std::uint8_t> {
  return static_cast<std::uint8_t>(QUORL_TRY(take_be(1, label, {})));
}

template <class Failure>
auto BasicReader<Failure>::read_u16(std::string_view label) -> Outcome<std::uint16_t> {
  return static_cast<std::uint16_t>(QUORL_TRY(take_be(2, label, {})));
}

template <class Failure>
auto BasicReader<Failure>::read_u32(std::string_view label) -> Outcome<std::uint32_t> {
  return static_cast<std::uint32_t>(QUORL_TRY(take_be(4, label, {})));
}

template <class Failure>
auto BasicReader<Failure>::read_u64(std::string_view label) -> Outcome<std::uint64_t> {
  return take_be(8, label, {});
}

template <class Failure>
auto BasicReader<Failure>::read_i64(std::string_view label) -> Outcome<std::int64_t> {
  // Two's complement: the conversion from unsigned is modular since C++20.
  return static_cast<std::int64_t>(QUORL_TRY(take_be(8, label, {})));
}

template <class Failure>
auto BasicReader<Failure>::read_count(std::string_view label, std::size_t maximum) -> Outcome<std::uint32_t> {
  return all_or_nothing([&]() -> Outcome<std::uint32_t> {
    // The suffix travels apart from the label, so nothing is joined unless the read fails.
    const auto count = static_cast<std::uint32_t>(QUORL_TRY(take_be(4, label, " count")));
    // A count equal to the maximum is accepted, and so is zero. The four bytes have already been
    // consumed at this point, hence the enclosing all_or_nothing.
    if (count > maximum)
      return std::unexpected(error(worded(wording().count_over_maximum, label, count, maximum)));
    return count;
  });
}

template <class Failure>
auto BasicReader<Failure>::read_bytes(std::string_view label, std::size_t maximum) -> Outcome<std::string> {
  // The callback judges the length prefix: an empty string accepts it, any other text is the
  // reason for refusing it. The refusal must therefore never be worded as an empty text.
  return read_prefixed(label, [&](std::uint32_t length) {
    if (length <= maximum) return std::string();
    return worded(wording().bytes_too_long, label, length, maximum);
  });
}

template <class Failure>
auto BasicReader<Failure>::read_string(std::string_view label, std::size_t maximum) -> Outcome<std::string> {
  return all_or_nothing([&]() -> Outcome<std::string> {
    std::string text = QUORL_TRY(read_prefixed(label, [&](std::uint32_t length) {
      if (length <= maximum) return std::string();
      return worded(wording().text_too_long, label, length, maximum);
    }));
    // Validity is checked on the complete text, after its length was accepted, so an overlong text
    // is reported as too long even if it is also malformed.
    if (!encoding::utf8_valid(text)) return std::unexpected(error(worded(wording().text_not_utf8, label)));
    return text;
  });
}

template <class Failure>
auto BasicReader<Failure>::read_presence(std::string_view label) -> Outcome<bool> {
  // This form supplies only the wording for a bad tag; the overload taking a callback reads the
  // tag and decides.
  return read_presence(label, [&](std::uint8_t tag) { return worded(wording().bad_presence, label, tag); });
}

template <class Failure>
auto BasicReader<Failure>::read_optional_digest(std::string_view label) -> Outcome<std::optional<digest::Digest>> {
  return all_or_nothing([&]() -> Outcome<std::optional<digest::Digest>> {
    // An absent value is a success holding nullopt, distinct from a failed read, and no digest
    // bytes are read for it.
    if (!QUORL_TRY(read_presence(label))) return std::nullopt;
    return read_digest(label);
  });
}

template <class Failure>
auto BasicReader<Failure>::read_optional_string(std::string_view label, std::size_t maximum)
    -> Outcome<std::optional<std::string>> {
  return all_or_nothing([&]() -> Outcome<std::optional<std::string>> {
    if (!QUORL_TRY(read_presence(label))) return std::nullopt;
    return read_string(label, maximum);
  });
}

template <class Failure>
auto BasicReader<Failure>::finish(std::string_view record) const -> Outcome<void> {
  // Nothing is consumed here. Bytes left after the last field make the record invalid instead of
  // being ignored.
  if (position_ != bytes_.size()) return std::unexpected(error(format(wording().trailing_bytes, record)));
  return {};
}

// The member templates are defined in this source file, so other sources link against these two
// instantiations. Another Failure type needs its own line here, after the definitions.
template class BasicReader<error::Error>;
template class BasicReader<std::string>;

error::Error record_error(std::string_view record, std::string_view reason) {
  return decode_error({Dialect::Variant::UnsupportedObjectFormat, record_wrap(record)}, reason);
}

namespace detail {

// Members are initialised in the order the class declares them, whatever the order here, so
// wrap_template must be declared before dialect, which is built from it.
RecordDialect::RecordDialect(std::string_view record, const Wording& wording)
    : record_name(record),
      wrap_template(record_wrap(record)),
      dialect{Dialect::Variant::UnsupportedObjectFormat, wrap_template, wording} {}

}  // namespace detail

Result<std::uint16_t> RecordReader::read_version(std::uint16_t highest) {
  return all_or_nothing([&]() -> Result<std::uint16_t> {
    const auto version = static_cast<std::uint16_t>(QUORL_TRY(take_be(2, record(), " version")));
    // Versions run from 1 to highest inclusive: with a highest of 2, both 0 and 3 are refused.
    if (version == 0 || version > highest) return fail(error(format("unsupported {} version {}", record(), version)));
    return version;
  });
}

Result<bool> RecordReader::read_bool(std::string_view label) {
  return all_or_nothing([&]() -> Result<bool> {
    const std::uint8_t value = QUORL_TRY(read_u8(label));
    // Only 0 and 1 are accepted, so each truth value has exactly one encoding; a byte of 2 is an
    // error, not true.
    if (value > 1) return fail(error(format("{} has invalid value {}", label, value)));
    return value == 1;
  });
}

// Callable only on an rvalue, as in std::move(writer).take(), because the buffer is moved out and
// the writer gives up its contents.
std::string Writer::take() && { return std::move(out_); }

}  // namespace quorl::canonical
