/*
 * Ties the shared canonical reader to one dialect, so a failed read and an error raised by a
 * decoder itself carry the same error kind and the same prefix.
 */
#include "history/reader.hpp"

namespace quorl::history {
namespace {

constexpr canonical::Dialect kDialect{canonical::Dialect::Variant::UnsupportedObjectFormat,
                                      "invalid history object: {}",
                                      {.bytes_too_long = "{} is {} bytes; maximum is {}",
                                       .text_too_long = "{} is {} UTF-8 bytes; maximum is {}",
                                       .text_not_utf8 = "{} is not UTF-8",
                                       .bad_presence = "{} presence tag is {}; expected 0 or 1"}};

}  // namespace

HistoryReader::HistoryReader(std::string_view bytes) : canonical::Reader(bytes, kDialect) {}

error::Error invalid_encoding(std::string_view reason) {
  return canonical::decode_error(kDialect, reason);
}

// The inner message becomes the reason, so the wrapped error keeps its text but not its own kind.
error::Error wrap_decode_failure(const error::Error& failure) {
  return invalid_encoding(failure.message());
}

}  // namespace quorl::history
