/*
 * Supplies the text, key and kind checks and the small encoders that the history records share.
 * Text checks return a bare reason, which constructors pass through as_invalid_argument() and
 * decoders turn into a format error.
 */
#include "history/common.hpp"

#include "base/canonical.hpp"
#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "history/reader.hpp"
#include "idempotency/idempotency.hpp"

namespace quorl::history {

Result<void> as_invalid_argument(ReasonResult<void> check) {
  if (!check) return fail(error::Error::invalid_argument(std::move(check).error()));
  return ok();
}

ReasonResult<void> check_text_length(std::string_view text, std::string_view label, std::size_t maximum) {
  if (text.empty()) return std::unexpected(format("{} must not be empty", label));
  // A text of exactly `maximum` bytes passes.
  if (text.size() > maximum)
    return std::unexpected(format("{} is {} UTF-8 bytes; maximum is {}", label, text.size(), maximum));
  if (!encoding::utf8_valid(text)) return std::unexpected(format("{} is not UTF-8", label));
  return {};
}

ReasonResult<void> validate_idempotency_key(std::string_view key) {
  return idempotency::check_key(idempotency::KeyFamily::Mutation, key);
}

Result<void> require_object_kind(id::ObjectKind actual, id::ObjectKind expected, std::string_view label) {
  if (actual == expected) return ok();
  return fail(error::Error::invalid_argument(
      format("{} is {}, expected {}", label, id::as_str(actual), id::as_str(expected))));
}

void write_optional_string(canonical::Writer& out, const std::optional<std::string>& text) {
  // The presence byte is written in both cases, so the decoder knows whether a length follows:
  // "ab" takes 1 + 4 + 2 = 7 bytes, an absent text 1.
  out.presence(text.has_value());
  if (text) out.bytes(*text);
}

Result<RunMode> run_mode_from_code(std::uint8_t c) {
  // Must precede the cast, which would accept any byte: 0 or 3 would become a RunMode with no
  // name, and as_str() would call it "speculative".
  if (c != code(RunMode::Normal) && c != code(RunMode::Speculative))
    return fail(invalid_encoding(format("unknown Run mode code {}", c)));
  return static_cast<RunMode>(c);
}

std::string_view as_str(RunMode mode) {
  return mode == RunMode::Normal ? "normal" : "speculative";
}

std::string_view member_name(RunMode mode) {
  return mode == RunMode::Normal ? "Normal" : "Speculative";
}

}  // namespace quorl::history
