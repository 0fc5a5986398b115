// The shared canonical encoding: the Writer's big-endian byte layout, and the
// Reader's bounds, labels and dialects that every record family's decoder is
// built on.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/canonical.hpp"
#include "error/error.hpp"
#include "support/result.hpp"

namespace quorl {
namespace {
namespace canonical_test {

using canonical::Dialect;
using canonical::Reader;
using canonical::RecordReader;
using canonical::Writer;
using test::outcome;
using namespace std::string_literals;

// No wording is given here, so tests using this dialect see the reader's default texts. The
// variant supplies "object format is unsupported: " and the template supplies "invalid test
// object: ".
constexpr Dialect kTestDialect{Dialect::Variant::UnsupportedObjectFormat, "invalid test object: {}"};

// Every writer call appends to one buffer, so a single comparison checks each field's layout and
// also that nothing is inserted between fields.
TEST(CanonicalWriter, WritesEveryFieldBigEndianWithoutPadding) {
  Writer w;
  // The values use a different byte in each position, so a swapped byte order or a dropped byte
  // changes the result. `raw` adds no length, `bytes` puts a four-byte length in front and
  // `bytes16` a two-byte one; an empty `bytes` still writes its four zero bytes.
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
  // The `s` suffix keeps the zero bytes, where a plain C string would end at the first one. The
  // literal is split before "abc" and "de" because those letters are hex digits and would be read
  // as part of the escape. The fields add up to 45 bytes.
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
  // Comes last because take is called on an rvalue and may empty the writer that the two checks
  // above still read.
  EXPECT_EQ(std::move(w).take(), expected);
}

TEST(CanonicalWriter, ExtremeIntegersKeepEveryByte) {
  Writer w;
  // The smallest signed value is 0x80 followed by seven zero bytes in two's complement, so a lost
  // sign bit would show. The final zero must still take its full four bytes.
  w.u64(std::numeric_limits<std::uint64_t>::max()).i64(std::numeric_limits<std::int64_t>::min()).u32(0);
  EXPECT_EQ(w.data(), "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"
                      "\x80\x00\x00\x00\x00\x00\x00\x00"
                      "\x00\x00\x00\x00"s);
}

TEST(CanonicalReader, ReadsBackWhatTheWriterWrote) {
  Writer w;
  w.u8(7).u16(0xBEEF).u32(0xDEADBEEF).u64(0x0102030405060708ULL).i64(-5);
  digest::Digest d{};
  // The steps of 7 stay below 256 for a 32-byte digest (31 * 7 = 217), so each byte is different
  // and a shifted or reversed digest cannot compare equal.
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i * 7);
  w.raw(d);
  const std::string bytes = std::move(w).take();

  Reader r(bytes, kTestDialect);
  // Reads must follow the order and widths of the writes, since the encoding carries no field
  // names or types; the labels matter only in error texts.
  EXPECT_EQ(*r.read_u8("a"), 7);
  EXPECT_EQ(*r.read_u16("b"), 0xBEEF);
  EXPECT_EQ(*r.read_u32("c"), 0xDEADBEEFu);
  EXPECT_EQ(*r.read_u64("d"), 0x0102030405060708ULL);
  EXPECT_EQ(*r.read_i64("e"), -5);
  EXPECT_EQ(*r.read_digest("f"), d);
  EXPECT_EQ(r.remaining(), 0u);
  // Finish accepts only a fully read input, so this also proves that the reads together consumed
  // exactly what was written.
  EXPECT_TRUE(r.finish("Test"));
}

TEST(CanonicalReader, FailedReadDoesNotAdvance) {
  // Three bytes are too few for the four-byte reads but enough for the two-byte one, so the same
  // input serves both the failures and the recovery after them.
  const std::string bytes = "\x01\x02\x03"s;
  Reader r(bytes, kTestDialect);
  EXPECT_EQ(outcome(r.read_u32("Test width")),
            "object format is unsupported: invalid test object: truncated Test width");
  EXPECT_EQ(r.position(), 0u);
  EXPECT_EQ(outcome(r.read_array<4>("Test array")),
            "object format is unsupported: invalid test object: truncated Test array");
  EXPECT_EQ(r.position(), 0u);
  // Yields 0x0102 only if the two failed reads above consumed nothing.
  EXPECT_EQ(*r.read_u16("Test width"), 0x0102);
  EXPECT_EQ(r.position(), 2u);
  // One byte is left: asking for two fails, and the same byte can still be read by the next call.
  EXPECT_EQ(outcome(r.read_exact(2, "Test tail")),
            "object format is unsupported: invalid test object: truncated Test tail");
  EXPECT_EQ(*r.read_exact(1, "Test tail"), "\x03");
  EXPECT_EQ(outcome(r.read_u8("Test after end")),
            "object format is unsupported: invalid test object: truncated Test after end");
}

// Each width read where the bytes end exactly, and where one is missing:
// the value whole, or the truncation with the position left alone.
TEST(CanonicalReader, IntegersEndingAtTheLastByte) {
  // Each width's reader is wrapped to return a 64-bit result, so one loop can check all four
  // integer reads.
  struct Case {
    std::size_t width;
    std::function<Result<std::uint64_t>(Reader&)> read;
  };
  const std::vector<Case> cases = {
      {1, [](Reader& r) -> Result<std::uint64_t> { return r.read_u8("Test width"); }},
      {2, [](Reader& r) -> Result<std::uint64_t> { return r.read_u16("Test width"); }},
      {4, [](Reader& r) -> Result<std::uint64_t> { return r.read_u32("Test width"); }},
      {8, [](Reader& r) -> Result<std::uint64_t> { return r.read_u64("Test width"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    // A byte already read, then the integer's bytes 0x81, 0x82, ...
    std::string bytes = "\x00"s;
    std::uint64_t expected = 0;
    // Builds the bytes and the big-endian value together: width 2 gives 0x81 0x82 and 0x8182.
    // Every byte has its top bit set, so a reader that treated bytes as signed would give a wrong
    // number.
    for (std::size_t i = 0; i < c.width; ++i) {
      bytes.push_back(static_cast<char>(0x81 + i));
      expected = expected << 8 | (0x81 + i);
    }
    Reader whole(bytes, kTestDialect);
    // The lead byte moves the start to position 1, so a failed read that stays put can be told
    // from one that resets to 0.
    ASSERT_TRUE(whole.read_u8("Test lead"));
    EXPECT_EQ(c.read(whole).value(), expected);
    EXPECT_EQ(whole.remaining(), 0u);

    // Dropping one byte leaves the integer one short. For width 1 only the lead byte remains, so
    // that read begins at the very end.
    const std::string short_one = bytes.substr(0, bytes.size() - 1);
    Reader cut(short_one, kTestDialect);
    ASSERT_TRUE(cut.read_u8("Test lead"));
    EXPECT_EQ(outcome(c.read(cut)), "object format is unsupported: invalid test object: truncated Test width");
    EXPECT_EQ(cut.position(), 1u);
  }
}

TEST(CanonicalReader, CountThatWouldWrapThePositionReportsOverflow) {
  const std::string bytes = "ab";
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  Reader r(bytes, kTestDialect);
  // From position 0 the sum fits the size type: plainly truncated.
  EXPECT_EQ(outcome(r.read_exact(kMax, "Test blob")),
            "object format is unsupported: invalid test object: truncated Test blob");
  // Moves to position 1, where adding the largest size wraps round to 0. A plain check of that sum
  // against the input's size would pass, so the overflow needs its own test and its own message.
  ASSERT_TRUE(r.read_u8("Test byte"));
  EXPECT_EQ(outcome(r.read_exact(kMax, "Test blob")),
            "object format is unsupported: invalid test object: Test blob length overflows");
  EXPECT_EQ(r.position(), 1u);
}

// A count of zero needs no byte to be left: the read gives an empty value rather than a
// truncation, and finish still succeeds afterwards.
TEST(CanonicalReader, ZeroLengthReadAtTheEndSucceeds) {
  Reader r("", kTestDialect);
  auto empty = r.read_exact(0, "Test nothing");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(r.finish("Test"));
}

// A length check in the style of a family: refuse above 4.
std::string at_most_four(std::uint32_t length) {
  // An empty answer lets the read go on; any other text becomes the reason that the reader wraps
  // in its dialect.
  return length <= 4 ? std::string() : "Test text is " + std::to_string(length) + " bytes";
}

TEST(CanonicalReader, PrefixedReadLabelsLengthAndBodySeparately) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;  // "ok" or the full message
  };
  // The length and the body fail under different labels, "Test text length" and "Test text", so a
  // message tells which part was cut. Literals are split before "abc" and "abcde" because those
  // letters would otherwise extend the hex escape.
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
      // Skips the four length bytes, which are not part of the returned text. The finish check
      // then shows that the read stopped right after the body.
      EXPECT_EQ(*text, c.bytes.substr(4)) << c.name;
      EXPECT_TRUE(r.finish("Test")) << c.name;
    }
  }
}

TEST(CanonicalReader, PresenceByteAcceptsOnlyZeroAndOne) {
  // Receives the offending byte itself, so the caller's message can show it.
  auto bad_tag = [](std::uint8_t v) { return "Test field tag " + std::to_string(v); };
  const std::string bytes = "\x00\x01\x02"s;
  Reader r(bytes, kTestDialect);
  // Zero and one are both successful reads that move on by one byte, so the third read meets the 2
  // and fails with the callback's text.
  EXPECT_EQ(r.read_presence("Test field", bad_tag), false);
  EXPECT_EQ(r.position(), 1u);
  EXPECT_EQ(r.read_presence("Test field", bad_tag), true);
  EXPECT_EQ(outcome(r.read_presence("Test field", bad_tag)),
            "object format is unsupported: invalid test object: Test field tag 2");
  Reader empty("", kTestDialect);
  EXPECT_EQ(outcome(empty.read_presence("Test field", bad_tag)),
            "object format is unsupported: invalid test object: truncated Test field presence");
}

// Two families that word the same checks differently, as history and
// provenance do: the reader must use each one's texts and nothing else.
constexpr Dialect kUtf8Words{Dialect::Variant::UnsupportedObjectFormat, "invalid test object: {}",
                             {.count_over_maximum = "{} count is {}; maximum is {}",
                              .bytes_too_long = "{} is {} bytes; maximum is {}",
                              .text_too_long = "{} is {} UTF-8 bytes; maximum is {}",
                              .text_not_utf8 = "{} is not UTF-8",
                              .bad_presence = "{} presence tag is {}; expected 0 or 1"}};
// Differs from the dialect above in variant, template and each of the five texts, so a wording
// taken from the wrong family cannot match by chance. Neither dialect words truncation, which is
// why those cases expect the same reason from both.
constexpr Dialect kTagWords{Dialect::Variant::InvalidArgument, "{}",
                            {.count_over_maximum = "{} has {} items, more than {}",
                             .bytes_too_long = "{} holds {} bytes (limit {})",
                             .text_too_long = "{} holds {} bytes (limit {})",
                             .text_not_utf8 = "{} must be UTF-8",
                             .bad_presence = "{} presence has invalid tag {}"}};

TEST(CanonicalReader, SharedChecksSpeakTheirFamilysWording) {
  using Op = std::function<std::string(Reader&)>;
  // Each operation has a maximum of 2 where it takes one, so 2 is the largest value accepted and 3
  // the smallest refused.
  const Op count = [](Reader& r) { return outcome(r.read_count("Test item", 2)); };
  const Op bytes = [](Reader& r) { return outcome(r.read_bytes("Test blob", 2)); };
  const Op text = [](Reader& r) { return outcome(r.read_string("Test text", 2)); };
  const Op digest = [](Reader& r) { return outcome(r.read_optional_digest("Test base")); };
  const Op optional_text = [](Reader& r) { return outcome(r.read_optional_string("Test note", 2)); };
  struct Case {
    std::string bytes;
    Op op;
    std::string utf8_words;  // the reason under kUtf8Words, or "ok"
    std::string tag_words;   // the reason under kTagWords, or "ok"
  };
  // Several inputs stop right after a length of 3 and must report the limit, not truncation, so
  // the limit is checked before the body is looked for. The bytes C3 A9 are one character but
  // count as two, since limits are in bytes; C3 alone is an incomplete sequence. The blob FF FE
  // passes because only text is checked for UTF-8.
  const Case cases[] = {
      {"\x00\x00\x00\x02"s, count, "ok", "ok"},
      {"\x00\x00\x00\x03"s, count, "Test item count is 3; maximum is 2", "Test item has 3 items, more than 2"},
      {"\x00\x00\x00"s, count, "truncated Test item count", "truncated Test item count"},
      {"\x00\x00\x00\x02\xFF\xFE"s, bytes, "ok", "ok"},
      {"\x00\x00\x00\x03"s, bytes, "Test blob is 3 bytes; maximum is 2", "Test blob holds 3 bytes (limit 2)"},
      {"\x00\x00"s, bytes, "truncated Test blob length", "truncated Test blob length"},
      {"\x00\x00\x00\x02\xC3\xA9"s, text, "ok", "ok"},
      {"\x00\x00\x00\x03"s, text, "Test text is 3 UTF-8 bytes; maximum is 2", "Test text holds 3 bytes (limit 2)"},
      {"\x00\x00\x00\x01\xC3"s, text, "Test text is not UTF-8", "Test text must be UTF-8"},
      {"\x00\x00\x00\x02" "a"s, text, "truncated Test text", "truncated Test text"},
      {"\x00"s, digest, "ok", "ok"},
      {"\x01"s + std::string(32, 'd'), digest, "ok", "ok"},
      {"\x02"s, digest, "Test base presence tag is 2; expected 0 or 1", "Test base presence has invalid tag 2"},
      {"\x01"s + std::string(31, 'd'), digest, "truncated Test base", "truncated Test base"},
      {""s, digest, "truncated Test base presence", "truncated Test base presence"},
      {"\x00"s, optional_text, "ok", "ok"},
      {"\x01\x00\x00\x00\x01x"s, optional_text, "ok", "ok"},
      {"\x01\x00\x00\x00\x03"s, optional_text, "Test note is 3 UTF-8 bytes; maximum is 2",
       "Test note holds 3 bytes (limit 2)"},
      {"\x03"s, optional_text, "Test note presence tag is 3; expected 0 or 1", "Test note presence has invalid tag 3"},
  };
  for (const Case& c : cases) {
    Reader utf8(c.bytes, kUtf8Words);
    const bool ok = c.utf8_words == "ok";
    EXPECT_EQ(c.op(utf8), ok ? "ok" : "object format is unsupported: invalid test object: " + c.utf8_words)
        << c.utf8_words;
    // Only a successful operation is expected to use up its input; a refused one leaves bytes
    // behind.
    if (ok) {
      EXPECT_TRUE(utf8.finish("Test")) << c.utf8_words;
    }
    // A new reader over the same bytes, because the first operation may have moved the other
    // reader to the end.
    Reader tag(c.bytes, kTagWords);
    EXPECT_EQ(c.op(tag), c.tag_words == "ok" ? "ok" : "invalid argument: " + c.tag_words) << c.tag_words;
  }
}

// Every read is all or nothing: a composite read that fails at a later step
// leaves the position where the read began.
TEST(CanonicalReader, FailedCompositeReadLeavesThePositionAlone) {
  using Op = std::function<bool(Reader&)>;
  // No length check is passed, so only the missing body can make this one fail.
  const Op prefixed = [](Reader& r) { return r.read_prefixed_view("Test text").has_value(); };
  const Op text = [](Reader& r) { return r.read_string("Test text", 2).has_value(); };
  const Op count = [](Reader& r) { return r.read_count("Test item", 2).has_value(); };
  const Op digest = [](Reader& r) { return r.read_optional_digest("Test base").has_value(); };
  const Op presence = [](Reader& r) { return r.read_presence("Test base").has_value(); };
  struct Case {
    const char* name;
    std::string bytes;  // after one leading byte that is read first
    Op op;
  };
  // In each case an early step succeeds before a later one fails. For "body past the end" the four
  // length bytes are read and then three of four body bytes are found, so the position must return
  // from 5 to 1. In "text too long" the body is complete, so the limit alone refuses it.
  const Case cases[] = {
      {"body past the end", "\x00\x00\x00\x04" "abc"s, prefixed},
      {"text too long", "\x00\x00\x00\x03" "abc"s, text},
      {"text not UTF-8", "\x00\x00\x00\x01\xC3"s, text},
      {"count over its maximum", "\x00\x00\x00\x03"s, count},
      {"digest past the end", "\x01"s + std::string(31, 'd'), digest},
      {"presence tag 2", "\x02"s, presence},
  };
  for (const Case& c : cases) {
    // With one byte in front, the right position after a failure is 1, which a reader that jumps
    // back to the beginning would miss.
    const std::string bytes = "x" + c.bytes;
    Reader r(bytes, kUtf8Words);
    ASSERT_TRUE(r.read_u8("Test lead")) << c.name;
    EXPECT_FALSE(c.op(r)) << c.name;
    EXPECT_EQ(r.position(), 1u) << c.name;
  }
}

// A ReasonReader fails with the family's reason wrapped as a Reader would,
// and a family may word the reader's own bounds, with or without the label.
TEST(CanonicalReasonReader, AnswersTheWrappedReasonInTheFamilysWords) {
  // These texts have no placeholder, so the label passed to each read does not appear in the
  // message.
  constexpr Dialect kLabelFree{Dialect::Variant::InvalidArgument, "{}",
                               {.truncated = "record is truncated",
                                .length_overflows = "record length overflow",
                                .trailing_bytes = "record has trailing bytes"}};
  // The label fills the placeholder in the wording first, and the result then fills the template:
  // "Test result" becomes "invalid Test result: record is truncated" and gets "damaged: " in
  // front.
  constexpr Dialect kLabelled{Dialect::Variant::InvalidArgument, "damaged: {}",
                              {.truncated = "invalid {}: record is truncated"}};
  const std::string bytes = "ab";
  canonical::ReasonReader plain(bytes, kLabelFree);
  EXPECT_EQ(plain.read_u32("Test width").error(), "record is truncated");
  // Two bytes cannot hold the four-byte length, so this fails before any body is considered.
  EXPECT_EQ(plain.read_prefixed_view("Test text").error(), "record is truncated");
  // Leaves the position at 1, so the huge count below overflows instead of being merely truncated,
  // and one unread byte remains for finish to refuse.
  ASSERT_TRUE(plain.read_u8("Test byte"));
  EXPECT_EQ(plain.read_exact(std::numeric_limits<std::size_t>::max(), "Test blob").error(),
            "record length overflow");
  EXPECT_EQ(plain.finish("Test").error(), "record has trailing bytes");
  // A reason found outside any read goes through the same template; here the template is only a
  // placeholder, so the text is unchanged.
  EXPECT_EQ(plain.error("late check"), "late check");

  canonical::ReasonReader labelled(bytes, kLabelled);
  EXPECT_EQ(labelled.read_u64("Test result").error(), "damaged: invalid Test result: record is truncated");
  // The bounds this family left alone keep the shared wording.
  EXPECT_EQ(labelled.finish("Test").error(), "damaged: trailing bytes after canonical Test payload");
}

TEST(CanonicalRecordReader, NamesTheRecordInVersionsFlagsAndTheEnd) {
  // The reader is given only the record's name and the wording, and builds this prefix from the
  // name.
  const std::string prefix = "object format is unsupported: invalid Test Record object: ";
  struct Case {
    std::string bytes;
    std::function<std::string(RecordReader&)> op;
    std::string expected;  // "ok" or the reason after the prefix
  };
  const auto version = [](RecordReader& r) { return outcome(r.read_version(2)); };
  const auto flag = [](RecordReader& r) { return outcome(r.read_bool("Test flag")); };
  const auto finish = [](RecordReader& r) { return outcome(r.finish()); };
  // Versions run from 1 to the given maximum, so 0 is refused as well as anything above 2. The
  // bytes 01 02 are 258 in big-endian order; the other order would report 513.
  const Case cases[] = {
      {"\x00\x01"s, version, "ok"},
      {"\x00\x02"s, version, "ok"},
      {"\x00\x00"s, version, "unsupported Test Record version 0"},
      {"\x01\x02"s, version, "unsupported Test Record version 258"},
      {"\x00"s, version, "truncated Test Record version"},
      {"\x01"s, flag, "ok"},
      {"\x02"s, flag, "Test flag has invalid value 2"},
      {""s, finish, "ok"},
      {"x"s, finish, "trailing bytes after canonical Test Record payload"},
  };
  for (const Case& c : cases) {
    RecordReader r(c.bytes, "Test Record", kUtf8Words.wording);
    EXPECT_EQ(c.op(r), c.expected == "ok" ? "ok" : prefix + c.expected) << c.expected;
  }
  const std::string five = "\x00\x00\x00\x05"s;
  RecordReader r(five, "Test Record", kUtf8Words.wording);
  EXPECT_EQ(r.record(), "Test Record");
  // The wording passed at construction applies to the shared checks too, while the prefix still
  // names the record.
  EXPECT_EQ(outcome(r.read_count("Test item", 4)), prefix + "Test item count is 5; maximum is 4");
  // Gives the same prefix without a reader, for a check made once decoding is over.
  EXPECT_EQ(canonical::record_error("Test Record", "late check").message(), prefix + "late check");
}

TEST(CanonicalReader, FinishRefusesAnyUnreadByte) {
  const std::string bytes = "\x01\x02"s;
  Reader r(bytes, kTestDialect);
  ASSERT_TRUE(r.read_u8("Test byte"));
  // A refused finish does not spoil the reader: the second byte can still be read, after which
  // finish succeeds.
  EXPECT_EQ(outcome(r.finish("Test")),
            "object format is unsupported: invalid test object: trailing bytes after canonical Test payload");
  ASSERT_TRUE(r.read_u8("Test byte"));
  EXPECT_TRUE(r.finish("Test"));
}

TEST(CanonicalReader, DialectChoosesVariantAndWrapping) {
  // The template adds nothing, so the "invalid argument: " in the message comes from the variant
  // alone, as does the error code.
  constexpr Dialect kPlainArgument{Dialect::Variant::InvalidArgument, "{}"};
  Reader r("", kPlainArgument);
  auto failed = r.read_u8("Tag version");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "INVALID_ARGUMENT");
  EXPECT_EQ(failed.error().message(), "invalid argument: truncated Tag version");

  // Builds the error directly from a reason, with no reader involved, and must agree with what a
  // failed read in the same dialect produces.
  const error::Error e = canonical::decode_error(kTestDialect, "count is 9");
  EXPECT_EQ(e.code(), "UNSUPPORTED_OBJECT_FORMAT");
  EXPECT_EQ(e.message(), "object format is unsupported: invalid test object: count is 9");
  // A reason holding braces is carried as it is, never treated as a template.
  EXPECT_EQ(canonical::decode_error(kTestDialect, "{} and {}").message(),
            "object format is unsupported: invalid test object: {} and {}");
}

}  // namespace canonical_test
}  // namespace
}  // namespace quorl
