// The semantic source comparison schema: its generated value lists, its
// shape, the parser identity it pins, and documents it accepts and refuses,
// judged by the independent validator.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <utility>

#include "cli/schemas/schema_rows.hpp"
#include "cli/schemas/validator.hpp"
#include "schemas/catalog.hpp"
#include "schemas/semantic_comparison.hpp"
#include "semantic/rust/parser_identity.hpp"

namespace quorl::schemas {
namespace {
namespace semantic_comparison_schema_test {

// The full identifier; the catalog also finds the same document by its short name, which the
// parser identity test checks.
const char* const kUrn = "urn:quorl:schema:semantic-source-comparison:v1";

// Comparing text pins the exact spelling of the output as well as its value, so the expected
// strings below have to list object keys in byte order.
std::string compact(const Json& value) { return compact_text(value); }

// Checks the three generators of value lists at both ends of the ranges the schema uses. Both ends
// are included, so a range from 0 to 1000 has 1001 branches.
TEST(SemanticValueListsTest, RangesEnumerateEveryValueInOrder) {
  const Json counts = page_item_count_branches(0, 1000);
  // Fatal, because the lines after it read the first, last and middle branches, which an empty or
  // short list would not have.
  ASSERT_EQ(counts.size(), 1001u);
  EXPECT_EQ(compact(counts.front()), R"({"properties":{"items":{"maxItems":0,"minItems":0},"returned":{"const":0}}})");
  EXPECT_EQ(compact(counts.back()),
            R"({"properties":{"items":{"maxItems":1000,"minItems":1000},"returned":{"const":1000}}})");
  // The range starts at 0, so the index of a branch equals its value; a gap or a repeat before the
  // middle would shift this one.
  EXPECT_EQ(counts[500]["properties"]["returned"]["const"], 500);

  const Json limits = page_limit_branches(1, 1000);
  ASSERT_EQ(limits.size(), 1000u);
  // Each limit has two alternatives. For a limit of 1, either at most 0 items are returned and
  // next_offset must be null, or exactly 1 is returned and next_offset is left open. This is how
  // the schema says that a short page has to be the last one.
  EXPECT_EQ(compact(limits.front()),
            R"({"oneOf":[{"properties":{"next_offset":{"type":"null"},"returned":{"maximum":0}}},)"
            R"({"properties":{"returned":{"const":1}}}],"properties":{"limit":{"const":1},"returned":{"maximum":1}}})");
  EXPECT_EQ(limits.back()["properties"]["limit"]["const"], 1000);
  // The short-page alternative stops one below the limit: 1000 - 1 = 999. Without that gap a full
  // page would match both alternatives and "oneOf" would refuse it.
  EXPECT_EQ(limits.back()["oneOf"][0]["properties"]["returned"]["maximum"], 999);

  // The names of the count and of the array are parameters, so one generator serves both the
  // before and the after side.
  const Json anchors = anchor_count_branches("after_count", "after_anchors", 0, 32);
  ASSERT_EQ(anchors.size(), 33u);
  EXPECT_EQ(compact(anchors.front()),
            R"({"properties":{"after_anchors":{"maxItems":0,"minItems":0,"type":"array"},"after_count":{"const":0}}})");
  EXPECT_EQ(anchors.back()["properties"]["after_count"]["const"], 32);
  EXPECT_EQ(anchors.back()["properties"]["after_anchors"]["maxItems"], 32);
}

// Covers the ranges where a simple counting loop goes wrong: one whose first value is above its
// last, and one that ends at the largest value of the type.
TEST(SemanticValueListsTest, EmptyAndTopOfTypeRangesEnd) {
  // A first value above the last one means no values and gives an empty array, not an error.
  EXPECT_EQ(page_item_count_branches(5, 4), Json::array());
  EXPECT_EQ(page_limit_branches(9, 1), Json::array());
  EXPECT_EQ(anchor_count_branches("c", "a", 1, 0), Json::array());
  // A range ending at the largest value of its type must stop there rather
  // than wrap around to 0.
  constexpr auto top16 = std::numeric_limits<std::uint16_t>::max();
  constexpr auto top64 = std::numeric_limits<std::uint64_t>::max();
  // 65534 and 65535 are the two values. A 16-bit counter compared with <= 65535 would wrap to 0
  // and not end.
  EXPECT_EQ(page_item_count_branches(top16 - 1, top16).size(), 2u);
  EXPECT_EQ(page_limit_branches(top16, top16).size(), 1u);
  const Json highest = anchor_count_branches("c", "a", top64 - 1, top64);
  ASSERT_EQ(highest.size(), 2u);
  // Also shows that the largest 64-bit value is kept as an unsigned number, neither turned
  // negative nor rounded to a floating-point one.
  EXPECT_EQ(highest[1]["properties"]["c"]["const"], top64);
  // A limit of 0 would need a maximum of -1: a caller's mistake, never output.
  EXPECT_DEATH(page_limit_branches(0, 3), "a limit starts at 1");
  // Both names are copied into every branch.
  EXPECT_EQ(compact(anchor_count_branches("c", "a", 7, 7)[0]),
            R"({"properties":{"a":{"maxItems":7,"minItems":7,"type":"array"},"c":{"const":7}}})");
}

// The same lists can be had directly as text. Both forms have to agree byte for byte, since the
// text may stand in for the list in a finished schema.
TEST(SemanticValueListsTest, TheTextFormsAreTheTextsOfTheLists) {
  constexpr auto top16 = std::numeric_limits<std::uint16_t>::max();
  // The published range, a single value, an empty range and the top of the type, so separators are
  // checked with many, one and no branches.
  const std::pair<std::uint16_t, std::uint16_t> counts[] = {{0, 1000}, {7, 7}, {5, 4}, {top16 - 1, top16}};
  for (const auto& [first, last] : counts) {
    EXPECT_EQ(page_item_count_branches_text(first, last), compact(page_item_count_branches(first, last)))
        << first << ".." << last;
  }
  // These ranges start at 1 or above, because a first limit of 0 ends the process; that case is
  // checked after the loop.
  const std::pair<std::uint16_t, std::uint16_t> limits[] = {{1, 1000}, {1, 1}, {9, 1}, {top16, top16}};
  for (const auto& [first, last] : limits) {
    EXPECT_EQ(page_limit_branches_text(first, last), compact(page_limit_branches(first, last)))
        << first << ".." << last;
  }
  EXPECT_DEATH(page_limit_branches_text(0, 3), "a limit starts at 1");
}

// The schema also comes as a tree with two lists cut out and kept as text. Putting each text back
// at its pointer has to give the ordinary schema again.
TEST(SemanticComparisonSchemaTest, TheFormWithTextPartsIsTheSameDocument) {
  const SchemaWithText with_text = semantic_source_comparison_schema_with_text();
  ASSERT_EQ(with_text.parts.size(), 2u);
  Json rebuilt = with_text.tree;
  for (const TextPart& part : with_text.parts) {
    const Json::json_pointer at(part.pointer);
    // Looked up before use, because at() throws on a missing path, and the pointer is more useful
    // in the failure message.
    ASSERT_TRUE(rebuilt.contains(at)) << part.pointer;
    // The place of a part holds an empty array until it is filled, so a part cannot replace real
    // content, nor can two parts name the same place.
    EXPECT_EQ(rebuilt.at(at), Json::array()) << part.pointer;
    rebuilt.at(at) = Json::parse(part.text);
  }
  EXPECT_EQ(rebuilt, semantic_source_comparison_schema());
}

// The names are given in reverse alphabetical order on purpose: a result that had been sorted, or
// had passed through an object with sorted keys, would fail.
TEST(SemanticValueListsTest, CounterPropertiesKeepTheNameOrder) {
  const std::vector<std::string> names{"definitions_before", "ambiguous_keys", "added_definitions"};
  const PropertyList counters = summary_counter_properties(names);
  const PropertyList zeros = empty_summary_counter_properties(names);
  ASSERT_EQ(counters.size(), 3u);
  ASSERT_EQ(zeros.size(), 3u);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(counters[i].first, names[i]);
    // A counter may reach 10000, the bound on definitions per side, while its empty form allows 0
    // alone.
    EXPECT_EQ(compact(counters[i].second), R"({"maximum":10000,"minimum":0,"type":"integer"})");
    EXPECT_EQ(zeros[i].first, names[i]);
    EXPECT_EQ(compact(zeros[i].second), R"({"const":0})");
  }
  EXPECT_TRUE(summary_counter_properties({}).empty());
}

// Pins the structure of the schema itself, without a validator. A deliberate change to the
// published schema has to be made here too.
TEST(SemanticComparisonSchemaTest, RootAndDefinitionsHaveTheirPublishedShape) {
  const Json schema = semantic_source_comparison_schema();
  // Built twice and compared as text, so that building the schema cannot depend on state left by
  // an earlier call.
  EXPECT_EQ(compact(schema), compact(semantic_source_comparison_schema()));

  // Joins the names in the order the object gives them, so an added, missing or renamed definition
  // shows up in one comparison.
  std::string defs;
  for (const auto& [name, value] : schema["$defs"].items()) defs += name + " ";
  EXPECT_EQ(defs,
            "addedChange ambiguity ambiguousChange byteFallback byteRange canonicalByteRange definition "
            "definitionAnchor definitionChange diagnostic emptyPage emptySummary id modifiedChange nonAmbiguousChange "
            "page path pathAnchor removedChange summary ");
  EXPECT_EQ(schema["$defs"]["id"], id_schema());
  EXPECT_EQ(schema["$defs"]["path"], path_schema());

  // Arrays compare in order, so this checks the sequence of the names and not only which ones are
  // there.
  EXPECT_EQ(schema["required"],
            Json::parse(R"(["document_kind","version","projection_version","projection","authority",
              "requested_language","detected_language","parser","analyzer","before_checkpoint_id",
              "after_checkpoint_id","path","before","after","transition","byte_fallback","status","reason",
              "diagnostic","summary","page","bounds","usage","reads_immutable_objects_only","consulted_query_index",
              "writes_performed","executes_tools"])"));
  // The list above also has 27 names, so no property is optional: a value that does not apply is
  // written as null rather than left out.
  EXPECT_EQ(schema["properties"].size(), 27u);
  EXPECT_EQ(schema["additionalProperties"], false);

  // The transition rule, whole.
  ASSERT_EQ(schema["allOf"].size(), 2u);
  // A missing side is null and a present one is a path anchor. The first three transitions each
  // have their own pairing of null and anchor, and the last four share the pairing with both sides
  // present, so the anchors and the transition cannot contradict each other.
  EXPECT_EQ(compact(schema["allOf"][0]),
            R"({"oneOf":[)"
            R"({"properties":{"after":{"type":"null"},"before":{"type":"null"},"transition":{"const":"absent"}}},)"
            R"({"properties":{"after":{"$ref":"#/$defs/pathAnchor"},"before":{"type":"null"},)"
            R"("transition":{"const":"added"}}},)"
            R"({"properties":{"after":{"type":"null"},"before":{"$ref":"#/$defs/pathAnchor"},)"
            R"("transition":{"const":"removed"}}},)"
            R"({"properties":{"after":{"$ref":"#/$defs/pathAnchor"},"before":{"$ref":"#/$defs/pathAnchor"},)"
            R"("transition":{"enum":["unchanged","modified","executable_changed","type_changed"]}}}]})");

  // The status rule: seventeen members in order, a one-value "enum" for the
  // reasons of the plain cases and "const" for the others.
  const Json& members = schema["allOf"][1]["oneOf"];
  // Fatal, since members 0, 9 and 11 are read by index further down.
  ASSERT_EQ(members.size(), 17u);
  std::string statuses;
  std::string reason_forms;
  for (const Json& m : members) {
    statuses += m["properties"]["status"]["const"].get<std::string>() + " ";
    const Json& reason = m["properties"]["reason"];
    // Shortens each reason rule to a word: "enum" with the number of its values, "const", or the
    // whole rule when it is neither. An enum of eight reasons becomes "enum8", and the null rule
    // of the complete case is printed in full.
    reason_forms += reason.contains("enum") ? "enum" + std::to_string(reason["enum"].size()) + " "
                    : reason.contains("const") ? "const "
                                               : reason.dump() + " ";
  }
  // A status appears once for each rule it has. The failures tied to one side take two members,
  // and analysis_limit takes two because its reasons call for different fallbacks.
  EXPECT_EQ(statuses,
            "complete ambiguous unsupported_language invalid_utf8 invalid_utf8 parse_failed parse_failed "
            "analyzer_failed analyzer_failed unsupported_construct unsupported_construct analysis_limit "
            "analysis_limit not_applicable not_applicable not_applicable not_applicable ");
  EXPECT_EQ(reason_forms,
            R"({"type":"null"} const enum1 const const const const const const const const enum2 enum8 enum1 enum1 )"
            "enum1 enum1 ");
  // Member 11 is the analysis_limit rule with two reasons. A source above the size bound has no
  // changed ranges to offer, so the fallback must be identity_only.
  EXPECT_EQ(compact(members[11]["properties"]["byte_fallback"]),
            R"({"allOf":[{"$ref":"#/$defs/byteFallback"},)"
            R"({"properties":{"reason":{"const":"source_too_large"},"status":{"const":"identity_only"}}}]})");
  // Member 9 is the first of the two unsupported_construct rules. It ties the diagnostic to the
  // before side, so a reason about one side cannot come with a diagnostic about the other.
  EXPECT_EQ(compact(members[9]["properties"]["diagnostic"]),
            R"({"allOf":[{"$ref":"#/$defs/diagnostic"},)"
            R"({"properties":{"kind":{"const":"unsupported_construct"},"side":{"const":"before"}}}]})");
  // The complete status narrows the page to changes that are not ambiguous; the general page
  // definition would let an ambiguous one through.
  EXPECT_EQ(compact(members[0]["properties"]["page"]),
            R"({"allOf":[{"$ref":"#/$defs/page"},{"properties":{"items":{"items":)"
            R"({"$ref":"#/$defs/nonAmbiguousChange"},"maxItems":1000,"type":"array"}}}]})");

  // The generated lists sit where they belong.
  const Json& page = schema["$defs"]["page"];
  ASSERT_EQ(page["allOf"].size(), 3u);
  // The first two rules of a page are the generated lists: the first ties "returned" to the number
  // of items, the second ties the limit to "returned" and next_offset.
  EXPECT_EQ(page["allOf"][0], (Json{{"oneOf", page_item_count_branches(0, 1000)}}));
  EXPECT_EQ(page["allOf"][1], (Json{{"oneOf", page_limit_branches(1, 1000)}}));
  const Json& ambiguity = schema["$defs"]["ambiguity"];
  ASSERT_EQ(ambiguity["allOf"].size(), 3u);
  // The sides follow the same rule and differ in their property names alone, so one pass checks
  // each with its own names.
  for (int side = 0; side < 2; ++side) {
    const std::string count = side == 0 ? "before_count" : "after_count";
    const std::string anchors = side == 0 ? "before_anchors" : "after_anchors";
    // Up to 32 definitions, each count has its own branch asking for exactly as many anchors.
    Json expected = anchor_count_branches(count, anchors, 0, 32);
    // The last branch covers the counts above the list: from 33 on, exactly 32 anchors are needed.
    // A count of 40 therefore goes with 32 anchors, not with 31 or 33.
    expected.push_back(Json::parse(R"({"properties":{")" + anchors +
                                   R"(":{"maxItems":32,"minItems":32,"type":"array"},")" + count +
                                   R"(":{"minimum":33}}})"));
    EXPECT_EQ(ambiguity["allOf"][side], (Json{{"oneOf", expected}})) << count;
  }
  // Offset and limit stay free in an empty page because they repeat what the caller asked for; the
  // total, the returned count and next_offset are fixed.
  EXPECT_EQ(compact(schema["$defs"]["emptyPage"]),
            R"({"additionalProperties":false,"properties":{"items":{"maxItems":0,"type":"array"},)"
            R"("limit":{"maximum":1000,"minimum":1,"type":"integer"},"next_offset":{"type":"null"},)"
            R"("offset":{"minimum":0,"type":"integer"},"returned":{"const":0},"total":{"const":0}},)"
            R"("required":["offset","limit","total","returned","next_offset","items"],"type":"object"})");
  // The counters print in byte order of their names; "required" keeps the
  // order of the record.
  const std::string counters = R"("added_definitions","ambiguous_keys","definitions_after","definitions_before",)"
                               R"("modified_definitions","removed_definitions","unchanged_definitions")";
  for (const char* name : {"summary", "emptySummary"}) {
    std::string printed;
    for (const auto& [key, value] : schema["$defs"][name]["properties"].items()) {
      // A comma goes before every name but the first, and dump() adds the quotes, so the result
      // has the form of the expected text.
      printed += (printed.empty() ? "" : ",") + Json(key).dump();
    }
    EXPECT_EQ(printed, counters) << name;
    EXPECT_EQ(schema["$defs"][name]["required"],
              Json::parse(R"(["definitions_before","definitions_after","unchanged_definitions","added_definitions",)"
                          R"("removed_definitions","modified_definitions","ambiguous_keys"])"))
        << name;
  }
}

// The schema names the parser the comparison reports: the one identity of
// the program's Rust reader, version 3.
TEST(SemanticComparisonSchemaTest, ParserConstantsAreTheReadersIdentity) {
  const Json document = *schema_document(kUrn);
  const Json& parser = document["properties"]["parser"];
  EXPECT_EQ(parser["required"], Json::parse(R"(["name","version","implementation","implementation_version"])"));
  EXPECT_EQ(parser["properties"]["name"]["const"], std::string(semantic::rust::kParserLanguage));
  EXPECT_EQ(parser["properties"]["version"]["const"], semantic::rust::kParserVersion);
  EXPECT_EQ(parser["properties"]["implementation"]["const"], std::string(semantic::rust::kParserImplementation));
  EXPECT_EQ(parser["properties"]["implementation_version"]["const"],
            std::string(semantic::rust::kParserImplementationVersion));
  // Literal values next to the constants: if the reader and the schema were changed together, the
  // checks above would still pass and these would fail.
  EXPECT_EQ(parser["properties"]["name"]["const"], "rust");
  EXPECT_EQ(parser["properties"]["version"]["const"], 3);
  EXPECT_EQ(document["title"], "QUORL semantic-source-comparison v1");
  // The short name and the full identifier have to lead to the same document.
  EXPECT_EQ(*schema_document("semantic-source-comparison"), document);
}

// --- Documents judged by the independent validator ---

using Edit = std::function<void(Json&)>;
// Leaves the base as it is. A row with this edit shows that the base itself is accepted, without
// which a refusal in an edited row would prove little.
const Edit kAsIs = [](Json&) {};

// Sixty-four lower-case digits starting with all sixteen of them. The digest rows count on this:
// dropping one digit leaves 63, and replacing the first 16 with capitals keeps the length at 64.
const std::string kHex64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// The two identifiers differ in their digits, so the before and after sides can be told apart in a
// failure. They are defined ahead of the base documents, which use them while they are being
// initialized.
const std::string kBefore = "checkpoint:v1:b3:" + std::string(64, '1');
const std::string kAfter = "checkpoint:v1:b3:" + std::string(64, '2');

// Does not compare start with end, since one of the rows needs a range that runs backwards.
Json range(std::uint64_t start, std::uint64_t end) { return Json{{"start", start}, {"end", end}}; }

// A regular file whose byte range covers all of it, from 0 to its size. The directory and symlink
// cases start from this anchor and change what differs.
Json path_anchor(const std::string& checkpoint, std::uint64_t size) {
  return Json{{"checkpoint_id", checkpoint},
              {"entry_kind", "file"},
              {"executable", false},
              {"object_id", "blob:v1:b3:" + kHex64},
              {"byte_range", range(0, size)},
              {"payload_verified", true}};
}

// The ranges fit the text "fn keep() {}", a newline and "fn edit() { 1 }": the first line takes 13
// bytes, so the second function is bytes 13 to 28 and its name bytes 16 to 20. The context is null
// because the function is not inside an impl.
Json definition_anchor(const std::string& checkpoint) {
  return Json{{"checkpoint_id", checkpoint},      {"blob_id", "blob:v1:b3:" + kHex64},
              {"executable", false},              {"definition_byte_range", range(13, 28)},
              {"name_byte_range", range(16, 20)}, {"context_byte_range", nullptr}};
}

// The key is the kind and the name joined by a colon. The checkpoint is a parameter so that one
// definition can stand on either side.
Json definition(const std::string& checkpoint) {
  return Json{{"key", "function:edit"},
              {"kind", "function"},
              {"syntax_digest", kHex64},
              {"anchor", definition_anchor(checkpoint)}};
}

// An added change has a null before side. Its key, function:add, differs from the function:edit of
// the definition inside it; the row is still accepted, as the schema does not compare the two.
Json added() {
  return Json{{"key", "function:add"}, {"change", "added"}, {"before", nullptr}, {"after", definition(kAfter)},
              {"ambiguity", nullptr}};
}
// A modified change needs both sides, each anchored in its own checkpoint.
Json modified() {
  return Json{{"key", "function:edit"},
              {"change", "modified"},
              {"before", definition(kBefore)},
              {"after", definition(kAfter)},
              {"ambiguity", nullptr}};
}
// The anchors are all equal, which is enough here: the rules look at how many there are, not at
// whether they differ.
Json anchors(std::size_t n, const std::string& checkpoint) {
  Json out = Json::array();
  for (std::size_t i = 0; i < n; ++i) out.push_back(definition_anchor(checkpoint));
  return out;
}
// Counts and numbers of anchors are separate arguments so that a row can make them disagree:
// ambiguity(40, 31, 0, 0, false) claims 40 definitions but lists 31 anchors and has to be refused.
Json ambiguity(std::uint64_t before, std::size_t before_anchors, std::uint64_t after, std::size_t after_anchors,
               bool complete) {
  return Json{{"before_count", before},
              {"after_count", after},
              {"before_anchors", anchors(before_anchors, kBefore)},
              {"after_anchors", anchors(after_anchors, kAfter)},
              {"anchors_complete", complete},
              {"maximum_anchors_per_side", 32}};
}
// The key occurs twice before and not at all after. Both sides of the change are null, since no
// single definition can stand for the key; the anchors in the record take their place.
Json ambiguous() {
  return Json{{"key", "function:twice"}, {"change", "ambiguous"}, {"before", nullptr}, {"after", nullptr},
              {"ambiguity", ambiguity(2, 2, 0, 0, true)}};
}

// Sets "returned" from the items, so a page made here agrees with itself on that point. Rows that
// need a mismatch overwrite the field afterwards. Offset, limit, total and next offset are taken
// as given, valid or not.
Json page_of(Json items, std::uint64_t offset, std::uint64_t limit, std::uint64_t total, Json next) {
  // Read before the items are moved into the result, after which their size could no longer be
  // relied on.
  const std::size_t returned = items.size();
  return Json{{"offset", offset},     {"limit", limit},        {"total", total},
              {"returned", returned}, {"next_offset", next},   {"items", std::move(items)}};
}
Json empty_page() { return page_of(Json::array(), 0, 100, 0, nullptr); }

// The counts add up for the two-change example: 2 unchanged, 1 modified and 0 removed make 3
// before; 2 unchanged, 1 modified and 1 added make 4 after. The ambiguous case changes just the
// last counter, and the schema accepts it, as it does not check these sums.
Json summary(std::uint64_t ambiguous_keys) {
  return Json{{"definitions_before", 3},   {"definitions_after", 4},    {"unchanged_definitions", 2},
              {"added_definitions", 1},    {"removed_definitions", 0},  {"modified_definitions", 1},
              {"ambiguous_keys", ambiguous_keys}};
}
Json empty_summary() {
  Json out = summary(0);
  // Going through an object this way yields references to its values, so each counter becomes 0
  // and the names stay.
  for (Json& counter : out) counter = 0;
  return out;
}

// The numbers fit files of 29 and 63 bytes. Both share the first 22 bytes and the last 3, so the
// changed part ends at 29 - 3 = 26 before and at 63 - 3 = 60 after.
Json exact_ranges() {
  return Json{{"algorithm", "common_affix_v1"},          {"status", "exact_ranges"},
              {"reason", nullptr},                        {"before_changed_range", range(22, 26)},
              {"after_changed_range", range(22, 60)},     {"common_prefix_bytes", 22},
              {"common_suffix_bytes", 3}};
}
// Each fallback other than exact ranges sets the ranges and the common lengths to null. They are
// still written out, because the fields may not be left out.
Json fallback_without_ranges(const std::string& status, Json reason) {
  return Json{{"algorithm", "common_affix_v1"}, {"status", status},
              {"reason", std::move(reason)},     {"before_changed_range", nullptr},
              {"after_changed_range", nullptr},  {"common_prefix_bytes", nullptr},
              {"common_suffix_bytes", nullptr}};
}

// The base that the other documents are copied from, so a change here reaches them as well. Its
// parts agree with each other: the anchors of 29 and 63 bytes match the changed ranges, and their
// sum is the 92 source bytes in the usage. The bounds are fixed values in the schema; a page bound
// of 999 is refused.
const Json kComplete = [] {
  return Json{
      {"document_kind", "quorl.semantic_source_comparison"},
      {"version", 1},
      {"projection_version", 1},
      {"projection", "semantic_source_comparison"},
      {"authority", "derived"},
      {"requested_language", "auto"},
      {"detected_language", "rust"},
      {"parser",
       {{"name", "rust"}, {"version", 3}, {"implementation", "quorl-rust-syntax"}, {"implementation_version", "3.0.0"}}},
      {"analyzer", {{"name", "rust_named_definitions"}, {"version", 1}}},
      {"before_checkpoint_id", kBefore},
      {"after_checkpoint_id", kAfter},
      {"path", {{"display", "lib.rs"}, {"bytes_base64", "bGliLnJz"}}},
      {"before", path_anchor(kBefore, 29)},
      {"after", path_anchor(kAfter, 63)},
      {"transition", "modified"},
      {"byte_fallback", exact_ranges()},
      {"status", "complete"},
      {"reason", nullptr},
      {"diagnostic", nullptr},
      {"summary", summary(0)},
      {"page", page_of(Json::array({added(), modified()}), 0, 100, 2, nullptr)},
      {"bounds", Json::parse(R"({"maximum_canonical_bytes_verified_per_blob":67108864,
         "maximum_total_canonical_bytes_verified":134217728,"maximum_source_bytes_per_blob":4194304,
         "maximum_total_source_bytes":8388608,"maximum_definitions_per_side":10000,"maximum_syntax_nesting":256,
         "maximum_expression_run_tokens":256,"maximum_definition_key_bytes":1024,"maximum_page_limit":1000,
         "maximum_path_tree_entries":262144,"maximum_checkpoint_parents":64,"maximum_checkpoint_bytes_verified":262144,
         "maximum_ambiguity_anchors_per_side":32,"maximum_parse_diagnostic_bytes":4096})")},
      {"usage", Json::parse(R"({"path_tree_entries_loaded":2,"checkpoints_verified":2,"checkpoint_bytes_verified":400,
         "blobs_verified":2,"canonical_blob_bytes_verified":92,"source_bytes_admitted":92,"definitions_before":3,
         "definitions_after":4})")},
      {"reads_immutable_objects_only", true},
      {"consulted_query_index", false},
      {"writes_performed", false},
      {"executes_tools", false}};
}();

// The status, the reason, the ambiguous-key counter and the page have to change together: the rows
// below show that putting back just the counter or just the reason gets the document refused.
const Json kAmbiguous = [] {
  Json d = kComplete;
  d["status"] = "ambiguous";
  d["reason"] = "semantic_key_ambiguity";
  d["summary"] = summary(1);
  d["page"] = page_of(Json::array({added(), ambiguous()}), 0, 100, 2, nullptr);
  return d;
}();

// A status without a change list: the empty summary and page, and the
// fallback of an ordinary comparison unless the case says otherwise.
Json without_list(const std::string& status, Json reason, Json detected_language, Json diagnostic) {
  // Starts from the complete document, so the transition stays "modified" and the fallback keeps
  // its exact ranges. Cases about absent paths, directories or too large a source have to replace
  // those themselves.
  Json d = kComplete;
  d["status"] = status;
  d["reason"] = std::move(reason);
  d["detected_language"] = std::move(detected_language);
  d["diagnostic"] = std::move(diagnostic);
  d["summary"] = empty_summary();
  d["page"] = empty_page();
  return d;
}

// The reason and the diagnostic name the same side. The error length is 1 to 3, or null when the
// text ends inside a sequence.
const Json kBeforeInvalidUtf8 = without_list(
    "invalid_utf8", "before_invalid_utf8", "rust",
    Json{{"kind", "invalid_utf8"}, {"side", "before"}, {"valid_up_to", 3}, {"error_length", 1}});
// A line counts from 1 while a column may be 0, so this position is the start of the second line.
const Json kAfterParseFailed = without_list("parse_failed", "after_parse_failed", "rust",
                                            Json{{"kind", "parse_failed"},
                                                 {"side", "after"},
                                                 {"line", 2},
                                                 {"column", 0},
                                                 {"byte_range", range(3, 4)},
                                                 {"message", "expected an item"}});
const Json kTooLarge = [] {
  Json d = without_list("analysis_limit", "after_source_too_large", "rust", nullptr);
  // Replaced as well, because this reason does not allow the exact ranges that the copy carries.
  d["byte_fallback"] = fallback_without_ranges("identity_only", "source_too_large");
  return d;
}();
// Keeps the exact ranges: a key that is too long stops the reading of definitions, while the bytes
// of both files can still be compared.
const Json kKeyLimit = without_list("analysis_limit", "before_key_limit", "rust", nullptr);
// The detected language is null here, and a row below shows that "rust" with this status is
// refused.
const Json kUnsupportedLanguage = without_list("unsupported_language", "unsupported_extension", nullptr, nullptr);
const Json kBothAbsent = [] {
  Json d = without_list("not_applicable", "both_paths_absent", nullptr, nullptr);
  // An absent transition asks for null on both sides, so the anchors below are cleared along with
  // it.
  d["transition"] = "absent";
  d["before"] = nullptr;
  d["after"] = nullptr;
  d["byte_fallback"] = fallback_without_ranges("not_applicable", "both_paths_absent");
  return d;
}();
const Json kDirectory = [] {
  Json d = without_list("not_applicable", "directory", nullptr, nullptr);
  d["transition"] = "unchanged";
  // The string index creates or replaces a member of the nested anchor, so both anchors are edited
  // in place.
  for (const char* side : {"before", "after"}) {
    d[side]["entry_kind"] = "directory";
    d[side]["object_id"] = "tree:v1:b3:" + kHex64;
    // A directory has no bytes of its own to span, and an anchor of this kind with a range is
    // refused.
    d[side]["byte_range"] = nullptr;
  }
  // The reason of the fallback has to repeat that of the document; a fallback that says "symlink"
  // here is refused.
  d["byte_fallback"] = fallback_without_ranges("not_applicable", "directory");
  return d;
}();

struct Row {
  std::string_view what;
  // Points at one of the constants above, which outlive the table. The edit is made on a copy, so
  // rows that share a base do not affect each other.
  const Json* base;
  Edit edit;
  bool accepted;
};

// Most refused rows make one edit to a base that is accepted unedited, so a refusal can be put
// down to that edit. Bounds are tried on both sides where it matters: error lengths 3 and 4, or
// 10000 and 10001 unchanged definitions. A row that breaks two rules at once would still pass if
// one of them were lost, so new rows should stay as small.
std::vector<Row> document_rows() {
  return {
      {"complete", &kComplete, kAsIs, true},
      {"extra top-level key", &kComplete, [](Json& d) { d["note"] = "x"; }, false},
      {"without usage", &kComplete, [](Json& d) { d.erase("usage"); }, false},
      {"complete with a reason", &kComplete, [](Json& d) { d["reason"] = "semantic_key_ambiguity"; }, false},
      {"complete with an ambiguous key", &kComplete, [](Json& d) { d["summary"]["ambiguous_keys"] = 1; }, false},
      {"complete listing an ambiguous change", &kComplete, [](Json& d) { d["page"]["items"][1] = ambiguous(); },
       false},
      {"complete without a language", &kComplete, [](Json& d) { d["detected_language"] = nullptr; }, false},
      {"complete with an identity-only fallback", &kComplete,
       [](Json& d) { d["byte_fallback"] = fallback_without_ranges("identity_only", "source_too_large"); }, false},
      {"ambiguous", &kAmbiguous, kAsIs, true},
      {"ambiguous with no ambiguous key", &kAmbiguous, [](Json& d) { d["summary"]["ambiguous_keys"] = 0; }, false},
      {"ambiguous without its reason", &kAmbiguous, [](Json& d) { d["reason"] = nullptr; }, false},
      {"before invalid UTF-8", &kBeforeInvalidUtf8, kAsIs, true},
      {"invalid UTF-8 diagnosed on the other side", &kBeforeInvalidUtf8,
       [](Json& d) { d["diagnostic"]["side"] = "after"; }, false},
      {"invalid UTF-8 with a parse diagnostic", &kBeforeInvalidUtf8, [](Json& d) { d["diagnostic"] = kAfterParseFailed["diagnostic"]; }, false},
      {"invalid UTF-8 without a diagnostic", &kBeforeInvalidUtf8, [](Json& d) { d["diagnostic"] = nullptr; }, false},
      {"invalid UTF-8 error length 0", &kBeforeInvalidUtf8, [](Json& d) { d["diagnostic"]["error_length"] = 0; },
       false},
      {"invalid UTF-8 error length 4", &kBeforeInvalidUtf8, [](Json& d) { d["diagnostic"]["error_length"] = 4; },
       false},
      {"invalid UTF-8 error length 3", &kBeforeInvalidUtf8, [](Json& d) { d["diagnostic"]["error_length"] = 3; },
       true},
      {"invalid UTF-8 cut inside a sequence", &kBeforeInvalidUtf8,
       [](Json& d) { d["diagnostic"]["error_length"] = nullptr; }, true},
      {"after parse failure", &kAfterParseFailed, kAsIs, true},
      {"parse failure on line 0", &kAfterParseFailed, [](Json& d) { d["diagnostic"]["line"] = 0; }, false},
      {"parse failure message of 4097 bytes", &kAfterParseFailed,
       [](Json& d) { d["diagnostic"]["message"] = std::string(4097, 'm'); }, false},
      {"parse failure with counted definitions", &kAfterParseFailed,
       [](Json& d) { d["summary"]["definitions_before"] = 1; }, false},
      {"parse failure with a change list", &kAfterParseFailed,
       [](Json& d) { d["page"] = page_of(Json::array({added()}), 0, 100, 1, nullptr); }, false},
      {"after source too large", &kTooLarge, kAsIs, true},
      {"source too large with exact ranges", &kTooLarge, [](Json& d) { d["byte_fallback"] = exact_ranges(); }, false},
      {"key limit with exact ranges", &kKeyLimit, kAsIs, true},
      {"key limit with exact identity", &kKeyLimit,
       [](Json& d) { d["byte_fallback"] = fallback_without_ranges("exact_identity", nullptr); }, true},
      {"key limit with identity only", &kKeyLimit,
       [](Json& d) { d["byte_fallback"] = fallback_without_ranges("identity_only", "source_too_large"); }, false},
      {"unsupported language", &kUnsupportedLanguage, kAsIs, true},
      {"unsupported language detected as Rust", &kUnsupportedLanguage,
       [](Json& d) { d["detected_language"] = "rust"; }, false},
      {"unsupported language with a total", &kUnsupportedLanguage, [](Json& d) { d["page"]["total"] = 1; }, false},
      {"both paths absent", &kBothAbsent, kAsIs, true},
      {"both paths absent with a before anchor", &kBothAbsent,
       [](Json& d) { d["before"] = path_anchor(kBefore, 1); }, false},
      {"directory", &kDirectory, kAsIs, true},
      {"directory detected as Rust", &kDirectory, [](Json& d) { d["detected_language"] = "rust"; }, false},
      {"directory with a symlink fallback", &kDirectory,
       [](Json& d) { d["byte_fallback"]["reason"] = "symlink"; }, false},
      {"added with a before anchor", &kComplete, [](Json& d) { d["transition"] = "added"; }, false},
      {"added without a before anchor", &kComplete,
       [](Json& d) {
         // The counterpart of the row before it: "added" alone is refused while a before anchor is
         // present, and clearing the anchor makes the document acceptable.
         d["transition"] = "added";
         d["before"] = nullptr;
       },
       true},
      {"type changed without an after anchor", &kComplete,
       [](Json& d) {
         // This transition needs an anchor on both sides, because the path exists before and after
         // with different kinds.
         d["transition"] = "type_changed";
         d["after"] = nullptr;
       },
       false},
      {"another parser", &kComplete, [](Json& d) { d["parser"]["implementation"] = "other"; }, false},
      {"another parser version", &kComplete, [](Json& d) { d["parser"]["implementation_version"] = "3.0.1"; }, false},
      {"parser version 2", &kComplete, [](Json& d) { d["parser"]["version"] = 2; }, false},
      {"another page bound", &kComplete, [](Json& d) { d["bounds"]["maximum_page_limit"] = 999; }, false},
      {"no checkpoint verified", &kComplete, [](Json& d) { d["usage"]["checkpoints_verified"] = 0; }, false},
      {"130 checkpoints verified", &kComplete, [](Json& d) { d["usage"]["checkpoints_verified"] = 130; }, true},
      {"three blobs verified", &kComplete, [](Json& d) { d["usage"]["blobs_verified"] = 3; }, false},
      {"10000 unchanged definitions", &kComplete, [](Json& d) { d["summary"]["unchanged_definitions"] = 10000; },
       true},
      {"10001 unchanged definitions", &kComplete, [](Json& d) { d["summary"]["unchanged_definitions"] = 10001; },
       false},
      {"writes performed", &kComplete, [](Json& d) { d["writes_performed"] = true; }, false},
      // The page inside the whole document.
      {"page: returned/items mismatch", &kComplete, [](Json& d) { d["page"]["returned"] = 3; }, false},
      {"page: more items than its limit", &kComplete, [](Json& d) { d["page"]["limit"] = 1; }, false},
      {"page: a short page with a next offset", &kComplete,
       [](Json& d) {
         // Two items under a limit of 100 make a short page, so next_offset must be null even
         // though the total claims more.
         d["page"]["total"] = 5;
         d["page"]["next_offset"] = 2;
       },
       false},
      {"page: a full page with a next offset", &kComplete,
       [](Json& d) {
         // With the limit lowered to 2, the same two items fill the page, and a next offset of 0 +
         // 2 = 2 is accepted.
         d["page"]["limit"] = 2;
         d["page"]["total"] = 5;
         d["page"]["next_offset"] = 2;
       },
       true},
  };
}

// A schema of one of the comparison's own definitions, resolved inside its
// whole map.
Json definition_schema(const Json& defs, std::string_view name) {
  // The reference starts at the root of the document, and the definitions refer to one another, so
  // the whole map goes along with the one being tested.
  return Json{{"$schema", std::string(kSchemaDraft)}, {"$ref", "#/$defs/" + std::string(name)}, {"$defs", defs}};
}

struct DefinitionRow {
  std::string_view definition;
  std::string_view what;
  // Held by value, not as a base and an edit: the parts are small enough to be built whole in the
  // table.
  Json instance;
  bool accepted;
};

// Works on its own copy and returns it, so calls can be nested to change several fields while the
// original stays usable. The key is added if it is not there, which is how the row with an extra
// property is made.
Json with(Json base, std::string_view key, Json value) {
  base[std::string(key)] = std::move(value);
  return base;
}

// Tests each definition by itself, where a fault is easier to place than in a whole document. Some
// accepted rows mark what the schema leaves open: a range may start after its end, and an offset
// may lie past the total. The pages of ten items with limit 10 may have a next offset or not,
// whereas seven items under that limit may not. A total may reach 20000, twice the bound of 10000
// definitions per side.
std::vector<DefinitionRow> definition_rows() {
  const Json file = path_anchor(kBefore, 10);
  // Three fields differ from a file: the kind, the range, which becomes null, and the object,
  // which is a tree and not a blob.
  const Json directory = with(with(with(file, "entry_kind", "directory"), "byte_range", nullptr), "object_id",
                              "tree:v1:b3:" + kHex64);
  // A symlink keeps the blob and the byte range of the file anchor, so the kind is the one field
  // to change.
  const Json symlink = with(file, "entry_kind", "symlink");
  const Json anchor = definition_anchor(kBefore);
  const Json view = definition(kBefore);
  // Ten items fill a page of limit 10 exactly, and the seven below leave it short; the page rows
  // are built on that difference.
  const Json ten = repeat(added(), 10);
  const Json seven = repeat(added(), 7);
  return {
      // Path anchors.
      {"pathAnchor", "file", file, true},
      {"pathAnchor", "executable file", with(file, "executable", true), true},
      {"pathAnchor", "file without a range", with(file, "byte_range", nullptr), false},
      {"pathAnchor", "directory", directory, true},
      {"pathAnchor", "executable directory", with(directory, "executable", true), false},
      {"pathAnchor", "directory with a range", with(directory, "byte_range", range(0, 0)), false},
      {"pathAnchor", "symlink", symlink, true},
      {"pathAnchor", "executable symlink", with(symlink, "executable", true), false},
      {"pathAnchor", "payload not verified", with(file, "payload_verified", false), false},
      {"pathAnchor", "extra property", with(file, "mode", 0), false},
      // Byte ranges.
      {"byteRange", "end at the source bound", range(0, 4194304), true},
      {"byteRange", "end past the source bound", range(0, 4194305), false},
      {"byteRange", "start after end", range(9, 2), true},
      {"byteRange", "negative start", Json{{"start", -1}, {"end", 0}}, false},
      {"canonicalByteRange", "end at the canonical bound", range(0, 67108864), true},
      {"canonicalByteRange", "end past the canonical bound", range(0, 67108865), false},
      // Definitions and their anchors.
      {"definition", "function", view, true},
      {"definition", "empty key", with(view, "key", ""), false},
      {"definition", "key of 1024 characters", with(view, "key", std::string(1024, 'k')), true},
      {"definition", "key of 1025 characters", with(view, "key", std::string(1025, 'k')), false},
      {"definition", "upper-case digest", with(view, "syntax_digest", "0123456789ABCDEF" + kHex64.substr(16)), false},
      {"definition", "digest of 63 digits", with(view, "syntax_digest", kHex64.substr(1)), false},
      {"definition", "unknown kind", with(view, "kind", "impl"), false},
      {"definitionAnchor", "impl context", with(anchor, "context_byte_range", range(0, 12)), true},
      {"definitionAnchor", "without a context", [&] {
         // Setting a field cannot take one away, so this row erases it from a copy. A missing
         // context is refused although a null one is accepted.
         Json a = anchor;
         a.erase("context_byte_range");
         return a;
       }(), false},
      // Changes.
      {"definitionChange", "added", added(), true},
      {"definitionChange", "added with a before side", with(added(), "before", view), false},
      {"definitionChange", "modified with an ambiguity", with(modified(), "ambiguity", ambiguity(2, 2, 0, 0, true)),
       false},
      {"definitionChange", "ambiguous", ambiguous(), true},
      {"definitionChange", "ambiguous with a before side", with(ambiguous(), "before", view), false},
      {"definitionChange", "unchanged", with(modified(), "change", "unchanged"), false},
      {"nonAmbiguousChange", "modified", modified(), true},
      {"nonAmbiguousChange", "ambiguous", ambiguous(), false},
      {"nonAmbiguousChange", "unchanged", with(modified(), "change", "unchanged"), false},
      // Pages.
      {"page", "empty list", page_of(Json::array(), 0, 100, 0, nullptr), true},
      {"page", "empty list with a next offset", page_of(Json::array(), 0, 100, 0, 0), false},
      {"page", "full page with a next offset", page_of(ten, 0, 10, 25, 10), true},
      {"page", "full last page", page_of(ten, 15, 10, 25, nullptr), true},
      {"page", "short page with a next offset", page_of(seven, 10, 10, 25, 17), false},
      {"page", "short last page", page_of(seven, 10, 10, 17, nullptr), true},
      {"page", "more items than the limit", page_of(repeat(added(), 11), 0, 10, 25, 11), false},
      {"page", "returned 3 with two items", with(page_of(repeat(added(), 2), 0, 10, 2, nullptr), "returned", 3),
       false},
      {"page", "returned 2 with three items", with(page_of(repeat(added(), 3), 0, 10, 3, nullptr), "returned", 2),
       false},
      {"page", "limit 0", page_of(Json::array(), 0, 0, 5, nullptr), false},
      {"page", "limit 1001", page_of(Json::array(), 0, 1001, 5, nullptr), false},
      {"page", "limit 1000", page_of(Json::array(), 0, 1000, 5, nullptr), true},
      {"page", "total 20000", page_of(Json::array(), 20000, 100, 20000, nullptr), true},
      {"page", "total 20001", page_of(Json::array(), 20001, 100, 20001, nullptr), false},
      {"page", "offset past the end", page_of(Json::array(), 9, 100, 5, nullptr), true},
      {"page", "an item that is not a change", page_of(Json::array({view}), 0, 10, 1, nullptr), false},
      {"emptyPage", "empty", with(empty_page(), "offset", 4294967295ull), true},
      {"emptyPage", "limit 1000", with(empty_page(), "limit", 1000), true},
      {"emptyPage", "one item", page_of(Json::array({added()}), 0, 100, 0, nullptr), false},
      {"emptyPage", "total 1", with(empty_page(), "total", 1), false},
      // Ambiguity records.
      {"ambiguity", "one definition on each side", ambiguity(1, 1, 1, 1, true), false},
      {"ambiguity", "two after, none before", ambiguity(0, 0, 2, 2, true), true},
      {"ambiguity", "40 before with 32 anchors", ambiguity(40, 32, 0, 0, false), true},
      {"ambiguity", "40 before with 31 anchors", ambiguity(40, 31, 0, 0, false), false},
      {"ambiguity", "40 before with 33 anchors", ambiguity(40, 33, 0, 0, false), false},
      {"ambiguity", "40 before claimed complete", ambiguity(40, 32, 0, 0, true), false},
      {"ambiguity", "32 and 32 complete", ambiguity(32, 32, 32, 32, true), true},
      {"ambiguity", "32 and 32 claimed incomplete", ambiguity(32, 32, 32, 32, false), false},
      {"ambiguity", "3 after with 2 anchors", ambiguity(0, 0, 3, 2, true), false},
      {"ambiguity", "another anchor bound", with(ambiguity(2, 2, 0, 0, true), "maximum_anchors_per_side", 31), false},
      {"ambiguity", "10001 after", ambiguity(0, 0, 10001, 32, false), false},
      // The byte fallback and the diagnostics.
      {"byteFallback", "exact ranges", exact_ranges(), true},
      {"byteFallback", "exact ranges without a prefix", with(exact_ranges(), "common_prefix_bytes", nullptr), false},
      {"byteFallback", "identity only for a directory", fallback_without_ranges("identity_only", "directory"), false},
      {"byteFallback", "exact identity with a range",
       with(fallback_without_ranges("exact_identity", nullptr), "before_changed_range", range(0, 1)), false},
      {"byteFallback", "not applicable for a symlink", fallback_without_ranges("not_applicable", "symlink"), true},
      {"diagnostic", "parse failure at column 0 without a range",
       with(kAfterParseFailed["diagnostic"], "byte_range", nullptr), true},
      {"diagnostic", "analyzer failure", Json{{"kind", "analyzer_failed"}, {"side", "after"}, {"message", ""}}, true},
      {"diagnostic", "analyzer failure with a line",
       Json{{"kind", "analyzer_failed"}, {"side", "after"}, {"message", ""}, {"line", 1}}, false},
      {"diagnostic", "unsupported construct inside an impl",
       Json{{"kind", "unsupported_construct"}, {"side", "before"}, {"construct", "impl_item_verbatim"}}, true},
      {"diagnostic", "unknown construct",
       Json{{"kind", "unsupported_construct"}, {"side", "before"}, {"construct", "macro"}}, false},
      {"emptySummary", "all zero", empty_summary(), true},
      {"emptySummary", "one definition", with(empty_summary(), "definitions_after", 1), false},
  };
}

// Judges whole documents. The schema is the same for each row, and all of them go to the validator
// in one run.
TEST(SemanticComparisonSchemaTest, DocumentsAreAcceptedAndRefusedAsTheContractSays) {
  const Json schema = *schema_document(kUrn);
  const std::vector<Row> table = document_rows();
  std::vector<test::ValidatorCase> cases;
  for (const Row& row : table) {
    // Copied before the edit, because the base is a shared constant.
    Json instance = *row.base;
    row.edit(instance);
    cases.push_back({schema, std::move(instance)});
  }
  const auto answers = test::run_validator({}, cases);
  // Fatal, because answers are matched to rows by position and a short list would be read past its
  // end.
  ASSERT_EQ(answers.cases.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    // An answer holds a message when the document was refused and is empty when it was accepted,
    // hence the negation. The message is printed on failure, so a row refused for an unexpected
    // reason can be recognized once its expectation fails.
    EXPECT_EQ(!answers.cases[i].has_value(), table[i].accepted)
        << table[i].what << ": " << answers.cases[i].value_or("accepted");
  }
}

TEST(SemanticComparisonSchemaTest, DefinitionsAcceptAndRefuseAsTheContractSays) {
  // Copied out of the catalog document once and then placed in the schema of each row.
  const Json defs = (*schema_document(kUrn))["$defs"];
  const std::vector<DefinitionRow> table = definition_rows();
  std::vector<test::ValidatorCase> cases;
  // Each row has its own schema here, since the reference at its root names the definition under
  // test.
  for (const DefinitionRow& row : table) cases.push_back({definition_schema(defs, row.definition), row.instance});
  const auto answers = test::run_validator({}, cases);
  ASSERT_EQ(answers.cases.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(!answers.cases[i].has_value(), table[i].accepted)
        << table[i].definition << ": " << table[i].what << ": " << answers.cases[i].value_or("accepted");
  }
}

}  // namespace semantic_comparison_schema_test
}  // namespace
}  // namespace quorl::schemas
