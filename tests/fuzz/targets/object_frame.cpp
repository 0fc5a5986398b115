// The object frame decoder, over whole stored files.
//
// Every input is decoded as the object its own header and trailer name (a
// Blob when the kind byte names none). Mutated payloads almost never match
// their trailer, so each input is decoded a second time with the trailer its
// payload's identity demands: that copy passes the digest check and carries
// the mutation on into the record decoders, as a damaged file whose trailer
// was rewritten would.
//
// Properties of an accepted frame: the store would not have called its
// format unsupported; the object has the expected kind and identity; framing its payload again gives back the very same bytes (raw
// records) or a frame that decodes to the same payload (Blobs and
// compressed records, whose compressor output is not unique); and the
// repository-format gate, once passed, stays passed in every later format.
#include <zstd.h>

#include <algorithm>
#include <optional>

#include "fuzz/target.hpp"
#include "id/id.hpp"
#include "repository/format.hpp"
#include "store/object_frame.hpp"
#include "store/store.hpp"

namespace {
namespace object_frame_target {

using namespace quorl;
using id::ObjectId;
using id::ObjectKind;

constexpr std::string_view kTarget = "object_frame";
// Larger payloads are not decompressed to repair their trailer; the fuzzer's
// inputs are far smaller, and a repair is only a way in for mutations.
constexpr std::uint64_t kMaxRepairedPayload = 1 << 20;

std::uint64_t be64_at(std::string_view bytes, std::size_t offset) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v = v << 8 | static_cast<std::uint8_t>(bytes[offset + i]);
  return v;
}

ObjectKind header_kind(std::string_view bytes) {
  if (bytes.size() > 9) {
    if (auto kind = id::kind_from_code(static_cast<std::uint8_t>(bytes[9]))) return *kind;
  }
  return ObjectKind::Blob;
}

// The canonical payload the frame's stored bytes stand for, as far as it can
// be told without the decoder: the stored bytes of a raw frame, the
// decompressed bytes of a compressed one.
std::optional<std::string> stored_payload(std::string_view bytes) {
  if (bytes.size() < store::kMinFrameLength) return std::nullopt;
  const std::string_view stored =
      bytes.substr(store::kFrameHeaderLength, bytes.size() - store::kMinFrameLength);
  if (bytes[12] == static_cast<char>(store::kCodecRaw)) return std::string(stored);
  const std::uint64_t canonical = be64_at(bytes, 16);
  if (canonical > kMaxRepairedPayload) return std::nullopt;
  std::string out(static_cast<std::size_t>(canonical), '\0');
  const std::size_t n = ZSTD_decompress(out.data(), out.size(), stored.data(), stored.size());
  if (ZSTD_isError(n) || n != canonical) return std::nullopt;
  return out;
}

void check_frame(const ObjectId& expected, std::string_view bytes) {
  auto object = store::decode_frame(expected, bytes);
  if (!object) return;
  fuzz::accepted();
  QUORL_FUZZ_REQUIRE(kTarget, !store::unsupported_frame_reason(bytes).has_value(),
                     "a frame the store reports as of an unsupported format decodes");
  QUORL_FUZZ_REQUIRE(kTarget, object->kind() == expected.kind, "decoded object has another kind");
  QUORL_FUZZ_REQUIRE(kTarget, object->id() == expected, "decoded object has another identity");
  const std::string payload = object->canonical_payload();

  auto frame = store::encode_frame(expected, payload);
  QUORL_FUZZ_REQUIRE(kTarget, frame.has_value(), "accepted object cannot be framed again");
  if (expected.kind != ObjectKind::Blob && bytes[12] == static_cast<char>(store::kCodecRaw)) {
    QUORL_FUZZ_REQUIRE(kTarget, *frame == bytes, "accepted raw frame is framed again as other bytes");
  } else {
    auto again = store::decode_frame(expected, *frame);
    QUORL_FUZZ_REQUIRE(kTarget, again.has_value(), "frame written for an accepted object is refused");
    QUORL_FUZZ_REQUIRE(kTarget, again->canonical_payload() == payload,
                       "frame written for an accepted object decodes to another payload");
  }

  bool admitted = false;
  for (std::uint32_t format = repository::kOldestReadableFormat; format <= repository::kCurrentFormat; ++format) {
    auto gate = store::ObjectStore::require_object_supported(format, *object);
    if (!gate) (void)gate.error().message();
    QUORL_FUZZ_REQUIRE(kTarget, gate.has_value() || !admitted,
                       "object admitted by a repository format is refused by a later one");
    admitted = gate.has_value();
  }
  QUORL_FUZZ_REQUIRE(kTarget, admitted, "decoded object is refused by the current repository format");
}

// The decoder answers the same, accepting or naming the same reason,
// whether or not it is given the bytes `expected` was computed from.
void same_with_source(const ObjectId& expected, std::string_view bytes, std::string_view source) {
  auto plain = store::decode_frame(expected, bytes);
  auto told = store::decode_frame(expected, bytes, {}, source);
  QUORL_FUZZ_REQUIRE(kTarget, plain.has_value() == told.has_value(),
                     "the payload's source changes whether a frame decodes");
  if (plain) {
    QUORL_FUZZ_REQUIRE(kTarget, plain->canonical_payload() == told->canonical_payload(),
                       "the payload's source changes the decoded object");
  } else {
    QUORL_FUZZ_REQUIRE(kTarget, plain.error() == told.error(), "the payload's source changes the decoder's reason");
  }
}

}  // namespace object_frame_target
}  // namespace

QUORL_FUZZ_TARGET(object_frame) {
  using namespace object_frame_target;
  const std::string_view bytes = fuzz::as_text(data, size);

  id::Digest trailer{};
  if (bytes.size() >= trailer.size())
    std::copy_n(bytes.end() - trailer.size(), trailer.size(), reinterpret_cast<char*>(trailer.data()));
  const ObjectKind kind = header_kind(bytes);
  check_frame(ObjectId{kind, trailer}, bytes);

  if (auto payload = stored_payload(bytes)) {
    const ObjectId computed = ObjectId::for_payload(kind, *payload);
    std::string repaired(bytes);
    std::copy(computed.digest.begin(), computed.digest.end(), repaired.end() - computed.digest.size());
    if (repaired != bytes) check_frame(computed, repaired);
    // A writer that hashed the payload hands it to the decoder, which then
    // skips hashing an equal payload again: never a different answer, for
    // the frame as given or with its trailer repaired. Only the identity the
    // writer computed may come with its source.
    const std::string other = *payload + "x";
    for (const std::string_view frame : {std::string_view(repaired), bytes}) {
      same_with_source(computed, frame, *payload);
      same_with_source(ObjectId::for_payload(kind, other), frame, other);
    }
  }
  return 0;
}
