// Values and byte images shared by the working copy's format tests: the
// identities they use, golden digests computed by b3sum over hand-built
// bytes, and the resealing of a damaged image so that its damage reaches the
// rules behind the checksum. Header-only, since the test build compiles only
// *_test.cpp files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "base/digest.hpp"
#include "base/result.hpp"
#include "error/error.hpp"
#include "id/typed_id.hpp"
#include "support/bytes.hpp"
#include "working_copy/formats.hpp"
#include "working_copy/identity.hpp"

namespace quorl::working_copy::test_fixture {

using namespace std::string_literals;
using id::ObjectKind;
using quorl::test::be16;
using quorl::test::oid;
using quorl::test::raw;
using quorl::test::unhex;

// Checkpoints A (0x31...) and B (0x32...), the main Event E (0x71...) and the
// Actor (0x11...).
inline const id::ObjectId kCheckpointA = oid(ObjectKind::Checkpoint, 0x31);
inline const id::ObjectId kCheckpointB = oid(ObjectKind::Checkpoint, 0x32);
inline const id::ObjectId kEvent = oid(ObjectKind::Event, 0x71);
inline const history::ActorId kActor = quorl::test::typed<history::ActorId>(0x11);
inline constexpr std::string_view kKey = "key-1";

// b3sum of "quorl:working-copy-operation:v1" 00, 32 x 11, 00000005 "key-1".
inline const std::string kOperationIdHex = "0d4341021b40b8e54d94179afb2233e9387140085ed2d9e6f7843ca8bd695dea";
// b3sum of "quorl:working-copy-request:v1" 00 01 03 A 00.
inline const std::string kAttachUnboundHex = "7d3a76cf9b27518f6b7199ea26df0ec4be24be6c753b20267aa898274ab10a7e";
// b3sum of "quorl:working-copy-request:v1" 00 01 03 B 01 07 E.
inline const std::string kAttachBoundHex = "b7731e0c150bcd81637124ef99f1018b96ada1d3d7b3403aa16a2a558933064c";
// b3sum of "quorl:working-copy-request:v1" 00 02 07 E.
inline const std::string kSyncHex = "13fbd787fc69d5f560601b5818a2ca02313acaa6c245ebd0480d254e791f67fa";

// The 32 bytes of `digest`, and the digest of 64 hex digits.
inline std::string bytes_of(const digest::Digest& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}
inline digest::Digest unhex_digest(const std::string& hex) {
  const std::string bytes = unhex(hex);
  digest::Digest out{};
  EXPECT_EQ(bytes.size(), out.size()) << hex;
  std::copy_n(bytes.begin(), std::min(bytes.size(), out.size()), out.begin());
  return out;
}

// The record bound to nothing (A) and the record bound to main (B, E).
inline const WorkingCopyRecord kUnbound{kCheckpointA, std::nullopt};
inline const WorkingCopyRecord kBound{kCheckpointB, kEvent};

// The 65-byte bodies of those records.
inline const std::string kUnboundBody = raw(0x31) + "\x00"s + raw(0x00);
inline const std::string kBoundBody = raw(0x32) + "\x01"s + raw(0x71);

// The identity block of kKey for kActor with the request digest `request`.
inline std::string identity_block(const std::string& request_hex) {
  return unhex(kOperationIdHex) + raw(0x11) + be16(5) + std::string(kKey) + std::string(251, '\0') +
         unhex(request_hex);
}

inline WorkingCopyOperationIdentity identity(std::string_view key, const digest::Digest& request,
                                             const history::ActorId& actor = kActor) {
  auto made = WorkingCopyOperationIdentity::make(actor, key, request);
  EXPECT_TRUE(made) << made.error().message();
  return *made;
}

// `image` with its trailing checksum made right again under `domain`.
inline std::string resealed(std::string image, std::string_view domain) {
  const std::size_t covered = image.size() - 32;
  const digest::Digest sum = digest::domain_hash(domain, std::string_view(image).substr(0, covered));
  image.replace(covered, 32, reinterpret_cast<const char*>(sum.data()), sum.size());
  return image;
}

// `image` with `bytes` written at `offset`.
inline std::string patched(std::string image, std::size_t offset, std::string_view bytes) {
  image.replace(offset, bytes.size(), bytes);
  return image;
}

// "ok", or the detail text a decoder or check refused with.
template <class T>
std::string detail(const ReasonResult<T>& result) {
  return result ? "ok" : result.error();
}

}  // namespace quorl::working_copy::test_fixture
