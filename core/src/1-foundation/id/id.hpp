// Object identities: a kind and the BLAKE3 digest of the kind's hashing
// domain, one zero byte and the object's canonical payload.
//
// Text form: "<kind>:v1:b3:<64 lowercase hex>". Exactly one text denotes each
// identity and the parser accepts nothing else. Identities order by kind code,
// then by digest bytes compared unsigned, so every Blob sorts before every Tree.
//
// The kind table (id.cpp) is the one place a kind's facts are written: its
// code, text, debug name, hashing domain, record name, the lowest repository
// format that holds it and the largest payload it may have. Identities, the
// object frame, the store's gates and the typed union (object/typed) are
// driven from it. Adding a kind adds its enumerator here and its row there,
// its record with its canonical codec, and its alternative in object::Object.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/digest.hpp"
#include "base/result.hpp"

namespace quorl::id {

using digest::Digest;

enum class ObjectKind : std::uint8_t {
  Blob = 1,
  Tree = 2,
  Checkpoint = 3,
  Actor = 4,
  Change = 5,
  Run = 6,
  Event = 7,
  Lease = 8,
  IntentReservation = 9,
  Evidence = 10,
  CapturePolicy = 11,
  Rationale = 12,
  ContextManifest = 13,
  SelectionDecision = 14,
  IntegrationPlan = 15,
  ConflictSet = 16,
  ConflictResolution = 17,
};

inline constexpr std::uint8_t kObjectKindCount = 17;

// The largest canonical payloads, the same on writing and reading.
inline constexpr std::uint64_t kMaxBlobCanonicalLength = 64ull << 20;
inline constexpr std::uint64_t kMaxRecordCanonicalLength = 16ull << 20;

inline constexpr std::uint8_t code(ObjectKind k) { return static_cast<std::uint8_t>(k); }

// The kind text: the identity's first piece and the store's directory name.
std::string_view as_str(ObjectKind kind);
// The enumeration member's name, used by debug forms ("Blob", "IntentReservation").
std::string_view member_name(ObjectKind kind);
// The hashing domain ("quorl:blob:v1"; kind 9 hashes as "quorl:intent-reservation:v1").
std::string_view domain(ObjectKind kind);
// The record's name in messages ("Tree", "Intent Reservation").
std::string_view record_name(ObjectKind kind);
// The lowest repository format that may hold objects of `kind` (the oldest
// format for the kinds every format holds).
std::uint32_t minimum_format(ObjectKind kind);
// The largest canonical payload an object of `kind` may have.
std::uint64_t max_canonical_length(ObjectKind kind);
// The kind of a stored kind byte, or UnsupportedObjectFormat "unknown object kind code {}".
Result<ObjectKind> kind_from_code(std::uint8_t code);
// The kind whose kind text is exactly `text`, if any.
std::optional<ObjectKind> kind_from_str(std::string_view text);

// What the text of every ID of `kind` starts with ("event:v1:b3:"): the
// text is this prefix and 64 lower-case hex digits.
std::string text_prefix(ObjectKind kind);

struct ObjectId {
  ObjectKind kind;
  Digest digest;

  // The identity of canonical bytes of `kind`, hashed in one pass without copying.
  static ObjectId for_payload(ObjectKind kind, std::string_view payload);
  // The strict inverse of to_string(); InvalidObjectId on any other text.
  static Result<ObjectId> parse(std::string_view text);

  std::string to_string() const;
  // ObjectId { kind: Event, digest: [1, 2, ...] }
  std::string debug() const;

  // Kind code first, then the digest bytes (see the head of this file).
  friend std::strong_ordering operator<=>(const ObjectId& a, const ObjectId& b) noexcept {
    if (a.kind != b.kind) return code(a.kind) <=> code(b.kind);
    return digest::compare(a.digest, b.digest);
  }
  friend bool operator==(const ObjectId&, const ObjectId&) = default;
};

// 64 lowercase hex digits of a digest, high nibble first.
std::string encode_hex(const Digest& digest);
// The two reasons a refused digest text carries: a length other than 64
// bytes, then a byte other than "0"-"9" and "a"-"f". Identities word them as
// below; a family whose texts are worded otherwise passes its own.
struct HexReasons {
  std::string_view length;
  std::string_view digits;
};
inline constexpr HexReasons kDigestHexReasons{"digest must contain exactly 64 hexadecimal characters",
                                              "digest must use canonical lowercase hexadecimal"};
// 64 lowercase hex digits to 32 bytes, or the reason they were refused.
ReasonResult<Digest> decode_hex_32(std::string_view text, const HexReasons& reasons = kDigestHexReasons);
// The InvalidObjectId error for `input` refused with `reason`.
error::Error invalid_id(std::string input, std::string reason);

}  // namespace quorl::id

template <>
struct std::hash<quorl::id::ObjectId> {
  std::size_t operator()(const quorl::id::ObjectId& id) const noexcept {
    std::size_t h;
    static_assert(sizeof h <= 32);
    __builtin_memcpy(&h, id.digest.data(), sizeof h);
    return h ^ quorl::id::code(id.kind);
  }
};
