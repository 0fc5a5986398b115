// The Workspace record's exact bytes, and the refusal of every damaged image
// with the first rule it breaks: length, magic, version, checksum.
#include <gtest/gtest.h>

#include <string>

#include "base/digest.hpp"
#include "support/bytes.hpp"
#include "workspace/record.hpp"

namespace quorl::workspace {
namespace {
namespace record_test {

using namespace std::string_literals;
using id::ObjectKind;
using quorl::test::be16;
using quorl::test::oid;
using quorl::test::raw;
using quorl::test::unhex;

// Sixteen different bytes, 00 to 0f, make a shifted, reversed or partly copied ID show up in the
// image, which one repeated byte would hide.
WorkspaceId workspace_0_to_15() {
  WorkspaceId id;
  for (std::size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = static_cast<std::uint8_t>(i);
  return id;
}

// The three digests have different fill bytes, so an encoder that swapped base and last checkpoint
// would put 32 where 31 belongs and fail the byte comparison.
const WorkspaceRecord kRecord{.run = quorl::test::typed<history::RunId>(0x21),
                              .base_checkpoint = oid(ObjectKind::Checkpoint, 0x31),
                              .last_checkpoint = oid(ObjectKind::Checkpoint, 0x32),
                              .workspace_id = workspace_0_to_15()};

// Builds what the checksum covers: 8 bytes of magic, 2 of version, 16 of ID and three digests of
// 32, together 122. The `s` suffix matters, since without it the literal would stop at its NUL and
// every later field would move up by one.
std::string body() {
  std::string ids;
  for (char c = 0; c < 16; ++c) ids.push_back(c);
  return "QUORLWS\0"s + be16(1) + ids + raw(0x21) + raw(0x31) + raw(0x32);
}

// `image` with its checksum made right again, so that its damage reaches the
// rules behind the checksum.
std::string resealed(std::string image) {
  // The digest covers bytes 0 to 121 and overwrites bytes 122 to 153, so the size stays at 154. An
  // image shorter than 122 bytes makes `replace` throw, so pass full-length images.
  const digest::Digest sum = digest::domain_hash(kRecordDomain, std::string_view(image).substr(0, 122));
  image.replace(122, 32, reinterpret_cast<const char*>(sum.data()), sum.size());
  return image;
}

std::string refusal(std::string_view bytes) {
  auto decoded = WorkspaceRecord::decode(bytes);
  return decoded ? "accepted" : decoded.error();
}

TEST(WorkspaceRecord, EncodesItsFieldsAtFixedOffsets) {
  // b3sum of "quorl:workspace-record:v1" 00 and the 122 bytes of body().
  const std::string expected = body() + unhex("f36ec3eaa5baecf39c83fc949c353a17226b00291e320b0c46ad34a16af9769c");
  EXPECT_EQ(kRecord.encode(), expected);
  // Stops the test before decoding if the literal layout and the declared size disagree.
  ASSERT_EQ(expected.size(), kRecordBytes);
  auto decoded = WorkspaceRecord::decode(expected);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, kRecord);
  // The image holds bare digests with no kind code, so the decoder has to supply the kind of each
  // reference itself.
  EXPECT_EQ(decoded->run.id().kind, ObjectKind::Run);
  EXPECT_EQ(decoded->base_checkpoint.kind, ObjectKind::Checkpoint);
  EXPECT_EQ(decoded->last_checkpoint.kind, ObjectKind::Checkpoint);
}

TEST(WorkspaceRecord, DamagedImagesAreRefusedByTheFirstRuleTheyBreak) {
  const std::string good = kRecord.encode();
  std::string other_magic = good;
  other_magic[6] = 'C';
  std::string version_2 = good;
  // Byte 9 is the low half of the big-endian version, so 00 01 becomes 00 02.
  version_2[9] = 2;
  std::string version_256 = good;
  // Byte 8 is the high half: 01 01 reads as 1 * 256 + 1 = 257, which proves that both bytes count.
  version_256[8] = 1;
  std::string bad_sum = good;
  bad_sum[153] ^= 1;
  // Rows that break two rules fix the order of the checks. The short image also has a wrong magic
  // yet is refused for its length, and the unsealed magic and version rows have a stale checksum
  // that goes unmentioned.
  struct Row {
    std::string name, bytes, reason;
  } rows[] = {
      {"empty", "", "expected exactly 154 bytes, found 0"},
      {"short by one, wrong magic too", "X" + good.substr(1, 152), "expected exactly 154 bytes, found 153"},
      {"long by one", good + "\0"s, "expected exactly 154 bytes, found 155"},
      {"other magic", other_magic, "magic does not identify a QUORL Workspace record"},
      {"other magic, resealed", resealed(other_magic), "magic does not identify a QUORL Workspace record"},
      {"version 2, checksum wrong", version_2, "unsupported Workspace record version 2"},
      {"version 2, resealed", resealed(version_2), "unsupported Workspace record version 2"},
      {"version 257", version_256, "unsupported Workspace record version 257"},
      {"checksum", bad_sum, "checksum does not match record bytes"},
  };
  for (const Row& r : rows) EXPECT_EQ(refusal(r.bytes), r.reason) << r.name;
}

TEST(WorkspaceRecord, EveryFlippedBitIsRefused) {
  const std::string good = kRecord.encode();
  for (std::size_t byte = 0; byte < good.size(); ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string damaged = good;
      damaged[byte] = static_cast<char>(damaged[byte] ^ (1 << bit));
      const std::string reason = refusal(damaged);
      // The size is unchanged, so a length refusal would be wrong here. Flips in bytes 0 to 7 hit
      // the magic, in 8 and 9 the version, and in the rest the checksum.
      EXPECT_TRUE(reason == "magic does not identify a QUORL Workspace record" ||
                  reason.starts_with("unsupported Workspace record version ") ||
                  reason == "checksum does not match record bytes")
          << "byte " << byte << " bit " << bit << ": " << reason;
    }
  }
}

TEST(WorkspaceRecord, ResealedFieldsDecodeAsWritten) {
  // Whatever bytes stand in the fields, a record whose checksum is right
  // decodes to them and encodes back to the same image.
  std::string image = kRecord.encode();
  // Fills the ID and the three digests but leaves magic and version alone. The cast keeps the low
  // eight bits: offset 10 gives 70, offset 121 gives 847, stored as 79.
  for (std::size_t offset = 10; offset < 122; ++offset) image[offset] = static_cast<char>(offset * 7);
  image = resealed(image);
  auto decoded = WorkspaceRecord::decode(image);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->encode(), image);
  EXPECT_EQ(decoded->workspace_id.bytes[0], static_cast<std::uint8_t>(70));
}

}  // namespace record_test
}  // namespace
}  // namespace quorl::workspace
