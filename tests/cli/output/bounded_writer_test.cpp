// The bounded writer of machine documents: compact text with keys in byte
// order and the one string escaping, exact integers, and the 4,194,303-byte
// bound with an exact count of a refused document however large it is.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "output/bounded_writer.hpp"

namespace quorl::output {
namespace {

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
  EXPECT_FALSE(serialize_json_bounded(json::array({json::binary({1, 2})})));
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

}  // namespace
}  // namespace quorl::output
