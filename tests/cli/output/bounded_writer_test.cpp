// The bounded writer of machine documents: compact text with keys in byte
// order and the one string escaping, exact integers, and the 4,194,303-byte
// bound with an exact count of a refused document however large it is.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <string>

#include <nlohmann/json.hpp>

#include "output/bounded_writer.hpp"

namespace quorl::output {
namespace {
namespace bounded_writer_test {

using nlohmann::json;

std::string text_of(const json& value) {
  auto out = serialize_json_bounded(value);
  if (!out) return "FAILED " + out.error().to_string();
  if (const auto* over = std::get_if<OverBound>(&*out)) return "OVER " + std::to_string(over->total_bytes);
  return std::get<std::string>(*out);
}

TEST(BoundedWriter, EscapesExactlyTheControlCharactersQuoteAndBackslash) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"\"\\", R"("\"\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x0b\x0e\x1f", 5), R"("\u0000\u0001\u000b\u000e\u001f")"},
      {"a/b", R"("a/b")"},
      {"\x7F", "\"\x7F\""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"plain then \n", R"("plain then \n")"},
      {"plain then \xC3\xA9 and \"", "\"plain then \xC3\xA9 and \\\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(json(c.input)), c.expected);
}

TEST(BoundedWriter, CompactWithKeysInByteOrder) {
  json doc = json::object();
  doc["version"] = 1u;
  doc["idempotency_key"] = "k";
  doc["actor_id"] = "a";
  EXPECT_EQ(text_of(doc), R"({"actor_id":"a","idempotency_key":"k","version":1})");

  json order = json::object();
  for (const char* key : {"\xC3\xA9", "z", "Z", "_", "a", "aa", ""}) order[key] = nullptr;
  EXPECT_EQ(text_of(order), "{\"\":null,\"Z\":null,\"_\":null,\"a\":null,\"aa\":null,\"z\":null,\"\xC3\xA9\":null}");

  const json nested = {{"b", json::array({1, json::object(), json::array(), "x", true, false, nullptr})},
                       {"a", {{"d", -1}, {"c", json::array({json::array()})}}}};
  EXPECT_EQ(text_of(nested), R"({"a":{"c":[[]],"d":-1},"b":[1,{},[],"x",true,false,null]})");
  EXPECT_EQ(text_of(json::object()), "{}");
  EXPECT_EQ(text_of(json::array()), "[]");
}

TEST(BoundedWriter, NumbersExactlyAndFloatsShortest) {
  EXPECT_EQ(text_of(json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(text_of(json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(text_of(json(0)), "0");
  EXPECT_EQ(text_of(json(1.5)), "1.5");
  EXPECT_EQ(text_of(json(1.0)), "1.0");
  EXPECT_EQ(text_of(json(-0.0)), "-0.0");
  EXPECT_EQ(text_of(json(0.1)), "0.1");
  EXPECT_EQ(text_of(json(1e300)), "1e+300");
  EXPECT_EQ(text_of(json(5e-324)), "5e-324");
  EXPECT_EQ(text_of(json(std::nan(""))), "null");
  EXPECT_EQ(text_of(json(std::numeric_limits<double>::infinity())), "null");
}

// {"a":"<n bytes>"} is n + 8 bytes long.
json document_of(std::size_t total, char fill = 'x') { return json{{"a", std::string(total - 8, fill)}}; }

TEST(BoundedWriter, DocumentsUpToTheBoundAreReturnedWhole) {
  for (std::size_t size : {kMachineDocumentMaxBytes - 1, kMachineDocumentMaxBytes}) {
    auto out = serialize_json_bounded(document_of(size));
    ASSERT_TRUE(out);
    const auto* bytes = std::get_if<std::string>(&*out);
    ASSERT_NE(bytes, nullptr) << size;
    EXPECT_EQ(bytes->size(), size);
    EXPECT_EQ(*bytes, "{\"a\":\"" + std::string(size - 8, 'x') + "\"}");
  }
}

TEST(BoundedWriter, LongerDocumentsReportTheirExactLength) {
  EXPECT_EQ(text_of(document_of(kMachineDocumentMaxBytes + 1)), "OVER 4194304");
  EXPECT_EQ(text_of(document_of(10'000'000)), "OVER 10000000");
  // Escapes count as written: a line feed two bytes, another control
  // character six, a non-ASCII character its UTF-8 length.
  EXPECT_EQ(text_of(json{{"a", std::string(2'097'148, '\n')}}), "OVER 4194304");
  EXPECT_EQ(text_of(json{{"a", std::string(2'097'147, '\n') + "x"}}).size(), kMachineDocumentMaxBytes);
  EXPECT_EQ(text_of(json{{"a", std::string(1'000'000, '\x01')}}), "OVER 6000008");
  std::string accents;
  for (int i = 0; i < 3'000'000; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(text_of(json{{"a", accents}}), "OVER 6000008");
  // The bound applies to the whole document, across many members.
  json many = json::object();
  for (int i = 0; i < 500'000; ++i) many[std::to_string(1'000'000 + i)] = i % 10;
  // Each member is "1xxxxxx":d plus a comma: 12 bytes; braces 2, no last comma.
  EXPECT_EQ(text_of(many), "OVER 6000001");
}

TEST(BoundedWriter, RefusesWhatHasNoJsonText) {
  auto bad_string = serialize_json_bounded(json{{"a", "\xFF"}});
  ASSERT_FALSE(bad_string);
  EXPECT_EQ(bad_string.error().kind, error::OsError::Kind::Other);
  EXPECT_FALSE(serialize_json_bounded(json{{"\xC3", 1}}));
  // Ill-formed bytes after a plain ASCII start, in a value and in a key.
  EXPECT_FALSE(serialize_json_bounded(json("plain then \xFF")));
  EXPECT_FALSE(serialize_json_bounded(json("plain then \xC3\xA9\xE2\x82")));
  EXPECT_FALSE(serialize_json_bounded(json{{"key\xC3", 1}}));
  EXPECT_FALSE(serialize_json_bounded(json::array({json::binary({1, 2})})));
}

// The chunks handed on, joined.
struct Streamed {
  std::expected<std::uint64_t, error::OsError> length;
  std::string text;
  std::size_t chunks = 0;
  bool empty_chunk = false;
};

Streamed stream_of(const json& value) {
  Streamed out;
  out.length = stream_json_compact(value, [&out](std::string_view chunk) {
    out.text.append(chunk);
    ++out.chunks;
    out.empty_chunk = out.empty_chunk || chunk.empty();
  });
  return out;
}

TEST(StreamedWriter, ChunksJoinToTheBoundedTextWhereverTheyAreCut) {
  // Escapes, keys and long strings across the chunk boundaries.
  json escapes_across = json::array();
  for (int i = 0; i < 3'000; ++i) escapes_across.push_back(std::string(static_cast<std::size_t>(i % 7), 'q') + "\n\"\xC3\xA9");
  json members = json::object();
  for (int i = 0; i < 20'000; ++i) members["member-" + std::to_string(i)] = json{{"const", i}, {"type", "integer"}};
  const json cases[] = {
      json::object(),
      json{{"a", 1}},
      json{{"a", std::string(16'383, 'x')}},
      json{{"a", std::string(16'384, '\x01')}},
      json::array({std::string(40'000, 'y'), -1.5, nullptr, true}),
      escapes_across,
      members,
  };
  for (const json& value : cases) {
    const std::string expected = text_of(value);
    const Streamed streamed = stream_of(value);
    ASSERT_TRUE(streamed.length);
    EXPECT_EQ(streamed.text, expected);
    EXPECT_EQ(*streamed.length, expected.size());
    EXPECT_FALSE(streamed.empty_chunk);
  }
  // A large document is handed on in many chunks, not held whole.
  EXPECT_GT(stream_of(members).chunks, 10u);
}

TEST(StreamedWriter, HasNoBoundAndRefusesWhatTheBoundedWriterRefuses) {
  const Streamed big = stream_of(document_of(5'000'000));
  ASSERT_TRUE(big.length);
  EXPECT_EQ(*big.length, 5'000'000u);
  EXPECT_EQ(big.text, "{\"a\":\"" + std::string(5'000'000 - 8, 'x') + "\"}");
  for (const json& bad : {json{{"a", "plain then \xFF"}}, json{{"\xC3", 1}}, json::array({json::binary({1})})}) {
    const Streamed refused = stream_of(bad);
    ASSERT_FALSE(refused.length);
    EXPECT_EQ(refused.length.error().kind, error::OsError::Kind::Other);
  }
}

// The chunks of a document streamed with splices, joined.
Streamed stream_spliced(const json& value, std::span<const Splice> splices) {
  Streamed out;
  out.length = stream_json_compact(value, splices, [&out](std::string_view chunk) {
    out.text.append(chunk);
    ++out.chunks;
  });
  return out;
}

TEST(StreamedWriter, SplicesTakeThePlaceOfTheValuesTheyName) {
  // The whole document, and the same with two of its values left as
  // placeholders whose texts are handed over instead: one larger than a
  // chunk, one an object member, one an array element.
  json big = json::array();
  for (int i = 0; i < 3'000; ++i) big.push_back(json{{"n", i}, {"s", "x\n"}});
  const json whole = {{"a", big}, {"b", json::array({1, json{{"c", "d"}}, 3})}, {"e", json::array()}};
  json tree = whole;
  tree["a"] = json::array();
  tree["b"][1] = json::array();
  const std::string big_text = text_of(big);
  ASSERT_GT(big_text.size(), 40'000u);
  const Splice splices[] = {{&tree["a"], big_text}, {&tree["b"][1], R"({"c":"d"})"}};
  const Streamed streamed = stream_spliced(tree, splices);
  ASSERT_TRUE(streamed.length);
  EXPECT_EQ(streamed.text, text_of(whole));
  EXPECT_EQ(*streamed.length, streamed.text.size());
  // A splice names a value by its place, not by what it holds: "e" is an
  // empty array too, and stays one.
  EXPECT_NE(streamed.text.find(R"("e":[])"), std::string::npos);
  // Without splices the placeholders print as they are.
  EXPECT_EQ(stream_spliced(tree, {}).text, text_of(tree));
}

TEST(StreamedWriter, ASplicedValueIsNeverRead) {
  // A value the writer would refuse is not looked at once spliced; the same
  // value elsewhere still is.
  json tree = {{"a", json::binary({1, 2})}, {"b", "plain"}};
  const Splice splice[] = {{&tree["a"], "[]"}};
  const Streamed spliced = stream_spliced(tree, splice);
  ASSERT_TRUE(spliced.length);
  EXPECT_EQ(spliced.text, R"({"a":[],"b":"plain"})");
  tree["b"] = "\xFF";
  EXPECT_FALSE(stream_spliced(tree, splice).length);
}

TEST(IndentedWriter, TwoSpacesPerLevelEmptyContainersInlineAndNoBound) {
  const json nested = {{"b", json::array({1, json::object(), json::array(), "x\n", true, nullptr})},
                       {"a", {{"d", -1}, {"c", json::array({json::array({2})})}}}};
  EXPECT_EQ(serialize_json_indented(nested).value(),
            "{\n"
            "  \"a\": {\n"
            "    \"c\": [\n"
            "      [\n"
            "        2\n"
            "      ]\n"
            "    ],\n"
            "    \"d\": -1\n"
            "  },\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {},\n"
            "    [],\n"
            "    \"x\\n\",\n"
            "    true,\n"
            "    null\n"
            "  ]\n"
            "}");
  EXPECT_EQ(serialize_json_indented(json::object()).value(), "{}");
  EXPECT_EQ(serialize_json_indented(json("\x01")).value(), "\"\\u0001\"");
  // A person's copy is not a machine line: it may exceed the line's bound.
  const std::string big(kMachineDocumentMaxBytes, 'a');
  EXPECT_EQ(serialize_json_indented(json::array({big})).value().size(), big.size() + 8);
  EXPECT_FALSE(serialize_json_indented(json{{"a", "\xFF"}}));
}

// A person's copy laid out from a compact text alone is the copy the
// indented writer makes of the document: strings whose bytes look like
// structure (escaped quotes, a backslash before the closing quote,
// brackets, commas, colons) are copied, not laid out.
TEST(IndentedWriter, LayingOutTheCompactTextGivesTheIndentedWritersBytes) {
  const json cases[] = {
      {{"b", json::array({1, json::object(), json::array(), "x\n", true, nullptr})},
       {"a", {{"d", -1}, {"c", json::array({json::array({2})})}}}},
      json::object(),
      json::array(),
      json("plain"),
      json(1.5),
      json(nullptr),
      {{"a\":{[,", "]}\\"}, {"\\", json::array({"\"", ",", ":", "{}", "[]", json::object(), "\\\""})}},
      json::array({json::array({json::array()}), {{"k", json::object()}}, {{"k", json::array({json::object()})}}}),
      {{"\x01\xC3\xA9", "\t\\u"}},
  };
  for (const json& value : cases) {
    const std::string compact = text_of(value);
    EXPECT_EQ(indent_compact_json(compact), serialize_json_indented(value).value()) << compact;
  }
}

}  // namespace bounded_writer_test
}  // namespace
}  // namespace quorl::output
