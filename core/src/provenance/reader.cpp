/*
 * Decodes the single fields of a provenance record and refuses values out of range. Each read
 * takes its bytes from the canonical reader, and the checks added here turn a bad value into an
 * error naming the record. Reads consume the payload in sequence, so a decoder must call them in
 * the order of the fields and stop at the first failure.
 */
#include "provenance/reader.hpp"

#include "encoding.hpp"

namespace quorl::provenance {

// Serves checks made without a reader, such as require_strict_order.
error::Error invalid_encoding(std::string_view record, std::string_view message) {
  return error::Error::unsupported_object_format(format("invalid {} object: {}", record, message));
}

// Members are initialised in declaration order, and the later ones use the earlier: record_,
// wrap_, dialect_, reader_. Reordering them in the class would read a string before it is built.
// The {} left in wrap_ is the place for the reason.
ProvenanceReader::ProvenanceReader(std::string_view bytes, std::string_view record)
    : record_(record),
      wrap_("invalid " + record_ + " object: {}"),
      dialect_{canonical::Dialect::Variant::UnsupportedObjectFormat, wrap_},
      reader_(bytes, dialect_) {}

Result<void> ProvenanceReader::require_version() {
  const std::uint16_t version = QUORL_TRY(reader_.read_u16(format("{} version", record_)));
  if (version != 1) return fail(error(format("unsupported {} version {}", record_, version)));
  return ok();
}

Result<bool> ProvenanceReader::read_bool(std::string_view label) {
  const std::uint8_t value = QUORL_TRY(reader_.read_u8(label));
  if (value > 1) return fail(error(format("{} has invalid value {}", label, value)));
  return value == 1;
}

Result<std::string> ProvenanceReader::read_bytes(std::string_view label, std::size_t maximum) {
  // An empty text accepts the length, and any other refuses it with that reason; a length equal to
  // `maximum` passes.
  return reader_.read_prefixed(label, [&](std::uint32_t length) {
    if (length <= maximum) return std::string();
    return format("{} is {} bytes; maximum is {}", label, length, maximum);
  });
}

Result<std::string> ProvenanceReader::read_string(std::string_view label, std::size_t maximum) {
  std::string text = QUORL_TRY(read_bytes(label, maximum));
  if (!encoding::utf8_valid(text)) return fail(error(format("{} is not UTF-8", label)));
  return text;
}

Result<std::uint32_t> ProvenanceReader::read_count(std::string_view label, std::size_t maximum) {
  const std::uint32_t count = QUORL_TRY(reader_.read_u32(format("{} count", label)));
  if (count > maximum)
    return fail(error(format("{} count is {}; maximum is {}", label, count, maximum)));
  return count;
}

Result<bool> ProvenanceReader::read_presence(std::string_view label) {
  return reader_.read_presence(
      label, [&](std::uint8_t tag) { return format("{} presence has invalid tag {}", label, tag); });
}

Result<std::optional<digest::Digest>> ProvenanceReader::read_optional_digest(std::string_view label) {
  // An absent digest takes up one byte, a present one 33: the tag and the 32 digest bytes.
  if (!QUORL_TRY(read_presence(label))) return std::nullopt;
  return reader_.read_digest(label);
}

Result<bool> ProvenanceReader::read_declaration_tag(std::string_view label) {
  const std::uint8_t tag = QUORL_TRY(reader_.read_u8(format("{} declaration", label)));
  if (tag > 1)
    return fail(error(format("{} declaration has invalid tag {}; expected not-recorded or recorded",
                             label, tag)));
  return tag == 1;
}

}  // namespace quorl::provenance
