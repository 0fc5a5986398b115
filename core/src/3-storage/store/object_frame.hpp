// The object frame: the one on-disk form of an immutable object.
//
// Layout (integers big-endian):
//   0   8  magic "QUORLOBJ"
//   8   1  container version 1
//   9   1  kind code (the kind table's, id.hpp)
//   10  2  schema version 1
//   12  1  storage codec: 0 raw, 1 one Zstandard frame
//   13  3  reserved, zero
//   16  8  canonical length C
//   24  8  stored length S
//   32  S  stored payload
//   32+S 32 digest trailer: the digest bytes of the object's identity
// A frame is exactly S + 64 bytes. The identity is computed over the
// canonical payload, never over the frame, so the codec does not change it.
//
// Writing: Blobs always as one Zstandard frame at level 3, every other kind
// raw. Reading accepts both codecs for every kind, refuses anything that is
// not exactly one standard Zstandard frame, and bounds decompression by a
// 2^29-byte window and by C + 1 bytes of output, so a small stored payload
// cannot expand without limit.
//
// The decoder re-encodes every decoded record and compares it with the
// payload, so an object that is read is always in its one canonical form.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "id/id.hpp"
#include "object/typed/typed_object.hpp"

namespace quorl::store {

inline constexpr std::string_view kFrameMagic = "QUORLOBJ";
inline constexpr std::size_t kFrameHeaderLength = 32;
inline constexpr std::size_t kFrameTrailerLength = 32;
inline constexpr std::uint8_t kContainerVersion = 1;
inline constexpr std::uint16_t kSchemaVersion = 1;
inline constexpr std::uint8_t kCodecRaw = 0;
inline constexpr std::uint8_t kCodecZstd = 1;
inline constexpr int kZstdLevel = 3;
inline constexpr int kZstdWindowLogMax = 29;

// Limits, the same on writing and reading. The canonical maximums are the
// kind table's (id::max_canonical_length).
inline constexpr std::uint64_t kMaxBlobCanonicalLength = id::kMaxBlobCanonicalLength;
inline constexpr std::uint64_t kMaxRecordCanonicalLength = id::kMaxRecordCanonicalLength;
inline constexpr std::uint64_t kMaxStoredLength = 80ull << 20;
inline constexpr std::uint64_t kMaxFrameLength = kMaxStoredLength + kFrameHeaderLength + kFrameTrailerLength;
inline constexpr std::uint64_t kMinFrameLength = kFrameHeaderLength + kFrameTrailerLength;

// The canonical maxima a frame is held to: the kind table's in every
// repository. Tests lower them to reach a maximum with a small payload.
struct CanonicalLimits {
  std::uint64_t blob = id::kMaxBlobCanonicalLength;
  std::uint64_t record = id::kMaxRecordCanonicalLength;  // every kind but Blob

  // The largest canonical payload a frame of `kind` may carry.
  std::uint64_t of(id::ObjectKind kind) const { return kind == id::ObjectKind::Blob ? blob : record; }
};

// The frame of the canonical payload of `id` (computed by the caller over
// `payload` under its kind). Fails with PayloadTooLarge when a compressed
// Blob exceeds the stored maximum, Io when compression fails. The caller has
// enforced the canonical maximum.
Result<std::string> encode_frame(const id::ObjectId& id, std::string_view payload);

// Decodes a whole frame stored under `expected` and returns its object, or
// the reason naming the first check that failed. No input or output.
//
// `source`, when given, holds the bytes `expected` was computed from (the
// caller hashed them under `expected`'s kind). A payload equal to them has
// `expected`'s digest without hashing it again; any other payload is hashed
// as always, so the result is the same with or without them.
ReasonResult<object::Object> decode_frame(const id::ObjectId& expected, std::string_view bytes,
                                          const CanonicalLimits& limits = {},
                                          std::optional<std::string_view> source = std::nullopt);

// A reason when the bytes carry the magic but a container version, kind
// code, schema version or storage codec this program does not read; nothing
// otherwise (also for bytes too short or without the magic, which the
// decoder reports as corrupt).
std::optional<std::string> unsupported_frame_reason(std::string_view bytes);

// The result of header-only admission: the 32 header bytes exactly as read
// and the canonical length they declare. Handed back to the whole-object
// reader, which refuses a file whose header changed in between.
struct AdmittedHeader {
  std::array<char, kFrameHeaderLength> bytes;
  std::uint64_t canonical_length;

  // The stored length the header declares.
  std::uint64_t stored_length() const;
};

}  // namespace quorl::store
