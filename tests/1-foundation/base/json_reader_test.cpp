// The strict JSON reader: what it accepts and how it renders each value,
// every refusal with its exact message and position, number classification,
// the typed struct, variant and integer readers (streamed and buffered), and
// the declaration-order writer.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_reader.hpp"
#include "base/json_writer_ordered.hpp"
#include "base/result.hpp"

namespace quorl::json {
namespace {
namespace json_reader_test {

// Renders a parsed tree through the ordered writer, so one string comparison covers kinds, nesting
// and member order together.
std::string compact(const Value& v) {
  OrderedWriter w;
  w.value(v);
  return w.take();
}

// The compact rendering of the parsed text, or the reader's message.
std::string parse_outcome(std::string_view text) {
  auto v = parse(text);
  // No JSON text begins with "E", so the prefix keeps a refusal from being mistaken for a
  // rendering.
  return v ? compact(*v) : "ERR " + v.error().message();
}

// Shared by most tables below. Both members are std::string, so a row can be computed or hold NUL
// bytes.
struct Case {
  std::string input;
  std::string expected;
};

TEST(JsonReader, AcceptsStrictJsonAndKeepsMemberOrder) {
  const Case cases[] = {
      {"null", "null"},
      {" \t\r\ntrue\n", "true"},
      {"false", "false"},
      {"0", "0"},
      {"-0", "-0"},
      {"-12", "-12"},
      {"1.50", "1.50"},
      {"1E+5", "1E+5"},
      {"-1.25e-3", "-1.25e-3"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"[1, [2, {}], \"x\"]", "[1,[2,{}],\"x\"]"},
      {"{\"b\": 1, \"a\": 2}", "{\"b\":1,\"a\":2}"},
      {"{\"a\": {\"c\": null, \"b\": [true]}}", "{\"a\":{\"c\":null,\"b\":[true]}}"},
      {R"("\u0041\u00e9\u20ac")", "\"A\xC3\xA9\xE2\x82\xAC\""},
      {R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
      {R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
      {R"("\u0000\u001F")", R"("\u0000\u001f")"},
      {"\"\xC3\xA9 \x7F \xF4\x8F\xBF\xBF\"", "\"\xC3\xA9 \x7F \xF4\x8F\xBF\xBF\""},
      {R"({"\u0073tatuses": 1})", R"({"statuses":1})"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_outcome(c.input), c.expected) << c.input;
}

TEST(JsonReader, RefusesWithMessageAndPosition) {
  // Columns count bytes from 1, and a newline moves to column 0 of the next line, which is where
  // the raw newline in a string is reported. A syntax fault points at the offending byte. A number
  // out of range points at its last digit: "[" and 400 nines give column 401. A bad surrogate pair
  // points at the end of the escape that settles it, 1 + 6 + 6 = 13. A repeated key points at its
  // closing quote.
  const Case cases[] = {
      // Empty and incomplete input: the position is the last byte (column 0
      // for nothing at all).
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      // Trailing content.
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}x", "trailing characters at line 1 column 3"},
      {"truex", "trailing characters at line 1 column 5"},
      // Literals and values.
      {"nulx", "expected ident at line 1 column 4"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
      {"[1,\n 2,\n x]", "expected value at line 3 column 2"},
      // Numbers.
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"-", "invalid number at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "invalid number at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "invalid number at line 1 column 2"},
      {"1e+", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"[" + std::string(400, '9') + "]", "number out of range at line 1 column 401"},
      // Structure.
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      // Strings: raw control characters, escapes, surrogates, UTF-8.
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12g4")", "invalid escape at line 1 column 6"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800x")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\ud800\ud800")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\udc00")", "lone trailing surrogate in hex escape at line 1 column 7"},
      {"\"\xFF\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xC0\xAF\"", "invalid UTF-8 in string at line 1 column 2"},          // overlong "/"
      {"\"ab\xED\xA0\x80\"", "invalid UTF-8 in string at line 1 column 4"},    // encoded surrogate
      {"\"\xF4\x90\x80\x80\"", "invalid UTF-8 in string at line 1 column 2"},  // above U+10FFFF
      {"\"a\xC3\"", "invalid UTF-8 in string at line 1 column 3"},             // truncated
      {"\"\x80\"", "invalid UTF-8 in string at line 1 column 2"},              // lone continuation
      {"\xEF\xBB\xBFnull", "expected value at line 1 column 1"},               // no byte-order mark
      // Repeated keys are refused by parse(), at the second key.
      {R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 10"},
      {R"({"a":{"b":1,"c":{},"b":null}})", "duplicate field `b` at line 1 column 22"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_outcome(c.input), "ERR " + c.expected) << c.input;
}

TEST(JsonReader, RepeatedKeyInLargeObjectIsFound) {
  std::string text = "{";
  // Each of the 40 members ends in a comma, so the text is ready for one more.
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":0,";
  // The offset at which the extra member will start. The closing quote of the four characters "k7"
  // then stands at column before + 4, counted from 1.
  const std::size_t before = text.size();
  text += "\"k7\":1}";
  EXPECT_EQ(parse_outcome(text), "ERR duplicate field `k7` at line 1 column " + std::to_string(before + 4));
  // Swaps only the key. "k9x" matches none of k0 to k39, so the same text now parses with 41
  // members, and a near match such as k9 is not taken for a repeat.
  text.replace(before, 4, "\"k9x\"");
  EXPECT_EQ(parse(text)->as_object().size(), 41u);
}

TEST(JsonReader, ReadValueKeepsRepeatedKeysForTypedReaders) {
  // Uses read_value directly because parse() would refuse this text. Keeping both members lets a
  // later typed reader report the repeat itself.
  Reader r(R"({"a":1,"a":null})");
  auto v = r.read_value();
  ASSERT_TRUE(v) << v.error().message();
  ASSERT_EQ(v->as_object().size(), 2u);
  // Lookup gives the first of the repeated members: the 1, not the null.
  EXPECT_EQ(v->find("a")->as_number().text(), "1");
  EXPECT_TRUE(r.finish());
}

// Builds depth openings followed by depth closings, so nested(2, "[", "]") is "[[]]".
std::string nested(int depth, std::string_view open, std::string_view close) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(JsonReader, NestingStopsAtTheLimit) {
  // Each level opens with the five bytes {"a": and the innermost value is 1.
  auto objects = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "{\"a\":";
    s += "1";
    for (int i = 0; i < depth; ++i) s += "}";
    return s;
  };
  // A depth equal to the limit is still accepted. Only the next level is refused.
  EXPECT_TRUE(parse(nested(kMaxNesting, "[", "]")));
  EXPECT_TRUE(parse(objects(kMaxNesting)));
  // The fault is at the bracket that goes one too deep. With one byte per level that is column
  // 128, so kMaxNesting is 127.
  EXPECT_EQ(parse_outcome(nested(kMaxNesting + 1, "[", "]")), "ERR recursion limit exceeded at line 1 column 128");
  // With five bytes per level, the brace that goes too deep stands just after kMaxNesting * 5
  // bytes.
  EXPECT_EQ(parse_outcome(objects(kMaxNesting + 1)),
            "ERR recursion limit exceeded at line 1 column " + std::to_string(kMaxNesting * 5 + 1));
  // The limit counts streamed containers and buffered ones alike.
  const std::string wrapped = "[" + nested(kMaxNesting, "[", "]") + "]";
  Reader r(wrapped);
  // The streamed array takes one level, which leaves the buffered value inside it one short of
  // what it needs. The fault therefore falls at the same column as in the fully buffered text.
  ASSERT_TRUE(r.open_array("a sequence"));
  // Moves to the first element, and must come before the value is read.
  ASSERT_TRUE(*r.next_element());
  EXPECT_EQ(r.read_value().error().message(), "recursion limit exceeded at line 1 column 128");
  // A deep document is refused, not a crash.
  EXPECT_FALSE(parse(nested(100000, "[", "]")));
}

TEST(JsonReader, ClassifiesNumbersAndKeepsTheirText) {
  using C = Number::Class;
  struct N {
    std::string text;
    C cls;
    // Empty when the value does not fit, or when the number is classed as floating.
    std::optional<std::uint64_t> u64;
    std::optional<std::int64_t> i64;
    // Compared with ==, so the value must be the same double as the compiler makes of the literal.
    double d;
  };
  // A number without fraction or exponent is signed if it has a minus and fits 64 bits, unsigned
  // if it has none and fits, and floating otherwise. 2^63 still has an unsigned view but no signed
  // one, and 2^64 has neither. "1.0" is floating although it is whole. "-0" reads as integer 0,
  // and only the double keeps its sign. Values too small for a double become zero instead of being
  // refused as 1e400 is.
  const N cases[] = {
      {"0", C::unsigned_integer, 0, 0, 0.0},
      {"-0", C::signed_integer, 0, 0, -0.0},
      {"42", C::unsigned_integer, 42, 42, 42.0},
      {"-42", C::signed_integer, std::nullopt, -42, -42.0},
      {"9223372036854775807", C::unsigned_integer, 9223372036854775807ull, INT64_MAX, 9223372036854775807.0},
      {"9223372036854775808", C::unsigned_integer, 9223372036854775808ull, std::nullopt, 9223372036854775808.0},
      {"18446744073709551615", C::unsigned_integer, UINT64_MAX, std::nullopt, 18446744073709551615.0},
      {"18446744073709551616", C::floating, std::nullopt, std::nullopt, 18446744073709551616.0},
      {"-9223372036854775808", C::signed_integer, std::nullopt, INT64_MIN, -9223372036854775808.0},
      {"-9223372036854775809", C::floating, std::nullopt, std::nullopt, -9223372036854775809.0},
      {"1.0", C::floating, std::nullopt, std::nullopt, 1.0},
      {"1E+2", C::floating, std::nullopt, std::nullopt, 100.0},
      {"2.5e-3", C::floating, std::nullopt, std::nullopt, 0.0025},
      {"1e-400", C::floating, std::nullopt, std::nullopt, 0.0},
      {"-0.0000e-999999999999999999999", C::floating, std::nullopt, std::nullopt, -0.0},
  };
  for (const N& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().message();
    const Number& n = v->as_number();
    EXPECT_EQ(n.text(), c.text);
    EXPECT_EQ(n.classification(), c.cls) << c.text;
    EXPECT_EQ(n.as_u64(), c.u64) << c.text;
    EXPECT_EQ(n.as_i64(), c.i64) << c.text;
    EXPECT_EQ(n.as_double(), c.d) << c.text;
    // -0.0 == 0.0 is true, so the comparison above cannot see a lost sign.
    EXPECT_EQ(std::signbit(n.as_double()), std::signbit(c.d)) << c.text;
  }
}

TEST(JsonReader, NamesValuesAndExpectationsAsTheMessagesDo) {
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"1.5", "floating point `1.5`"},
      {"1e20", "floating point `100000000000000000000.0`"},
      {"1e-7", "floating point `0.0000001`"},
      {"-2.5e3", "floating point `-2500.0`"},
      {"18446744073709551616", "floating point `18446744073709552000.0`"},
      {R"("a\"b\\c\n\u0001\u007f")", R"(string "a\"b\\c\n\u{1}\u{7f}")"},
      {R"("\u00e9")", "string \"\xC3\xA9\""},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const Case& c : cases) EXPECT_EQ(unexpected(*parse(c.input)), c.expected) << c.input;

  // The wording depends on the length of the list: one name stands alone, two are joined by "or",
  // and three or more follow "one of". An empty list has a sentence of its own.
  const std::string_view one[] = {"bytes_base64"};
  const std::string_view two[] = {"name", "history"};
  const std::string_view three[] = {"at", "main", "run"};
  EXPECT_EQ(unknown_field("x", one), "unknown field `x`, expected `bytes_base64`");
  EXPECT_EQ(unknown_field("x", two), "unknown field `x`, expected `name` or `history`");
  EXPECT_EQ(unknown_variant("x", three), "unknown variant `x`, expected one of `at`, `main`, `run`");
  EXPECT_EQ(unknown_field("x", {}), "unknown field `x`, there are no fields");
  EXPECT_EQ(elements_in_sequence(1), "1 element in sequence");
  // Only a count of exactly 1 takes the singular, so zero is plural.
  EXPECT_EQ(elements_in_sequence(0), "0 elements in sequence");
  EXPECT_EQ(with_elements("struct PathInput", 1), "struct PathInput with 1 element");
  // A fault without a position gives its bare text, with no "at line" part.
  EXPECT_EQ((Fault{"x", std::nullopt}).message(), "x");
}

// ---------------------------------------------------------------- streamed structs

// The shape of a JSON-valued option: one required key, four optional ones.
struct Entry {
  std::string kind;
  // Absent and null both end up as nullopt, so a caller cannot tell them apart afterwards.
  std::optional<std::string> locator, algorithm, digest, blob;
};
// The order is significant twice over: it is the order of the array form, and a field's index is
// what the callback in read_entry switches on. Moving a row means changing that switch. The keys
// are the names in the text, so "digest_algorithm" fills the member algorithm.
constexpr Field kEntryFields[] = {
    {"kind", Presence::required},
    {"locator", Presence::optional},
    {"digest_algorithm", Presence::optional},
    {"digest_base64", Presence::optional},
    {"blob_id", Presence::optional},
};
// The string is what messages print after "expected". With no third argument, unknown members are
// refused.
constexpr Shape kEntryShape{"struct ContextEntryArgument", kEntryFields};

// Reads a string or null into out. Null is tried first, because read_string refuses it.
Parsed<void> optional_string(Reader& r, std::optional<std::string>& out) {
  auto null = r.take_null();
  // Two questions are asked of one result: here whether reading failed, and on the next line
  // whether a null was found and taken.
  if (!null) return std::unexpected(null.error());
  if (*null) return {};
  // The argument is the wording of a type fault, as in "expected a string".
  auto s = r.read_string("a string");
  if (!s) return std::unexpected(s.error());
  out = std::move(*s);
  return {};
}

// Reads one whole text as an Entry, flattening any fault to its message with the position. The
// struct reader handles keys, repeats and missing fields, and the callback reads only the values.
ReasonResult<Entry> read_entry(std::string_view text) {
  Reader r(text);
  Entry e;
  // Called with the index of each field that is present, in document order, and with the reader
  // standing at its value. The callback has to consume that value, since the reader continues from
  // where it stops.
  auto read = r.read_struct(kEntryShape, [&](std::size_t field, Reader& r) -> Parsed<void> {
    switch (field) {
      // The required field goes straight to read_string, so a null kind is a type fault and not an
      // absent one.
      case 0: {
        auto s = r.read_string("a string");
        if (!s) return std::unexpected(s.error());
        e.kind = *s;
        return {};
      }
      case 1: return optional_string(r, e.locator);
      case 2: return optional_string(r, e.algorithm);
      case 3: return optional_string(r, e.digest);
      // Index 4. Making it the default gives each path through the switch a return.
      default: return optional_string(r, e.blob);
    }
  });
  if (!read) return std::unexpected(read.error().message());
  // The struct reader stops after its own value, so this call is what refuses text after it, such
  // as a second "{}".
  if (auto end = r.finish(); !end) return std::unexpected(end.error().message());
  return e;
}

TEST(JsonStruct, ReadsObjectAndArrayForms) {
  // Covers members out of declaration order, spaces around the object, a null member, and two
  // optional members left out.
  auto e = read_entry(R"( {"locator": "l", "kind": "k", "blob_id": null} )");
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->kind, "k");
  EXPECT_EQ(e->locator, "l");
  EXPECT_EQ(e->blob, std::nullopt);

  // In the array form the place decides the field, and null fills the place of an absent optional
  // one. The assignment replaces the whole earlier result, so nothing of the first entry lingers.
  e = read_entry(R"(["k", null, "alg", "AA==", "b"])");
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->algorithm, "alg");
  EXPECT_EQ(e->digest, "AA==");
  EXPECT_EQ(e->blob, "b");
}

TEST(JsonStruct, RefusesWithTheDocumentedMessages) {
  // Three rows need this list. It must follow the order of kEntryFields.
  const std::string expected_keys = "one of `kind`, `locator`, `digest_algorithm`, `digest_base64`, `blob_id`";
  // A key fault stands at the key's closing quote: in the first row "Locator" covers columns 13 to
  // 21. A missing field is reported at the closing brace. A scalar of the wrong type is reported
  // at its last byte, but a container at its opening bracket, as its content is not read. A null
  // counts as having set the field, so a second "locator" is still a repeat. The array form may
  // not leave out optional fields, and a sixth element counts as trailing characters.
  const Case cases[] = {
      {R"({"kind":"k","Locator":"l"})", "unknown field `Locator`, expected " + expected_keys + " at line 1 column 21"},
      {R"({"kind":"k","kind":"j"})", "duplicate field `kind` at line 1 column 18"},
      {R"({"kind":"k","locator":null,"locator":"l"})", "duplicate field `locator` at line 1 column 36"},
      {R"({"locator":"l"})", "missing field `kind` at line 1 column 15"},
      {"{\n}", "missing field `kind` at line 2 column 1"},
      {R"({"kind":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"kind":"k","locator":true})", "invalid type: boolean `true`, expected a string at line 1 column 26"},
      {R"({"kind":[1]})", "invalid type: sequence, expected a string at line 1 column 9"},
      {R"({"kind":{}})", "invalid type: map, expected a string at line 1 column 9"},
      {R"("x")", "invalid type: string \"x\", expected struct ContextEntryArgument at line 1 column 3"},
      {"12", "invalid type: integer `12`, expected struct ContextEntryArgument at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"(["k"])", "invalid length 1, expected struct ContextEntryArgument with 5 elements at line 1 column 5"},
      {"[]", "invalid length 0, expected struct ContextEntryArgument with 5 elements at line 1 column 2"},
      {R"(["k",null,null,null,null,1])", "trailing characters at line 1 column 26"},
      {R"(["k",null,null,null,null,])", "trailing comma at line 1 column 26"},
      {R"({"kind":"k"} {})", "trailing characters at line 1 column 14"},
      // Faults are found in document order: the bad member before the
      // syntax fault after it, the unknown key before a missing one.
      {R"({"kind":5,)", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"x":1})", "unknown field `x`, expected " + expected_keys + " at line 1 column 4"},
      {R"({"kind":"k","x")", "unknown field `x`, expected " + expected_keys + " at line 1 column 15"},
      {R"({"kind":"k" "x":1})", "expected `,` or `}` at line 1 column 13"},
      {R"({"kind":"k","locator":"a\qb"})", "invalid escape at line 1 column 26"},
  };
  for (const Case& c : cases) {
    auto e = read_entry(c.input);
    EXPECT_FALSE(e) << c.input;
    // The check above does not end the loop, so this guard keeps error() from being read when a
    // text was wrongly accepted.
    if (!e) {
      EXPECT_EQ(e.error(), c.expected) << c.input;
    }
  }
}

// A struct whose unknown members are skipped, with integer fields.
struct Stamp {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};
// Rows that name no presence are required, as the missing-field cases below show for both.
constexpr Field kStampFields[] = {{"seconds"}, {"nanoseconds"}};
// Skipping applies to unknown object members. An array with too many elements is still refused.
constexpr Shape kStampShape{"struct TimestampFields", kStampFields, UnknownFields::skip};

ReasonResult<Stamp> read_stamp(std::string_view text) {
  Reader r(text);
  Stamp s;
  auto read = r.read_struct(kStampShape, [&](std::size_t field, Reader& r) -> Parsed<void> {
    // Skipped members never reach the callback, so the index is 0 or 1 here. A third field in the
    // table would fall into the else branch and be read as nanoseconds.
    if (field == 0) {
      // The template argument sets both the accepted range and the type name in the message, such
      // as i64 or u32.
      auto v = r.read_integer<std::int64_t>();
      if (!v) return std::unexpected(v.error());
      s.seconds = *v;
    } else {
      auto v = r.read_integer<std::uint32_t>();
      if (!v) return std::unexpected(v.error());
      s.nanoseconds = *v;
    }
    return {};
  });
  if (!read) return std::unexpected(read.error().message());
  if (auto end = r.finish(); !end) return std::unexpected(end.error().message());
  return s;
}

TEST(JsonStruct, SkipsUnknownMembersWhenTheShapeSaysSo) {
  // The last text repeats "x" and, inside its value, "y". Both pass, because repeats are not
  // checked among skipped members or inside their values.
  for (std::string_view text : {R"({"nanoseconds":5,"seconds":1,"extra":[1,{"a":2}]})", "[1,5]",
                                R"({"x":1,"x":{"y":1,"y":2},"seconds":1,"nanoseconds":5})"}) {
    auto s = read_stamp(text);
    ASSERT_TRUE(s) << text << ": " << s.error();
    EXPECT_EQ(s->seconds, 1);
    EXPECT_EQ(s->nanoseconds, 5u);
  }
  // Both extremes of the two types must be accepted. The smallest i64 has no positive counterpart,
  // so reading the digits as a positive i64 and then negating would overflow.
  auto s = read_stamp(R"({"seconds":-9223372036854775808,"nanoseconds":4294967295})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->seconds, INT64_MIN);
  EXPECT_EQ(s->nanoseconds, UINT32_MAX);

  // An integer outside the range is an "invalid value", while another kind of number or a string
  // is an "invalid type". 18446744073709551616 is past 64 bits, hence floating, hence a type fault
  // even for u32. 1e400 fails as a number before its type is considered. A skipped value must
  // still be well-formed: the "}" after "[1," is reported at column 9.
  const Case refused[] = {
      {R"({"seconds":1})", "missing field `nanoseconds` at line 1 column 13"},
      {R"({"nanoseconds":1})", "missing field `seconds` at line 1 column 17"},
      {R"({"seconds":1,"seconds":2,"nanoseconds":0})", "duplicate field `seconds` at line 1 column 22"},
      {"[1]", "invalid length 1, expected struct TimestampFields with 2 elements at line 1 column 3"},
      {"[1,5,6]", "trailing characters at line 1 column 6"},
      {"null", "invalid type: null, expected struct TimestampFields at line 1 column 4"},
      {R"({"seconds":1.5,"nanoseconds":0})", "invalid type: floating point `1.5`, expected i64 at line 1 column 14"},
      {R"({"seconds":"1","nanoseconds":0})", "invalid type: string \"1\", expected i64 at line 1 column 14"},
      {R"({"seconds":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 30"},
      {R"({"seconds":1e400})", "number out of range at line 1 column 16"},
      {R"({"nanoseconds":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 25"},
      {R"({"nanoseconds":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 17"},
      {R"({"nanoseconds":18446744073709551616})", "invalid type: floating point `18446744073709552000.0`, expected u32 at line 1 column 35"},
      {R"({"x":[1,}, "seconds":1})", "expected value at line 1 column 9"},
  };
  for (const Case& c : refused) {
    auto r = read_stamp(c.input);
    EXPECT_FALSE(r) << c.input;
    if (!r) {
      EXPECT_EQ(r.error(), c.expected) << c.input;
    }
  }
}

// A defaulted field may be left out of both forms; an optional one only of
// the object form.
TEST(JsonStruct, DefaultedFieldsMayEndTheArrayForm) {
  // The defaulted field stands between two required ones on purpose: a short array cannot drop it
  // without dropping object_id as well.
  static constexpr Field fields[] = {{"kind"}, {"executable", Presence::defaulted}, {"object_id"}};
  static constexpr Shape shape{"struct ExactEntryArgument", fields};
  // Returns the field indices in the order the callback saw them, or the refusal, so that one
  // string shows both order and omissions.
  auto read = [&](std::string_view text) -> std::string {
    Reader r(text);
    std::string seen;
    auto st = r.read_struct(shape, [&](std::size_t i, Reader& r) -> Parsed<void> {
      seen += std::to_string(i);
      // Takes any value and only moves past it, since this test is about which fields arrive and
      // not what they hold.
      return r.skip_value();
    });
    return st ? seen : st.error().message();
  };
  // object_id is index 2 and comes first in the text, so the trace is "20". No call is made for
  // the absent executable.
  EXPECT_EQ(read(R"({"object_id":"o","kind":"file"})"), "20");
  EXPECT_EQ(read(R"(["file",true,"o"])"), "012");
  // The array ends before a required field, so it is refused by length, and the message asks for
  // all 3 elements.
  EXPECT_EQ(read(R"(["file"])"), "invalid length 1, expected struct ExactEntryArgument with 3 elements at line 1 column 8");

  // Here the defaulted field is the last one, so an array of one element is complete.
  static constexpr Field canonical[] = {{"name"}, {"history", Presence::defaulted}};
  static constexpr Shape canonical_shape{"struct Canonical", canonical};
  Reader r(R"(["main"])");
  int calls = 0;
  EXPECT_TRUE(r.read_struct(canonical_shape, [&](std::size_t, Reader& r) -> Parsed<void> {
    ++calls;
    return r.skip_value();
  }));
  // The left-out field brings no call, so the caller's initial value serves as the default.
  EXPECT_EQ(calls, 1);
}

TEST(JsonVariant, ReadsUnitVariantsAsStringsOrOneKeyObjects) {
  // The result is an index into this list, so its order is part of what is tested: "custom" is 2
  // and "reuse" is 3.
  constexpr std::string_view methods[] = {"current", "source", "custom", "reuse"};
  auto read = [&](std::string_view text) -> std::string {
    Reader r(text);
    auto v = r.read_unit_variant(methods);
    if (!v) return v.error().message();
    if (auto end = r.finish(); !end) return end.error().message();
    return std::to_string(*v);
  };
  // Names match by exact case. In the object form the value must be null and the object must end
  // there, so a comma after the first member is already a fault, at column 15. Anything other than
  // a string or an object is simply "expected value", without naming what was found.
  const Case cases[] = {
      {R"("custom")", "2"},
      {R"( {"reuse" : null} )", "3"},
      {R"("Current")", "unknown variant `Current`, expected one of `current`, `source`, `custom`, `reuse` at line 1 column 9"},
      {R"({"Current":null})", "unknown variant `Current`, expected one of `current`, `source`, `custom`, `reuse` at line 1 column 10"},
      {"5", "expected value at line 1 column 1"},
      {"[\"current\"]", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"source":1})", "invalid type: integer `1`, expected unit at line 1 column 11"},
      {R"({"source":null,"x":null})", "expected `}` at line 1 column 15"},
      {R"({"source" null})", "expected `:` at line 1 column 11"},
      {"{5:null}", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
      {"{}", "expected value at line 1 column 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.input), c.expected) << c.input;

  Reader r("7");
  // Reading the bare name words the same mistake differently: a wrong type is named in full, where
  // read_unit_variant says only "expected value".
  EXPECT_EQ(r.read_variant_name(methods).error().message(), "invalid type: integer `7`, expected variant identifier at line 1 column 1");
}

TEST(JsonReader, ContainersForReadersWithTheirOwnRules) {
  // A list of strings, then a member whose value the caller's own parser
  // refuses: the fault carries the reader's position.
  Reader r(R"({"relations": ["a", "b"], "id": "zz"})");
  // The order of calls is fixed: open the object, then alternate next_key with reading that key's
  // value until no key is left, then close it and finish.
  ASSERT_TRUE(r.open_object("struct X"));
  // Two layers are unwrapped: the outer says whether reading failed, the inner whether there was
  // another key.
  EXPECT_EQ(**r.next_key(), "relations");
  ASSERT_TRUE(r.open_array("a sequence"));
  std::string items;
  while (*r.next_element()) items += *r.read_string("a string");
  // Comes after next_element has answered false, that is, once the list is used up.
  ASSERT_TRUE(r.close_array());
  EXPECT_EQ(items, "ab");
  EXPECT_EQ(**r.next_key(), "id");
  EXPECT_EQ(*r.read_string("a string"), "zz");
  // fault() adds the reader's current position to the caller's own message. The string "zz" has
  // just been read, so that is its closing quote, column 36.
  EXPECT_EQ(r.fault("invalid object ID `zz`: bad").message(), "invalid object ID `zz`: bad at line 1 column 36");
  // An empty key is the normal end of the object and not a fault.
  EXPECT_EQ(*r.next_key(), std::nullopt);
  EXPECT_TRUE(r.close_object());
  EXPECT_TRUE(r.finish());

  Reader s(R"({"relations": "a"})");
  ASSERT_TRUE(s.open_object("struct X"));
  ASSERT_TRUE(s.next_key());
  // The refusal stands at the end of the string found, column 17, and names both what was found
  // and what the caller asked for.
  EXPECT_EQ(s.open_array("a sequence").error().message(), "invalid type: string \"a\", expected a sequence at line 1 column 17");
}

// ---------------------------------------------------------------- buffered structs

TEST(JsonBufferedStruct, JudgesBufferedValuesWithoutPositions) {
  // The history field may be absent, but its callback expects a boolean, so an explicit null is
  // still refused.
  static constexpr Field fields[] = {{"name"}, {"history", Presence::defaulted}};
  static constexpr Shape shape{"struct variant SelectInput::Canonical", fields};
  auto read = [&](std::string_view text) -> std::string {
    Reader r(text);
    // The whole value is read before any field is judged, so a syntax fault anywhere in it wins
    // over a wrong field.
    auto v = r.read_value();
    if (!v) return v.error().message();
    // Stands for a name that was never set. No accepted row should show it, as the name is
    // required.
    std::string name = "-";
    bool history = false;
    // The callback receives a finished Value and returns a plain reason, with no reader and so no
    // position of its own.
    auto st = read_struct(*v, shape, [&](std::size_t i, const Value& field) -> ReasonResult<void> {
      if (i == 0) {
        auto s = expect_string(field, "a string");
        if (!s) return std::unexpected(s.error());
        name = *s;
      } else {
        auto b = expect_bool(field, "a boolean");
        if (!b) return std::unexpected(b.error());
        history = *b;
      }
      return {};
    });
    // The reader has already passed the whole value, so each position is its end and not the
    // faulty member: the null in the history row ends at column 29, but the fault says 30, the
    // closing brace. The streamed reader would point at the null.
    if (!st) return Fault{st.error(), r.position()}.message();
    return name + (history ? " history" : "");
  };
  // An array that is too short and one that is too long are worded differently: the first names
  // the struct, the second only the count of elements. The repeated name is found because
  // read_value keeps both members.
  const Case cases[] = {
      {R"({"name":"main"})", "main"},
      {R"(["main"])", "main"},
      {R"(["main", true])", "main history"},
      {R"({"history":true,"name":"x"})", "x history"},
      {R"({"name":"main","history":null})", "invalid type: null, expected a boolean at line 1 column 30"},
      {R"({"history":true})", "missing field `name` at line 1 column 16"},
      {R"({"name":"a","name":null})", "duplicate field `name` at line 1 column 24"},
      {R"({"name":"a","depth":1})", "unknown field `depth`, expected `name` or `history` at line 1 column 22"},
      {"[]", "invalid length 0, expected struct variant SelectInput::Canonical with 2 elements at line 1 column 2"},
      {R"(["main",true,1])", "invalid length 3, expected 2 elements in sequence at line 1 column 15"},
      {"7", "invalid type: integer `7`, expected struct variant SelectInput::Canonical at line 1 column 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.input), c.expected) << c.input;

  static constexpr Field one[] = {{"bytes_base64"}};
  static constexpr Shape path{"struct PathInput", one};
  // Accepts any field, so the refusals below come from the count of elements alone. With a single
  // field, both wordings use the singular.
  auto skip = [](std::size_t, const Value&) -> ReasonResult<void> { return {}; };
  EXPECT_EQ(read_struct(*parse(R"(["a","b"])"), path, skip).error(), "invalid length 2, expected 1 element in sequence");
  EXPECT_EQ(read_struct(*parse("[]"), path, skip).error(), "invalid length 0, expected struct PathInput with 1 element");
}

TEST(JsonBufferedStruct, TypedChecksOverValues) {
  const std::string_view kinds[] = {"at", "main", "canonical_history", "run"};
  // As in the streamed form, the result is the place in the list: "run" is 3.
  EXPECT_EQ(*expect_variant_name(*parse(R"("run")"), kinds), 3u);
  EXPECT_EQ(expect_variant_name(*parse(R"("checkpoint")"), kinds).error(),
            "unknown variant `checkpoint`, expected one of `at`, `main`, `canonical_history`, `run`");
  EXPECT_EQ(expect_variant_name(*parse("1"), kinds).error(), "invalid type: integer `1`, expected variant identifier");

  // The limit is included: 65535 passes. The limit and the type name are separate arguments, so
  // the caller has to keep them in agreement.
  EXPECT_EQ(*expect_unsigned(*parse("65535"), 65535, "u16"), 65535u);
  EXPECT_EQ(expect_unsigned(*parse("70000"), 65535, "u16").error(), "invalid value: integer `70000`, expected u16");
  // A negative integer has the right type but lies out of range, so it is an invalid value. The
  // whole number 2.0 on the next line is floating and therefore an invalid type.
  EXPECT_EQ(expect_unsigned(*parse("-1"), 65535, "u16").error(), "invalid value: integer `-1`, expected u16");
  EXPECT_EQ(expect_unsigned(*parse("2.0"), 65535, "u16").error(), "invalid type: floating point `2.0`, expected u16");
  // The bounds come from the arguments and not from the name: -3 is judged against -5 and 5, and
  // "i8" would appear only in a message.
  EXPECT_EQ(*expect_signed(*parse("-3"), -5, 5, "i8"), -3);
  EXPECT_EQ(expect_array(*parse(R"("x")"), "a sequence").error(), "invalid type: string \"x\", expected a sequence");
  EXPECT_EQ(expect_object(*parse("[]"), "struct X").error(), "invalid type: sequence, expected struct X");
}

// ---------------------------------------------------------------- ordered writer

TEST(JsonOrderedWriter, KeepsDeclarationOrderWithoutWhitespace) {
  OrderedWriter w;
  w.begin_object();
  // key() returns the writer, so the value can be chained to it. The writer puts in the colon and
  // the commas itself.
  w.key("version").unsigned_integer(2);
  w.key("entity").begin_object();
  w.key("entity").string("canonical");
  // The nested object is closed within the chain, so the end_object on the next line closes
  // "entity" and not "filter".
  w.key("filter").begin_object().key("history").boolean(false).end_object();
  w.end_object();
  w.key("relations").begin_array().end_array();
  w.end_object();
  // "version" stays before "entity", so members keep the order of the calls and are not sorted.
  // Empty containers come out as bare brackets.
  EXPECT_EQ(w.text(), R"({"version":2,"entity":{"entity":"canonical","filter":{"history":false}},"relations":[]})");

  OrderedWriter list;
  // The two extremes must be written digit for digit: both are beyond the range in which a double
  // holds every integer, so a detour through one could not be relied on. A container after other
  // elements gets its comma like any scalar.
  list.begin_array().signed_integer(INT64_MIN).unsigned_integer(UINT64_MAX).null().string("/").begin_object().end_object().end_array();
  EXPECT_EQ(list.text(), R"([-9223372036854775808,18446744073709551615,null,"/",{}])");
}

TEST(JsonOrderedWriter, EscapesOnlyWhatMustBeEscaped) {
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"\"\\", R"("\"\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"/ \x7F \xC3\xA9 \xF0\x9F\x98\x80", "\"/ \x7F \xC3\xA9 \xF0\x9F\x98\x80\""},
      {"a\nb\"c", R"("a\nb\"c")"},
      {"", R"("")"},
  };
  for (const Case& c : cases) {
    std::string out;
    // Appends to the string it is given, which starts out empty here, so the result is the literal
    // alone.
    append_string_literal(out, c.input);
    EXPECT_EQ(out, c.expected);
    // What the writer escapes, the reader reads back unchanged.
    EXPECT_EQ(parse(out)->as_string(), c.input);
    // Keys and string values take the same escapes, whether or not they
    // need any.
    OrderedWriter w;
    // Puts the same text in three places: as a key, as a member value and as an array element. The
    // plain key "next" in between shows that an escaped string leaves the following comma and key
    // intact. The last row makes the key empty, which is allowed.
    w.begin_object().key(c.input).string(c.input).key("next").begin_array().string(c.input).end_array().end_object();
    EXPECT_EQ(w.text(), "{" + c.expected + ":" + c.expected + ",\"next\":[" + c.expected + "]}") << c.expected;
  }
}

}  // namespace json_reader_test
}  // namespace
}  // namespace quorl::json
