// The object frame: golden frames written byte for byte, every refusal of the
// reader with its complete message (read from real files, so the size checks
// and the classification of unsupported frames take part), header-only
// admission, Zstandard bounds, and the repository-format gates.
#include "store/object_frame.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <string>
#include <vector>

#include "capture_policy/capture_policy.hpp"
#include "error/error.hpp"
#include "history/event.hpp"
#include "integration/plan.hpp"
#include "provenance/rationale.hpp"
#include "store/store.hpp"
#include "support/bytes.hpp"
#include "support/messages.hpp"
#include "support/result.hpp"
#include "support/temp_dir.hpp"
#include "tag/tag.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::store {
namespace {
namespace object_frame_test {

using id::ObjectId;
using id::ObjectKind;
using test::be16;
using test::be64;
using test::corrupt;
using test::unhex;
using test::upgrade_required;
using namespace std::string_literals;

// Builds the 32-byte header: magic at offset 0, container at 8, kind at 9, schema at 10, codec at
// 12, reserved bytes at 13, canonical length at 16 and stored length at 24. Nothing is checked, so
// a test can declare codes and lengths that contradict the bytes it puts behind them. The reserved
// default needs its s suffix: as a plain literal it would end at the first zero byte and leave the
// header three bytes short.
std::string header(std::uint8_t kind, std::uint8_t codec, std::uint64_t canonical, std::uint64_t stored,
                   std::uint8_t container = 1, std::uint16_t schema = 1, std::string reserved = "\0\0\0"s) {
  // The s suffix makes the first operand a string; adding a char to the bare literal would be
  // pointer arithmetic. The casts append each code as one byte.
  return "QUORLOBJ"s + char(container) + char(kind) + be16(schema) + char(codec) + reserved + be64(canonical) +
         be64(stored);
}
// The last 32 bytes of a frame are the digest alone. The kind is not repeated there, so a reader
// has to compare the header's kind with the requested ID separately.
std::string trailer(const ObjectId& id) { return std::string(id.digest.begin(), id.digest.end()); }

// ZSTD_compressBound gives the worst-case size, so a single call has room enough. The second
// resize cuts the buffer to the bytes written; without it the spare zeros would count as stored
// payload after the end of the frame.
std::string zstd(std::string_view payload) {
  std::string out(ZSTD_compressBound(payload.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), payload.data(), payload.size(), 3));
  return out;
}

// A Zstandard frame without a content size whose header declares a window of
// 2^window_log bytes, holding "hello" in one raw block.
std::string zstd_with_window(int window_log) {
  // The window byte keeps the exponent above three low bits that stay zero here, counted from
  // 2^10: a log of 29 gives 19 << 3 = 0x98, and 30 gives 20 << 3 = 0xa0. The s suffixes keep the
  // zero bytes, which a plain literal would lose.
  return "\x28\xb5\x2f\xfd"s + "\x00"s + char((window_log - 10) << 3) + "\x29\x00\x00"s + "hello";
}

// The size of an open file, as the store learns it when it opens one.
std::uint64_t size_of(const unix_fs::File& file) { return static_cast<std::uint64_t>(file.stat().value().st_size); }

// These constants are initialised from top to bottom, and the later ones are computed from the
// earlier ones. Keep each payload above its ID, and both above the frame built from them.
const std::string kHello = "hello";
const ObjectId kHelloId = ObjectId::for_payload(ObjectKind::Blob, kHello);
// A Tree payload starts with a four-byte entry count, so four zero bytes are a Tree without
// entries. The s suffix is needed, or the string would be empty.
const std::string kEmptyTree = "\0\0\0\0"s;
const ObjectId kEmptyTreeId = ObjectId::for_payload(ObjectKind::Tree, kEmptyTree);
// The raw (codec 0) frame of the Blob "hello": 69 bytes.
const std::string kRawHello = header(1, 0, 5, 5) + kHello + trailer(kHelloId);

// The expected message for a frame in a format the reader does not know. Unlike corrupt(), it
// takes no object ID, so a row also pins which of the two classes a refusal falls into.
std::string unsupported(std::string_view reason) { return "object format is unsupported: " + std::string(reason); }

// Writes frames to a real file and reads them back through the store's readers.
class FrameFile : public ::testing::Test {
 protected:
  // Replaces the file on each call, so one test can run many rows under the same name. The unlink
  // result is dropped because the first call has nothing to remove.
  unix_fs::File write(std::string_view bytes) {
    (void)dir_.unlink_file("frame");
    {
      // The inner block ends the writing handle's life before the file is opened again below.
      auto file = dir_.create_file("frame", 0600);
      EXPECT_TRUE(file && file->write_all(bytes));
    }
    // Opening the file anew gives a handle whose offset is 0. The tests that check the offset
    // after a read or a refusal depend on that.
    return std::move(*dir_.open_regular("frame"));
  }
  // Format 14 as the default admits the Blobs and Trees used by the frame tests, so their refusals
  // come from the frame itself. Tests of the format gates pass a lower number.
  Result<DecodedFile> decode(std::string_view bytes, const ObjectId& id, std::uint32_t format = 14) {
    unix_fs::File file = write(bytes);
    // The size is taken from the open file, not from the string, so the reader's length checks run
    // on what the file system reports.
    return ObjectStore::decode_file(format, id, file, size_of(file), tmp_.path() + "/frame", nullptr);
  }
  std::string outcome(std::string_view bytes, const ObjectId& id) { return test::outcome(decode(bytes, id)); }

  // tmp_ must be declared before dir_: members are initialised in this order and dir_ opens tmp_'s
  // path. Destruction runs the other way, so the directory handle goes before the temporary
  // directory.
  test::TempDir tmp_{"quorl-frame"};
  unix_fs::DirFd dir_ = *unix_fs::DirFd::open_ambient(tmp_.path());
};

TEST(ObjectFrame, GoldenFramesOfATreeAndABlob) {
  // A Tree is stored raw: the whole frame is fixed.
  auto tree = encode_frame(kEmptyTreeId, kEmptyTree);
  ASSERT_TRUE(tree);
  // The bytes are spelled out instead of being built with header(), so a layout mistake shared by
  // the helper and the encoder would still show. Codec 0 goes with equal lengths, here 4 and 4.
  EXPECT_EQ(*tree, unhex("51554f524c4f424a 01 02 0001 00 000000 0000000000000004 0000000000000004"
                         "00000000"
                         "476eba7e03ab1a24d5f4b242b6e29d391a13fd62b8f262eae50fe31c3308e4de"));

  // A Blob is always one Zstandard frame, even when that is larger.
  auto blob = encode_frame(kHelloId, kHello);
  ASSERT_TRUE(blob);
  // The stored part is 14 bytes, 0x0e in the header's last field, so the frame is 32 + 14 + 32 =
  // 78 bytes against 69 for the raw form of the same Blob.
  ASSERT_EQ(blob->size(), 14u + 64);
  EXPECT_EQ(blob->substr(0, 32), unhex("51554f524c4f424a 01 01 0001 01 000000 0000000000000005 000000000000000e"));
  // Only the Zstandard magic is compared. Bytes 36 to 45 are left open, and the round trip at the
  // end of the test covers them.
  EXPECT_EQ(blob->substr(32, 4), unhex("28b52ffd"));
  // The trailer starts at 32 + 14 = 46.
  EXPECT_EQ(blob->substr(46), unhex("a515fa3777f8531efe853c95983bffc9deda29a8672b9f9c4a55ffb95dc55920"));
  auto back = decode_frame(kHelloId, *blob);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->get<object::Blob>()->bytes, kHello);
}

TEST(ObjectFrame, EmptyBlobIsAZstandardFrameOfNothing) {
  const ObjectId id = ObjectId::for_payload(ObjectKind::Blob, "");
  auto frame = encode_frame(id, "");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->substr(12, 1), "\x01");
  EXPECT_EQ(frame->substr(16, 8), be64(0));
  // Header and trailer take 64 bytes, so a larger frame proves that something is stored even for a
  // canonical length of 0.
  EXPECT_GT(frame->size(), 64u);
  auto back = decode_frame(id, *frame);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->get<object::Blob>()->bytes, "");
}

// The encoder writes Blobs compressed and Trees raw. This test reads the opposite pairing, built
// by hand, so the reader must follow the codec byte and not infer the codec from the kind.
TEST(ObjectFrame, BothCodecsAreReadForEveryKind) {
  auto raw_blob = decode_frame(kHelloId, kRawHello);
  ASSERT_TRUE(raw_blob) << raw_blob.error();
  EXPECT_EQ(raw_blob->get<object::Blob>()->bytes, kHello);

  const std::string z = zstd(kEmptyTree);
  auto zstd_tree = decode_frame(kEmptyTreeId, header(2, 1, 4, z.size()) + z + trailer(kEmptyTreeId));
  ASSERT_TRUE(zstd_tree) << zstd_tree.error();
  EXPECT_EQ(zstd_tree->kind(), ObjectKind::Tree);
}

// A writer that hashed a payload hands the decoder those bytes with their
// identity; the decoder skips hashing an equal payload again and must answer
// exactly as without them, whatever the frame holds.
TEST(ObjectFrame, ThePayloadsSourceNeverChangesTheAnswer) {
  // It has the same length as kHello, so every length check passes and only the digest can tell
  // the two payloads apart.
  const std::string other = "hellO";
  const std::string z_other = zstd(other);
  const std::string z_hello = zstd(kHello);
  struct Case {
    const char* name;
    std::string frame;
  };
  // Each row is decoded under kHelloId with kHello as the known payload. The check after the loop
  // picks cases[2], so the third row must remain the raw frame with other bytes under the trailer.
  const std::vector<Case> cases = {
      {"raw, as written", kRawHello},
      {"zstd, as written", header(1, 1, 5, z_hello.size()) + z_hello + trailer(kHelloId)},
      {"raw, other bytes under the trailer", header(1, 0, 5, 5) + other + trailer(kHelloId)},
      {"zstd, other bytes under the trailer", header(1, 1, 5, z_other.size()) + z_other + trailer(kHelloId)},
      {"raw, canonical length disagrees", header(1, 0, 4, 5) + kHello + trailer(kHelloId)},
      {"another trailer", header(1, 0, 5, 5) + kHello + trailer(ObjectId::for_payload(ObjectKind::Blob, other))},
      {"a Tree's kind", header(2, 0, 5, 5) + kHello + trailer(kHelloId)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plain = decode_frame(kHelloId, c.frame);
    auto told = decode_frame(kHelloId, c.frame, {}, kHello);
    // Both decoders must agree on success before either value or error is read, since the branches
    // below take both results to be in the same state.
    ASSERT_EQ(plain.has_value(), told.has_value());
    if (plain)
      EXPECT_EQ(told->get<object::Blob>()->bytes, plain->get<object::Blob>()->bytes);
    else
      EXPECT_EQ(told.error(), plain.error());
  }
  // The bytes under the trailer differ from the source: named as a digest
  // mismatch, as a decoder without the source names it.
  EXPECT_EQ(decode_frame(kHelloId, cases[2].frame, {}, kHello).error().substr(0, 23), "logical digest mismatch");
}

// Every repository's frames hold Blobs of up to 64 MiB and records of up to
// 16 MiB; a Blob maximum of 16 bytes shows the same rule with a small frame.
static_assert(kMaxBlobCanonicalLength == 67'108'864);
static_assert(kMaxRecordCanonicalLength == 16'777'216);
// A default CanonicalLimits carries the real maximums, so passing {} to decode_frame, as the tests
// above do, does not loosen or tighten anything.
static_assert(CanonicalLimits{}.blob == kMaxBlobCanonicalLength);
static_assert(CanonicalLimits{}.record == kMaxRecordCanonicalLength);

TEST(ObjectFrame, CanonicalMaximumsAreInclusive) {
  // Only the Blob maximum is lowered. The payload below is exactly 16 bytes long and must still be
  // accepted.
  const CanonicalLimits sixteen{.blob = 16};
  const std::string big(16, 'x');
  const ObjectId big_id = ObjectId::for_payload(ObjectKind::Blob, big);
  auto frame = encode_frame(big_id, big);
  ASSERT_TRUE(frame);
  auto back = decode_frame(big_id, *frame, sixteen);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->get<object::Blob>()->bytes.size(), 16u);
  // One byte more is refused from the header alone.
  std::string over = *frame;
  // Overwrites the canonical length at offset 16 with eight other bytes, so the frame keeps its
  // size. The payload is still 16 bytes: had it been unpacked first, the error would report a
  // length mismatch and not the maximum.
  over.replace(16, 8, be64(17));
  EXPECT_EQ(decode_frame(big_id, over, sixteen).error(), "canonical blob payload length 17 exceeds maximum 16");

  // The real maximum, from headers alone: 64 MiB passes the header check and
  // fails only on the payload it then requires; one byte more does not pass.
  std::string at_maximum = *frame;
  // The digest and the stored bytes are untouched, so the declared canonical length is the only
  // thing that differs from the good frame.
  at_maximum.replace(16, 8, be64(kMaxBlobCanonicalLength));
  EXPECT_EQ(decode_frame(big_id, at_maximum).error(), "decompressed payload is 16 bytes; header requires 67108864");
  over.replace(16, 8, be64(kMaxBlobCanonicalLength + 1));
  EXPECT_EQ(decode_frame(big_id, over).error(), "canonical blob payload length 67108865 exceeds maximum 67108864");
}

TEST_F(FrameFile, EveryRefusalWithItsMessage) {
  // A payload as long as "hello" but with another digest. Its ID serves as a wrong trailer in one
  // row and as the computed digest in another.
  const ObjectId hellp = ObjectId::for_payload(ObjectKind::Blob, "hellp");
  const std::string z = zstd(kHello);
  const std::string zhello_world = zstd("hello world");
  // The stored length is derived from the bytes given, so the outer frame length always agrees and
  // the refusal comes from the Zstandard checks or the canonical length.
  auto zframe = [&](std::uint64_t canonical, const std::string& stored, const ObjectId& id = kHelloId) {
    return header(1, 1, canonical, stored.size()) + stored + trailer(id);
  };
  // Here id is the identity asked for, which may differ from what the frame holds. Where two
  // faults meet, the row fixes which one is reported: 32 header bytes plus 31 more make 63, too
  // short for a frame, yet container 2 is named and not the truncation. A cut at 37 keeps the
  // header and the five payload bytes and replaces just the trailer.
  struct Row {
    std::string name;
    std::string bytes;
    ObjectId id;
    std::string expected;
  } rows[] = {
      {"63 bytes", kRawHello.substr(0, 63), kHelloId, corrupt(kHelloId, "object frame is truncated")},
      {"63 bytes, container 2", header(1, 0, 5, 5, 2) + std::string(31, 'x'), kHelloId,
       unsupported("unsupported container version 2")},
      {"magic", "QUORLOBX" + kRawHello.substr(8), kHelloId,
       corrupt(kHelloId, "object frame magic does not match QUORLOBJ")},
      {"kind 0", header(0, 0, 5, 5) + kHello + trailer(kHelloId), kHelloId,
       unsupported("unknown object kind code 0")},
      {"kind 18", header(18, 0, 5, 5) + kHello + trailer(kHelloId), kHelloId,
       unsupported("unknown object kind code 18")},
      {"tree under a blob path", header(2, 0, 4, 4) + kEmptyTree + trailer(kEmptyTreeId), kHelloId,
       corrupt(kHelloId, "frame contains tree, but path/ID requires blob")},
      {"schema 2", header(1, 0, 5, 5, 1, 2) + kHello + trailer(kHelloId), kHelloId,
       unsupported("unsupported object schema version 2")},
      {"codec 2", header(1, 2, 5, 5) + kHello + trailer(kHelloId), kHelloId,
       unsupported("unsupported storage codec 2")},
      {"reserved", header(1, 0, 5, 5, 1, 1, "\0\0\x01"s) + kHello + trailer(kHelloId), kHelloId,
       corrupt(kHelloId, "reserved frame header bytes are nonzero")},
      {"record canonical maximum", header(2, 0, 16777217, 4) + kEmptyTree + trailer(kEmptyTreeId), kEmptyTreeId,
       corrupt(kEmptyTreeId, "canonical tree payload length 16777217 exceeds maximum 16777216")},
      {"stored maximum", header(1, 0, 5, 83886081) + kHello + trailer(kHelloId), kHelloId,
       corrupt(kHelloId, "stored payload length 83886081 exceeds maximum 83886080")},
      {"byte after the trailer", kRawHello + "!", kHelloId,
       corrupt(kHelloId, "frame length is 70, header requires 69")},
      {"byte missing", kRawHello.substr(0, 68), kHelloId,
       corrupt(kHelloId, "frame length is 68, header requires 69")},
      {"trailer", kRawHello.substr(0, 37) + trailer(hellp), kHelloId,
       corrupt(kHelloId, "frame digest trailer does not match object path/ID")},
      {"raw lengths", header(1, 0, 4, 5) + kHello + trailer(kHelloId), kHelloId,
       corrupt(kHelloId, "raw payload stored and canonical lengths differ")},
      {"too short for Zstandard", zframe(5, "\x28\xb5\x2f"), kHelloId,
       corrupt(kHelloId, "Zstandard payload must contain one standard non-skippable data frame")},
      {"skippable frame first", zframe(5, "\x50\x2a\x4d\x18\x00\x00\x00\x00"s + z), kHelloId,
       corrupt(kHelloId, "Zstandard payload must contain one standard non-skippable data frame")},
      {"two frames", zframe(5, z + z), kHelloId,
       corrupt(kHelloId,
               "Zstandard payload contains " + std::to_string(z.size()) + " trailing or additional frame byte(s)")},
      {"bytes after the frame", zframe(5, z + "xyz"), kHelloId,
       corrupt(kHelloId, "Zstandard payload contains 3 trailing or additional frame byte(s)")},
      {"cut frame", zframe(5, z.substr(0, z.size() - 1)), kHelloId,
       corrupt(kHelloId, "invalid Zstandard frame: error code " + std::to_string(ZSTD_error_srcSize_wrong))},
      {"window over 2^29", zframe(5, zstd_with_window(30)), kHelloId,
       corrupt(kHelloId, "cannot decompress Zstandard payload: "s +
                             ZSTD_getErrorString(ZSTD_error_frameParameter_windowTooLarge))},
      // Output stops one byte past the declared length, whatever the expansion.
      {"expands past the header", zframe(5, zhello_world), kHelloId,
       corrupt(kHelloId, "decompressed payload is 6 bytes; header requires 5")},
      {"shorter than the header", zframe(6, z), kHelloId,
       corrupt(kHelloId, "decompressed payload is 5 bytes; header requires 6")},
      {"another payload", header(1, 0, 5, 5) + "hellp" + trailer(kHelloId), kHelloId,
       corrupt(kHelloId,
               "logical digest mismatch: computed " + hellp.to_string() + ", expected " + kHelloId.to_string())},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(outcome(row.bytes, row.id), row.expected);
  }
}

TEST_F(FrameFile, RecordPayloadsGoThroughTheirDecoders) {
  const std::string broken = "\0\0\0\x01"s;  // one entry announced, none present
  // The ID is computed from the broken payload, so digest, trailer and lengths all agree and only
  // the Tree decoder is left to refuse the frame.
  const ObjectId id = ObjectId::for_payload(ObjectKind::Tree, broken);
  const auto decoder = object::Tree::decode_canonical(broken);
  ASSERT_FALSE(decoder);
  // The reason is the decoder's whole message.
  EXPECT_EQ(outcome(header(2, 0, 4, 4) + broken + trailer(id), id), corrupt(id, decoder.error().message()));
  // The same construction with a valid payload passes, which shows that the refusal above is not
  // caused by the hand-built frame.
  EXPECT_EQ(outcome(header(2, 0, 4, 4) + kEmptyTree + trailer(kEmptyTreeId), kEmptyTreeId), "ok");
}

TEST_F(FrameFile, WindowOfExactly2To29IsAccepted) {
  // Zstandard's streaming decoder refuses windows above 2^27 by default, so this frame passes only
  // while the reader raises that limit to 2^29. The row with a window of 2^30 covers the other
  // side.
  const std::string stored = zstd_with_window(29);
  auto decoded = decode(header(1, 1, 5, stored.size()) + stored + trailer(kHelloId), kHelloId);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->object.get<object::Blob>()->bytes, kHello);
  // The frame length counts the whole file: 14 stored bytes plus 64 for header and trailer, 78 in
  // all.
  EXPECT_EQ(decoded->frame_length, stored.size() + 64);
}

TEST_F(FrameFile, OversizedFileIsRefusedBeforeReading) {
  // A sparse file: its size is all that counts.
  (void)write(kRawHello);
  // The limit is the largest stored payload plus header and trailer, 83886080 + 64 = 83886144, and
  // the file is grown one byte past it. Its first 69 bytes are still a valid frame, so only the
  // size can cause the refusal.
  ASSERT_EQ(::truncate((tmp_.path() + "/frame").c_str(), kMaxFrameLength + 1), 0);
  unix_fs::File file = std::move(*dir_.open_regular("frame"));
  auto decoded = ObjectStore::decode_file(14, kHelloId, file, size_of(file), "f", nullptr);
  EXPECT_EQ(test::outcome(decoded), corrupt(kHelloId, "stored frame is 83886145 bytes; maximum is 83886144"));
  // An offset still at 0 shows that the refusal came before any sequential read. The same handle
  // then goes to the header-only reader, which must refuse it with the same message.
  EXPECT_EQ(::lseek(file.fd(), 0, SEEK_CUR), 0);
  EXPECT_EQ(test::outcome(ObjectStore::inspect_open_header(kHelloId, file, size_of(file))),
            corrupt(kHelloId, "stored frame is 83886145 bytes; maximum is 83886144"));
}

TEST_F(FrameFile, HeaderOnlyAdmission) {
  // All rows are read under kHelloId. A file of 31 bytes fails while the header is being read; one
  // of 40 bytes has a full header but is below the 64-byte minimum, so the two get different
  // messages.
  struct Row {
    std::string name;
    std::string bytes;
    std::string expected;
  } rows[] = {
      {"whole frame", kRawHello, "ok"},
      {"31 bytes", kRawHello.substr(0, 31),
       corrupt(kHelloId, "cannot read complete object frame header: failed to fill whole buffer")},
      {"header and a little", kRawHello.substr(0, 40), corrupt(kHelloId, "object frame is truncated")},
      // Unsupported versions are plain corruption here: nothing is classified.
      {"container 2", header(1, 0, 5, 5, 2) + kHello + trailer(kHelloId),
       corrupt(kHelloId, "unsupported container version 2")},
      {"kind 0", header(0, 0, 5, 5) + kHello + trailer(kHelloId),
       corrupt(kHelloId, "object format is unsupported: unknown object kind code 0")},
      {"codec 2", header(1, 2, 5, 5) + kHello + trailer(kHelloId),
       corrupt(kHelloId, "unsupported storage codec 2")},
      {"byte after the trailer", kRawHello + "!", corrupt(kHelloId, "frame length is 70, header requires 69")},
      // The payload and the trailer are not read.
      {"wrong trailer", kRawHello.substr(0, 37) + std::string(32, 'x'), "ok"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    unix_fs::File file = write(row.bytes);
    auto admitted = ObjectStore::inspect_open_header(kHelloId, file, size_of(file));
    EXPECT_EQ(test::outcome(admitted), row.expected);
    // Both admitted rows start with the header of kRawHello, so the fixed values below hold for
    // each of them.
    if (!admitted) continue;
    EXPECT_EQ(admitted->canonical_length, 5u);
    EXPECT_EQ(std::string(admitted->bytes.data(), 32), kRawHello.substr(0, 32));
    // The offset is left just behind the header, where the stored payload begins.
    EXPECT_EQ(::lseek(file.fd(), 0, SEEK_CUR), 32);
  }
}

TEST(ObjectFrame, DecoderAndClassifierWordTheSameFaultsDifferently) {
  // decode_frame prefixes an unknown kind with the general phrase and names the kind in a schema
  // error, while the classifier gives the bare reason. The file reader's messages for unsupported
  // frames carry the classifier's wording, so a change to either text affects different callers.
  const std::string kind18 = header(18, 0, 5, 5) + kHello + trailer(kHelloId);
  EXPECT_EQ(decode_frame(kHelloId, kind18).error(), "object format is unsupported: unknown object kind code 18");
  EXPECT_EQ(unsupported_frame_reason(kind18), "unknown object kind code 18");
  const std::string schema2 = header(1, 0, 5, 5, 1, 2) + kHello + trailer(kHelloId);
  EXPECT_EQ(decode_frame(kHelloId, schema2).error(), "unsupported blob schema version 2");
  EXPECT_EQ(unsupported_frame_reason(schema2), "unsupported object schema version 2");
}

TEST(ObjectFrame, ClassifierStopsWhereTheBytesEnd) {
  // A field is judged only once all its bytes are there: with 11 bytes the two-byte schema is half
  // present and no reason is given, with 12 it is read as 0 and refused. A wrong magic yields no
  // reason even when the next byte is 2. An empty result therefore means that nothing unsupported
  // was found, not that the frame is valid.
  struct Row {
    std::string bytes;
    std::optional<std::string> reason;
  } rows[] = {
      {"", std::nullopt},
      {"QUORLOBJ", std::nullopt},
      {"QUORLOBX\x02", std::nullopt},
      {"QUORLOBJ\x02", "unsupported container version 2"},
      {"QUORLOBJ\x01", std::nullopt},
      {"QUORLOBJ\x01\x00"s, "unknown object kind code 0"},
      {"QUORLOBJ\x01\x11\x00"s, std::nullopt},
      {"QUORLOBJ\x01\x11\x00\x00"s, "unsupported object schema version 0"},
      {"QUORLOBJ\x01\x11\x00\x01"s, std::nullopt},
      {"QUORLOBJ\x01\x11\x00\x01\xff"s, "unsupported storage codec 255"},
      {"QUORLOBJ\x01\x11\x00\x01\x01"s, std::nullopt},
  };
  // The size labels a failing row, since the bytes themselves are not readable text.
  for (const Row& row : rows) EXPECT_EQ(unsupported_frame_reason(row.bytes), row.reason) << row.bytes.size();
}

// ---- Repository-format gates ----

const history::Nonce kNonce = test::nonce(7);

// Nonce and timestamp are fixed, so the events differ only in their payload, which is what the
// gate has to look at.
object::Object event(history::EventPayload payload) {
  auto e = history::Event::make(kNonce, history::Timestamp{1'700'000'000, 0}, {}, std::move(payload));
  EXPECT_TRUE(e) << e.error().message();
  return object::Object(std::move(*e));
}
// Puts the effect inside an OperationCommitted event. The gate then has two things to weigh, the
// wrapper and the effect, and each can demand its own format.
object::Object wrapped(history::EventPayload effect) {
  const auto operation =
      *history::OperationEnvelopeV1::make(test::typed<history::ActorId>(1), "op-1", test::filled(2), std::nullopt);
  return event(history::OperationCommitted{operation, std::move(effect)});
}
history::TagCreated tag_created() {
  return {*tag::TagDefinitionV1::make(test::typed<history::ActorId>(1), "v1.0", test::oid(ObjectKind::Event, 3),
                                      test::oid(ObjectKind::Checkpoint, 4))};
}
// A policy excluding one path of `depth` components.
object::Object policy(std::size_t depth) {
  // Depth 3 gives "a/a/a". The loop starts at 1 because the first component is already in place,
  // so a depth of 0 would give the same path as 1.
  std::string path = "a";
  for (std::size_t i = 1; i < depth; ++i) path += "/a";
  auto p = capture_policy::CapturePolicy::make({}, {*capture_policy::ExcludedScope::exact(path)});
  EXPECT_TRUE(p) << p.error().message();
  return object::Object(std::move(*p));
}
// The subject alone varies here. Both rationales are of one kind, yet the one about a conflict set
// needs a later format than the one about a change.
object::Object rationale(provenance::ProvenanceSubject subject) {
  return object::Object(
      *provenance::Rationale::make(kNonce, test::typed<history::ActorId>(1), std::move(subject), "approach", "because"));
}
object::Object plan(bool v2) {
  std::vector<integration::IntegrationSource> sources = {*integration::IntegrationSource::make(
      test::typed<history::RunId>(5), test::oid(ObjectKind::Event, 6), test::oid(ObjectKind::Checkpoint, 7),
      test::oid(ObjectKind::Checkpoint, 8))};
  // Both constructors take the same arguments, so one pointer selects between them and the two
  // plans are built from identical values.
  auto make = v2 ? integration::IntegrationPlan::make_v2 : integration::IntegrationPlan::make;
  return object::Object(*make(kNonce, test::typed<history::RunId>(1), test::typed<history::ChangeId>(2), test::typed<history::ActorId>(3),
                              test::oid(ObjectKind::Event, 4), test::oid(ObjectKind::Checkpoint, 5),
                              integration::IntegrationOperation::Integrate, std::move(sources)));
}

TEST(ObjectFrame, FormatGatesByKindAndContent) {
  const auto actor = *history::Actor::make(kNonce, "agent", "Ada", std::nullopt, std::nullopt, std::nullopt);
  const auto actor_registered = history::ActorRegistered{actor.id()};
  const auto lease_acquired = history::LeaseAcquired{test::typed<lease::LeaseId>(9)};
  // Rows for one object mostly sit on either side of a boundary, and the expected text names both
  // the current and the required format. A plan v2 at format 10 is refused with 14, although 10
  // already admits its kind: the content can raise the requirement above the kind's minimum.
  struct Row {
    std::string name;
    std::uint32_t format;
    object::Object object;
    std::string expected;
  } rows[] = {
      {"tree", 1, object::Object(*object::Tree::make({})), "ok"},
      {"actor", 1, object::Object(actor), upgrade_required(1, 2)},
      {"actor", 2, object::Object(actor), "ok"},
      {"bare actor_registered", 2, event(actor_registered), "ok"},
      {"bare lease_acquired", 2, event(lease_acquired), upgrade_required(2, 3)},
      {"bare lease_acquired", 3, event(lease_acquired), "ok"},
      {"wrapped actor_registered", 10, wrapped(actor_registered), upgrade_required(10, 11)},
      {"wrapped actor_registered", 11, wrapped(actor_registered), "ok"},
      // The wrapper is reported before what its effect needs.
      {"wrapped tag_created", 10, wrapped(tag_created()), upgrade_required(10, 11)},
      {"wrapped tag_created", 9, wrapped(tag_created()), upgrade_required(9, 11)},
      {"wrapped tag_created", 11, wrapped(tag_created()), upgrade_required(11, 13)},
      {"wrapped tag_created", 12, wrapped(tag_created()), upgrade_required(12, 13)},
      {"wrapped tag_created", 13, wrapped(tag_created()), "ok"},
      {"shallow policy", 6, policy(1), upgrade_required(6, 7)},
      {"shallow policy", 7, policy(1), "ok"},
      {"policy 1,024 deep", 7, policy(1024), "ok"},
      {"policy 1,025 deep", 9, policy(1025), upgrade_required(9, 10)},
      {"policy 1,025 deep", 10, policy(1025), "ok"},
      {"rationale about a change", 9, rationale(provenance::ProvenanceSubject::change(test::typed<history::ChangeId>(1))),
       "ok"},
      {"rationale about a conflict set", 9,
       rationale(provenance::ProvenanceSubject::conflict_set(test::typed<integration::ConflictSetId>(1))), upgrade_required(9, 10)},
      {"plan v1", 13, plan(false), "ok"},
      {"plan v2", 10, plan(true), upgrade_required(10, 14)},
      {"plan v2", 13, plan(true), upgrade_required(13, 14)},
      {"plan v2", 14, plan(true), "ok"},
  };
  for (const Row& row : rows) {
    // Row names repeat, so the format is added to tell a failing row from its neighbours.
    SCOPED_TRACE(row.name + " at format " + std::to_string(row.format));
    EXPECT_EQ(test::outcome(ObjectStore::require_object_supported(row.format, row.object)), row.expected);
  }
}

TEST_F(FrameFile, EveryReadPassesTheFormatGates) {
  const auto actor = *history::Actor::make(kNonce, "agent", "Ada", std::nullopt, std::nullopt, std::nullopt);
  const std::string payload = actor.encode_canonical();
  const ObjectId id = actor.id().id();
  // A complete and valid raw frame for an Actor, kind code 4. With nothing wrong in the bytes, the
  // format is the only possible reason for a refusal.
  const std::string frame = header(4, 0, payload.size(), payload.size()) + payload + trailer(id);
  // The answer is an upgrade message and not corruption, and the same bytes pass at format 2. This
  // ties decode_file to the gate that the previous test calls directly.
  EXPECT_EQ(test::outcome(decode(frame, id, 1)), upgrade_required(1, 2));
  EXPECT_EQ(test::outcome(decode(frame, id, 2)), "ok");
}

}  // namespace object_frame_test
}  // namespace
}  // namespace quorl::store
