/*
 * Decodes the fields of Integration payloads on top of a canonical reader that holds the cursor,
 * adding inclusive limits and the record's wording. Each read moves that shared cursor, so callers
 * must read fields in payload order.
 */
#include "integration/reader.hpp"

#include "text_format.hpp"

namespace quorl::integration {

// Uses the same wording as the wrap_ template built in the constructor; the two must change
// together.
error::Error invalid_encoding(std::string_view record, std::string_view reason) {
  return error::Error::unsupported_object_format(format("invalid {} object: {}", record, reason));
}

// The order of the members matters: wrap_ is built from record_, dialect_ takes wrap_, and reader_
// takes dialect_, so each must be declared after the one it uses.
IntegrationReader::IntegrationReader(std::string_view bytes, std::string_view record)
    : record_(record),
      wrap_("invalid " + record_ + " object: {}"),
      dialect_{canonical::Dialect::Variant::UnsupportedObjectFormat, wrap_},
      reader_(bytes, dialect_) {}

Result<std::string> IntegrationReader::read_bytes(std::string_view label) {
  return reader_.read_prefixed(label, [&](std::uint32_t length) {
    // An empty string accepts the length; other text is the refusal. 262400 passes and 262401 does
    // not.
    if (length <= kMaxPayloadBytes) return std::string();
    return format("{} is {} bytes; maximum is {}", label, length, kMaxPayloadBytes);
  });
}

Result<std::uint32_t> IntegrationReader::read_count(std::string_view label, std::size_t maximum) {
  const std::uint32_t count = QUORL_TRY(reader_.read_u32(format("{} count", label)));
  if (count > maximum)
    return fail(error(format("{} count is {}; maximum is {}", label, count, maximum)));
  return count;
}

Result<std::uint32_t> IntegrationReader::read_nonempty_count(std::string_view label,
                                                             std::size_t maximum) {
  const std::uint32_t count = QUORL_TRY(read_count(label, maximum));
  if (count == 0) return fail(error(format("{} list must not be empty", label)));
  return count;
}

Result<std::optional<digest::Digest>> IntegrationReader::read_optional_digest(std::string_view label) {
  const bool present = QUORL_TRY(reader_.read_presence(
      label, [&](std::uint8_t tag) { return format("{} presence has invalid tag {}", label, tag); }));
  // An absent digest takes up only its tag byte, so the next field starts right after it.
  if (!present) return std::nullopt;
  return reader_.read_digest(label);
}

Result<std::uint16_t> IntegrationReader::read_version(std::uint16_t highest) {
  const std::uint16_t version = QUORL_TRY(reader_.read_u16(format("{} version", record_)));
  if (version == 0 || version > highest)
    return fail(error(format("unsupported {} version {}", record_, version)));
  return version;
}

}  // namespace quorl::integration
