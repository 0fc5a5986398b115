/*
 * Reads history record fields through a canonical::Reader, adding length limits, a UTF-8 check and
 * the wording of errors. The one dialect serves both the reader and invalid_encoding, so a fault
 * inside a field and a decoder's own check are reported in the same form.
 */
#include "history/reader.hpp"

#include "encoding.hpp"
#include "text_format.hpp"

namespace quorl::history {
namespace {

constexpr canonical::Dialect kDialect{canonical::Dialect::Variant::UnsupportedObjectFormat,
                                      "invalid history object: {}"};

std::string presence_tag_error(std::string_view label, std::uint8_t tag) {
  return format("{} presence tag is {}; expected 0 or 1", label, tag);
}

}  // namespace

HistoryReader::HistoryReader(std::string_view bytes) : reader_(bytes, kDialect) {}

Result<std::string> HistoryReader::read_bytes(std::string_view label) {
  // The callback judges the length prefix: an empty string lets it pass, other text is the reason
  // for refusal. A length of 4096 passes, 4097 does not.
  return reader_.read_prefixed(label, [&](std::uint32_t length) {
    if (length <= kMaxHistoryBytes) return std::string();
    return format("{} is {} bytes; maximum is {}", label, length, kMaxHistoryBytes);
  });
}

Result<std::string> HistoryReader::read_string(std::string_view label, std::size_t maximum) {
  // The limit counts bytes, not characters, so a character encoded in two bytes uses up two.
  auto text = reader_.read_prefixed(label, [&](std::uint32_t length) {
    if (length <= maximum) return std::string();
    return format("{} is {} UTF-8 bytes; maximum is {}", label, length, maximum);
  });
  // Only a successful read is checked for UTF-8; a failed one keeps its own error.
  if (text && !encoding::utf8_valid(*text))
    return std::unexpected(reader_.error(format("{} is not UTF-8", label)));
  return text;
}

Result<std::optional<digest::Digest>> HistoryReader::read_optional_digest(std::string_view label) {
  const bool present = QUORL_TRY(reader_.read_presence(
      label, [&](std::uint8_t tag) { return presence_tag_error(label, tag); }));
  // An absent value takes up its presence byte alone, so the next field starts right after it.
  if (!present) return std::nullopt;
  return reader_.read_digest(label);
}

Result<std::optional<std::string>> HistoryReader::read_optional_string(std::string_view label,
                                                                       std::size_t maximum) {
  const bool present = QUORL_TRY(reader_.read_presence(
      label, [&](std::uint8_t tag) { return presence_tag_error(label, tag); }));
  if (!present) return std::nullopt;
  return read_string(label, maximum);
}

error::Error invalid_encoding(std::string_view reason) {
  return canonical::decode_error(kDialect, reason);
}

// The inner failure's own variant is dropped and only its message is kept, so callers cannot tell
// the causes apart by kind.
error::Error wrap_decode_failure(const error::Error& failure) {
  return invalid_encoding(failure.message());
}

}  // namespace quorl::history
