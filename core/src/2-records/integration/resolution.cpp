/*
 * Builds, encodes, hashes and decodes a Conflict Resolution. request_digest_for() and
 * decode_canonical() obtain their value through make() as other callers do, so the pairing rules
 * and the sorted Rationale IDs hold for whatever encode_canonical() writes. id() hashes those
 * bytes whole, while the request digest leaves the nonce out. Decoding ends by encoding the result
 * again and comparing, so one value has one accepted byte form.
 */
#include "integration/resolution.hpp"

#include <algorithm>

#include "base/canonical.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"

namespace quorl::integration {
namespace {

constexpr std::string_view kResolutionRecord = "Conflict Resolution";
constexpr std::string_view kRequestDomain = "quorl:mutation-request:conflict-resolution:v1";
constexpr std::uint16_t kResolutionVersion = 1;
// 2 version + 16 nonce + 32 fingerprint + 32 Actor + 1 method + 3 presence bytes + 4 Rationale
// count = 90.
constexpr std::size_t kResolutionFixedBytes = 90;
// Where the nonce lies in the canonical bytes: after the version.
constexpr std::size_t kNonceOffset = 2;


// An absent digest takes the presence byte alone; a present one takes 1 + 32 bytes.
void write_optional_digest(canonical::Writer& out, const std::optional<id::Digest>& digest) {
  out.presence(digest.has_value());
  if (digest) out.raw(*digest);
}

}  // namespace

std::string_view as_str(ResolutionMethod method) {
  switch (method) {
    case ResolutionMethod::Current:
      return "current";
    case ResolutionMethod::Source:
      return "source";
    case ResolutionMethod::Custom:
      return "custom";
    case ResolutionMethod::Reuse:
      break;
  }
  return "reuse";
}

Result<ResolutionMethod> resolution_method_from_code(std::uint8_t c, std::string_view record) {
  // A range test is enough because the codes run from 1 to 4 without a gap: 0 and 5 are refused.
  // The cast below relies on it, and a method added after Reuse needs the upper bound moved.
  if (c < code(ResolutionMethod::Current) || c > code(ResolutionMethod::Reuse))
    return fail(invalid_encoding(record, format("unknown resolution method code {}", c)));
  return static_cast<ResolutionMethod>(c);
}

Result<ConflictResolution> ConflictResolution::make(
    const Nonce& nonce, const ConflictFingerprint& fingerprint, const history::ActorId& actor_id,
    ResolutionMethod method, std::optional<history::RunId> selected_source_run_id,
    std::optional<ExactEntry> resolved_entry, std::optional<ConflictResolutionId> reused_resolution_id,
    std::vector<provenance::RationaleId> rationale_ids) {
  // Comparing the two truths refuses both halves of a mismatch: Source without a Run and, say,
  // Custom with one.
  if ((method == ResolutionMethod::Source) != selected_source_run_id.has_value())
    return fail(error::Error::invalid_argument("source resolution method and selected source Run ID must be present together"));
  if ((method == ResolutionMethod::Reuse) != reused_resolution_id.has_value())
    return fail(error::Error::invalid_argument("reuse resolution method and reused Resolution ID must be present together"));
  if (rationale_ids.size() > kMaxResolutionRationales) {
    return fail(error::Error::invalid_argument(
        format("Conflict Resolution contains more than {} Rationale IDs", kMaxResolutionRationales)));
  }
  // Sorting makes the bytes, and so the identity, independent of the order given. It also puts
  // equal IDs side by side, which adjacent_find() below needs: c, a, c becomes a, c, c and is
  // refused.
  std::stable_sort(rationale_ids.begin(), rationale_ids.end(),
                   [](const provenance::RationaleId& a, const provenance::RationaleId& b) {
                     return a.digest() < b.digest();
                   });
  if (std::adjacent_find(rationale_ids.begin(), rationale_ids.end()) != rationale_ids.end())
    return fail(error::Error::invalid_argument("Conflict Resolution contains duplicate Rationale IDs"));
  return ConflictResolution(nonce, fingerprint, actor_id, method, selected_source_run_id,
                            std::move(resolved_entry), reused_resolution_id, std::move(rationale_ids));
}

std::string ConflictResolution::encode_canonical() const {
  canonical::Writer w;
  // Room for a resolved entry and both optional digests (2 * 32 = 64), whether present or not.
  // This affects capacity only, not the bytes.
  w.reserve(kResolutionFixedBytes + 35 + 64 + 32 * rationale_ids_.size());
  w.u16(kResolutionVersion).raw(nonce_).raw(fingerprint_.bytes).raw(actor_id_.digest()).u8(code(method_));
  write_optional_digest(w, selected_source_run_id_ ? std::optional(selected_source_run_id_->digest())
                                                   : std::nullopt);
  encode_optional_entry(w, resolved_entry_);
  write_optional_digest(w, reused_resolution_id_ ? std::optional(reused_resolution_id_->digest())
                                                 : std::nullopt);
  // The narrowing cannot lose anything, since make() holds the count to 4,096.
  w.u32(static_cast<std::uint32_t>(rationale_ids_.size()));
  for (const provenance::RationaleId& rationale : rationale_ids_) w.raw(rationale.digest());
  return std::move(w).take();
}

ConflictResolutionId ConflictResolution::id() const {
  return ConflictResolutionId::for_payload(encode_canonical());
}

Result<digest::Digest> ConflictResolution::request_digest_for(
    const ConflictFingerprint& fingerprint, const history::ActorId& actor_id, ResolutionMethod method,
    std::optional<history::RunId> selected_source_run_id, std::optional<ExactEntry> resolved_entry,
    std::optional<ConflictResolutionId> reused_resolution_id,
    std::span<const provenance::RationaleId> rationale_ids) {
  // The zero nonce only fills the field so that make() and encode_canonical() can be reused; its
  // bytes are skipped below. Since make() sorts, a retry listing the same Rationale IDs in another
  // order gets the same digest.
  const ConflictResolution request =
      QUORL_TRY(make(Nonce{}, fingerprint, actor_id, method, selected_source_run_id,
                     std::move(resolved_entry), reused_resolution_id,
                     std::vector<provenance::RationaleId>(rationale_ids.begin(), rationale_ids.end())));
  const std::string bytes = request.encode_canonical();
  const std::string_view view = bytes;
  // Hashes bytes 0 and 1, the version, and then everything from offset 2 + 16 = 18, the
  // fingerprint onward.
  return digest::Hasher::with_domain(kRequestDomain)
      .update(view.substr(0, kNonceOffset))
      .update(view.substr(kNonceOffset + sizeof(Nonce)))
      .finish();
}

Result<ConflictResolution> ConflictResolution::decode_canonical(std::string_view bytes) {
  IntegrationReader reader(bytes, kResolutionRecord);
  QUORL_TRY(reader.read_version(kResolutionVersion));
  const Nonce nonce = QUORL_TRY(reader.read_array<16>("Conflict Resolution nonce"));
  const auto fingerprint = QUORL_TRY(reader.read_digest("Conflict fingerprint"));
  const auto actor = QUORL_TRY(reader.read_digest("resolving Actor digest"));
  const std::uint8_t method_code = QUORL_TRY(reader.read_u8("resolution method"));
  const ResolutionMethod method = QUORL_TRY(resolution_method_from_code(method_code, kResolutionRecord));
  const auto selected = QUORL_TRY(reader.read_optional_digest("selected source Run"));
  auto resolved = QUORL_TRY(decode_optional_entry(reader));
  const auto reused = QUORL_TRY(reader.read_optional_digest("reused Conflict Resolution"));
  const std::uint32_t count = QUORL_TRY(reader.read_count("resolution Rationale", kMaxResolutionRationales));
  std::vector<provenance::RationaleId> rationales;
  // read_count() has already refused a count above 4,096, so a corrupt count cannot ask for a huge
  // allocation.
  rationales.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto digest = QUORL_TRY(reader.read_digest("resolution Rationale digest"));
    rationales.push_back(provenance::RationaleId::from_digest(digest));
  }
  QUORL_CHECK(reader.finish());

  std::optional<history::RunId> selected_run;
  if (selected) selected_run = history::RunId::from_digest(*selected);
  std::optional<ConflictResolutionId> reused_id;
  if (reused) reused_id = ConflictResolutionId::from_digest(*reused);
  auto resolution = make(nonce, ConflictFingerprint{fingerprint}, history::ActorId::from_digest(actor),
                         method, selected_run, std::move(resolved), reused_id, std::move(rationales));
  // Broken pairings and repeated Rationale digests are caught by make(); wrap() turns its
  // InvalidArgument into the decoder's own error kind.
  if (!resolution) return fail(reader.wrap(resolution.error()));
  // make() sorts the Rationale IDs, so digests stored out of order differ here.
  if (resolution->encode_canonical() != bytes)
    return fail(invalid_encoding(kResolutionRecord, "payload is not in canonical order"));
  return resolution;
}

}  // namespace quorl::integration
