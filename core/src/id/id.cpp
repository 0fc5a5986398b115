/*
 * Converts object ids between their binary form, a kind and a digest, and the text
 * <kind>:v1:b3:<hex>. One table, kKinds, supplies the names and the hash domain of a kind, and the
 * lookups in both directions read it. An id comes either from hashing a payload under its kind's
 * domain or from parsing text, and to_string writes the layout that parse reads. Bad input is
 * returned as an error value.
 */
#include "id/id.hpp"

#include <array>

#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"

namespace quorl::id {
namespace {

// `text` is written into ids and matched on parsing, so changing one makes ids already written
// with it unreadable. `domain` enters the hash, so changing one gives the same payload another
// digest. `member` appears in debug output.
struct KindInfo {
  std::string_view text;
  std::string_view member;
  std::string_view domain;
};

// Indexed by kind code; code 0 names no kind.
constexpr std::array<KindInfo, kObjectKindCount + 1> kKinds = {{
    {"", "", ""},
    {"blob", "Blob", "quorl:blob:v1"},
    {"tree", "Tree", "quorl:tree:v1"},
    {"checkpoint", "Checkpoint", "quorl:checkpoint:v1"},
    {"actor", "Actor", "quorl:actor:v1"},
    {"change", "Change", "quorl:change:v1"},
    {"run", "Run", "quorl:run:v1"},
    {"event", "Event", "quorl:event:v1"},
    {"lease", "Lease", "quorl:lease:v1"},
    // The one kind whose text and domain spell different names.
    {"intent", "IntentReservation", "quorl:intent-reservation:v1"},
    {"evidence", "Evidence", "quorl:evidence:v1"},
    {"capture-policy", "CapturePolicy", "quorl:capture-policy:v1"},
    {"rationale", "Rationale", "quorl:rationale:v1"},
    {"context-manifest", "ContextManifest", "quorl:context-manifest:v1"},
    {"selection-decision", "SelectionDecision", "quorl:selection-decision:v1"},
    {"integration-plan", "IntegrationPlan", "quorl:integration-plan:v1"},
    {"conflict-set", "ConflictSet", "quorl:conflict-set:v1"},
    {"conflict-resolution", "ConflictResolution", "quorl:conflict-resolution:v1"},
}};

// Indexes without a range check, so `k` must hold a code from the table; kind_from_code refuses
// numbers outside it.
const KindInfo& info(ObjectKind k) { return kKinds[code(k)]; }

constexpr std::string_view kShapeReason = "expected <kind>:v1:b3:<64 lowercase hex>";

}  // namespace

std::string_view as_str(ObjectKind kind) { return info(kind).text; }
std::string_view member_name(ObjectKind kind) { return info(kind).member; }
std::string_view domain(ObjectKind kind) { return info(kind).domain; }

Result<ObjectKind> kind_from_code(std::uint8_t c) {
  if (c == 0 || c > kObjectKindCount)
    return fail(error::Error::unsupported_object_format(format("unknown object kind code {}", c)));
  return static_cast<ObjectKind>(c);
}

std::optional<ObjectKind> kind_from_str(std::string_view text) {
  // Starts at 1 because row 0 has an empty text, which would otherwise match an empty piece, as in
  // ":v1:b3:...".
  for (std::uint8_t c = 1; c <= kObjectKindCount; ++c)
    if (kKinds[c].text == text) return static_cast<ObjectKind>(c);
  return std::nullopt;
}

ObjectId ObjectId::for_payload(ObjectKind kind, std::string_view payload) {
  // The domain is hashed with the payload, so a blob and a tree with equal bytes do not share a
  // hash input.
  return ObjectId{kind, digest::domain_hash(domain(kind), payload)};
}

Result<ObjectId> ObjectId::parse(std::string_view text) {
  // Split at every ':' without trimming; empty pieces count.
  std::array<std::string_view, 4> pieces;
  std::size_t count = 0, start = 0;
  // Runs one step past the last character so that the end of the text closes the final piece:
  // "blob:v1:b3:" yields four pieces, the last empty, and is then refused for its digest length.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ':') {
      // Refuses a fifth piece before it could be written past the array.
      if (count == pieces.size()) return fail(invalid_id(std::string(text), std::string(kShapeReason)));
      pieces[count++] = text.substr(start, i - start);
      start = i + 1;
    }
  }
  if (count != 4) return fail(invalid_id(std::string(text), std::string(kShapeReason)));
  // Pieces are checked left to right and the first bad one gives the reason: "blob:v2:xx:" reports
  // the schema version, not the algorithm.
  const auto kind = kind_from_str(pieces[0]);
  if (!kind) return fail(invalid_id(std::string(text), "unknown object kind"));
  if (pieces[1] != "v1") return fail(invalid_id(std::string(text), "unsupported object schema version"));
  if (pieces[2] != "b3") return fail(invalid_id(std::string(text), "unsupported hash algorithm"));
  auto digest = decode_hex_32(pieces[3]);
  if (!digest) return fail(invalid_id(std::string(text), std::move(digest).error()));
  return ObjectId{*kind, *digest};
}

std::string ObjectId::to_string() const {
  std::string out;
  // 71 is 7 characters for ":v1:b3:" plus 64 hex digits.
  out.reserve(as_str(kind).size() + 71);
  out.append(as_str(kind)).append(":v1:b3:").append(encode_hex(digest));
  return out;
}

std::string ObjectId::debug() const {
  std::string out = "ObjectId { kind: ";
  out.append(member_name(kind)).append(", digest: [");
  for (std::size_t i = 0; i < digest.size(); ++i) {
    if (i) out.append(", ");
    // Bytes are printed in decimal, so 0xff shows as 255, unlike the hex of to_string.
    out.append(std::to_string(digest[i]));
  }
  out.append("] }");
  return out;
}

std::string encode_hex(const Digest& d) {
  return encoding::hex_lower(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

std::expected<Digest, std::string> decode_hex_32(std::string_view text) {
  auto bytes = encoding::hex_decode_exact(text, 32);
  if (!bytes) {
    return std::unexpected(std::string(bytes.error() == encoding::HexFault::Length
                                           ? "digest must contain exactly 64 hexadecimal characters"
                                           : "digest must use canonical lowercase hexadecimal"));
  }
  Digest d;
  __builtin_memcpy(d.data(), bytes->data(), d.size());
  return d;
}

error::Error invalid_id(std::string input, std::string reason) {
  return error::Error::invalid_object_id(std::move(input), std::move(reason));
}

}  // namespace quorl::id
