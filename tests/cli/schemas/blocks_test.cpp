// The building blocks as exact compact text: member and element order are
// part of every published digest.
#include <gtest/gtest.h>

#include <cstdint>

#include "base/json_writer_ordered.hpp"
#include "schemas/blocks.hpp"
#include "schemas/catalog.hpp"

namespace quorl::schemas {
namespace {
namespace blocks_test {

// Pins the compact text of the schema helpers and checks that different ways of building a value
// agree. Object members print in byte order of their names, while arrays such as "required" and
// "enum" keep the order of the caller, and many expectations rest on that difference. The middle
// tests set braced lists against vectors and json_object against a plain initializer list, and
// cover helpers that bound, remove or replace parts of a schema. The last ones send the same calls
// through JsonBuilder and OrderedWriter, and check that the builder dies on calls that it cannot
// represent.
TEST(SchemaBlocksTest, FragmentsWriteExactly) {
  struct Case {
    const char* what;
    Json value;
    // Points into a string literal, which lives as long as the program, so no copy is needed.
    std::string_view text;
  };
  const Case cases[] = {
      {"reference", schema_ref("timestamp"), R"({"$ref":"#/$defs/timestamp"})"},
      {"identifier", id_schema(),
       R"({"maxLength":512,"minLength":1,"pattern":"^[^\\u0000-\\u0020]+$","type":"string"})"},
      {"enum keeps order", enum_schema({"z", "a"}), R"({"enum":["z","a"]})"},
      {"nullable puts the schema first", nullable(schema_ref("id")),
       R"({"oneOf":[{"$ref":"#/$defs/id"},{"type":"null"}]})"},
      {"empty required still written", object_schema({}, {}),
       R"({"additionalProperties":false,"properties":{},"required":[],"type":"object"})"},
      {"path", path_schema(),
       R"({"additionalProperties":false,"properties":{"bytes_base64":{"contentEncoding":"base64","type":"string"},)"
       R"("display":{"type":"string"}},"required":["display","bytes_base64"],"type":"object"})"},
      {"snapshot with no tips", snapshot_schema(0)["properties"]["causal_cut"],
       R"({"items":{"$ref":"#/$defs/id"},"maxItems":0,"type":"array","uniqueItems":true})"},
      {"id array", id_array_schema(),
       R"({"items":{"$ref":"#/$defs/id"},"maxItems":64,"type":"array","uniqueItems":true})"},
      {"enum array", enum_array_schema({"b", "a"}),
       R"({"items":{"enum":["b","a"]},"maxItems":64,"type":"array","uniqueItems":true})"},
      {"entity reference", entity_kind_ref_schema("change"),
       R"({"additionalProperties":false,"properties":{"entity":{"const":"change"},"value":{"$ref":"#/$defs/id"}},)"
       R"("required":["entity","value"],"type":"object"})"},
  };
  // The case name goes into the failure message, as the loop line is the same for each case.
  for (const Case& c : cases) EXPECT_EQ(compact_text(c.value), c.text) << c.what;
}

// A braced list of properties moves each schema into the object; a named
// schema in the list is copied first, so the caller's value is untouched.
TEST(SchemaBlocksTest, BracedPropertiesMakeTheObjectAListedOneMakes) {
  const Json inner = object_schema({"x"}, {{"x", uint_schema()}});
  // Taken before the schema is used, so that the last comparison of this part can tell whether a
  // list emptied or altered it.
  const std::string inner_text = compact_text(inner);
  // "c" is given as a property but not as required, so it must appear under properties and be
  // missing from "required". The names come in the order b, a, c to show that properties are
  // sorted and "required" is not.
  const Json braced = object_schema({"b", "a"}, {{"b", inner}, {"a", nullable(inner)}, {"c", Json{{"const", 0}}}});
  const Json listed = object_schema(
      {"b", "a"}, std::vector<std::pair<std::string, Json>>{{"b", inner}, {"a", nullable(inner)}, {"c", Json{{"const", 0}}}});
  EXPECT_EQ(compact_text(braced), compact_text(listed));
  EXPECT_EQ(compact_text(braced),
            R"({"additionalProperties":false,"properties":{"a":{"oneOf":[)" + inner_text +
                R"(,{"type":"null"}]},"b":)" + inner_text + R"(,"c":{"const":0}},"required":["b","a"],"type":"object"})");
  EXPECT_EQ(compact_text(inner), inner_text);

  // Passes the required names as a named vector, where the calls above use a braced list; both
  // must give the same text.
  const std::vector<std::string> required{"z", "y"};
  EXPECT_EQ(compact_text(object_schema(required, {{"y", inner}, {"z", uint_schema()}})),
            compact_text(object_schema({"z", "y"}, {{"y", inner}, {"z", uint_schema()}})));
  EXPECT_EQ(compact_text(all_required({{"z", inner}, {"y", uint_schema()}})),
            compact_text(all_required(std::vector<std::pair<std::string, Json>>{{"z", inner}, {"y", uint_schema()}})));
  // all_required takes the names from the properties in the order listed, so "z" stays before "y"
  // although the properties themselves print sorted.
  EXPECT_EQ(all_required({{"z", inner}, {"y", uint_schema()}})["required"], Json::parse(R"(["z","y"])"));
  // A name given twice keeps its last schema in both forms.
  EXPECT_EQ(object_schema({"a"}, {{"a", uint_schema()}, {"a", inner}})["properties"]["a"], inner);
  EXPECT_EQ(object_schema({"a"}, std::vector<std::pair<std::string, Json>>{{"a", uint_schema()}, {"a", inner}})
                ["properties"]["a"],
            inner);
}

// The in-place object is the one a nested initializer list makes: the same
// member types, and a name given twice keeps its first value.
TEST(SchemaBlocksTest, InPlaceObjectsEqualInitializerListObjects) {
  const Json inner = uint_schema();
  // The second "type" must lose against the first. This is the reverse of object_schema, where the
  // last schema of a repeated name wins.
  const Json listed{{"type", "integer"}, {"minimum", 0}, {"maximum", std::uint64_t{7}}, {"flag", true},
                    {"items", inner}, {"const", nullptr}, {"type", "ignored"}};
  const Json in_place = json_object({{"type", "integer"}, {"minimum", 0}, {"maximum", std::uint64_t{7}}, {"flag", true},
                                     {"items", inner}, {"const", nullptr}, {"type", "ignored"}});
  EXPECT_EQ(in_place, listed);
  EXPECT_EQ(compact_text(in_place), compact_text(listed));
  EXPECT_EQ(in_place["type"], "integer");
  // Equality and printed text cannot tell a signed 0 from an unsigned one, so the stored number
  // types are checked separately: a plain literal stays signed, a uint64_t stays unsigned.
  EXPECT_EQ(in_place["minimum"].type(), Json::value_t::number_integer);
  EXPECT_EQ(in_place["maximum"].type(), Json::value_t::number_unsigned);
  // The inner schema was a named value in both lists, so it has to be copied and left as it was.
  EXPECT_EQ(inner, uint_schema());
  EXPECT_EQ(compact_text(json_object({})), "{}");
}

TEST(SchemaBlocksTest, BoundedCollectionBoundsReturnedAndItemsAlike) {
  // The bound of 7 must reach both the count of returned items and the length of the list. The
  // total has no maximum, so a document may report more items than it lists.
  const Json schema = bounded_collection_schema(Json{{"type", "string"}}, 7);
  EXPECT_EQ(schema["properties"]["returned"]["maximum"], 7);
  EXPECT_EQ(schema["properties"]["items"]["maxItems"], 7);
  EXPECT_FALSE(schema["properties"]["total"].contains("maximum"));
  EXPECT_EQ(schema["required"], Json::parse(R"(["total","returned","truncated","items"])"));
}

TEST(SchemaBlocksTest, RemoveRequiredPropertyDropsEveryCopyAndKeepsTheRest) {
  Json schema = object_schema({"a", "b"}, {{"a", uint_schema()}, {"b", uint_schema()}});
  // Puts in a list that object_schema was not asked for: "b" twice and a number. Both copies of
  // "b" must go, the 3 must be passed over without failing, and the remaining order stays 3, "a".
  schema["required"] = Json::parse(R"(["b", 3, "a", "b"])");
  remove_required_property(schema, "b");
  EXPECT_EQ(schema["required"], Json::parse(R"([3, "a"])"));
  EXPECT_FALSE(schema["properties"].contains("b"));
  // Removing a name that is not there leaves the whole schema unchanged.
  const Json before = schema;
  remove_required_property(schema, "absent");
  EXPECT_EQ(schema, before);
}

TEST(SchemaBlocksTest, WithDefsReplacesExistingDefinitions) {
  Json root = object_schema({}, {});
  root["$defs"] = Json{{"old", uint_schema()}};
  // The new definitions take the place of the old ones instead of being merged, so "old" is gone
  // from the result.
  const Json out = with_defs(root, Definitions{{"new", id_schema()}});
  EXPECT_EQ(out["$defs"], Json({{"new", id_schema()}}));
}

TEST(SchemaBlocksTest, SharedDefinitionsAreTheSeventeenInByteOrder) {
  std::string names;
  // Joins the names in the order of iteration, so one comparison covers the set and its order. A
  // name precedes longer ones that start with it, as "path" does "pathScope".
  for (const auto& [name, schema] : common_defs()) names += name + " ";
  EXPECT_EQ(names,
            "actor candidate canonicalMain change classification derivedAlgorithm diffEntry entryState evidence id "
            "intentTarget path pathScope relationEndpoint relationView run timestamp ");
  // relationView: a closed object with the "oneOf" of its two bases beside it.
  const Json relation = common_defs().at("relationView");
  // Two parts are wrapped in one array to compare them as a single text. In the second branch the
  // basis "integration_plan" goes with a null declaring actor and a plan id.
  EXPECT_EQ(compact_text(Json::array({relation["required"], relation["oneOf"][1]})),
            R"([["kind","subject","antecedent","basis","basis_event_id","recorded_at","declaring_actor_id",)"
            R"("integration_plan_id","source_position"],{"properties":{"basis":{"const":"integration_plan"},)"
            R"("declaring_actor_id":{"type":"null"},"integration_plan_id":{"$ref":"#/$defs/id"},)"
            R"("kind":{"enum":["derived_from","integrates","reverts"]}}}])");
  EXPECT_EQ(common_defs().at("path"), path_schema());
}

// The same calls through the builder and through the ordered writer.
template <class Out>
void write_sample(Out& out) {
  // The keys must ascend by unsigned byte: empty, "Z" (0x5A), "a" (0x61), "ab", "z" with a tab
  // (0x7A), then 0xC3. A new key has to go in at its sorted place, or JsonBuilder stops the test.
  out.begin_object();
  out.key("").begin_array().end_array();
  out.key("Z").begin_object().end_object();
  // Covers both ends of the unsigned range and a string with a quote, a newline and a two-byte
  // character.
  out.key("a").begin_array().unsigned_integer(0).unsigned_integer(UINT64_MAX).string("q\"\n\xC3\xA9").end_array();
  out.key("ab").begin_array().begin_object().key("k").string("").end_object().begin_array().end_array().end_array();
  out.key("z\t").string("tab in a key");
  out.key("\xC3\xA9").unsigned_integer(7);
  out.end_object();
}

TEST(SchemaBlocksTest, ABuiltValuePrintsAsItsCallsWrite) {
  JsonBuilder built;
  write_sample(built);
  json::OrderedWriter written;
  write_sample(written);
  const Json value = built.take();
  EXPECT_EQ(compact_text(value), written.text());
  // The largest 64-bit value must survive in the built value; a detour through a signed or
  // floating type would change it.
  EXPECT_EQ(value["a"][1], UINT64_MAX);
  // A top-level value that is not a container.
  JsonBuilder number;
  // A lone number is complete at once, so take() works without any container being opened and
  // closed.
  number.unsigned_integer(3);
  EXPECT_EQ(number.take(), 3u);
}

TEST(SchemaBlocksTest, TheBuilderStopsWhereItsValueWouldPrintOtherwise) {
  // Keys must ascend in byte order, each once: otherwise the value would
  // print its members in another order than the calls.
  EXPECT_DEATH(
      {
        JsonBuilder out;
        out.begin_object().key("b").unsigned_integer(1).key("a").unsigned_integer(2);
      },
      "keys out of byte order");
  // A repeated key counts as out of order too, so each key has to be strictly greater than the one
  // before.
  EXPECT_DEATH(
      {
        JsonBuilder out;
        out.begin_object().key("a").unsigned_integer(1).key("a").unsigned_integer(2);
      },
      "keys out of byte order");
  // The array is still open when the value is taken. The cast discards the result, as the call is
  // not meant to return.
  EXPECT_DEATH(
      {
        JsonBuilder out;
        out.begin_array();
        (void)out.take();
      },
      "not yet complete");
  EXPECT_DEATH(JsonBuilder().end_array(), "closed twice");
  // The first number already completes the document, so a second value has no place to go.
  EXPECT_DEATH(JsonBuilder().unsigned_integer(1).unsigned_integer(2), "a second value at the top");
}

}  // namespace blocks_test
}  // namespace
}  // namespace quorl::schemas
