// The format marker, the legacy Event cutoff, the operation-record cursor and
// the init and migration records.
#include "repository/format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/encoding.hpp"
#include "error/error.hpp"
#include "repository/records.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace quorl::repository {
namespace {
namespace format_test {

using test::unhex;

// The path is passed to the parser for its messages; the marker bytes are handed over separately,
// so no file has to exist here.
constexpr std::string_view kMarkerPath = "/r/.quorl/format";
// BLAKE3 of "quorl:legacy-event-cutoff:v1", 0x00 and a zero u64 count.
constexpr std::string_view kEmptyCutoffHex = "e7265f1ed54134834f8a6652e682fdfee65af388ebedb48433f3edc2f95eecc6";

// Builds the full message for a malformed marker. A well-formed marker with an unknown number is
// reported differently, as "repository format 15 is not supported", without the path.
std::string invalid(std::string_view reason) {
  return "invalid QUORL repository at " + std::string(kMarkerPath) + ": " + std::string(reason);
}

// Turns a parse into one string, so accepted and refused markers can be compared the same way.
// Count and digest appear when a cutoff was parsed; a plain "format 9" therefore also proves that
// no cutoff was reported.
std::string parse_outcome(std::string_view bytes) {
  auto parsed = parse_format(bytes, kMarkerPath);
  if (!parsed) return parsed.error().message();
  std::string out = "format " + std::to_string(parsed->format);
  if (parsed->legacy_event_cutoff) {
    out += " count " + std::to_string(parsed->legacy_event_cutoff->event_count) + " digest " +
           id::encode_hex(parsed->legacy_event_cutoff->digest);
  }
  return out;
}

// The binary tail of a marker from format 11 on: version 1 byte, count 8 bytes big-endian, digest
// 32 bytes, 41 in total. The digest is one byte repeated, which is enough because the parser cases
// here do not check it against real ids.
std::string cutoff_record(std::uint8_t version, std::uint64_t count, std::uint8_t digest_byte) {
  return std::string(1, static_cast<char>(version)) + test::be64(count) + test::raw(digest_byte);
}

TEST(RepositoryFormat, EncodesTheGoldenFormat14MarkerWithTheEmptyCutoff) {
  const std::string marker = encode_current_format(legacy_event_cutoff({}));
  EXPECT_EQ(marker, std::string("QUORL-REPOSITORY\n14\n") + "\x01" + std::string(8, '\0') +
                        unhex(kEmptyCutoffHex));
  // The text part is 20 bytes, 16 of magic, a newline, "14" and another newline. With the 41-byte
  // cutoff that makes 61.
  EXPECT_EQ(marker.size(), 61u);
  EXPECT_EQ(parse_outcome(marker), "format 14 count 0 digest " + std::string(kEmptyCutoffHex));
}

TEST(RepositoryFormat, ParsesEveryCanonicalMarker) {
  // Formats 1 to 10 are text alone, and formats 11 to 14 in the next loop must carry a cutoff. The
  // boundary between 10 and 11 decides which of the two layouts the parser expects.
  for (std::uint32_t f = 1; f <= 10; ++f) {
    const std::string marker = "QUORL-REPOSITORY\n" + std::to_string(f) + "\n";
    EXPECT_EQ(parse_outcome(marker), "format " + std::to_string(f)) << marker;
  }
  for (std::uint32_t f = 11; f <= 14; ++f) {
    const std::string marker =
        "QUORL-REPOSITORY\n" + std::to_string(f) + "\n" + cutoff_record(1, 0x0102030405060708, 0xab);
    // The count 0x0102030405060708 is 72623859790382856 in decimal. Its eight bytes all differ, so
    // reading them in the wrong order would give another number.
    EXPECT_EQ(parse_outcome(marker), "format " + std::to_string(f) + " count 72623859790382856 digest " +
                                         encoding::hex_lower(test::raw(0xab)));
  }
  // Here the marker comes from the encoder instead of from hand-built bytes, with a count and
  // digest that are not zero, so both fields must survive the round trip.
  LegacyEventCutoff cutoff{test::filled(0x5c), 7};
  auto parsed = parse_format(encode_current_format(cutoff), kMarkerPath);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->legacy_event_cutoff, cutoff);
}

TEST(RepositoryFormat, RefusesEveryNonCanonicalMarkerWithItsReason) {
  const std::string f10 = "QUORL-REPOSITORY\n10\n";
  const std::string f14 = "QUORL-REPOSITORY\n14\n";
  struct Case {
    std::string bytes;
    std::string expected;
  };
  // For formats 11 to 14 the cutoff length is checked before its version. A tail on an older
  // format gets the ASCII reason if it holds a byte such as 0xff, and the canonical reason
  // otherwise. "09", "+9", CRLF and a missing final newline name a readable number but are refused
  // for their spelling. The version must fit 32 bits: 4294967295 is read and then unsupported,
  // while 4294967296 is not accepted as a number. A non-ASCII byte in the first line is reported
  // before the wrong magic.
  const std::vector<Case> cases = {
      {f14, invalid("format-14 marker has a non-canonical legacy Event cutoff length")},
      {"QUORL-REPOSITORY\n11\n", invalid("format-11 marker has a non-canonical legacy Event cutoff length")},
      {f14 + cutoff_record(2, 0, 0), invalid("format-14 marker has an unsupported legacy Event cutoff version")},
      {"QUORL-REPOSITORY\n12\n" + cutoff_record(0, 0, 0),
       invalid("format-12 marker has an unsupported legacy Event cutoff version")},
      {f14 + cutoff_record(1, 0, 0) + "x", invalid("format-14 marker has a non-canonical legacy Event cutoff length")},
      {f14 + cutoff_record(1, 0, 0).substr(0, 40), invalid("format-14 marker has a non-canonical legacy Event cutoff length")},
      {f10 + "extra\n", invalid("format file is not canonically encoded")},
      {f10 + cutoff_record(1, 0, 0xff), invalid("format file is not canonical ASCII")},
      {"QUORL-REPOSITORY\r\n9\r\n", invalid("format file is not canonically encoded")},
      {"QUORL-REPOSITORY\n09\n", invalid("format file is not canonically encoded")},
      {"QUORL-REPOSITORY\n+9\n", invalid("format file is not canonically encoded")},
      {"QUORL-REPOSITORY\n9", invalid("format file is not canonically encoded")},
      {"QUORL-REPOSITORY\n1\n" + cutoff_record(1, 0, 0x01), invalid("format file is not canonically encoded")},
      {"QUORL-REPOSITORY\n15\n", "repository format 15 is not supported"},
      {"QUORL-REPOSITORY\n0\n", "repository format 0 is not supported"},
      {"QUORL-REPOSITORY\n4294967295\n", "repository format 4294967295 is not supported"},
      {"QUORL-REPOSITORY\n4294967296\n", invalid("format version is not an unsigned integer")},
      {"QUORL-REPOSITORY\nfourteen\n", invalid("format version is not an unsigned integer")},
      {"QUORL-REPOSITORY\n\n", invalid("format version is not an unsigned integer")},
      {"QUORL-REPOSITORY\n-1\n", invalid("format version is not an unsigned integer")},
      {"QUORL-REPOSITORY", invalid("format version is missing")},
      {"QUORL-REPOSITORY\n", invalid("format version is missing")},
      {"QUORL-REPOSITORY\r\n", invalid("format version is missing")},
      {"", invalid("format magic is invalid")},
      {"\n14\n", invalid("format magic is invalid")},
      {"QUORL-REPOSITORX\n14\n", invalid("format magic is invalid")},
      {"quorl-repository\n1\n", invalid("format magic is invalid")},
      {"QUORL-REPOSITORY\xff\n1\n", invalid("format file is not canonical ASCII")},
  };
  // The failing marker is printed in hex because several cases contain zero, 0xff or line-ending
  // bytes that would not show in text.
  for (const Case& c : cases) EXPECT_EQ(parse_outcome(c.bytes), c.expected) << encoding::hex_lower(c.bytes);
}

TEST(RepositoryFormat, CutoffReasonsAreSixtyThreeBytes) {
  for (std::uint32_t f = 11; f <= 14; ++f) {
    const std::string prefix = "QUORL-REPOSITORY\n" + std::to_string(f) + "\n";
    // The two inputs reach the two cutoff reasons: no cutoff bytes at all gives the length reason,
    // and a full 41-byte cutoff of version 9 gives the version reason.
    for (const std::string& bytes : {prefix, prefix + cutoff_record(9, 0, 0)}) {
      auto parsed = parse_format(bytes, kMarkerPath);
      ASSERT_FALSE(parsed);
      const std::string message = parsed.error().message();
      // invalid("") is the message with an empty reason, so the subtraction leaves the length of
      // the reason alone. Rewording either text, even slightly, breaks this test.
      EXPECT_EQ(message.size() - invalid("").size(), 63u) << message;
    }
  }
}

TEST(RepositoryFormat, CutoffCountsDistinctIdsInIdOrder) {
  const id::ObjectId a = test::oid(id::ObjectKind::Event, 0x0a);
  const id::ObjectId b = test::oid(id::ObjectKind::Event, 0x0b);
  // The input has three entries in the order a, b, a. The duplicate is dropped and the order
  // ignored, so it equals the cutoff of b, a and counts 2. The same set of events must give the
  // same cutoff however it was collected.
  const LegacyEventCutoff aba = legacy_event_cutoff(std::vector{a, b, a});
  EXPECT_EQ(aba, legacy_event_cutoff(std::vector{b, a}));
  EXPECT_EQ(aba.event_count, 2u);
  EXPECT_NE(aba, legacy_event_cutoff(std::vector{a}));
  EXPECT_EQ(id::encode_hex(legacy_event_cutoff({}).digest), kEmptyCutoffHex);
  // The digest binds the 32 digest bytes in ascending order after the count.
  const digest::Digest expected = digest::Hasher::with_domain("quorl:legacy-event-cutoff:v1")
                                      .u64(2)
                                      .update(a.digest)
                                      .update(b.digest)
                                      .finish();
  // The hash is rebuilt with count 2 and then a before b, since 0x0a sorts below 0x0b. Hashing in
  // input order or counting the duplicate would give a different digest.
  EXPECT_EQ(aba.digest, expected);
}

TEST(RepositoryOperationCursor, ReadsBigEndianAndStopsAtTheEnd) {
  // One field for each read method, 51 bytes together: 1 + 4 + 8 + 32, then a 4-byte length and
  // "ab". The reads must follow this order, since the bytes carry no field tags.
  const std::string bytes = unhex("01 00000002 0000000000000003") + test::raw(0x44) + test::prefixed("ab");
  RepositoryOperationCursor cursor(bytes);
  EXPECT_EQ(cursor.read_u8().value(), 1);
  EXPECT_EQ(cursor.read_u32().value(), 2u);
  EXPECT_EQ(cursor.read_u64().value(), 3u);
  EXPECT_EQ(cursor.read_digest().value(), test::filled(0x44));
  EXPECT_EQ(cursor.read_length_prefixed_bytes().value(), "ab");
  // finish() succeeds when no bytes are left. A read after that point is refused as truncated
  // instead of running past the end.
  EXPECT_TRUE(cursor.finish());
  EXPECT_EQ(cursor.read_u8().error(), "repository-operation record is truncated");
}

TEST(RepositoryOperationCursor, RefusesTruncationWithoutMovingAndTrailingBytes) {
  const std::string five = unhex("0102030405");
  RepositoryOperationCursor cursor(five);
  // Eight bytes are wanted and five are there. The failed read must leave the position at 0, so
  // the next read still sees 01 02 03 04. That leaves the byte 05, which finish() reports as
  // trailing.
  EXPECT_EQ(cursor.read_u64().error(), "repository-operation record is truncated");
  EXPECT_EQ(cursor.position(), 0u);
  EXPECT_EQ(cursor.read_u32().value(), 0x01020304u);
  EXPECT_EQ(cursor.finish().error(), "repository-operation record has trailing bytes");

  // The prefix announces 3 bytes and 2 follow. The 4-byte prefix itself can be read, yet the
  // position must go back to 0, so the read either takes prefix and body together or takes
  // nothing.
  const std::string short_body = test::be32(3) + "ab";
  RepositoryOperationCursor prefixed(short_body);
  EXPECT_EQ(prefixed.read_length_prefixed_bytes().error(), "repository-operation record is truncated");
  EXPECT_EQ(prefixed.position(), 0u);
}

TEST(RepositoryRecords, InitRecordOfSlashRIsTheGolden52Bytes) {
  const std::string record = encode_repository_init_record("/r", {legacy_event_cutoff({}), 14}).value();
  // The fields are version 1, root length 4, root 2, format 4, cutoff version 1, count 8 and
  // digest 32, which add up to 52. The root is part of the record so that decoding can compare it
  // with the root the caller expects.
  EXPECT_EQ(record, unhex("01 00000002 2f72 0000000e 01 0000000000000000") + unhex(kEmptyCutoffHex));
  EXPECT_EQ(record.size(), 52u);
  auto decoded = decode_repository_init_result(record, "/r");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, (RepositoryInitResult{legacy_event_cutoff({}), 14}));
}

TEST(RepositoryRecords, InitResultDecoderRefusals) {
  const std::string good = encode_repository_init_record("/r", {legacy_event_cutoff({}), 14}).value();
  std::string version2 = good;
  version2[0] = 2;
  std::string cutoff2 = good;
  // Offset 11 is the cutoff version: version 1, root length 4, "/r" 2 and format 4 come before it.
  // The offset holds for a two-byte root and moves with the root's length.
  cutoff2[11] = 2;
  struct Case {
    std::string bytes;
    std::string root;
    std::string expected;
  };
  // An empty input fails on its first read, before a version can be judged. The root "/s" has the
  // same length as "/r", so the contents must be compared and not just the size. Cutting the
  // record to 51 bytes removes the last digest byte, and one extra byte is refused as well.
  const std::vector<Case> cases = {
      {"", "/r", "repository-operation record is truncated"},
      {version2, "/r", "unsupported repository-init result version 2"},
      {good, "/s", "repository-init result targets a different repository root"},
      {cutoff2, "/r", "repository-init result carries an unsupported cutoff version"},
      {good.substr(0, 51), "/r", "repository-operation record is truncated"},
      {good + "x", "/r", "repository-operation record has trailing bytes"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_repository_init_result(c.bytes, c.root);
    ASSERT_FALSE(decoded) << c.expected;
    EXPECT_EQ(decoded.error(), c.expected);
  }
}

TEST(RepositoryRecords, MigrationRecordRoundTripsAndRefusesBadTransitions) {
  const RepositoryMigrationRecord record{{test::filled(0x31), 5}, 9, 14};
  const std::string bytes = encode_repository_migration_record("/repo", record).value();
  // The root takes 5 bytes and the rest 54: version 1, root length 4, old and new format 4 + 4,
  // cutoff version 1, count 8, digest 32.
  EXPECT_EQ(bytes.size(), 5u + 54u);
  EXPECT_EQ(bytes, unhex("01 00000005") + "/repo" + unhex("00000009 0000000e 01 0000000000000005") + test::raw(0x31));
  // The last argument does not change what is decoded. It names the record as "request" or
  // "result" in the refusal texts, as the cases below show.
  EXPECT_EQ(decode_repository_migration_record(bytes, "/repo", "request").value(), record);

  // The encoder accepts these transitions without complaint, or value() would fail here. Refusing
  // a bad one is the decoder's task, so a caller cannot rely on encoding to catch it.
  auto with = [](std::uint32_t from, std::uint32_t to) {
    return encode_repository_migration_record("/repo", {{test::filled(0), 0}, from, to}).value();
  };
  std::string cutoff_version = bytes;
  // The index is 5 for version and root length, 5 for "/repo" and 8 for the two formats, so byte
  // 18 is the cutoff version.
  cutoff_version[5 + 5 + 8] = 3;
  std::string version = bytes;
  version[0] = 7;
  struct Case {
    std::string bytes;
    std::string label;
    std::string expected;
  };
  // Format 0 is no valid start, 15 is no supported target, and 14 to 13 goes backwards. The move
  // from 1 to 10 goes forward between two formats the marker parser accepts and is still refused;
  // format 10 is below 11, where markers begin to carry a cutoff.
  const std::vector<Case> cases = {
      {with(0, 14), "request", "repository-migration request carries an invalid format transition 0 -> 14"},
      {with(13, 15), "result", "repository-migration result carries an invalid format transition 13 -> 15"},
      {with(14, 13), "request", "repository-migration request carries an invalid format transition 14 -> 13"},
      {with(1, 10), "request", "repository-migration request carries an invalid format transition 1 -> 10"},
      {version, "result", "unsupported repository-migration result version 7"},
      {cutoff_version, "request", "repository-migration request carries an unsupported cutoff version"},
      {"", "request", "repository-operation record is truncated"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_repository_migration_record(c.bytes, "/repo", c.label);
    ASSERT_FALSE(decoded) << c.expected;
    EXPECT_EQ(decoded.error(), c.expected);
  }
  // The bytes are the valid record from the start of the test, so the root is the one thing that
  // differs. A record made for one repository cannot be decoded as belonging to another.
  EXPECT_EQ(decode_repository_migration_record(bytes, "/other", "request").error(),
            "repository-migration request targets a different repository root");
}

}  // namespace format_test
}  // namespace
}  // namespace quorl::repository
