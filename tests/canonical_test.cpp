// The shared canonical encoding: the Writer's big-endian byte layout, and the
// Reader's bounds, labels and dialects that every record family's decoder is
// built on.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "canonical.hpp"
#include "error.hpp"

namespace quorl {
namespace {

using canonical::Dialect;
using canonical::Reader;
using canonical::Writer;
using namespace std::string_literals;

// The reason for a failure replaces the braces, and the variant puts its own prefix before the
// result. A cut read of "x" thus reads "object format is unsupported: invalid test object:
// truncated x".
constexpr Dialect kTestDialect{Dialect::Variant::UnsupportedObjectFormat, "invalid test object: {}"};

// The full displayed message of a failed read, or "ok".
template <class T>
std::string outcome(const Result<T>& r) {
  return r ? "ok" : r.error().message();
}

TEST(CanonicalWriter, WritesEveryFieldBigEndianWithoutPadding) {
  Writer w;
  // raw writes its bytes with nothing before them, bytes puts a four-byte length first and bytes16
  // a two-byte one. A presence flag takes one byte.
  w.u8(0xAB)
      .u16(0x0102)
      .u32(0x03040506)
      .u64(0x0708090A0B0C0D0EULL)
      .i64(-2)
      .raw("xy")
      .raw(std::array<std::uint8_t, 3>{0xFF, 0x00, 0x7F})
      .bytes("abc")
      .bytes16("de")
      .bytes("")
      .presence(true)
      .presence(false);
  // The literal is cut into pieces because a hex escape takes in every hex digit after it: "\x03"
  // joined directly to "abc" would be read as one escape. The s suffix keeps the zero bytes, where
  // a plain C string would end at the first. The pieces add up to 45 bytes, and -2 appears in
  // two's complement as seven FF bytes and FE.
  const std::string expected =
      "\xAB"
      "\x01\x02"
      "\x03\x04\x05\x06"
      "\x07\x08\x09\x0A\x0B\x0C\x0D\x0E"
      "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE"
      "xy"
      "\xFF\x00\x7F"
      "\x00\x00\x00\x03"
      "abc"
      "\x00\x02"
      "de"
      "\x00\x00\x00\x00"
      "\x01"
      "\x00"s;
  EXPECT_EQ(w.data(), expected);
  EXPECT_EQ(w.size(), expected.size());
  // This check comes last because take is called on the writer as an rvalue and may empty it.
  EXPECT_EQ(std::move(w).take(), expected);
}

TEST(CanonicalWriter, ExtremeIntegersKeepEveryByte) {
  Writer w;
  // The largest unsigned value has all bits set, the smallest signed one only its top bit, so a
  // lost or sign-extended byte would show.
  w.u64(std::numeric_limits<std::uint64_t>::max()).i64(std::numeric_limits<std::int64_t>::min()).u32(0);
  EXPECT_EQ(w.data(), "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"
                      "\x80\x00\x00\x00\x00\x00\x00\x00"
                      "\x00\x00\x00\x00"s);
}

TEST(CanonicalReader, ReadsBackWhatTheWriterWrote) {
  Writer w;
  w.u8(7).u16(0xBEEF).u32(0xDEADBEEF).u64(0x0102030405060708ULL).i64(-5);
  digest::Digest d{};
  // Neighbouring bytes differ by 7, so a digest read back shifted or reversed would not compare
  // equal.
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i * 7);
  w.raw(d);
  const std::string bytes = std::move(w).take();

  // The encoding carries no field tags, so the reads must follow the order and widths of the
  // writes. The labels serve only the error messages.
  Reader r(bytes, kTestDialect);
  EXPECT_EQ(*r.read_u8("a"), 7);
  EXPECT_EQ(*r.read_u16("b"), 0xBEEF);
  EXPECT_EQ(*r.read_u32("c"), 0xDEADBEEFu);
  EXPECT_EQ(*r.read_u64("d"), 0x0102030405060708ULL);
  EXPECT_EQ(*r.read_i64("e"), -5);
  EXPECT_EQ(*r.read_digest("f"), d);
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_TRUE(r.finish("Test"));
}

TEST(CanonicalReader, FailedReadDoesNotAdvance) {
  const std::string bytes = "\x01\x02\x03"s;
  Reader r(bytes, kTestDialect);
  // Four bytes are wanted and three are there. The position must stay at 0, or the two-byte read
  // further down would start in the wrong place.
  EXPECT_EQ(outcome(r.read_u32("Test width")),
            "object format is unsupported: invalid test object: truncated Test width");
  EXPECT_EQ(r.position(), 0u);
  EXPECT_EQ(outcome(r.read_array<4>("Test array")),
            "object format is unsupported: invalid test object: truncated Test array");
  EXPECT_EQ(r.position(), 0u);
  EXPECT_EQ(*r.read_u16("Test width"), 0x0102);
  EXPECT_EQ(r.position(), 2u);
  // After the two-byte read one byte is left, so a request for two fails while the request for one
  // that follows still gets it.
  EXPECT_EQ(outcome(r.read_exact(2, "Test tail")),
            "object format is unsupported: invalid test object: truncated Test tail");
  EXPECT_EQ(*r.read_exact(1, "Test tail"), "\x03");
  EXPECT_EQ(outcome(r.read_u8("Test after end")),
            "object format is unsupported: invalid test object: truncated Test after end");
}

TEST(CanonicalReader, CountThatWouldWrapThePositionReportsOverflow) {
  const std::string bytes = "ab";
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  Reader r(bytes, kTestDialect);
  // From position 0 the sum fits the size type: plainly truncated.
  EXPECT_EQ(outcome(r.read_exact(kMax, "Test blob")),
            "object format is unsupported: invalid test object: truncated Test blob");
  ASSERT_TRUE(r.read_u8("Test byte"));
  // At position 1 the sum 1 + kMax wraps to 0, which a bare comparison with the length 2 would
  // accept. The reader must notice the wrap before it compares.
  EXPECT_EQ(outcome(r.read_exact(kMax, "Test blob")),
            "object format is unsupported: invalid test object: Test blob length overflows");
  EXPECT_EQ(r.position(), 1u);
}

TEST(CanonicalReader, ZeroLengthReadAtTheEndSucceeds) {
  Reader r("", kTestDialect);
  // At the end of the input a read of zero bytes needs nothing, so it is a success with an empty
  // value and not a truncation.
  auto empty = r.read_exact(0, "Test nothing");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(r.finish("Test"));
}

// A length check in the style of a family: refuse above 4.
std::string at_most_four(std::uint32_t length) {
  // An empty string accepts the length. Other text refuses it and becomes the reason inside the
  // dialect's message.
  return length <= 4 ? std::string() : "Test text is " + std::to_string(length) + " bytes";
}

TEST(CanonicalReader, PrefixedReadLabelsLengthAndBodySeparately) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;  // "ok" or the full message
  };
  // Failures inside the four length bytes carry the label with " length" added, failures of the
  // body the bare label. In the "length past the end" case the length 4 passes the check, and only
  // then are the three bytes present found too few.
  const Case cases[] = {
      {"body present", "\x00\x00\x00\x03" "abc"s, "ok"},
      {"empty body", "\x00\x00\x00\x00"s, "ok"},
      {"cut inside the length", "\x00\x00\x00"s,
       "object format is unsupported: invalid test object: truncated Test text length"},
      {"length past the end", "\x00\x00\x00\x04" "abc"s,
       "object format is unsupported: invalid test object: truncated Test text"},
      // The check sees the length before the body is looked for.
      {"refused length without body", "\xFF\xFF\xFF\xFF"s,
       "object format is unsupported: invalid test object: Test text is 4294967295 bytes"},
      {"refused length with body", "\x00\x00\x00\x05" "abcde"s,
       "object format is unsupported: invalid test object: Test text is 5 bytes"},
  };
  for (const Case& c : cases) {
    Reader r(c.bytes, kTestDialect);
    auto text = r.read_prefixed("Test text", at_most_four);
    EXPECT_EQ(outcome(text), c.expected) << c.name;
    if (text) {
      // The first four bytes are the length, so the rest is the expected body. For the empty body
      // substr(4) starts exactly at the end, which is allowed and gives an empty string.
      EXPECT_EQ(*text, c.bytes.substr(4)) << c.name;
      EXPECT_TRUE(r.finish("Test")) << c.name;
    }
  }
}

TEST(CanonicalReader, PresenceByteAcceptsOnlyZeroAndOne) {
  auto bad_tag = [](std::uint8_t v) { return "Test field tag " + std::to_string(v); };
  const std::string bytes = "\x00\x01\x02"s;
  Reader r(bytes, kTestDialect);
  // The whole Result is compared with the value, so a failed read equals neither true nor false.
  // Testing the Result alone would only say that the read succeeded, even for a stored false.
  EXPECT_EQ(r.read_presence("Test field", bad_tag), false);
  EXPECT_EQ(r.position(), 1u);
  EXPECT_EQ(r.read_presence("Test field", bad_tag), true);
  // The byte 2 is present but is no flag, so the text comes from bad_tag. With no byte at all, as
  // below, the reader reports the truncation itself and bad_tag has no part in it.
  EXPECT_EQ(outcome(r.read_presence("Test field", bad_tag)),
            "object format is unsupported: invalid test object: Test field tag 2");
  Reader empty("", kTestDialect);
  EXPECT_EQ(outcome(empty.read_presence("Test field", bad_tag)),
            "object format is unsupported: invalid test object: truncated Test field presence");
}

TEST(CanonicalReader, FinishRefusesAnyUnreadByte) {
  const std::string bytes = "\x01\x02"s;
  Reader r(bytes, kTestDialect);
  ASSERT_TRUE(r.read_u8("Test byte"));
  // A refused finish leaves the reader usable: the byte it complained about can still be read,
  // after which finish succeeds.
  EXPECT_EQ(outcome(r.finish("Test")),
            "object format is unsupported: invalid test object: trailing bytes after canonical Test payload");
  ASSERT_TRUE(r.read_u8("Test byte"));
  EXPECT_TRUE(r.finish("Test"));
}

TEST(CanonicalReader, DialectChoosesVariantAndWrapping) {
  // The bare template adds no words of its own, so only the variant's "invalid argument: " stands
  // before the reason.
  constexpr Dialect kPlainArgument{Dialect::Variant::InvalidArgument, "{}"};
  Reader r("", kPlainArgument);
  auto failed = r.read_u8("Tag version");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "INVALID_ARGUMENT");
  EXPECT_EQ(failed.error().message(), "invalid argument: truncated Tag version");

  // decode_error builds the same kind of message without a Reader, for a decoder that finds a
  // fault in a value already read.
  const error::Error e = canonical::decode_error(kTestDialect, "count is 9");
  EXPECT_EQ(e.code(), "UNSUPPORTED_OBJECT_FORMAT");
  EXPECT_EQ(e.message(), "object format is unsupported: invalid test object: count is 9");
  // A reason holding braces is carried as it is, never treated as a template.
  EXPECT_EQ(canonical::decode_error(kTestDialect, "{} and {}").message(),
            "object format is unsupported: invalid test object: {} and {}");
}

}  // namespace
}  // namespace quorl
