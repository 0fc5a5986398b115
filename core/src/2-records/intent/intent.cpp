/*
 * Checks, encodes and decodes Intent Reservations, and normalises target text. make() leaves the
 * three lists sorted and without repeats, so encode_canonical() can write them as they stand and
 * id() does not depend on the order they were given in. decode_canonical() refuses lists that are
 * out of order before it calls make(), because make() would quietly repair them.
 */
#include "intent/intent.hpp"

#include <algorithm>

#include "base/canonical.hpp"
#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"

namespace quorl::intent {
namespace {

// Failures found while decoding carry this kind and prefix; make() itself reports InvalidArgument,
// which the decoder wraps.
constexpr canonical::Dialect kDialect{canonical::Dialect::Variant::UnsupportedObjectFormat,
                                      "invalid Intent Reservation object: {}",
                                      {.count_over_maximum = "{} count is {}; maximum is {}",
                                       .bytes_too_long = "{} is {} bytes; maximum is {}",
                                       .text_too_long = "{} is {} UTF-8 bytes; maximum is {}",
                                       .text_not_utf8 = "{} is not UTF-8"}};

bool is_lower_or_digit(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Tab, line feed, form feed, carriage return and space; vertical tab (0x0B) is not among them, nor
// is any non-ASCII space.
bool is_whitespace(unsigned char c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

// [a-z][a-z0-9_-]*
bool is_operation_token(std::string_view text) {
  // The empty test must come first: text[0] and begin() + 1 below need at least one byte.
  if (text.empty() || text[0] < 'a' || text[0] > 'z') return false;
  return std::all_of(text.begin() + 1, text.end(), [](unsigned char c) {
    return is_lower_or_digit(c) || c == '_' || c == '-';
  });
}

// [a-z0-9][a-z0-9._:/-]*
bool is_tag_token(std::string_view text) {
  if (text.empty() || !is_lower_or_digit(text[0])) return false;
  return std::all_of(text.begin() + 1, text.end(), [](unsigned char c) {
    return is_lower_or_digit(c) || c == '.' || c == '_' || c == ':' || c == '/' || c == '-';
  });
}

Result<void> validate_operation(std::string_view operation) {
  // is_operation_token() looks at characters only, so the length is bounded here. The pattern in
  // the message below spells the bound out as 1 + 63 bytes and does not follow kMaxOperationBytes
  // if that changes.
  if (operation.empty() || operation.size() > kMaxOperationBytes)
    return fail(error::Error::invalid_argument(
        format("Intent operation must contain 1 to {} bytes", kMaxOperationBytes)));
  if (!is_operation_token(operation))
    return fail(error::Error::invalid_argument("Intent operation must match [a-z][a-z0-9_-]{0,63}"));
  return ok();
}

Result<void> validate_summary(std::string_view summary) {
  if (summary.empty())
    return fail(error::Error::invalid_argument("Intent summary must not be empty"));
  if (summary.size() > kMaxSummaryBytes)
    return fail(error::Error::invalid_argument(format(
        "Intent summary is {} UTF-8 bytes; maximum is {}", summary.size(), kMaxSummaryBytes)));
  // A text that is not UTF-8 would be written and then refused by the
  // decoder, leaving a record that can never be read back.
  if (!encoding::utf8_valid(summary))
    return fail(error::Error::invalid_argument("Intent summary is not UTF-8"));
  return ok();
}

Result<void> validate_count(std::string_view label, std::size_t count, std::size_t maximum) {
  if (count > maximum)
    return fail(error::Error::invalid_argument(
        format("{} count is {}; maximum is {}", label, count, maximum)));
  return ok();
}

Result<void> validate_target(std::string_view target) {
  if (target.empty()) return fail(error::Error::invalid_argument("Intent target must not be empty"));
  if (target.size() > kMaxTargetBytes)
    return fail(error::Error::invalid_argument(format(
        "Intent target is {} UTF-8 bytes; maximum is {}", target.size(), kMaxTargetBytes)));
  // The bytes are taken as unsigned char so that UTF-8 bytes from 0x80 up do not compare as
  // negative and pass for control bytes. A target of tabs alone fails here; one of spaces alone
  // gets as far as the last check.
  const bool has_control = std::any_of(target.begin(), target.end(), [](unsigned char c) {
    return c < 0x20 || c == 0x7F;
  });
  if (has_control)
    return fail(error::Error::invalid_argument(
        "Intent target must not contain ASCII control bytes or DEL"));
  if (!encoding::utf8_valid(target))
    return fail(error::Error::invalid_argument("Intent target is not UTF-8"));
  // The normalised form is empty exactly when every byte is whitespace.
  if (std::all_of(target.begin(), target.end(), [](unsigned char c) { return is_whitespace(c); }))
    return fail(error::Error::invalid_argument(
        "Intent target must contain a non-whitespace character"));
  return ok();
}

Result<void> validate_tag(std::string_view tag) {
  if (tag.empty() || tag.size() > kMaxTagBytes)
    return fail(error::Error::invalid_argument(
        format("Intent tag must contain 1 to {} bytes", kMaxTagBytes)));
  if (!is_tag_token(tag))
    return fail(error::Error::invalid_argument(
        "Intent tag must match [a-z0-9][a-z0-9._:/-]{0,63}"));
  return ok();
}

// Repeats are merged, not refused: b, a, b becomes a, b. std::unique() drops only neighbours, so
// the sort has to come first.
template <class T>
void sort_unique(std::vector<T>& items) {
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
}

// Neighbours must be strictly ascending, so an equal pair fails as well as a descending one.
// Starting at 1 lets a list of no or one item pass. The order is the one sort_unique() leaves, so
// lists kept by make() pass.
template <class T>
Result<void> require_ascending(std::string_view label, const std::vector<T>& items) {
  for (std::size_t i = 1; i < items.size(); ++i)
    if (!(items[i - 1] < items[i]))
      return fail(invalid_encoding(format("{} are not strictly sorted", label)));
  return ok();
}

Result<lease::LeaseScope> read_scope(canonical::Reader& reader) {
  const std::uint8_t kind_code = QUORL_TRY(reader.read_u8("Intent scope kind"));
  // The code is checked before the cast below, so LeaseScope::make() is given only Exact or Prefix
  // from here.
  if (kind_code != lease::code(lease::LeaseScopeKind::Exact) &&
      kind_code != lease::code(lease::LeaseScopeKind::Prefix))
    return fail(invalid_encoding(format("unknown Intent scope kind code {}", kind_code)));
  std::string path = QUORL_TRY(reader.read_bytes("Intent scope path", lease::kMaxScopePathBytes));
  auto scope = lease::LeaseScope::make(static_cast<lease::LeaseScopeKind>(kind_code), std::move(path));
  if (!scope) return fail(reader.wrap(scope.error()));
  return scope;
}

Result<std::vector<std::string>> read_texts(canonical::Reader& reader, std::string_view label,
                                            std::size_t max_count, std::size_t max_bytes) {
  const std::uint32_t count = QUORL_TRY(reader.read_count(label, max_count));
  std::vector<std::string> texts;
  texts.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) texts.push_back(QUORL_TRY(reader.read_string(label, max_bytes)));
  return texts;
}

}  // namespace

// Lowers ASCII letters, drops whitespace at both ends and turns each inner run into one space: "
// Fix   The Bug " becomes "fix the bug". make() does not call this, so targets are stored as
// given, and "Fix" and "fix" remain two targets.
std::string normalize_intent_target(std::string_view target) {
  std::string out;
  out.reserve(target.size());
  bool pending_space = false;
  for (unsigned char c : target) {
    if (is_whitespace(c)) {
      // Whitespace is only remembered until another character follows, so a trailing run is not
      // written; while `out` is empty nothing is remembered, which drops a leading run.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      out.push_back(' ');
      pending_space = false;
    }
    // Bytes of multi-byte UTF-8 characters lie at 0x80 or above and pass unchanged, so valid UTF-8
    // stays valid.
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  }
  return out;
}

Result<void> validate_collection_size(std::size_t tag_count) {
  return validate_count("Intent tag", tag_count, kMaxTags);
}

// Opens the file-local template to outside callers; the overloads cover the two item types a
// reservation lists.
Result<void> require_strict_order(std::string_view label, const std::vector<std::string>& items) {
  return require_ascending(label, items);
}

Result<void> require_strict_order(std::string_view label,
                                  const std::vector<lease::LeaseScope>& items) {
  return require_ascending(label, items);
}

error::Error invalid_encoding(std::string_view message) {
  return canonical::decode_error(kDialect, message);
}

Result<IntentReservation> IntentReservation::make(const Nonce& nonce, const history::RunId& run,
                                                  std::string operation, std::string summary,
                                                  std::vector<std::string> targets,
                                                  std::vector<lease::LeaseScope> scopes,
                                                  std::vector<std::string> tags) {
  QUORL_CHECK(validate_operation(operation));
  QUORL_CHECK(validate_summary(summary));
  // Counts are taken before repeats are merged, so kMaxTargets + 1 copies of one target are
  // refused. They also come before the per-item checks, which then run over bounded lists.
  QUORL_CHECK(validate_count("Intent target", targets.size(), kMaxTargets));
  QUORL_CHECK(validate_count("Intent scope", scopes.size(), kMaxScopes));
  QUORL_CHECK(validate_collection_size(tags.size()));
  for (const std::string& target : targets) QUORL_CHECK(validate_target(target));
  for (const std::string& tag : tags) QUORL_CHECK(validate_tag(tag));
  sort_unique(targets);
  sort_unique(scopes);
  sort_unique(tags);
  // One non-empty list is enough; an operation and a summary alone are not.
  if (targets.empty() && scopes.empty() && tags.empty())
    return fail(error::Error::invalid_argument(
        "Intent Reservation requires at least one target, scope, or tag"));

  IntentReservation record(nonce, run);
  record.operation_ = std::move(operation);
  record.summary_ = std::move(summary);
  record.targets_ = std::move(targets);
  record.scopes_ = std::move(scopes);
  record.tags_ = std::move(tags);
  return record;
}

// The layout has no version field: the nonce comes first. Each list is preceded by its count, and
// the order here must match the reads in decode_canonical().
std::string IntentReservation::encode_canonical() const {
  canonical::Writer w;
  w.raw(nonce_).raw(run_.digest()).bytes(operation_).bytes(summary_);
  w.u32(static_cast<std::uint32_t>(targets_.size()));
  for (const std::string& target : targets_) w.bytes(target);
  w.u32(static_cast<std::uint32_t>(scopes_.size()));
  for (const lease::LeaseScope& scope : scopes_) w.u8(lease::code(scope.kind)).bytes(scope.path);
  w.u32(static_cast<std::uint32_t>(tags_.size()));
  for (const std::string& tag : tags_) w.bytes(tag);
  return std::move(w).take();
}

// The nonce is part of the payload, so otherwise equal reservations with different nonces differ
// in identity.
IntentReservationId IntentReservation::id() const {
  return IntentReservationId::for_payload(encode_canonical());
}

Result<IntentReservation> IntentReservation::decode_canonical(std::string_view bytes) {
  canonical::Reader reader(bytes, kDialect);
  const auto nonce = QUORL_TRY(reader.read_array<16>("Intent Reservation nonce"));
  const auto run = QUORL_TRY(reader.read_digest("Intent Reservation Run digest"));
  std::string operation = QUORL_TRY(reader.read_string("Intent Reservation operation", kMaxOperationBytes));
  std::string summary = QUORL_TRY(reader.read_string("Intent Reservation summary", kMaxSummaryBytes));

  std::vector<std::string> targets =
      QUORL_TRY(read_texts(reader, "Intent target", kMaxTargets, kMaxTargetBytes));
  // Without this, stored targets b, a would decode to the same reservation as a, b, giving two
  // byte forms for one identity. Scopes and tags are checked for the same reason.
  QUORL_CHECK(require_strict_order("Intent targets", targets));

  const std::uint32_t scope_count = QUORL_TRY(reader.read_count("Intent scope", kMaxScopes));
  std::vector<lease::LeaseScope> scopes;
  scopes.reserve(scope_count);
  for (std::uint32_t i = 0; i < scope_count; ++i) scopes.push_back(QUORL_TRY(read_scope(reader)));
  QUORL_CHECK(require_strict_order("Intent scopes", scopes));

  std::vector<std::string> tags = QUORL_TRY(read_texts(reader, "Intent tag", kMaxTags, kMaxTagBytes));
  QUORL_CHECK(require_strict_order("Intent tags", tags));
  QUORL_CHECK(reader.finish("Intent Reservation"));

  auto record = make(nonce, history::RunId::from_digest(run), std::move(operation),
                     std::move(summary), std::move(targets), std::move(scopes), std::move(tags));
  // Stored bytes can be read without error and still break a rule of make(), such as three empty
  // lists or an operation starting with a digit.
  if (!record) return fail(reader.wrap(record.error()));
  return record;
}

}  // namespace quorl::intent
