// The recorded bytes of the local commands: the cursors that read them back,
// the requests and results of object put and object get, and the object-get
// journal, each against its exact layout and its exact refusals.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/digest.hpp"
#include "local_commands/blob_put.hpp"
#include "local_commands/output_records.hpp"
#include "local_commands/output_stage.hpp"
#include "local_commands/receipts.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace quorl::local_commands {
namespace {
namespace records_test {

using quorl::test::be16;
using quorl::test::be32;
using quorl::test::be64;
using quorl::test::filled;
using quorl::test::outcome;
using quorl::test::raw;
using quorl::test::unhex;
using namespace std::string_literals;

// Shared by nearly every layout below. Its payload is 5 bytes long, which is where the recorded
// length of 5 comes from.
const id::ObjectId kBlob = id::ObjectId::for_payload(id::ObjectKind::Blob, "hello");
// Must stay below kBlob, since objects in one source file are initialised in the order they are
// written. The text is 75 bytes long.
const std::string kBlobText = kBlob.to_string();

// Copies the digest's raw bytes, not a hexadecimal form, because that is how the journal stores
// its checksum.
std::string text_of(const digest::Digest& d) { return std::string(d.begin(), d.end()); }

TEST(LocalCommandCursor, ReasonsAndLabels) {
  // Three bytes: the first two are read as one big-endian number, and the third is left over for
  // the failures that follow.
  const std::string bytes = unhex("0102 03");
  RawCursor raw_cursor(bytes);
  EXPECT_EQ(*raw_cursor.read_u16(), 0x0102);
  // One byte is left and two are needed.
  EXPECT_EQ(raw_cursor.read_u16().error(), "record is truncated");
  EXPECT_EQ(raw_cursor.position(), 2u);  // a failed read does not move
  EXPECT_EQ(raw_cursor.finish().error(), "record has trailing bytes");
  // Adding this length to position 2 would wrap around, so it is refused as an overflow before it
  // is compared with the bytes that remain.
  EXPECT_EQ(raw_cursor.take(~std::uint64_t{0}).error(), "record length overflow");
  // The refused reads above consumed nothing, so the third byte is still there to read.
  EXPECT_EQ(*raw_cursor.read_u8(), 3);
  EXPECT_TRUE(raw_cursor.finish());

  // This cursor turns the same bare reasons into full errors and puts the caller's label in front
  // of them.
  Cursor cursor("\x01");
  EXPECT_EQ(outcome(cursor.read_u64("Blob-put result"), "INVALID_ARGUMENT"),
            "invalid argument: invalid Blob-put result: record is truncated");
  // The 32-bit read always speaks for the object-get result.
  EXPECT_EQ(outcome(cursor.read_u32()), "invalid argument: invalid object-get output result: record is truncated");
  EXPECT_EQ(outcome(cursor.finish("x")), "invalid argument: invalid x: record has trailing bytes");
}

TEST(LocalCommandCursor, ObjectIdFieldRefusals) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  // The length prefix decides how much is taken: 75 fits exactly and 76 asks for one byte too
  // many. Text that is not UTF-8 is refused before parsing is tried, while "abc" gets as far as
  // the parser, whose own message is passed on.
  const Case cases[] = {
      {be16(75) + kBlobText, "ok"},
      {be16(76) + kBlobText, "invalid argument: invalid L: record is truncated"},
      {be16(2) + "\xff\xfe", "invalid argument: invalid L: object ID is not UTF-8"},
      {be16(3) + "abc", "invalid argument: invalid L: " + id::ObjectId::parse("abc").error().message()},
  };
  for (const Case& c : cases) {
    Cursor cursor(c.bytes);
    auto read = cursor.read_object_id("L");
    EXPECT_EQ(outcome(read), c.expected);
    if (read) {
      EXPECT_EQ(*read, kBlob);
    }
  }
}

TEST(BlobPutRecords, RequestAndResultHaveTheirExactLayout) {
  std::string field;
  push_object_id(field, kBlob);
  EXPECT_EQ(field, be16(75) + kBlobText);
  // Two bytes of length and 75 of text.
  EXPECT_EQ(field.size(), 77u);

  const std::string request = encode_blob_put_request(kBlob, 5);
  EXPECT_EQ(request, "\x01" + be16(75) + kBlobText + be64(5));
  // 1 byte of version, 77 of ID field and 8 of payload length.
  EXPECT_EQ(request.size(), 86u);

  const store::StoredObject stored{.canonical_length = 5, .frame_length = 69, .id = kBlob, .already_present = true};
  const std::string result = encode_blob_put_result(stored);
  EXPECT_EQ(result, "\x01" + be16(75) + kBlobText + be64(5) + be64(69) + "\x01");
  // The request's 86 bytes, then 8 for the frame length and 1 for the deduplication flag.
  EXPECT_EQ(result.size(), 95u);

  const store::StoredObject expected = expected_blob("hello");
  EXPECT_EQ(expected.id, kBlob);
  EXPECT_EQ(expected.canonical_length, 5u);
}

// Takes a result through pending and completed records, as a real receipt would go. The request is
// fixed to kBlob and 5 bytes, so a result with another ID or length contradicts it. Both record
// steps are dereferenced unchecked and must succeed.
local_operation::LocalOperationCompleted completed_put(std::string result) {
  auto pending = local_operation::LocalOperationRecord::pending("object.put", "k", encode_blob_put_request(kBlob, 5));
  return local_operation::LocalOperationRecord::completed(*pending, result)->completed_view();
}

TEST(BlobPutRecords, RecordedResultRefusals) {
  // A valid result without its last byte, the deduplication flag. Each case adds its own ending.
  const std::string good = "\x01" + be16(75) + kBlobText + be64(5) + be64(69);
  const id::ObjectId tree = quorl::test::oid(id::ObjectKind::Tree, 7);
  // Also 5 bytes long, so it differs from kBlob in its ID alone.
  const id::ObjectId other = id::ObjectId::for_payload(id::ObjectKind::Blob, "world");
  const std::string prefix = "invalid QUORL repository at local-operation/" +
                             local_operation::LocalOperationId::for_key("k")->to_string() + ": ";
  struct Case {
    std::string result;
    std::string expected;
  };
  // Endings with a zero byte need the `s` suffix, as a plain literal would stop at the zero and
  // add nothing. The cases go from bytes that cannot be read, through fields that are never valid,
  // to a sound result that answers another request: a different ID, or a length of 6 where the
  // request says 5.
  const Case cases[] = {
      {good + "\x00"s, "ok"},
      {"", prefix + "invalid Blob-put completion: invalid argument: invalid Blob-put result: record is truncated"},
      {"\x02" + good.substr(1) + "\x00"s,
       prefix + "invalid Blob-put completion: invalid argument: invalid Blob-put result: unsupported version 2"},
      {good, prefix + "invalid Blob-put completion: invalid argument: invalid Blob-put result: record is truncated"},
      {good + "\x02",
       prefix + "invalid Blob-put completion: invalid argument: invalid Blob-put result: deduplication flag is not "
                "zero or one"},
      {good + "\x00\x00"s,
       prefix + "invalid Blob-put completion: invalid argument: invalid Blob-put result: record has trailing bytes"},
      {"\x01" + be16(75) + tree.to_string() + be64(5) + be64(69) + "\x00"s,
       prefix + "invalid Blob-put completion: invalid argument: Blob-put result names a non-Blob object"},
      {"\x01" + be16(75) + kBlobText + be64(5) + be64(0) + "\x00"s,
       prefix + "invalid Blob-put completion: invalid argument: Blob-put result has an impossible zero-byte stored "
                "frame"},
      {"\x01" + be16(75) + other.to_string() + be64(5) + be64(69) + "\x00"s,
       prefix + "Blob-put result differs from its canonical request"},
      {"\x01" + be16(75) + kBlobText + be64(6) + be64(69) + "\x00"s,
       prefix + "Blob-put result differs from its canonical request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // The last argument comes back as the outcome's replayed flag.
    auto answer = blob_put_outcome(completed_put(c.result), expected_blob("hello"), true);
    EXPECT_EQ(outcome(answer), c.expected);
    if (answer) {
      EXPECT_EQ(answer->stored_bytes, 69u);
      EXPECT_FALSE(answer->deduplicated);
      EXPECT_TRUE(answer->replayed);
    }
  }
}

// Parent and file name have 32-bit length prefixes, while the object ID has a 16-bit one. The mode
// is written as 384, which is octal 0600.
TEST(ObjectGetRecords, RequestAndResultHaveTheirExactLayout) {
  // The device and inode have two different nonzero bytes each, so a swapped field or a wrong byte
  // order would show.
  const ObjectGetRequest request{.parent = "/srv/out",
                                 .file_name = "a.bin",
                                 .payload_bytes = 5,
                                 .parent_device = 0x0102,
                                 .parent_inode = 0x0304,
                                 .object_id = kBlob};
  EXPECT_EQ(*encode_object_get_request(request), "\x01" + be16(75) + kBlobText + be64(5) + be32(8) + "/srv/out" +
                                                     be32(5) + "a.bin" + be64(0x0102) + be64(0x0304) + be32(384));

  const ObjectGetResult result{.id = kBlob,
                               .canonical_bytes = 5,
                               .output = "/srv/out/a.bin",
                               .file_device = 1,
                               .file_inode = 2,
                               .stage_device = 3,
                               .stage_inode = 4,
                               .mode = 0600};
  const std::string bytes = *encode_object_get_result(result);
  // The output is a single joined path here, 14 bytes long, where the request keeps parent and
  // name apart.
  EXPECT_EQ(bytes, "\x01" + be16(75) + kBlobText + be64(5) + be32(14) + "/srv/out/a.bin" + be64(1) + be64(2) + be64(3) +
                       be64(4) + be32(384));
  EXPECT_EQ(*decode_object_get_result(bytes), result);
}

TEST(ObjectGetRecords, ResultRefusals) {
  // Everything between the version byte and the mode, so that each case can supply either of them
  // or leave it out. The output is the one-byte path "/".
  const std::string body = be16(75) + kBlobText + be64(5) + be32(1) + "/" + be64(1) + be64(2) + be64(3) + be64(4);
  struct Case {
    std::string bytes;
    std::string expected;
  };
  // The third case stops just before the mode and is truncated. The last has a complete layout,
  // but its mode is 0644, and 0600 is the only one accepted.
  const Case cases[] = {
      {"", "invalid argument: invalid object-get output result: record is truncated"},
      {"\x07" + body + be32(384), "invalid argument: invalid object-get output result: unsupported version 7"},
      {"\x01" + body, "invalid argument: invalid object-get output result: record is truncated"},
      {"\x01" + body + be32(384) + "x",
       "invalid argument: invalid object-get output result: record has trailing bytes"},
      {"\x01" + body + be32(0644), "invalid argument: object-get output result carries a non-canonical file mode"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(decode_object_get_result(c.bytes), "INVALID_ARGUMENT"), c.expected);
}

// The six device and inode fields count from 1 to 6, so two of them written in the wrong order
// cannot go unnoticed.
OutputJournal sample_journal() {
  return OutputJournal{.file_name = "a.bin",
                       .operation_id = local_operation::LocalOperationId::from_bytes(filled(0x11)),
                       .request_digest = local_operation::LocalOperationRequestDigest::from_bytes(filled(0x22)),
                       .parent_device = 1,
                       .parent_inode = 2,
                       .stage_device = 3,
                       .stage_inode = 4,
                       .payload_device = 5,
                       .payload_inode = 6,
                       .object_id = kBlob};
}

// A journal body with a correct checksum appended.
std::string sealed(std::string body) {
  // With a valid checksum, a malformed body gets past the first gate and reaches the check that a
  // case is aimed at. The domain string is part of the hash, so it must be the encoder's exactly.
  return body + text_of(digest::Hasher::with_domain("quorl:object-get-output-journal:v1").update(body).finish());
}

// Builds the body by hand, independently of the encoder, and puts no limits on the ID text or the
// name, so that invalid ones can be written. The default for the version and reserved bytes gives
// its length of 4 explicitly, because it contains zeros.
std::string journal_body(std::string_view id_text, std::string_view name, std::string magic = "QUORLGET",
                         std::string version_and_reserved = std::string("\x01\x00\x00\x00", 4)) {
  // The fixed part is 128 bytes: 8 of magic, 4 of version and reserved bytes, two 32-byte values,
  // six 8-byte numbers and two 2-byte lengths.
  return magic + version_and_reserved + raw(0x11) + raw(0x22) + be64(1) + be64(2) + be64(3) + be64(4) + be64(5) +
         be64(6) + be16(static_cast<std::uint16_t>(id_text.size())) + be16(static_cast<std::uint16_t>(name.size())) +
         std::string(id_text) + std::string(name);
}

TEST(ObjectOutputJournal, EncodesItsExactLayoutAndDecodesBack) {
  const std::string bytes = *encode_output_journal(sample_journal());
  EXPECT_EQ(bytes, sealed(journal_body(kBlobText, "a.bin")));
  // 160 is the 128-byte fixed part and a 32-byte checksum. With 75 bytes of ID and 5 of name, the
  // total is 240.
  EXPECT_EQ(bytes.size(), 160u + 75 + 5);
  EXPECT_EQ(*decode_output_journal(bytes), sample_journal());
}

TEST(ObjectOutputJournal, DecodingRefusals) {
  struct Case {
    std::string bytes;
    std::string reason;
  };
  // 159 bytes is one short of the smallest journal. An empty ID and name give exactly 160, which
  // passes the length check and fails at the ID. The body cut at 128 + 75 ends right after the ID,
  // so the 5 bytes promised for the name are absent. A name must be a single component: empty,
  // with a slash or with a zero byte it is refused.
  const Case cases[] = {
      {std::string(159, '\0'), "object-output journal is truncated"},
      {sealed(journal_body("", "")),
       "object-output journal object ID is invalid: " + id::ObjectId::parse("").error().message()},
      {sealed(journal_body(kBlobText, "a.bin", "QUORLGEX")), "object-output journal magic mismatch"},
      {sealed(journal_body(kBlobText, "a.bin", "QUORLGET", std::string("\x02\x00\x00\x00", 4))),
       "unsupported object-output journal version 2"},
      {sealed(journal_body(kBlobText, "a.bin", "QUORLGET", std::string("\x01\x00\x01\x00", 4))),
       "object-output journal reserved bytes are not zero"},
      {sealed(journal_body(kBlobText, "a.bin").substr(0, 128 + 75)), "record is truncated"},
      {sealed(journal_body(kBlobText, "a.bin") + "z"), "record has trailing bytes"},
      {sealed(journal_body("\xff\xfe", "a.bin")), "object-output journal object ID is not UTF-8"},
      {sealed(journal_body(kBlobText, "")), "object-output journal destination name is invalid"},
      {sealed(journal_body(kBlobText, "a/b")), "object-output journal destination name is invalid"},
      {sealed(journal_body(kBlobText, std::string("a\0b", 3))), "object-output journal destination name is invalid"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_output_journal(c.bytes);
    ASSERT_FALSE(decoded) << c.reason;
    EXPECT_EQ(decoded.error(), c.reason);
  }
}

TEST(ObjectOutputJournal, AnyFlippedByteFailsTheChecksum) {
  const std::string bytes = *encode_output_journal(sample_journal());
  // The loop covers all 240 bytes, the checksum's own included. Damage to the magic, the version
  // or a length gives the same reason, because the checksum is verified before any field is looked
  // at.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::string damaged = bytes;
    // Flipping the lowest bit always changes the byte, whatever its value was.
    damaged[i] = static_cast<char>(damaged[i] ^ 0x01);
    auto decoded = decode_output_journal(damaged);
    ASSERT_FALSE(decoded) << "byte " << i;
    EXPECT_EQ(decoded.error(), "object-output journal checksum mismatch") << "byte " << i;
  }
}

TEST(ObjectOutputJournal, OverlongFieldsAreRefusedWhenEncoding) {
  OutputJournal journal = sample_journal();
  // One more than a 16-bit length can hold. Cut down to that width, 65536 would be written as 0,
  // so the encoder has to refuse it.
  journal.file_name = std::string(65'536, 'n');
  EXPECT_EQ(outcome(encode_output_journal(journal), "PAYLOAD_TOO_LARGE"),
            "payload is too large: 65536 bytes (maximum 65535)");
}

}  // namespace records_test
}  // namespace
}  // namespace quorl::local_commands
