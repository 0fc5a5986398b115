/*
 * Judges idempotency keys by their family's rules and feeds request fields into a running digest.
 * check_key reads the family's row of kKeyRules and returns the first broken rule as plain text,
 * which require_key wraps as InvalidArgument. The RequestHasher methods each absorb one field and
 * return the hasher, so a layout is a chain of calls whose order is part of the digest.
 */
#include "idempotency/idempotency.hpp"

#include "base/encoding.hpp"
#include "base/text_format.hpp"

namespace quorl::idempotency {

namespace {

bool holds_ascii_control(std::string_view key) {
  for (const char c : key) {
    // Without the cast, where char is signed, byte 0xC3 would be -61, fall below 0x20 and refuse a
    // key holding "é".
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

// The text must already be well-formed UTF-8.
bool holds_control_code_point(std::string_view key) {
  // Steps by whole characters, since a C1 control takes two bytes: U+0085 is C2 85, which a byte
  // test for ASCII controls would pass.
  for (std::size_t i = 0; i < key.size();) {
    const encoding::Utf8Char c = encoding::utf8_char_at(key, i);
    if (encoding::is_control(c.code_point)) return true;
    i += c.length;
  }
  return false;
}

ReasonResult<void> check_characters(const KeyRules& rules, std::string_view key) {
  if (rules.refused == Refused::AsciiControls) {
    if (holds_ascii_control(key)) return std::unexpected(format("{} must not contain ASCII control characters", rules.label));
  } else if (holds_control_code_point(key)) {
    return std::unexpected(format("{} contains a control character", rules.label));
  }
  return {};
}

ReasonResult<void> check_utf8(const KeyRules& rules, std::string_view key) {
  if (!encoding::utf8_valid(key)) return std::unexpected(format("{} is not UTF-8", rules.label));
  return {};
}

}  // namespace

ReasonResult<void> check_key(KeyFamily family, std::string_view key) {
  const KeyRules& rules = rules_of(family);
  if (key.empty()) return std::unexpected(format("{} must not be empty", rules.label));
  if (key.size() > kMaxKeyBytes)
    return std::unexpected(format("{} is {} {}; maximum is {}", rules.label, key.size(), rules.length_unit, kMaxKeyBytes));
  if (rules.utf8 == Utf8Check::BeforeCharacters) QUORL_CHECK(check_utf8(rules, key));
  QUORL_CHECK(check_characters(rules, key));
  // The order decides which reason a doubly bad key gets: for the bytes 01 FF, Mutation reports
  // bad UTF-8 and WorkingCopy the control character.
  if (rules.utf8 == Utf8Check::AfterCharacters) QUORL_CHECK(check_utf8(rules, key));
  return {};
}

Result<void> require_key(KeyFamily family, std::string_view key) {
  auto checked = check_key(family, key);
  if (!checked) return fail(error::Error::invalid_argument(std::move(checked).error()));
  return ok();
}

RequestHasher& RequestHasher::object(const id::ObjectId& identity) {
  hasher_.u8(id::code(identity.kind)).update(identity.digest);
  return *this;
}

RequestHasher& RequestHasher::optional_object(const std::optional<id::ObjectId>& identity) {
  // The presence byte keeps an absent identity distinct from whatever field follows it.
  if (!identity) return u8(0);
  return u8(1).object(*identity);
}

RequestHasher& RequestHasher::text_u16(std::string_view text) {
  // The length goes first so neighbouring texts cannot trade bytes: "ab", "c" and "a", "bc" digest
  // differently.
  hasher_.u16(static_cast<std::uint16_t>(text.size())).update(text);
  return *this;
}

RequestHasher& RequestHasher::text_u32(std::string_view text) {
  hasher_.u32(static_cast<std::uint32_t>(text.size())).update(text);
  return *this;
}

RequestHasher& RequestHasher::bytes(std::string_view raw) {
  hasher_.update(raw);
  return *this;
}

RequestHasher& RequestHasher::digest(const digest::Digest& d) {
  hasher_.update(d);
  return *this;
}

RequestHasher& RequestHasher::u8(std::uint8_t v) {
  hasher_.u8(v);
  return *this;
}

RequestHasher& RequestHasher::u16(std::uint16_t v) {
  hasher_.u16(v);
  return *this;
}

RequestHasher& RequestHasher::u32(std::uint32_t v) {
  hasher_.u32(v);
  return *this;
}

RequestHasher& RequestHasher::u64(std::uint64_t v) {
  hasher_.u64(v);
  return *this;
}

}  // namespace quorl::idempotency
