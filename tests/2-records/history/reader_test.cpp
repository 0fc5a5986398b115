// The history reader: every failure carries its exact full text (variant
// prefix, "invalid history object: " and the reason naming the label), limits
// are inclusive, and optional fields consume exactly their presence byte when
// absent.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "error/error.hpp"
#include "history/reader.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace quorl {
namespace {
namespace reader_test {

using history::HistoryReader;
using test::be32;
using test::outcome;
using test::prefixed;
using namespace std::string_literals;

// Two layers stand before each reason: the text of the error variant, then the text of the history
// family. Reasons are appended to it directly.
const std::string kPrefix = "object format is unsupported: invalid history object: ";
// Every failure of the reader carries this code.
constexpr std::string_view kUnsupported = "UNSUPPORTED_OBJECT_FORMAT";

using Op = std::function<std::string(HistoryReader&)>;

// This and the following operations fix one read call with its label and limit, so that a table
// row can pair a read with any buffer. Each returns "ok" or the complete error text, which gives
// reads of different value types one common signature.
const Op kU8 = [](HistoryReader& r) { return outcome(r.read_u8("Event type"), kUnsupported); };
const Op kU32 = [](HistoryReader& r) { return outcome(r.read_u32("Run count"), kUnsupported); };
const Op kArray8 = [](HistoryReader& r) { return outcome(r.read_array<8>("Event timestamp seconds"), kUnsupported); };
const Op kArray16 = [](HistoryReader& r) { return outcome(r.read_array<16>("Event nonce"), kUnsupported); };
const Op kArray32 = [](HistoryReader& r) { return outcome(r.read_array<32>("Event parent"), kUnsupported); };
// The length comes from the caller, so no length prefix is read and the only label that can appear
// is the plain one.
const Op kExact3 = [](HistoryReader& r) { return outcome(r.read_exact(3, "Event payload"), kUnsupported); };
// Takes no maximum, unlike the text reads; the cases below show the built-in limit of 4,096 bytes.
const Op kBytes = [](HistoryReader& r) { return outcome(r.read_bytes("Run failure reason"), kUnsupported); };
// Uses the same limit as the byte strings, so the cases can compare the two wordings: "bytes"
// there, "UTF-8 bytes" here.
const Op kString4096 = [](HistoryReader& r) { return outcome(r.read_string("Actor name", 4096), kUnsupported); };
const Op kString8 = [](HistoryReader& r) { return outcome(r.read_string("Change title", 8), kUnsupported); };
// A presence byte, then 32 bytes with no length prefix when it is 1.
const Op kOptDigest = [](HistoryReader& r) { return outcome(r.read_optional_digest("Run base"), kUnsupported); };
// When the text is present, three parts can fail in turn: the presence byte, the length and the
// text itself. Each has its own wording.
const Op kOptString = [](HistoryReader& r) { return outcome(r.read_optional_string("Run summary", 8), kUnsupported); };

// One read on one buffer. The name is printed on failure, since several rows expect the same
// message.
struct Case {
  const char* name;
  std::string bytes;
  Op op;
  std::string expected;  // "ok" or the full message
};

// Covers one read at a time, with sound and damaged buffers on both sides of each limit.
TEST(HistoryReader, EveryEdgeCaseHasItsExactMessage) {
  const std::string digest(32, '\x5A');
  const std::string euro = "\xE2\x82\xAC";  // three bytes, one character
  // The loop stops at exactly 4,095 bytes, since 1,365 times 3 is 4,095. One more "x" in the case
  // below brings the text to 4,096 bytes, the limit, with far fewer characters.
  std::string euros;
  while (euros.size() < 4095) euros += euro;  // 4,095 bytes of three-byte characters
  // The rows also fix the order of the checks. The length 0xFFFFFFFF is refused for its size and
  // not as truncated, so the maximum is tested before the remaining bytes. A length of 5 with four
  // bytes behind it passes the maximum and is then truncated. A presence byte of 2 is refused even
  // when a full digest follows.
  const Case cases[] = {
      // An empty buffer: every field reports its own label, or the composed
      // label of its length or presence prefix.
      {"empty u8", "", kU8, kPrefix + "truncated Event type"},
      {"empty u32", "", kU32, kPrefix + "truncated Run count"},
      {"empty array 8", "", kArray8, kPrefix + "truncated Event timestamp seconds"},
      {"empty array 16", "", kArray16, kPrefix + "truncated Event nonce"},
      {"empty array 32", "", kArray32, kPrefix + "truncated Event parent"},
      {"empty exact", "", kExact3, kPrefix + "truncated Event payload"},
      {"empty bytes", "", kBytes, kPrefix + "truncated Run failure reason length"},
      {"empty string", "", kString4096, kPrefix + "truncated Actor name length"},
      {"empty optional digest", "", kOptDigest, kPrefix + "truncated Run base presence"},
      {"empty optional string", "", kOptString, kPrefix + "truncated Run summary presence"},

      // Short fixed-size fields.
      {"u32 cut", "\x00\x00\x01"s, kU32, kPrefix + "truncated Run count"},
      {"nonce of 15 bytes", std::string(15, 'n'), kArray16, kPrefix + "truncated Event nonce"},
      {"nonce of 16 bytes", std::string(16, 'n'), kArray16, "ok"},
      {"length cut inside its prefix", "\x00\x00"s, kBytes, kPrefix + "truncated Run failure reason length"},

      // A length that was read but points past the end names the plain label.
      {"bytes length past end", be32(5) + "abcd", kBytes, kPrefix + "truncated Run failure reason"},
      {"string length past end", be32(5) + "abcd", kString4096, kPrefix + "truncated Actor name"},
      {"huge length past end", be32(0xFFFFFFFF), kString4096,
       kPrefix + "Actor name is 4294967295 UTF-8 bytes; maximum is 4096"},

      // The byte-string maximum is fixed at 4,096 and inclusive; the refusal
      // comes from the length alone, even when the bytes are all there.
      {"bytes 0", prefixed(""), kBytes, "ok"},
      {"bytes 4096", prefixed(std::string(4096, '\xFF')), kBytes, "ok"},
      {"bytes 4097", prefixed(std::string(4097, 'b')), kBytes,
       kPrefix + "Run failure reason is 4097 bytes; maximum is 4096"},
      {"bytes 4097 without body", be32(4097), kBytes, kPrefix + "Run failure reason is 4097 bytes; maximum is 4096"},

      // Texts: the caller's maximum, inclusive, counted in bytes; then UTF-8.
      {"string 4096", prefixed(std::string(4096, 's')), kString4096, "ok"},
      {"string 4096 multi-byte", prefixed(euros + "x"), kString4096, "ok"},
      {"string 4097", prefixed(std::string(4097, 's')), kString4096,
       kPrefix + "Actor name is 4097 UTF-8 bytes; maximum is 4096"},
      {"string at small maximum", prefixed("12345678"), kString8, "ok"},
      {"string over small maximum", prefixed("123456789"), kString8,
       kPrefix + "Change title is 9 UTF-8 bytes; maximum is 8"},
      {"string empty", prefixed(""), kString8, "ok"},
      {"string cut mid-character", prefixed("ab" + euro.substr(0, 2)), kString8,
       kPrefix + "Change title is not UTF-8"},
      {"string lone continuation byte", prefixed("\x80"), kString8, kPrefix + "Change title is not UTF-8"},
      {"string surrogate", prefixed("\xED\xA0\x80"), kString8, kPrefix + "Change title is not UTF-8"},
      {"string holding NUL", prefixed("a\0b"s), kString8, "ok"},

      // Presence bytes.
      {"digest absent", "\x00"s, kOptDigest, "ok"},
      {"digest present", "\x01"s + digest, kOptDigest, "ok"},
      {"digest present but short", "\x01"s + digest.substr(1), kOptDigest, kPrefix + "truncated Run base"},
      {"digest presence 2", "\x02"s + digest, kOptDigest, kPrefix + "Run base presence tag is 2; expected 0 or 1"},
      {"digest presence 255", "\xFF"s, kOptDigest, kPrefix + "Run base presence tag is 255; expected 0 or 1"},
      {"string absent", "\x00"s, kOptString, "ok"},
      {"string present", "\x01"s + prefixed("hello"), kOptString, "ok"},
      {"string present but length cut", "\x01\x00"s, kOptString, kPrefix + "truncated Run summary length"},
      {"string present over maximum", "\x01"s + prefixed("123456789"), kOptString,
       kPrefix + "Run summary is 9 UTF-8 bytes; maximum is 8"},
      {"string present not UTF-8", "\x01"s + prefixed("\xC3"), kOptString, kPrefix + "Run summary is not UTF-8"},
      {"string presence 2", "\x02"s + prefixed("x"), kOptString,
       kPrefix + "Run summary presence tag is 2; expected 0 or 1"},
  };
  for (const Case& c : cases) {
    // A new reader for each case, so that no position carries over from the one before.
    HistoryReader r(c.bytes);
    EXPECT_EQ(c.op(r), c.expected) << c.name;
    // Every successful case above reads its whole buffer.
    if (c.expected == "ok") {
      // Catches a read that succeeds but leaves part of its own field unread, which the "ok" text
      // alone would not show.
      EXPECT_EQ(r.remaining(), 0u) << c.name;
    }
  }
}

// Reads seven fields in a row from one buffer, so each read also depends on the one before having
// stopped at the right byte.
TEST(HistoryReader, ReadsValuesBigEndianAndCopiesTexts) {
  // The s suffixes keep the zero byte in the "\x00\x01" field; without its suffix that literal
  // would be an empty string.
  const std::string bytes = "\x7F"s + be32(0x01020304) + "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE"s + prefixed("\x00\x01"s) +
                            prefixed("h\xC3\xA9") + "\x01"s + std::string(32, '\x11') + "\x01"s + prefixed("ok");
  HistoryReader r(bytes);
  EXPECT_EQ(*r.read_u8("a"), 0x7F);
  // The bytes 01 02 03 04 must give 0x01020304; reading them in little-endian order would give
  // 0x04030201.
  EXPECT_EQ(*r.read_u32("b"), 0x01020304u);
  const auto seconds = *r.read_array<8>("c");
  // The array keeps the bytes in buffer order and does not turn them into a number: the first is
  // 0xFF and the last 0xFE.
  EXPECT_EQ(seconds[0], 0xFF);
  EXPECT_EQ(seconds[7], 0xFE);
  EXPECT_EQ(*r.read_bytes("d"), "\x00\x01"s);
  // The text has two characters but three bytes, which is exactly the limit passed in.
  EXPECT_EQ(*r.read_string("e", 3), "h\xC3\xA9");
  // The dereference removes the result layer and leaves an optional, which the next line tests for
  // a value.
  const auto digest = *r.read_optional_digest("f");
  ASSERT_TRUE(digest);
  // Index 31 is the last byte, so the whole digest was copied.
  EXPECT_EQ((*digest)[31], 0x11);
  EXPECT_EQ(*r.read_optional_string("g", 2), "ok");
  // Succeeds only because the seven reads used up the entire buffer.
  EXPECT_TRUE(r.finish("Event"));
}

// Two absent fields are followed by a byte of value 7, which would be swallowed if an absent field
// took more than its presence byte.
TEST(HistoryReader, AbsentOptionalConsumesOnlyItsPresenceByte) {
  const std::string bytes = "\x00\x00\x07"s;
  HistoryReader r(bytes);
  auto digest = r.read_optional_digest("Run base");
  // Two layers are tested apart: the read itself succeeds, and the optional inside it is empty. An
  // absent field is not an error.
  ASSERT_TRUE(digest);
  EXPECT_FALSE(*digest);
  EXPECT_EQ(r.position(), 1u);
  auto text = r.read_optional_string("Run summary", 8);
  ASSERT_TRUE(text);
  EXPECT_FALSE(*text);
  EXPECT_EQ(r.position(), 2u);
  // The value 7 shows that the next field starts directly after the two presence bytes.
  EXPECT_EQ(*r.read_u8("Event type"), 7);
  EXPECT_TRUE(r.finish("Event"));
}

// finish is the check that a record ends where its buffer does. The name passed to it appears in
// the message.
TEST(HistoryReader, FinishNamesTheRecordWhenBytesRemain) {
  HistoryReader empty("");
  EXPECT_TRUE(empty.finish("Event"));

  const std::string bytes = "\x01\x02"s;
  HistoryReader r(bytes);
  ASSERT_TRUE(r.read_u8("Actor version"));
  // One byte is still unread here, so finish fails.
  EXPECT_EQ(outcome(r.finish("Actor"), kUnsupported), kPrefix + "trailing bytes after canonical Actor payload");
  // The failed finish consumed nothing: the second byte can still be read, and finish then
  // succeeds on the same reader.
  ASSERT_TRUE(r.read_u8("Actor kind"));
  EXPECT_TRUE(r.finish("Actor"));
}

// Covers the two ways a decoder reports failure. invalid_encoding takes a bare reason, while
// wrap_decode_failure takes an existing error and keeps its full message.
TEST(HistoryReader, DecoderFailuresShareTheFamilyText) {
  const error::Error own = history::invalid_encoding("Run parent count is 65; maximum is 64");
  EXPECT_EQ(own.code(), "UNSUPPORTED_OBJECT_FORMAT");
  EXPECT_EQ(own.message(), kPrefix + "Run parent count is 65; maximum is 64");

  // A constructor's failure is shown whole, its own prefix included.
  const error::Error wrapped = history::wrap_decode_failure(
      error::Error::invalid_argument("Timestamp nanoseconds must be less than 1,000,000,000"));
  // Wrapping replaces the code: an invalid argument goes in, and an unsupported object format
  // comes out. The original variant survives only in the text.
  EXPECT_EQ(wrapped.code(), "UNSUPPORTED_OBJECT_FORMAT");
  EXPECT_EQ(wrapped.message(),
            "object format is unsupported: invalid history object: invalid argument: "
            "Timestamp nanoseconds must be less than 1,000,000,000");

  // A nested decoder's failure of the same variant keeps both layers.
  const error::Error nested =
      history::wrap_decode_failure(error::Error::unsupported_object_format("invalid Lease object: truncated Lease scope"));
  // Equal layers are not folded together, so "object format is unsupported: " appears twice.
  EXPECT_EQ(nested.message(),
            "object format is unsupported: invalid history object: object format is unsupported: "
            "invalid Lease object: truncated Lease scope");
}

}  // namespace reader_test
}  // namespace
}  // namespace quorl
