/*
 * Reads a selector document from JSON and brings it into normal form. parse_selector first has
 * read_document take in the whole text, so a JSON fault anywhere wins over a wrong language or
 * version, and only then checks the values and converts relations and select part. selector_digest
 * hashes the result of that conversion, not the text, which is how differently written documents
 * can share a digest.
 */
#include "selector/document.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/digest.hpp"
#include "base/json_reader.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "id/id.hpp"
#include "selector/convert.hpp"
#include "selector/select_input.hpp"
#include "selector/vocabulary.hpp"

namespace quorl::selector {

namespace {

constexpr std::string_view kLanguage = "quorl.selector";
constexpr std::string_view kDigestDomain = "quorl:selector-cursor:v1";

// The values as read, before any check of their meaning. The at-view is not stored because
// "current" is the one value it can have.
struct SelectorInput {
  std::string language;
  std::uint16_t version = 0;
  SelectInput select;
  std::optional<std::vector<std::string>> relations;
};

// Listed in the order of DocumentField, whose enumerators are the indexes read_document receives;
// relations is the one member that may be left out.
constexpr json::Field kDocumentFields[] = {
    {"language"}, {"version"}, {"at"}, {"select"}, {"relations", json::Presence::defaulted}};
constexpr json::Shape kDocumentShape{"struct SelectorInput", kDocumentFields};
enum DocumentField : std::size_t { kLanguageField, kVersionField, kAtField, kSelectField, kRelationsField };

constexpr std::string_view kAtKinds[] = {"current"};

// The at-view: tagged by "kind", whose one value is "current"; the other
// members of the object are read and dropped, while the array form holds
// nothing after the kind.
json::Parsed<void> read_at(json::Reader& reader) {
  using Container = json::Reader::Container;
  const Container form = QUORL_TRY(reader.open_struct("internally tagged enum SelectorAtInput"));
  if (form == Container::object) {
    bool kind = false;
    for (;;) {
      const std::optional<std::string> key = QUORL_TRY(reader.next_key());
      if (!key) break;
      if (*key != "kind") {
        QUORL_CHECK(reader.skip_value());
        continue;
      }
      // Repeats of ignored members pass, but a second "kind" is refused even when it has the same
      // value.
      if (kind) return std::unexpected(reader.fault(json::duplicate_field("kind")));
      QUORL_CHECK(reader.read_variant_name(kAtKinds));
      kind = true;
    }
    QUORL_CHECK(reader.close_object());
    if (!kind) return std::unexpected(reader.fault(json::missing_field("kind")));
    return {};
  }
  // An empty array has no kind; it is closed first, so the fault is raised behind it.
  if (!QUORL_TRY(reader.next_element())) {
    QUORL_CHECK(reader.close_array());
    return std::unexpected(reader.fault(json::missing_field("kind")));
  }
  QUORL_CHECK(reader.read_variant_name(kAtKinds));
  // Counts to the end instead of stopping at the first surplus element, so that the message gives
  // the number: ["current", 1, 2] reports 2.
  std::uint64_t extra = 0;
  for (; QUORL_TRY(reader.next_element()); ++extra) QUORL_CHECK(reader.skip_value());
  QUORL_CHECK(reader.close_array());
  if (extra > 0) return std::unexpected(reader.fault(json::invalid_length(extra, json::elements_in_sequence(0))));
  return {};
}

// Keeps order and repetitions as written, since parse_selector has to see duplicates in order to
// refuse them.
json::Parsed<std::vector<std::string>> read_relations(json::Reader& reader) {
  QUORL_CHECK(reader.open_array("a sequence"));
  std::vector<std::string> names;
  while (QUORL_TRY(reader.next_element())) names.push_back(QUORL_TRY(reader.read_string("a string")));
  QUORL_CHECK(reader.close_array());
  return names;
}

json::Parsed<SelectorInput> read_document(std::string_view text) {
  json::Reader reader(text);
  SelectorInput input{};
  QUORL_CHECK(reader.read_struct(kDocumentShape, [&](std::size_t field, json::Reader& r) -> json::Parsed<void> {
    switch (field) {
      case kLanguageField:
        input.language = QUORL_TRY(r.read_string("a string"));
        break;
      case kVersionField:
        input.version = QUORL_TRY(r.read_integer<std::uint16_t>());
        break;
      case kAtField:
        QUORL_CHECK(read_at(r));
        break;
      case kSelectField:
        input.select = QUORL_TRY(read_select(r));
        break;
      default:
        input.relations = QUORL_TRY(read_relations(r));
        break;
    }
    return {};
  }));
  QUORL_CHECK(reader.finish());
  return input;
}

}  // namespace

Result<ParsedSelector> parse_selector(std::string_view text) {
  // Bounds the work of the JSON reader, so it has to come before read_document.
  if (text.size() > kMaxSelectorBytes)
    return std::unexpected(error::Error::invalid_argument(
        format("selector has {} bytes; maximum is {}", text.size(), kMaxSelectorBytes)));
  auto document = read_document(text);
  if (!document)
    return std::unexpected(
        error::Error::invalid_argument(format("invalid selector JSON: {}", document.error().message())));
  SelectorInput& input = *document;
  if (input.language != kLanguage)
    return std::unexpected(error::Error::invalid_argument(format("selector language must be `{}`", kLanguage)));
  if (input.version != 1 && input.version != 2)
    return std::unexpected(error::Error::unsupported_query_version(input.version, kSupportedSelectorVersion));
  // Duplicates must be looked for before bounded_values, which would silently merge them. Sorting
  // views brings equal names together without disturbing the input: "b", "a", "b" becomes "a",
  // "b", "b". The views end with this block, before the strings they point into are moved.
  if (input.relations && input.relations->size() > 1) {
    std::vector<std::string_view> names(input.relations->begin(), input.relations->end());
    std::sort(names.begin(), names.end());
    if (std::adjacent_find(names.begin(), names.end()) != names.end())
      return std::unexpected(error::Error::invalid_argument("selector relation names must be unique"));
  }
  const std::vector<std::string> names = QUORL_TRY(bounded_values(std::move(input.relations), "relations"));
  std::vector<agent_query::AgentRelationKind> relations;
  relations.reserve(names.size());
  for (const std::string& name : names) relations.push_back(QUORL_TRY(parse_relation(name)));
  // The select part is converted last, so an unknown relation name is reported ahead of a bad
  // filter.
  ParsedSelector parsed{
      agent_query::AgentSelectorV1{input.version, QUORL_TRY(convert_select(std::move(input.select), input.version)),
                                   std::move(relations)},
      std::nullopt};
  return parsed;
}

// Both making and checking a cursor depend on this value, so a change to the compact JSON or to
// the domain text turns existing cursors into mismatches.
std::string selector_digest(const agent_query::AgentSelectorV1& selector) {
  return id::encode_hex(digest::Hasher::with_domain(kDigestDomain).update(agent_query::compact_json(selector)).finish());
}

}  // namespace quorl::selector
