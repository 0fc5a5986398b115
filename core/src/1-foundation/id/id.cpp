/*
 * Maps object kinds to their names, hash domains and limits, and converts identities between value
 * and text. One constant table feeds the accessors, the kind lookups and, through them, hashing,
 * parsing and printing. Parsing undoes what to_string builds from text_prefix and encode_hex, so a
 * change to the text form must be made on both sides. Failures come back as results with a reason,
 * and no state is kept between calls.
 */
#include "id/id.hpp"

#include <array>

#include "base/encoding.hpp"
#include "base/formats.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"

namespace quorl::id {
namespace {

// One row per kind. text goes into identities and domain into their hashes, so altering either for
// an existing kind changes identities already written; member and record are names for display.
struct KindInfo {
  ObjectKind kind;
  std::string_view text;
  std::string_view member;
  std::string_view domain;
  std::string_view record;
  std::uint32_t minimum_format;
  std::uint64_t max_canonical_length;
};

// Short names for the table: Blob has a ceiling of its own, and every other kind shares the record
// ceiling.
constexpr std::uint64_t kBlob = kMaxBlobCanonicalLength;
constexpr std::uint64_t kRecord = kMaxRecordCanonicalLength;

// The kind table, indexed by kind code; code 0 names no kind.
constexpr std::array<KindInfo, kObjectKindCount + 1> kKinds = {{
    {ObjectKind{0}, "", "", "", "", 0, 0},
    {ObjectKind::Blob, "blob", "Blob", "quorl:blob:v1", "Blob", formats::kOldest, kBlob},
    {ObjectKind::Tree, "tree", "Tree", "quorl:tree:v1", "Tree", formats::kOldest, kRecord},
    {ObjectKind::Checkpoint, "checkpoint", "Checkpoint", "quorl:checkpoint:v1", "Checkpoint", formats::kOldest,
     kRecord},
    {ObjectKind::Actor, "actor", "Actor", "quorl:actor:v1", "Actor", formats::kHistory, kRecord},
    {ObjectKind::Change, "change", "Change", "quorl:change:v1", "Change", formats::kHistory, kRecord},
    {ObjectKind::Run, "run", "Run", "quorl:run:v1", "Run", formats::kHistory, kRecord},
    {ObjectKind::Event, "event", "Event", "quorl:event:v1", "Event", formats::kHistory, kRecord},
    {ObjectKind::Lease, "lease", "Lease", "quorl:lease:v1", "Lease", formats::kLeases, kRecord},
    // The one kind whose text and domain spell different names.
    {ObjectKind::IntentReservation, "intent", "IntentReservation", "quorl:intent-reservation:v1",
     "Intent Reservation", formats::kIntentReservations, kRecord},
    {ObjectKind::Evidence, "evidence", "Evidence", "quorl:evidence:v1", "Evidence", formats::kEvidence, kRecord},
    {ObjectKind::CapturePolicy, "capture-policy", "CapturePolicy", "quorl:capture-policy:v1", "Capture Policy",
     formats::kWorkspaces, kRecord},
    {ObjectKind::Rationale, "rationale", "Rationale", "quorl:rationale:v1", "Rationale", formats::kProvenance,
     kRecord},
    {ObjectKind::ContextManifest, "context-manifest", "ContextManifest", "quorl:context-manifest:v1",
     "Context Manifest", formats::kProvenance, kRecord},
    {ObjectKind::SelectionDecision, "selection-decision", "SelectionDecision", "quorl:selection-decision:v1",
     "Selection Decision", formats::kProvenance, kRecord},
    {ObjectKind::IntegrationPlan, "integration-plan", "IntegrationPlan", "quorl:integration-plan:v1",
     "Integration Plan", formats::kIntegration, kRecord},
    {ObjectKind::ConflictSet, "conflict-set", "ConflictSet", "quorl:conflict-set:v1", "Conflict Set",
     formats::kIntegration, kRecord},
    {ObjectKind::ConflictResolution, "conflict-resolution", "ConflictResolution", "quorl:conflict-resolution:v1",
     "Conflict Resolution", formats::kIntegration, kRecord},
}};

// Every row sits at its kind's code.
constexpr bool rows_in_code_order() {
  // Starts at 0, so the placeholder row is checked along with the real ones.
  for (std::size_t c = 0; c < kKinds.size(); ++c)
    if (static_cast<std::size_t>(code(kKinds[c].kind)) != c) return false;
  return true;
}
// Lets info() index without a search. A row out of order stops the build, and so does a missing
// last row: its zero-filled kind has code 0, not its index.
static_assert(rows_in_code_order());

// Needs a kind whose code is at most kObjectKindCount, as the index is not checked; numbers from
// outside go through kind_from_code first.
const KindInfo& info(ObjectKind k) { return kKinds[code(k)]; }

constexpr std::string_view kShapeReason = "expected <kind>:v1:b3:<64 lowercase hex>";

}  // namespace

std::string_view as_str(ObjectKind kind) { return info(kind).text; }
std::string_view member_name(ObjectKind kind) { return info(kind).member; }
std::string_view domain(ObjectKind kind) { return info(kind).domain; }
std::string_view record_name(ObjectKind kind) { return info(kind).record; }
std::uint32_t minimum_format(ObjectKind kind) { return info(kind).minimum_format; }
std::uint64_t max_canonical_length(ObjectKind kind) { return info(kind).max_canonical_length; }

Result<ObjectKind> kind_from_code(std::uint8_t c) {
  // Code 0 needs its own test because the table does have a row there. kObjectKindCount itself is
  // the last valid code.
  if (c == 0 || c > kObjectKindCount)
    return fail(error::Error::unsupported_object_format(format("unknown object kind code {}", c)));
  return static_cast<ObjectKind>(c);
}

std::optional<ObjectKind> kind_from_str(std::string_view text) {
  // Starts at 1 because row 0 has an empty text, which an empty input would otherwise match.
  for (std::uint8_t c = 1; c <= kObjectKindCount; ++c)
    if (kKinds[c].text == text) return static_cast<ObjectKind>(c);
  return std::nullopt;
}

// The kind's domain is hashed with the payload: the same bytes go in under "quorl:blob:v1" as a
// Blob and under "quorl:tree:v1" as a Tree.
ObjectId ObjectId::for_payload(ObjectKind kind, std::string_view payload) {
  return ObjectId{kind, digest::domain_hash(domain(kind), payload)};
}

Result<ObjectId> ObjectId::parse(std::string_view text) {
  // Split at every ':' without trimming; empty pieces count.
  std::array<std::string_view, 4> pieces;
  std::size_t count = 0, start = 0;
  // Runs one step past the last character so that the end of the text closes the final piece. An
  // empty text thus gives one empty piece and fails the count below.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ':') {
      // Tested before the store, so a fifth piece never lands outside the array: "blob:v1:b3:00:"
      // fails at its trailing empty piece.
      if (count == pieces.size()) return fail(invalid_id(std::string(text), std::string(kShapeReason)));
      pieces[count++] = text.substr(start, i - start);
      start = i + 1;
    }
  }
  if (count != 4) return fail(invalid_id(std::string(text), std::string(kShapeReason)));
  // Pieces are checked from left to right and the first fault is reported, so "foo:v2:b3:00" is an
  // unknown kind, not a version error.
  const auto kind = kind_from_str(pieces[0]);
  if (!kind) return fail(invalid_id(std::string(text), "unknown object kind"));
  if (pieces[1] != "v1") return fail(invalid_id(std::string(text), "unsupported object schema version"));
  if (pieces[2] != "b3") return fail(invalid_id(std::string(text), "unsupported hash algorithm"));
  auto digest = decode_hex_32(pieces[3]);
  if (!digest) return fail(invalid_id(std::string(text), std::move(digest).error()));
  return ObjectId{*kind, *digest};
}

std::string text_prefix(ObjectKind kind) { return std::string(as_str(kind)) + ":v1:b3:"; }

std::string ObjectId::to_string() const {
  std::string out = text_prefix(kind);
  out.append(encode_hex(digest));
  return out;
}

std::string ObjectId::debug() const {
  std::string out = "ObjectId { kind: ";
  out.append(member_name(kind)).append(", digest: [");
  for (std::size_t i = 0; i < digest.size(); ++i) {
    if (i) out.append(", ");
    // The byte is promoted to int, so it prints as a decimal number, not a character.
    out.append(std::to_string(digest[i]));
  }
  out.append("] }");
  return out;
}

std::string encode_hex(const Digest& d) {
  // The length is passed explicitly, so zero bytes in the digest do not cut it short.
  return encoding::hex_lower(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

ReasonResult<Digest> decode_hex_32(std::string_view text, const HexReasons& reasons) {
  Digest d;
  // A fault means that d may be only partly filled; it is dropped, and the caller's wording for a
  // wrong length or a wrong digit is returned instead.
  if (auto fault = encoding::hex_decode_exact_into(text, d.data(), d.size()))
    return std::unexpected(std::string(*fault == encoding::HexFault::Length ? reasons.length : reasons.digits));
  return d;
}

error::Error invalid_id(std::string input, std::string reason) {
  return error::Error::invalid_object_id(std::move(input), std::move(reason));
}

}  // namespace quorl::id
