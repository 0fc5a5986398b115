/*
 * Builds, encodes and decodes a manifest of context references. Caller values and decoded bytes
 * both end in the make() functions, so they meet the same checks, and decoding adds a check on
 * entry order because make() would sort the entries itself. Encoding writes the version and nonce
 * and then the shared request fields; the id covers all of these bytes, the request digest just
 * the shared fields. Each encode step and its decoding counterpart must keep the same field order.
 */
#include "provenance/context_manifest.hpp"

#include <algorithm>

#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"

namespace quorl::provenance {
namespace {

constexpr std::string_view kManifestRecord = "Context Manifest";
constexpr std::uint16_t kManifestVersion = 1;


// The limit counts bytes, not characters, and is inclusive: 4096 bytes pass and 4097 fail. The
// size check comes before the UTF-8 scan, so an oversized locator is refused without being
// scanned.
Result<void> validate_locator(std::string_view locator) {
  constexpr std::string_view label = "Context locator";
  if (locator.empty()) return fail(error::Error::invalid_argument(format("{} must not be empty", label)));
  if (locator.size() > kMaxContextLocatorBytes)
    return fail(error::Error::invalid_argument(format("{} is {} UTF-8 bytes; maximum is {}", label, locator.size(),
                               kMaxContextLocatorBytes)));
  // Decoding refuses ill-formed UTF-8, so a record holding it could be
  // stored but never read back.
  if (!encoding::utf8_valid(locator)) return fail(error::Error::invalid_argument(format("{} is not UTF-8", label)));
  return ok();
}

// Reads fields in the order ContextEntry::encode_into() writes them. The Blob's kind is not in the
// bytes, so it is filled in here from the field's position.
Result<ContextEntry> decode_entry(ProvenanceReader& in) {
  std::string kind = QUORL_TRY(in.read_string("Context entry kind", kMaxTokenBytes));
  std::optional<std::string> locator;
  if (QUORL_TRY(in.read_presence("Context locator")))
    locator = QUORL_TRY(in.read_string("Context locator", kMaxContextLocatorBytes));
  std::optional<ContextDigest> digest;
  if (QUORL_TRY(in.read_presence("Context digest"))) digest = QUORL_TRY(ContextDigest::decode_from(in));
  std::optional<id::ObjectId> blob;
  if (const auto raw = QUORL_TRY(in.read_optional_digest("Context entry Blob digest")))
    blob = id::ObjectId{id::ObjectKind::Blob, *raw};
  auto entry = ContextEntry::make(std::move(kind), std::move(locator), std::move(digest), blob);
  // An entry whose three optional parts are all marked absent can be read field by field; make()
  // is what refuses it. Its error is wrapped so that the caller sees a bad record rather than a
  // bad argument.
  if (!entry) return fail(in.wrap(entry.error()));
  return entry;
}

}  // namespace

Result<ContextDigest> ContextDigest::make(std::string algorithm, std::string value) {
  QUORL_CHECK(validate_token("Context digest algorithm", algorithm));
  if (value.empty() || value.size() > kMaxContextDigestValueBytes)
    return fail(error::Error::invalid_argument(
        format("Context digest value must contain 1 to {} bytes", kMaxContextDigestValueBytes)));
  return ContextDigest(std::move(algorithm), std::move(value));
}

Result<ContextDigest> ContextDigest::decode_from(ProvenanceReader& in) {
  std::string algorithm = QUORL_TRY(in.read_string("Context digest algorithm", kMaxTokenBytes));
  // Read as bytes rather than as a string because the value is raw and need not be UTF-8.
  std::string value = QUORL_TRY(in.read_bytes("Context digest value", kMaxContextDigestValueBytes));
  auto digest = make(std::move(algorithm), std::move(value));
  if (!digest) return fail(in.wrap(digest.error()));
  return digest;
}

void ContextDigest::encode_into(canonical::Writer& out) const { out.bytes(algorithm_).bytes(value_); }

Result<ContextEntry> ContextEntry::make(std::string kind, std::optional<std::string> locator,
                                        std::optional<ContextDigest> digest,
                                        std::optional<id::ObjectId> blob_id) {
  QUORL_CHECK(validate_token("Context entry kind", kind));
  if (locator) QUORL_CHECK(validate_locator(*locator));
  // encode_into() stores the digest without its kind and decode_entry() puts Blob back, so an id
  // of another kind accepted here would come back from storage as a different id.
  if (blob_id && blob_id->kind != id::ObjectKind::Blob)
    return fail(error::Error::invalid_argument(format("{} is {}, expected {}", "Context entry Blob", id::as_str(blob_id->kind),
                               id::as_str(id::ObjectKind::Blob))));
  if (!blob_id && !locator && !digest)
    return fail(error::Error::invalid_argument("Context entry requires a locator, digest, or Blob"));
  return ContextEntry(std::move(kind), std::move(locator), std::move(digest), blob_id);
}

// The presence bytes make the optional parts unambiguous: an entry with just a locator writes 1,
// locator, 0, 0 after the kind, and one with just a Blob writes 0, 0, 1, digest.
void ContextEntry::encode_into(canonical::Writer& out) const {
  out.bytes(kind_);
  out.presence(locator_.has_value());
  if (locator_) out.bytes(*locator_);
  out.presence(digest_.has_value());
  if (digest_) digest_->encode_into(out);
  out.presence(blob_id_.has_value());
  // Written raw, with no length, because a Blob digest has a fixed width.
  if (blob_id_) out.raw(blob_id_->digest);
}

Result<ContextManifest> ContextManifest::make(const Nonce& nonce,
                                              const history::ActorId& declaring_actor_id,
                                              ProvenanceSubject subject,
                                              std::vector<ContextEntry> entries) {
  QUORL_CHECK(subject.validate());
  if (entries.empty() || entries.size() > kMaxContextEntries)
    return fail(error::Error::invalid_argument(format("{} count must be {} to {}; actual is {}", "Context entry", 1,
                               kMaxContextEntries, entries.size())));
  // Sorting puts equal entries side by side, so one pass over neighbours finds any duplicate.
  // Equality covers all four fields: two entries with the same kind and locator but different
  // digests both stay.
  std::stable_sort(entries.begin(), entries.end());
  if (std::adjacent_find(entries.begin(), entries.end()) != entries.end())
    return fail(error::Error::invalid_argument(format("{} must not contain duplicates", "Context entries")));
  return ContextManifest(nonce, declaring_actor_id, std::move(subject), std::move(entries));
}

// Leaves out the version and nonce so that a retry with a fresh nonce keeps its request digest.
// The canonical bytes use this method too, so a change here alters both ids and request digests.
void ContextManifest::encode_request_fields(canonical::Writer& out) const {
  out.raw(declaring_actor_id_.digest());
  subject_.encode_into(out);
  out.u32(static_cast<std::uint32_t>(entries_.size()));
  for (const ContextEntry& entry : entries_) entry.encode_into(out);
}

std::string ContextManifest::encode_canonical() const {
  canonical::Writer out;
  out.u16(kManifestVersion).raw(nonce_);
  encode_request_fields(out);
  return std::move(out).take();
}

Result<ContextManifest> ContextManifest::decode_canonical(std::string_view bytes) {
  ProvenanceReader in(bytes, kManifestRecord);
  QUORL_CHECK(in.require_version());
  const Nonce nonce = QUORL_TRY(in.read_array<16>("Context Manifest nonce"));
  const auto actor = QUORL_TRY(in.read_digest("Context Manifest declaring Actor digest"));
  ProvenanceSubject subject = QUORL_TRY(ProvenanceSubject::decode_from(in));
  const std::uint32_t count = QUORL_TRY(in.read_count("Context entry", kMaxContextEntries));
  if (count == 0) return fail(in.error("Context Manifest requires at least one entry"));
  std::vector<ContextEntry> entries;
  entries.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) entries.push_back(QUORL_TRY(decode_entry(in)));
  // Must run before make(), which sorts without complaint. Stored entries in the order B, A would
  // otherwise be accepted and encode back as A, B, giving one manifest two byte forms.
  QUORL_CHECK(require_strict_order(kManifestRecord, std::span<const ContextEntry>(entries), "Context entries"));
  QUORL_CHECK(in.finish());
  auto manifest = make(nonce, history::ActorId::from_digest(actor), std::move(subject), std::move(entries));
  if (!manifest) return fail(in.wrap(manifest.error()));
  return manifest;
}

// The nonce is part of the hashed bytes, so manifests that differ in nonce alone have different
// ids but the same request digest.
id::ObjectId ContextManifest::id() const {
  return id::ObjectId::for_payload(id::ObjectKind::ContextManifest, encode_canonical());
}

digest::Digest ContextManifest::request_digest() const {
  canonical::Writer fields;
  encode_request_fields(fields);
  return digest::domain_hash("quorl:mutation-request:context-manifest:v1", fields.data());
}

}  // namespace quorl::provenance
