// The Conflict Resolution (object kind conflict-resolution): how one Actor
// settled one Conflict, named only by its fingerprint so that the same
// resolution can settle an identical Conflict of another Integration.
//
// Canonical bytes, 90 + 32 per selected Run, reused Resolution and Rationale,
// + 34 for a resolved entry (integers big-endian, identities as 32 digest bytes):
//   version u16 = 1 | nonce 16 | fingerprint 32 | Actor | method u8 |
//   selected Run presence u8 [digest] | resolved entry (entry.hpp) |
//   reused Resolution presence u8 [digest] | Rationale count u32 | digests ascending
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/digest.hpp"
#include "base/result.hpp"
#include "id/typed_id.hpp"
#include "integration/entry.hpp"
#include "integration/ids.hpp"
#include "integration/reader.hpp"

namespace quorl::integration {

inline constexpr std::size_t kMaxResolutionRationales = 4096;

// The wire code is the enumerator's value.
enum class ResolutionMethod : std::uint8_t { Current = 1, Source = 2, Custom = 3, Reuse = 4 };

inline constexpr std::uint8_t code(ResolutionMethod m) { return static_cast<std::uint8_t>(m); }
// "current", "source", "custom" or "reuse": the JSON name.
std::string_view as_str(ResolutionMethod method);
// The method of a wire code; otherwise invalid_encoding(record,
// "unknown resolution method code {code}").
Result<ResolutionMethod> resolution_method_from_code(std::uint8_t code, std::string_view record);

// Invariants (established by make): a selected source Run exactly for the
// source method, a reused Resolution exactly for the reuse method; at most
// 4,096 Rationale IDs, strictly ascending by digest. Whether the resolved
// entry is the right one for the method is judged against the Conflict Set
// when the resolution is admitted, not here.
class ConflictResolution {
 public:
  // Checks the source pairing, then the reuse pairing, then the Rationale
  // count; sorts the Rationale IDs and refuses a repeat. Every failure is
  // InvalidArgument.
  static Result<ConflictResolution> make(const Nonce& nonce, const ConflictFingerprint& fingerprint,
                                         const history::ActorId& actor_id, ResolutionMethod method,
                                         std::optional<history::RunId> selected_source_run_id,
                                         std::optional<ExactEntry> resolved_entry,
                                         std::optional<ConflictResolutionId> reused_resolution_id,
                                         std::vector<provenance::RationaleId> rationale_ids);

  // The digest by which a retried request is recognised: BLAKE3 over
  // "quorl:mutation-request:conflict-resolution:v1", one zero byte and the
  // canonical bytes of the resolution made with an all-zero nonce, less the
  // nonce. Fails exactly when make() would.
  static Result<digest::Digest> request_digest_for(
      const ConflictFingerprint& fingerprint, const history::ActorId& actor_id, ResolutionMethod method,
      std::optional<history::RunId> selected_source_run_id, std::optional<ExactEntry> resolved_entry,
      std::optional<ConflictResolutionId> reused_resolution_id,
      std::span<const provenance::RationaleId> rationale_ids);

  // Strict: accepts exactly the bytes encode_canonical() writes, else
  // UnsupportedObjectFormat "invalid Conflict Resolution object: {reason}".
  static Result<ConflictResolution> decode_canonical(std::string_view bytes);

  std::string encode_canonical() const;
  // BLAKE3 over "quorl:conflict-resolution:v1", one zero byte and the canonical bytes.
  ConflictResolutionId id() const;

  const Nonce& nonce() const { return nonce_; }
  const ConflictFingerprint& fingerprint() const { return fingerprint_; }
  const history::ActorId& actor_id() const { return actor_id_; }
  ResolutionMethod method() const { return method_; }
  const std::optional<history::RunId>& selected_source_run_id() const { return selected_source_run_id_; }
  const std::optional<ExactEntry>& resolved_entry() const { return resolved_entry_; }
  const std::optional<ConflictResolutionId>& reused_resolution_id() const { return reused_resolution_id_; }
  const std::vector<provenance::RationaleId>& rationale_ids() const { return rationale_ids_; }

  friend bool operator==(const ConflictResolution&, const ConflictResolution&) = default;

 private:
  ConflictResolution(const Nonce& nonce, const ConflictFingerprint& fingerprint,
                     const history::ActorId& actor_id, ResolutionMethod method,
                     std::optional<history::RunId> selected, std::optional<ExactEntry> resolved,
                     std::optional<ConflictResolutionId> reused,
                     std::vector<provenance::RationaleId> rationale_ids)
      : nonce_(nonce),
        fingerprint_(fingerprint),
        actor_id_(actor_id),
        method_(method),
        selected_source_run_id_(selected),
        resolved_entry_(std::move(resolved)),
        reused_resolution_id_(reused),
        rationale_ids_(std::move(rationale_ids)) {}

  Nonce nonce_;
  ConflictFingerprint fingerprint_;
  history::ActorId actor_id_;
  ResolutionMethod method_;
  std::optional<history::RunId> selected_source_run_id_;
  std::optional<ExactEntry> resolved_entry_;
  std::optional<ConflictResolutionId> reused_resolution_id_;
  std::vector<provenance::RationaleId> rationale_ids_;
};

}  // namespace quorl::integration
