// The document shape checker: every kind of mismatch it exists to find is
// reported, once, at the JSON path where it happens, and a document that has
// its shape passes.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "support/document_shape.hpp"

namespace quorl::test::shape {
namespace {
namespace document_shape_test {

using nlohmann::json;

// A small record with one member of each form the catalogue uses.
Shape record() {
  // The keys here and in good() must stay in step: a required key added to only one of them puts
  // an extra report into the cases that start from good(). "note" is optional, so good() can leave
  // it out.
  return object({
      {"id", text()},
      {"code", text_where("two digits", [](const std::string& t) {
         // The length is tested first, so both index reads stay inside the text. The casts matter
         // because std::isdigit has undefined behaviour for a negative char, which a byte above
         // 127 can be.
         return t.size() == 2 && std::isdigit(static_cast<unsigned char>(t[0])) &&
                std::isdigit(static_cast<unsigned char>(t[1]));
       })},
      {"status", one_of_text({"open", "closed"})},
      {"count", unsigned_integer()},
      {"offset", integer()},
      {"flag", boolean()},
      {"version", literal(1)},
      {"reason", nullable(text())},
      {"tags", array_of(object({{"name", text()}}))},
      {"nested", object({{"at", nullable(object({{"seconds", integer()}}))}})},
      optional_key("note", text()),
  });
}

// The negative "offset" shows integer() taking what unsigned_integer() refuses, and the null
// "reason" is the null side of nullable(); the tests edit in the other side.
json good() {
  return json::parse(R"({"id":"a","code":"42","status":"open","count":3,"offset":-2,"flag":false,"version":1,
                         "reason":null,"tags":[{"name":"x"},{"name":"y"}],"nested":{"at":{"seconds":5}}})");
}

// `good()` with the member at `pointer` replaced by `value`, or removed.
json edited(const std::string& pointer, std::optional<json> value) {
  json document = good();
  const json::json_pointer at(pointer);
  if (value) {
    // On a non-const document operator[] creates a member that is not there, which is how "/note"
    // and "/extra" add a key instead of replacing one.
    document[at] = *value;
  } else {
    // The key is erased through its parent: "/flag" gives the root and "flag". The parent must be
    // an object, since erasing by name throws on an array.
    document[at.parent_pointer()].erase(at.back());
  }
  return document;
}

TEST(DocumentShape, AMatchingDocumentPassesWithOrWithoutItsOptionalKeyAndWithANonNullNullable) {
  EXPECT_TRUE(matches(good(), record()));
  EXPECT_TRUE(matches(edited("/note", json("n")), record()));
  EXPECT_TRUE(matches(edited("/reason", json("why")), record()));
  EXPECT_TRUE(matches(edited("/nested/at", json(nullptr)), record()));
  // An empty array passes array_of() whatever its element shape, so a list without rows needs no
  // shape of its own.
  EXPECT_TRUE(matches(edited("/tags", json::array()), record()));
}

TEST(DocumentShape, EachMismatchIsReportedOnceAtItsPath) {
  struct Case {
    const char* what;
    json document;
    std::vector<std::string> expected;
  };
  // Each document departs from good() in one place, so its expected list has one entry. A bad
  // value behind nullable() is reported against the inner form, not as a second fault.
  const std::vector<Case> cases = {
      {"missing key", edited("/flag", std::nullopt), {"$: missing key \"flag\""}},
      {"missing nullable key", edited("/reason", std::nullopt), {"$: missing key \"reason\""}},
      {"extra key", edited("/extra", json(1)), {"$: unexpected key \"extra\""}},
      {"extra key in a nested object", edited("/nested/more", json(true)), {"$.nested: unexpected key \"more\""}},
      {"number printed as text", edited("/count", json("3")), {"$.count: expected unsigned integer, found string \"3\""}},
      {"negative where unsigned", edited("/count", json(-1)), {"$.count: expected unsigned integer, found integer -1"}},
      {"fraction where integer", edited("/offset", json(1.5)), {"$.offset: expected integer, found number 1.5"}},
      {"text where boolean", edited("/flag", json("false")), {"$.flag: expected boolean, found string \"false\""}},
      {"null where not nullable", edited("/id", json(nullptr)), {"$.id: expected string, found null null"}},
      {"null for a required object", edited("/nested", json(nullptr)), {"$.nested: expected object, found null null"}},
      {"wrong type behind a nullable", edited("/reason", json(7)), {"$.reason: expected string, found integer 7"}},
      {"bad array element", edited("/tags/1/name", json(2)), {"$.tags[1].name: expected string, found integer 2"}},
      {"array element of the wrong kind", edited("/tags/0", json("x")), {"$.tags[0]: expected object, found string \"x\""}},
      {"object where array", edited("/tags", json::object()), {"$.tags: expected array, found object {}"}},
      {"text not of its form", edited("/code", json("4x")), {"$.code: expected two digits, found \"4x\""}},
      {"form of the wrong type", edited("/code", json(42)), {"$.code: expected two digits, found integer 42"}},
      {"unknown vocabulary token", edited("/status", json("opened")),
       {"$.status: \"opened\" is not in the vocabulary of this field"}},
      {"vocabulary token of the wrong type", edited("/status", json(1)),
       {"$.status: expected one of a closed vocabulary, found integer 1"}},
      {"another literal", edited("/version", json(2)), {"$.version: expected 1, found 2"}},
      {"literal printed as a fraction", edited("/version", json(1.0)), {"$.version: expected 1, found 1.0"}},
      {"literal printed as text", edited("/version", json("1")), {"$.version: expected 1, found \"1\""}},
      {"optional key of the wrong type", edited("/note", json::array()), {"$.note: expected string, found array []"}},
      {"deep mismatch", edited("/nested/at/seconds", json("5")),
       {"$.nested.at.seconds: expected integer, found string \"5\""}},
  };
  for (const Case& c : cases) {
    // The whole list is compared, so a fault reported twice fails as surely as one not reported.
    EXPECT_EQ(mismatches(c.document, record()), c.expected) << c.what;
    EXPECT_FALSE(matches(c.document, record())) << c.what;
  }
}

TEST(DocumentShape, EveryMismatchOfOneDocumentIsReportedNotOnlyTheFirst) {
  json document = good();
  document.erase("id");
  document["status"] = "gone";
  document["tags"][0]["name"] = nullptr;
  document["surplus"] = 0;
  // Order counts here: faults in expected members come before the unexpected key, although
  // "surplus" sorts between "status" and "tags".
  EXPECT_EQ(mismatches(document, record()),
            (std::vector<std::string>{"$: missing key \"id\"",
                                      "$.status: \"gone\" is not in the vocabulary of this field",
                                      "$.tags[0].name: expected string, found null null",
                                      "$: unexpected key \"surplus\""}));
}

TEST(DocumentShape, AShapeExtendedWithMoreMembersRequiresBothSets) {
  const std::vector<Member> view = {{"id", text()}};
  // The two failing documents below lack one member from each list in turn, so an extension that
  // replaced the first list would be caught.
  const Shape extended = object(with(view, {{"replayed", boolean()}}));
  EXPECT_TRUE(matches(json{{"id", "a"}, {"replayed", false}}, extended));
  EXPECT_EQ(mismatches(json{{"id", "a"}}, extended), std::vector<std::string>{"$: missing key \"replayed\""});
  EXPECT_EQ(mismatches(json{{"replayed", true}}, extended), std::vector<std::string>{"$: missing key \"id\""});
}

TEST(DocumentShape, AnyAdmitsEveryValueAndATopLevelMismatchIsReportedAtTheRoot) {
  for (const json& value : {json(nullptr), json(1), json("x"), json::array(), json::object()})
    EXPECT_TRUE(matches(value, any())) << value.dump();
  // An array where an object belongs gives one report at "$", not a missing key for each member of
  // the record.
  EXPECT_EQ(mismatches(json::array(), record()), std::vector<std::string>{"$: expected object, found array []"});
}

}  // namespace document_shape_test
}  // namespace
}  // namespace quorl::test::shape
