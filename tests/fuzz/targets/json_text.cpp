// The strict JSON reader, and the Timestamp reader built on it.
//
// Properties: the three ways of reading one value (parse, read_value keeping
// repeated keys, skip_value) accept the same texts, repeated keys apart,
// and parse and read_value build the same tree; a tree written back as JSON
// reads as the same tree; a Timestamp read from a text reads the same from
// its own compact form. Every fault's message must render.
#include <string>

#include "base/json_reader.hpp"
#include "fuzz/target.hpp"
#include "history/timestamp.hpp"

namespace {
namespace json_text_target {

using namespace quorl;

constexpr std::string_view kTarget = "json_text";

void write_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20) {
      out += "\\u00";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

// The tree as compact JSON: strings escaped only where they must be,
// numbers as written.
void write_value(std::string& out, const json::Value& value) {
  switch (value.type()) {
    case json::Type::null:
      out += "null";
      return;
    case json::Type::boolean:
      out += value.as_bool() ? "true" : "false";
      return;
    case json::Type::number:
      out += value.as_number().text();
      return;
    case json::Type::string:
      write_string(out, value.as_string());
      return;
    case json::Type::array: {
      out.push_back('[');
      const char* separator = "";
      for (const json::Value& item : value.as_array()) {
        out += separator;
        write_value(out, item);
        separator = ",";
      }
      out.push_back(']');
      return;
    }
    case json::Type::object: {
      out.push_back('{');
      const char* separator = "";
      for (const json::Member& member : value.as_object()) {
        out += separator;
        write_string(out, member.key);
        out.push_back(':');
        write_value(out, member.value);
        separator = ",";
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace json_text_target
}  // namespace

QUORL_FUZZ_TARGET(json_text) {
  using namespace json_text_target;
  const std::string_view text = fuzz::as_text(data, size);

  auto parsed = json::parse(text);
  if (!parsed) (void)parsed.error().message();

  json::Reader keeping(text);
  auto kept = keeping.read_value(json::DuplicateKeys::keep);
  if (!kept) (void)kept.error().message();
  const bool kept_whole = kept && keeping.finish().has_value();

  json::Reader skipping(text);
  auto skipped = skipping.skip_value();
  if (!skipped) (void)skipped.error().message();
  const bool skipped_whole = skipped && skipping.finish().has_value();

  QUORL_FUZZ_REQUIRE(kTarget, kept_whole == skipped_whole, "read_value and skip_value accept different texts");
  if (parsed) {
    fuzz::accepted();
    QUORL_FUZZ_REQUIRE(kTarget, kept_whole, "parse accepts a text read_value refuses");
    QUORL_FUZZ_REQUIRE(kTarget, *kept == *parsed, "parse and read_value build different trees");
    std::string written;
    write_value(written, *parsed);
    auto reread = json::parse(written);
    QUORL_FUZZ_REQUIRE(kTarget, reread.has_value(), "a tree written back as JSON is refused");
    QUORL_FUZZ_REQUIRE(kTarget, *reread == *parsed, "a tree written back as JSON reads as another tree");
  }

  auto timestamp = history::timestamp_from_json(text);
  if (timestamp) {
    fuzz::accepted();
    auto again = history::timestamp_from_json(history::to_json_text(*timestamp));
    QUORL_FUZZ_REQUIRE(kTarget, again.has_value() && *again == *timestamp,
                       "a Timestamp does not read back from its own compact form");
  }
  return 0;
}
