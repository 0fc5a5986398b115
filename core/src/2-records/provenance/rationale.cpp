/*
 * Builds, encodes and decodes a Rationale: a kind token and a text that one Actor attaches to a
 * provenance subject. Values from a caller and values read from bytes both pass through make(),
 * which holds the content checks. The id hashes the full canonical bytes, while the request digest
 * hashes just the fields after the version and nonce.
 */
#include "provenance/rationale.hpp"

#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"

namespace quorl::provenance {
namespace {

constexpr std::string_view kRationaleRecord = "Rationale";
constexpr std::uint16_t kRationaleVersion = 1;

Result<void> validate_text(std::string_view text) {
  constexpr std::string_view label = "Rationale text";
  if (text.empty()) return fail(error::Error::invalid_argument(format("{} must not be empty", label)));
  // Counts bytes, so text with multi-byte characters reaches the limit at fewer characters.
  if (text.size() > kMaxRationaleTextBytes)
    return fail(error::Error::invalid_argument(format("{} is {} UTF-8 bytes; maximum is {}", label,
                                                      text.size(), kMaxRationaleTextBytes)));
  // Decoding refuses ill-formed UTF-8, so a record holding it could be
  // stored but never read back.
  if (!encoding::utf8_valid(text))
    return fail(error::Error::invalid_argument(format("{} is not UTF-8", label)));
  return ok();
}

}  // namespace

Result<Rationale> Rationale::make(const Nonce& nonce, const history::ActorId& declaring_actor_id,
                                  ProvenanceSubject subject, std::string kind, std::string text) {
  // The first failure wins, in the order subject, kind, text, and the arguments are moved from
  // after all three have passed.
  QUORL_CHECK(subject.validate());
  QUORL_CHECK(validate_token("Rationale kind", kind));
  QUORL_CHECK(validate_text(text));
  return Rationale(nonce, declaring_actor_id, std::move(subject), std::move(kind), std::move(text));
}

// Field order here must match the reads in decode_canonical(). Each string is written behind its
// length, so kind "ab" with text "c" cannot encode like kind "a" with text "bc".
void Rationale::encode_request_fields(canonical::Writer& out) const {
  out.raw(declaring_actor_id_.digest());
  subject_.encode_into(out);
  out.bytes(kind_).bytes(text_);
}

std::string Rationale::encode_canonical() const {
  canonical::Writer out;
  out.u16(kRationaleVersion).raw(nonce_);
  encode_request_fields(out);
  return std::move(out).take();
}

Result<Rationale> Rationale::decode_canonical(std::string_view bytes) {
  ProvenanceReader in(bytes, kRationaleRecord);
  QUORL_CHECK(in.require_version());
  const Nonce nonce = QUORL_TRY(in.read_array<16>("Rationale nonce"));
  const auto actor = QUORL_TRY(in.read_digest("Rationale declaring Actor digest"));
  ProvenanceSubject subject = QUORL_TRY(ProvenanceSubject::decode_from(in));
  std::string kind = QUORL_TRY(in.read_string("Rationale kind", kMaxTokenBytes));
  std::string text = QUORL_TRY(in.read_string("Rationale text", kMaxRationaleTextBytes));
  QUORL_CHECK(in.finish());
  auto rationale = make(nonce, history::ActorId::from_digest(actor), std::move(subject),
                        std::move(kind), std::move(text));
  // make() reports an invalid argument; wrapping turns that into the reader's error for a bad
  // Rationale record.
  if (!rationale) return fail(in.wrap(rationale.error()));
  return rationale;
}

id::ObjectId Rationale::id() const {
  return id::ObjectId::for_payload(id::ObjectKind::Rationale, encode_canonical());
}

// Rationales that differ in nonce alone share this digest, though their ids differ.
digest::Digest Rationale::request_digest() const {
  canonical::Writer fields;
  encode_request_fields(fields);
  return digest::domain_hash("quorl:mutation-request:rationale:v1", fields.data());
}

}  // namespace quorl::provenance
