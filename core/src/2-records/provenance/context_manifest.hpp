// Context Manifests: one Actor's immutable set of inert references to the
// context of one provenance subject. Each entry names a kind of context with
// an open token and points to it by a locator text, a named digest, a Blob in
// the repository, or several at once. Nothing here fetches, resolves or
// interprets a locator or a digest.
//
// Canonical bytes: u16 version 1, 16-byte nonce, Actor digest, the subject,
// u32 entry count and the entries in ascending order. An entry is its u32
// kind length and kind, then presence byte with u32 locator length and
// locator, presence byte with u32 algorithm length, algorithm, u32 value
// length and value, presence byte with the Blob digest. The request digest
// covers everything after the nonce; entries are sorted by the constructor,
// so it does not depend on the order a caller listed them in.
#pragma once

#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/digest.hpp"
#include "base/result.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "provenance/reader.hpp"
#include "provenance/subject.hpp"

namespace quorl::provenance {

inline constexpr std::size_t kMaxContextEntries = 64;
inline constexpr std::size_t kMaxContextLocatorBytes = 4096;
inline constexpr std::size_t kMaxContextDigestValueBytes = 1024;

// A digest named by its algorithm token; the value is 1 to 1,024 raw bytes.
// Orders by algorithm, then by value, both as unsigned bytes.
class ContextDigest {
 public:
  static Result<ContextDigest> make(std::string algorithm, std::string value);
  // The algorithm, the value and make(), whose failure becomes the reader's
  // record error.
  static Result<ContextDigest> decode_from(ProvenanceReader& in);
  void encode_into(canonical::Writer& out) const;

  const std::string& algorithm() const { return algorithm_; }
  const std::string& value() const { return value_; }

  friend auto operator<=>(const ContextDigest&, const ContextDigest&) = default;
  friend bool operator==(const ContextDigest&, const ContextDigest&) = default;

 private:
  ContextDigest(std::string algorithm, std::string value)
      : algorithm_(std::move(algorithm)), value_(std::move(value)) {}

  std::string algorithm_;
  std::string value_;
};

// One context reference: a kind token and at least one of a locator (1 to
// 4,096 bytes of UTF-8), a digest and a Blob. Entries order field by field in
// declaration order, an absent field before a present one, byte strings as
// unsigned bytes; equality is all four fields equal.
class ContextEntry {
 public:
  static Result<ContextEntry> make(std::string kind, std::optional<std::string> locator,
                                   std::optional<ContextDigest> digest,
                                   std::optional<id::ObjectId> blob_id);
  void encode_into(canonical::Writer& out) const;

  const std::string& kind() const { return kind_; }
  const std::optional<std::string>& locator() const { return locator_; }
  const std::optional<ContextDigest>& digest() const { return digest_; }
  const std::optional<id::ObjectId>& blob_id() const { return blob_id_; }

  // The member order is the entry order.
  friend auto operator<=>(const ContextEntry&, const ContextEntry&) = default;
  friend bool operator==(const ContextEntry&, const ContextEntry&) = default;

 private:
  ContextEntry(std::string kind, std::optional<std::string> locator,
               std::optional<ContextDigest> digest, std::optional<id::ObjectId> blob_id)
      : kind_(std::move(kind)),
        locator_(std::move(locator)),
        digest_(std::move(digest)),
        blob_id_(blob_id) {}

  std::string kind_;
  std::optional<std::string> locator_;
  std::optional<ContextDigest> digest_;
  std::optional<id::ObjectId> blob_id_;
};

class ContextManifest {
 public:
  // Checks the subject and the entry count (1 to 64), sorts the entries
  // stably and refuses two equal ones; InvalidArgument on the first failure.
  static Result<ContextManifest> make(const Nonce& nonce, const history::ActorId& declaring_actor_id,
                                      ProvenanceSubject subject, std::vector<ContextEntry> entries);

  std::string encode_canonical() const;
  // Accepts only canonical bytes; every failure is UnsupportedObjectFormat
  // "invalid Context Manifest object: {}".
  static Result<ContextManifest> decode_canonical(std::string_view bytes);
  // The identity of kind context-manifest.
  id::ObjectId id() const;
  // BLAKE3 over "quorl:mutation-request:context-manifest:v1", 0x00 and every
  // field after the nonce as in the canonical bytes.
  digest::Digest request_digest() const;

  const Nonce& nonce() const { return nonce_; }
  const history::ActorId& declaring_actor_id() const { return declaring_actor_id_; }
  const ProvenanceSubject& subject() const { return subject_; }
  // Strictly ascending.
  const std::vector<ContextEntry>& entries() const { return entries_; }

  friend bool operator==(const ContextManifest&, const ContextManifest&) = default;

 private:
  ContextManifest(const Nonce& nonce, const history::ActorId& actor, ProvenanceSubject subject,
                  std::vector<ContextEntry> entries)
      : nonce_(nonce),
        declaring_actor_id_(actor),
        subject_(std::move(subject)),
        entries_(std::move(entries)) {}

  // The fields the request digest covers, in canonical order.
  void encode_request_fields(canonical::Writer& out) const;

  Nonce nonce_;
  history::ActorId declaring_actor_id_;
  ProvenanceSubject subject_;
  std::vector<ContextEntry> entries_;
};

}  // namespace quorl::provenance
