// Rationale: one Actor's concise, reviewable declaration about one provenance
// subject: a kind token from an open vocabulary ("approach", "tradeoff") and a
// text kept exactly as supplied.
//
// Canonical bytes: u16 version 1, 16-byte nonce, Actor digest, the subject,
// u32 kind length and kind, u32 text length and text. The request digest
// covers everything after the nonce, so a retried attach that draws a fresh
// nonce has the same request digest but a different identity.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/digest.hpp"
#include "base/result.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "provenance/reader.hpp"
#include "provenance/subject.hpp"

namespace quorl::provenance {

inline constexpr std::size_t kMaxRationaleTextBytes = 65'536;

class Rationale {
 public:
  // Checks the subject, then the kind token, then the text (1 to 65,536
  // bytes of UTF-8, kept byte for byte); InvalidArgument on the first failure.
  static Result<Rationale> make(const Nonce& nonce, const history::ActorId& declaring_actor_id,
                                ProvenanceSubject subject, std::string kind, std::string text);

  std::string encode_canonical() const;
  // Accepts only canonical bytes; every failure is UnsupportedObjectFormat
  // "invalid Rationale object: {}".
  static Result<Rationale> decode_canonical(std::string_view bytes);
  // The identity of kind rationale.
  id::ObjectId id() const;
  // BLAKE3 over "quorl:mutation-request:rationale:v1", 0x00 and every field
  // after the nonce as in the canonical bytes.
  digest::Digest request_digest() const;

  const Nonce& nonce() const { return nonce_; }
  const history::ActorId& declaring_actor_id() const { return declaring_actor_id_; }
  const ProvenanceSubject& subject() const { return subject_; }
  const std::string& kind() const { return kind_; }
  const std::string& text() const { return text_; }

  friend bool operator==(const Rationale&, const Rationale&) = default;

 private:
  Rationale(const Nonce& nonce, const history::ActorId& actor, ProvenanceSubject subject,
            std::string kind, std::string text)
      : nonce_(nonce),
        declaring_actor_id_(actor),
        subject_(std::move(subject)),
        kind_(std::move(kind)),
        text_(std::move(text)) {}

  // The fields the request digest covers, in canonical order.
  void encode_request_fields(canonical::Writer& out) const;

  Nonce nonce_;
  history::ActorId declaring_actor_id_;
  ProvenanceSubject subject_;
  std::string kind_;
  std::string text_;
};

}  // namespace quorl::provenance
