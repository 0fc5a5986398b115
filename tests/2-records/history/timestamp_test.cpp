// Timestamps: the nanosecond bound, signed ordering, the 12 canonical bytes
// inside history records, and the JSON reader with its exact texts and
// positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "base/canonical.hpp"
#include "error/error.hpp"
#include "history/reader.hpp"
#include "history/timestamp.hpp"

namespace quorl {
namespace {
namespace timestamp_test {

using history::Timestamp;
using namespace std::string_literals;

// Shared by several tests because the same refusal surfaces in different shapes: bare from
// Timestamp::make, behind the invalid-object prefix from the binary decoder, and bare again from
// the JSON reader, with no line or column added.
const std::string kTooManyNanos =
    "invalid argument: Timestamp nanoseconds must be less than 1,000,000,000";

TEST(Timestamp, NanosecondsStayBelowOneSecondAndSecondsOrderSigned) {
  // 999,999,999 is the largest nanosecond count accepted, and the smallest 64-bit seconds value is
  // accepted beside it: the seconds have no lower bound of their own.
  EXPECT_TRUE(Timestamp::make(0, 999'999'999));
  EXPECT_TRUE(Timestamp::make(std::numeric_limits<std::int64_t>::min(), 0));
  // The first value is exactly one second, the smallest count refused; the second is the far end
  // of the type.
  for (std::uint32_t nanos : {1'000'000'000u, std::numeric_limits<std::uint32_t>::max()}) {
    auto refused = Timestamp::make(0, nanos);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "INVALID_ARGUMENT");
    EXPECT_EQ(refused.error().message(), kTooManyNanos);
  }

  // Nanoseconds count forward from the seconds even before zero, so {-1, 999'999'999} lies one
  // nanosecond before {0, 0} and sorts between {-2, 0} and it. Comparing the seconds as unsigned
  // would put -2 and -1 after 1.
  std::vector<Timestamp> sorted = {{1, 0}, {0, 1}, {-1, 999'999'999}, {0, 0}, {-2, 0}};
  std::sort(sorted.begin(), sorted.end());
  const std::vector<Timestamp> expected = {{-2, 0}, {-1, 999'999'999}, {0, 0}, {0, 1}, {1, 0}};
  EXPECT_EQ(sorted, expected);
}

TEST(Timestamp, CanonicalBytesAreSignedSecondsThenNanoseconds) {
  struct Case {
    Timestamp value;
    std::string bytes;
  };
  // Eight bytes of two's complement seconds, most significant first, then four of nanoseconds: -1
  // becomes eight FF bytes and 999,999,999 becomes 3B 9A C9 FF. The s suffix keeps the zero bytes;
  // a plain literal converted to std::string would end at the first one.
  const Case cases[] = {
      {{-1, 5}, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x00\x00\x00\x05"s},
      {{0x0102030405060708, 999'999'999}, "\x01\x02\x03\x04\x05\x06\x07\x08\x3B\x9A\xC9\xFF"s},
      {{std::numeric_limits<std::int64_t>::min(), 0}, "\x80\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"s},
  };
  // Encoding and decoding are each held against the written-out bytes, not just against each
  // other, so a byte order wrong in both directions would still fail.
  for (const Case& c : cases) {
    canonical::Writer out;
    c.value.encode_into(out);
    EXPECT_EQ(out.data(), c.bytes);
    history::HistoryReader reader(c.bytes);
    auto decoded = Timestamp::decode_from(reader, "Event seconds", "Event nanoseconds");
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(*decoded, c.value);
    // Decoding must consume exactly the 12 bytes, since in a longer record the next field starts
    // right behind them.
    EXPECT_EQ(reader.remaining(), 0u);
  }
}

TEST(Timestamp, DamagedCanonicalBytesNameTheirField) {
  const std::string prefix = "object format is unsupported: invalid history object: ";
  // The first input ends inside the 8 seconds bytes, the second has all 8 but only 3 of the 4
  // nanosecond bytes. Each message must carry the label that the caller passed for the field that
  // ran short.
  const std::pair<std::string, std::string> cases[] = {
      {"\x00\x00\x00"s, prefix + "truncated Event seconds"},
      {"\x00\x00\x00\x00\x00\x00\x00\x00\x3B\x9A\xC9"s, prefix + "truncated Event nanoseconds"},
      // 1,000,000,000 nanoseconds: the constructor's refusal, displayed whole.
      {"\x00\x00\x00\x00\x00\x00\x00\x00\x3B\x9A\xCA\x00"s, prefix + kTooManyNanos},
  };
  for (const auto& [bytes, expected] : cases) {
    history::HistoryReader reader(bytes);
    auto decoded = Timestamp::decode_from(reader, "Event seconds", "Event nanoseconds");
    ASSERT_FALSE(decoded);
    // The code is that of a damaged object even for the out-of-range count, which Timestamp::make
    // on its own reports as INVALID_ARGUMENT; only the inner text survives behind the prefix.
    EXPECT_EQ(decoded.error().code(), "UNSUPPORTED_OBJECT_FORMAT");
    EXPECT_EQ(decoded.error().message(), expected);
  }
}

TEST(TimestampJson, CompactFormReadsBack) {
  // The 64-bit extremes catch a reader that goes through floating point: a double cannot hold
  // 9223372036854775807 and would round it up to 2^63.
  for (const Timestamp t : {Timestamp{-1, 5}, Timestamp{std::numeric_limits<std::int64_t>::min(), 999'999'999},
                            Timestamp{std::numeric_limits<std::int64_t>::max(), 0}}) {
    const std::string text = history::to_json_text(t);
    auto read = history::timestamp_from_json(text);
    ASSERT_TRUE(read) << text << ": " << read.error();
    EXPECT_EQ(*read, t);
  }
  // The round trip would pass with the members in either order or with added spaces, so the exact
  // text is pinned separately.
  EXPECT_EQ(history::to_json_text({-1, 5}), R"({"seconds":-1,"nanoseconds":5})");
}

TEST(TimestampJson, AcceptsBothFormsAndSkipsOtherMembers) {
  // The object form takes its members in any order and skips unknown ones, however nested; the
  // array form goes by position, seconds first. Whitespace may surround the whole value. -0 counts
  // as the integer 0 even for the unsigned nanoseconds, whereas -1 is refused there in the next
  // test.
  const std::pair<std::string, Timestamp> cases[] = {
      {R"({"nanoseconds":5,"seconds":1,"extra":[1,{"a":null,"b":[true,false,"x\u00e9\ud83d\ude00"]},-2.5e3]})",
       {1, 5}},
      {"[1,5]", {1, 5}},
      {" \n\t[ -9223372036854775808 , 4 ]\r\n", {std::numeric_limits<std::int64_t>::min(), 4}},
      {R"({"seconds":9223372036854775807,"nanoseconds":999999999})",
       {std::numeric_limits<std::int64_t>::max(), 999'999'999}},
      // Member names are compared after their escapes are decoded.
      {R"({"se\u0063onds":-0,"nanoseconds":-0})", {0, 0}},
  };
  for (const auto& [json, expected] : cases) {
    auto read = history::timestamp_from_json(json);
    ASSERT_TRUE(read) << json << ": " << read.error();
    EXPECT_EQ(*read, expected) << json;
  }
}

TEST(TimestampJson, RefusalsHaveTheirExactTexts) {
  // The prefix is 5 bytes, so the 128th opening bracket stands at column 133, where the refusal is
  // expected; the 127 before it pass. The closing brackets keep the document well formed, leaving
  // depth as its only fault.
  const std::string deep = R"({"x":)" + std::string(128, '[') + std::string(128, ']') + "}";
  // Columns count from 1. A wrong value is blamed at its first byte: {"seconds": is 11 bytes, so
  // 1.5 is at column 12. A repeated member is blamed at the opening quote of its second name, a
  // missing one at the closing brace, and early end of input one past the last byte. Bad escapes
  // point at the byte after the backslash, but invalid UTF-8 points at the string's opening quote.
  // 1000000000 fits u32 and fails only when the Timestamp is made, hence no position.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"seconds":1})", "missing field `nanoseconds` at line 1 column 13"},
      {R"({"nanoseconds":1})", "missing field `seconds` at line 1 column 17"},
      {"{}", "missing field `seconds` at line 1 column 2"},
      {"{\n  \"seconds\": 1\n}", "missing field `nanoseconds` at line 3 column 1"},
      {R"({"seconds":1,"seconds":2,"nanoseconds":0})", "duplicate field `seconds` at line 1 column 14"},
      {R"({"nanoseconds":1,"x":1,"x":[],"seconds":0})", "duplicate field `x` at line 1 column 24"},
      {R"({"seconds":0,"nanoseconds":1,"x":{"y":1,"y":2}})", "duplicate field `y` at line 1 column 41"},
      {R"({"seconds":1.5,"nanoseconds":0})", "invalid type: floating point `1.5`, expected i64 at line 1 column 12"},
      {R"({"seconds":1,"nanoseconds":5e0})", "invalid type: floating point `5e0`, expected u32 at line 1 column 28"},
      {R"({"seconds":"1","nanoseconds":0})", "invalid type: string, expected i64 at line 1 column 12"},
      {R"({"seconds":1,"nanoseconds":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 28"},
      {R"({"seconds":1,"nanoseconds":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
      {R"({"seconds":9223372036854775808,"nanoseconds":0})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 12"},
      {R"({"seconds":-99999999999999999999,"nanoseconds":0})",
       "invalid value: integer `-99999999999999999999`, expected i64 at line 1 column 12"},
      {"[1]", "invalid length 1, expected struct TimestampFields with 2 elements at line 1 column 3"},
      {"[]", "invalid length 0, expected struct TimestampFields with 2 elements at line 1 column 2"},
      {"[1,2,3]", "invalid length 3, expected struct TimestampFields with 2 elements at line 1 column 7"},
      {"[1.0,2]", "invalid type: floating point `1.0`, expected i64 at line 1 column 2"},
      {R"("1")", "invalid type: string, expected struct TimestampFields at line 1 column 1"},
      {"null", "invalid type: null, expected struct TimestampFields at line 1 column 1"},
      {"12", "invalid type: integer `12`, expected struct TimestampFields at line 1 column 1"},
      {R"({"seconds":1,"nanoseconds":1000000000})", kTooManyNanos},
      {R"({"seconds":1,"nanoseconds":5} x)", "trailing characters at line 1 column 31"},
      {"", "EOF while parsing a value at line 1 column 1"},
      {R"({"seconds":1,"nanoseconds":5)", "EOF while parsing an object at line 1 column 29"},
      {R"({"seconds" 1})", "expected `:` at line 1 column 12"},
      {R"({"seconds":1 "nanoseconds":5})", "expected `,` or `}` at line 1 column 14"},
      {R"({seconds:1})", "key must be a string at line 1 column 2"},
      {R"({"seconds":01,"nanoseconds":0})", "invalid number at line 1 column 13"},
      {R"({"seconds":-,"nanoseconds":0})", "invalid number at line 1 column 13"},
      {R"({"seconds":0,"nanoseconds":0,"x":nul})", "expected value at line 1 column 34"},
      {R"({"seconds":0,"nanoseconds":0,"x":"\q"})", "invalid escape at line 1 column 36"},
      {R"({"seconds":0,"nanoseconds":0,"x":"\udc00"})", "lone surrogate in hex escape at line 1 column 36"},
      {"{\"seconds\":0,\"nanoseconds\":0,\"x\":\"a\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 36"},
      {"{\"seconds\":0,\"nanoseconds\":0,\"\xC3\":1}", "string is not valid UTF-8 at line 1 column 30"},
      {deep, "recursion limit exceeded at line 1 column 133"},
  };
  for (const auto& [json, expected] : cases) {
    auto read = history::timestamp_from_json(json);
    ASSERT_FALSE(read) << json;
    EXPECT_EQ(read.error(), expected) << json;
  }
}

// Every position names one byte on that byte's own line: a fault found at a
// newline is reported at the end of the line it ends, not at column 0 of the
// next.
TEST(TimestampJson, FaultAtANewlineStaysOnItsLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"{\"seconds\":-\n}", "invalid number at line 1 column 13"},
      {"{\"x\":\"a\n\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      {"{\"seconds\":1,\n\"x\":\"\\\n\"}", "invalid escape at line 2 column 7"},
      {"[1,\n", "EOF while parsing a value at line 2 column 1"},
  };
  for (const auto& [json, expected] : cases) {
    auto read = history::timestamp_from_json(json);
    ASSERT_FALSE(read) << json;
    EXPECT_EQ(read.error(), expected) << json;
  }
}

}  // namespace timestamp_test
}  // namespace
}  // namespace quorl
