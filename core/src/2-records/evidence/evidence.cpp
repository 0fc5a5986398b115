/*
 * Builds, checks, encodes and parses Evidence records. New values and stored bytes both end in
 * make(), so one set of checks governs each record, and the decoder adds the framing checks of
 * canonical::Reader in front of it. encode_canonical() and decode_canonical() must name the fields
 * in the same order, because nothing in the bytes identifies a field. id() is computed from the
 * encoder's output, so a change to the encoding also changes the identity of the same record.
 */
#include "evidence/evidence.hpp"

#include <algorithm>

#include "base/canonical.hpp"
#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"

namespace quorl::evidence {
namespace {

// Shared by the reads in decode_canonical() and by reader.wrap(), so framing failures and refusals
// from make() carry the same prefix.
constexpr canonical::Dialect kDialect{canonical::Dialect::Variant::UnsupportedObjectFormat,
                                      "invalid Evidence object: {}",
                                      {.text_too_long = "{} is {} UTF-8 bytes; maximum is {}",
                                       .text_not_utf8 = "{} is not UTF-8",
                                       .bad_presence = "{} presence has invalid tag {}"}};

// Bytes of 0x80 and above fail every range, so an accepted token is pure ASCII and needs no
// separate UTF-8 check.
bool is_token_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// "{label} is {actual kind}, expected {expected kind}" unless `object` has `expected`.
Result<void> require_kind(std::string_view label, const id::ObjectId& object,
                          id::ObjectKind expected) {
  if (object.kind == expected) return ok();
  return fail(error::Error::invalid_argument(
      format("{} is {}, expected {}", label, id::as_str(object.kind), id::as_str(expected))));
}

// Absent and empty are different states: an absent command is accepted and encoded as a presence
// byte alone, while a present one must hold text.
Result<void> validate_command(const std::optional<std::string>& command) {
  if (!command) return ok();
  if (command->empty())
    return fail(error::Error::invalid_argument("Evidence command must not be empty when present"));
  // The limit counts bytes, not characters: 1,366 characters of three bytes each make 4,098 bytes
  // and are refused.
  if (command->size() > kMaxCommandBytes)
    return fail(error::Error::invalid_argument(format(
        "Evidence command is {} UTF-8 bytes; maximum is {}", command->size(), kMaxCommandBytes)));
  // A text that is not UTF-8 would be written and then refused by the
  // decoder, leaving a record that can never be read back.
  if (!encoding::utf8_valid(*command))
    return fail(error::Error::invalid_argument("Evidence command is not UTF-8"));
  return ok();
}

}  // namespace

Result<void> validate_token(std::string_view label, std::string_view text) {
  // Runs first because text[0] and text.begin() + 1 below need at least one byte.
  if (text.empty() || text.size() > kMaxTokenBytes)
    return fail(error::Error::invalid_argument(
        format("{} must contain 1 to {} bytes", label, kMaxTokenBytes)));
  // The first byte has a narrower rule than the rest: "ci-pass" matches, "9a" does not, and "a"
  // does because all_of over an empty range is true.
  const bool well_formed = text[0] >= 'a' && text[0] <= 'z' &&
                           std::all_of(text.begin() + 1, text.end(),
                                       [](unsigned char c) { return is_token_byte(c); });
  if (!well_formed)
    return fail(error::Error::invalid_argument(
        format("{} must match [a-z][a-z0-9_-]{0,63}", label)));
  return ok();
}

Result<Evidence> Evidence::make(const Nonce& nonce, const id::ObjectId& checkpoint,
                                const history::RunId& run, const history::ActorId& producer,
                                std::string type, std::string result,
                                std::optional<std::string> command,
                                std::optional<id::ObjectId> artifact) {
  // The encoding keeps only the digest, so a wrong kind accepted here would be lost on writing and
  // come back as a Checkpoint.
  QUORL_CHECK(require_kind("Evidence Checkpoint", checkpoint, id::ObjectKind::Checkpoint));
  if (artifact) QUORL_CHECK(require_kind("Evidence artifact", *artifact, id::ObjectKind::Blob));
  QUORL_CHECK(validate_token("Evidence type", type));
  QUORL_CHECK(validate_token("Evidence result", result));
  QUORL_CHECK(validate_command(command));

  // The private constructor sets only the fixed-size fields. The record does not meet its
  // invariants until the assignments below, which is why all checks come before it.
  Evidence record(nonce, checkpoint, run, producer);
  record.type_ = std::move(type);
  record.result_ = std::move(result);
  record.command_ = std::move(command);
  record.artifact_ = artifact;
  return record;
}

std::string Evidence::encode_canonical() const {
  canonical::Writer w;
  // Fixed-size fields go in without a length, the two tokens with one. Type "test" and result
  // "pass" with neither optional give 16 + 3 * 32 + 8 + 8 + 1 + 1 = 130 bytes.
  w.raw(nonce_)
      .raw(checkpoint_.digest)
      .raw(run_.digest())
      .raw(producer_.digest())
      .bytes(type_)
      .bytes(result_)
      .presence(command_.has_value());
  if (command_) w.bytes(*command_);
  w.presence(artifact_.has_value());
  if (artifact_) w.raw(artifact_->digest);
  return std::move(w).take();
}

// Encodes and hashes anew on each call, so a caller needing the identity repeatedly may want to
// keep it.
EvidenceId Evidence::id() const { return EvidenceId::for_payload(encode_canonical()); }

Result<Evidence> Evidence::decode_canonical(std::string_view bytes) {
  canonical::Reader reader(bytes, kDialect);
  const auto nonce = QUORL_TRY(reader.read_array<16>("Evidence nonce"));
  const auto checkpoint = QUORL_TRY(reader.read_digest("Evidence Checkpoint digest"));
  const auto run = QUORL_TRY(reader.read_digest("Evidence Run digest"));
  const auto producer = QUORL_TRY(reader.read_digest("Evidence producer digest"));
  // The limit goes to the reader, so an overlong token is refused while reading; the character
  // rule is left to make().
  std::string type = QUORL_TRY(reader.read_string("Evidence type", kMaxTokenBytes));
  std::string result = QUORL_TRY(reader.read_string("Evidence result", kMaxTokenBytes));
  std::optional<std::string> command = QUORL_TRY(reader.read_optional_string("Evidence command", kMaxCommandBytes));
  const std::optional<digest::Digest> artifact = QUORL_TRY(reader.read_optional_digest("Evidence artifact digest"));
  // Refuses leftover bytes before a record is built, since otherwise two different inputs could
  // decode to the same Evidence.
  QUORL_CHECK(reader.finish("Evidence"));

  std::optional<id::ObjectId> artifact_id;
  // Kinds are not stored but implied by the field's position, so the kind checks in make() cannot
  // fail on this path.
  if (artifact) artifact_id = id::ObjectId{id::ObjectKind::Blob, *artifact};
  auto record = make(nonce, id::ObjectId{id::ObjectKind::Checkpoint, checkpoint},
                     history::RunId::from_digest(run), history::ActorId::from_digest(producer),
                     std::move(type), std::move(result), std::move(command), artifact_id);
  // make() reports InvalidArgument, which suits a caller's values; for stored bytes the failure
  // has to be restated as a format error.
  if (!record) return fail(reader.wrap(record.error()));
  return record;
}

}  // namespace quorl::evidence
