// The selector document: every refusal of the reader with its exact code and
// message, the normalisation that makes equal selectors digest alike, and the
// digest recomputed by b3sum over hand-written compact texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_query/selector.hpp"
#include "error/error.hpp"
#include "id/typed_id.hpp"
#include "selector/document.hpp"
#include "support/process.hpp"

namespace quorl::selector {
namespace {
namespace document_test {

// Gives an ID of valid form for any kind, so a refusal of it can come only from the kind being
// wrong at that place.
std::string hex_id(std::string_view kind, char digit) { return std::string(kind) + ":v1:b3:" + std::string(64, digit); }

// A version-1 document around `select` (and `tail`, more top-level members).
std::string doc(std::string_view select, std::string_view tail = "", std::string_view version = "1") {
  // The expected columns in the tables below count on this exact prefix. With a one-digit version
  // the select value starts at column 75, so doc("[]") fails at column 76, its closing bracket. A
  // change to the prefix shifts the columns of nearly every case built here.
  return std::string(R"({"language":"quorl.selector","version":)") + std::string(version) +
         R"(,"at":{"kind":"current"},"select":)" + std::string(select) + std::string(tail) + "}";
}

// `name` labels the case in failure output; `code` and `message` are compared whole, including the
// position at the end of a JSON fault.
struct Refusal {
  std::string name;
  std::string text;
  std::string code;
  std::string message;
};

// Runs a table of documents that must all be refused. The ASSERT leaves this helper alone: after
// an accepted document the rest of the table is skipped, while the calling test carries on.
void expect_refusals(const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_selector(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    // The code is compared as well as the message because callers can tell an unsupported version
    // from a malformed document by it.
    EXPECT_EQ(parsed.error().code(), c.code);
    EXPECT_EQ(parsed.error().message(), c.message);
  }
}

const std::string kInvalid = "INVALID_ARGUMENT";
// Faults found while reading the JSON; their text ends with the line and column where the reader
// stopped.
std::string json_fault(std::string_view what) { return "invalid argument: invalid selector JSON: " + std::string(what); }
// Refusals made on values already read, such as the size, the language or a relation name; these
// carry no position.
std::string argument(std::string_view what) { return "invalid argument: " + std::string(what); }

TEST(SelectorDocument, SizeIsBoundedBeforeAnythingIsParsed) {
  // Exactly 65,536 bytes pass: the document padded with whitespace.
  std::string fits = doc(R"({"kind":"change"})");
  // Whitespace after the document is legal JSON, so the padding changes the size and nothing else.
  fits.append(kMaxSelectorBytes - fits.size(), ' ');
  // Pins the constant to the number, so a changed kMaxSelectorBytes fails here and does not
  // quietly move the test along with it.
  ASSERT_EQ(fits.size(), 65536u);
  EXPECT_TRUE(parse_selector(fits).has_value());
  // One more space leaves the JSON valid, so the size is the single reason to refuse it.
  fits.push_back(' ');
  // Not JSON at all, yet it must get the same message as the valid text of that size, which shows
  // that the size is checked before the first byte is parsed.
  std::string junk(65537, '@');
  expect_refusals({
      {"65537 valid", fits, kInvalid, argument("selector has 65537 bytes; maximum is 65536")},
      {"65537 junk", junk, kInvalid, argument("selector has 65537 bytes; maximum is 65536")},
  });
}

TEST(SelectorDocument, TopLevelRefusals) {
  // These fragments let a case leave out or repeat a top-level member, which doc() cannot do.
  const std::string lang = R"("language":"quorl.selector")";
  const std::string at = R"("at":{"kind":"current"})";
  const std::string sel = R"("select":{"kind":"change"})";
  // The cases fix an order. The whole document is read first, so version 3 with a bad select
  // member reports the member; then the language is checked, then the version. Within the
  // top-level object an unknown or repeated key is refused at the end of the key itself (`"lang"`
  // ends at column 35), before any missing member is reported. Missing members are reported at the
  // closing brace in declaration order: language comes before version when both are absent.
  expect_refusals({
      {"empty", "", kInvalid, json_fault("EOF while parsing a value at line 1 column 0")},
      {"string", R"("x")", kInvalid, json_fault(R"(invalid type: string "x", expected struct SelectorInput at line 1 column 3)")},
      {"null", "null", kInvalid, json_fault("invalid type: null, expected struct SelectorInput at line 1 column 4")},
      {"trailing", doc(R"({"kind":"change"})") + " x", kInvalid,
       json_fault("trailing characters at line 1 column 94")},
      {"language case", R"({"language":"Quorl.selector","version":1,"at":{"kind":"current"},"select":{"kind":"change"}})",
       kInvalid, argument("selector language must be `quorl.selector`")},
      {"language and version wrong", R"({"language":"x","version":3,"at":["current"],"select":["change",null,null,null]})",
       kInvalid, argument("selector language must be `quorl.selector`")},
      {"version 0", doc(R"({"kind":"change"})", "", "0"), "UNSUPPORTED_QUERY_VERSION",
       "query language version 0 is unsupported; current version is 2"},
      {"version 3", doc(R"({"kind":"change"})", "", "3"), "UNSUPPORTED_QUERY_VERSION",
       "query language version 3 is unsupported; current version is 2"},
      {"version string", doc(R"({"kind":"change"})", "", R"("2")"), kInvalid,
       json_fault(R"(invalid type: string "2", expected u16 at line 1 column 42)")},
      {"version 70000", doc(R"({"kind":"change"})", "", "70000"), kInvalid,
       json_fault("invalid value: integer `70000`, expected u16 at line 1 column 44")},
      {"version negative", doc(R"({"kind":"change"})", "", "-1"), kInvalid,
       json_fault("invalid value: integer `-1`, expected u16 at line 1 column 41")},
      {"version fraction", doc(R"({"kind":"change"})", "", "1.5"), kInvalid,
       json_fault("invalid type: floating point `1.5`, expected u16 at line 1 column 42")},
      {"version 3 with a bad select member reports the reader", doc(R"({"kind":"change","modes":[]})", "", "3"),
       kInvalid,
       json_fault("unknown field `modes`, expected one of `change_ids`, `creator_actor_ids`, `statuses` at line 1 column 102")},
      {"unknown top-level key", "{" + lang + R"(,"lang":1,"version":1})", kInvalid,
       json_fault("unknown field `lang`, expected one of `language`, `version`, `at`, `select`, `relations` at line 1 column 35")},
      {"duplicate key", "{" + lang + "," + lang + "}", kInvalid,
       json_fault("duplicate field `language` at line 1 column 39")},
      {"missing at before select", "{" + lang + R"(,"version":1})", kInvalid,
       json_fault("missing field `at` at line 1 column 41")},
      {"missing language first", "{" + at + "," + sel + "}", kInvalid,
       json_fault("missing field `language` at line 1 column 52")},
      {"unknown before missing", "{" + lang + R"(,"x":1})", kInvalid,
       json_fault("unknown field `x`, expected one of `language`, `version`, `at`, `select`, `relations` at line 1 column 32")},
      {"relations null", doc(R"({"kind":"change"})", R"(,"relations":null)"), kInvalid,
       json_fault("invalid type: null, expected a sequence at line 1 column 108")},
      {"relation not a string", doc(R"({"kind":"change"})", R"(,"relations":[1])"), kInvalid,
       json_fault("invalid type: integer `1`, expected a string at line 1 column 106")},
  });
}

TEST(SelectorDocument, ArrayForms) {
  // The kind followed by one slot for each of the three change filters; null stands for a filter
  // left out, but the slot itself must be there.
  const std::string change = R"(["change",null,null,null])";
  // Four elements are enough: `relations` is optional in the array form too, although the length
  // message speaks of 5.
  const auto from_array = parse_selector(R"(["quorl.selector",1,["current"],)" + change + "]");
  const auto from_object = parse_selector(doc(R"({"kind":"change"})"));
  ASSERT_TRUE(from_array.has_value()) << from_array.error().message();
  ASSERT_TRUE(from_object.has_value());
  EXPECT_EQ(from_array->selector, from_object->selector);
  // The fifth element is the relations list, read like the member of that name.
  const auto with_relations = parse_selector(R"(["quorl.selector",1,["current"],)" + change + R"(,["produced"]])");
  ASSERT_TRUE(with_relations.has_value());
  EXPECT_EQ(with_relations->selector.relations, std::vector{agent_query::AgentRelationKind::Produced});
  // For the tagged parts the reported length leaves out the kind: ["current",1,2] has invalid
  // length 2 and ["change",null] has length 1. At the top level all elements count, so three
  // elements are length 3. A surplus top-level element is reported as trailing characters, while a
  // surplus element in a tagged part is reported as a length.
  expect_refusals({
      {"three elements", R"(["quorl.selector",1,["current"]])", kInvalid,
       json_fault("invalid length 3, expected struct SelectorInput with 5 elements at line 1 column 32")},
      {"six elements", R"(["quorl.selector",1,["current"],)" + change + R"(,[],1])", kInvalid,
       json_fault("trailing characters at line 1 column 62")},
      {"at empty", R"(["quorl.selector",1,[],)" + change + "]", kInvalid,
       json_fault("missing field `kind` at line 1 column 22")},
      {"at with extra", R"(["quorl.selector",1,["current",1,2],)" + change + "]", kInvalid,
       json_fault("invalid length 2, expected 0 elements in sequence at line 1 column 35")},
      {"at as string", R"({"language":"quorl.selector","version":1,"at":"current","select":{"kind":"change"}})", kInvalid,
       json_fault(R"(invalid type: string "current", expected internally tagged enum SelectorAtInput at line 1 column 55)")},
      {"at of another kind", R"({"language":"quorl.selector","version":1,"at":{"kind":"checkpoint"}})", kInvalid,
       json_fault("unknown variant `checkpoint`, expected `current` at line 1 column 66")},
      {"at kind repeated", R"({"language":"quorl.selector","version":1,"at":{"kind":"current","kind":"current"}})", kInvalid,
       json_fault("duplicate field `kind` at line 1 column 70")},
      {"at kind missing", R"({"language":"quorl.selector","version":1,"at":{"x":1}})", kInvalid,
       json_fault("missing field `kind` at line 1 column 53")},
      {"at kind a number", R"({"language":"quorl.selector","version":1,"at":{"kind":0}})", kInvalid,
       json_fault("invalid type: integer `0`, expected variant identifier at line 1 column 55")},
      {"select as string", doc(R"("change")"), kInvalid,
       json_fault(R"(invalid type: string "change", expected internally tagged enum SelectInput at line 1 column 82)")},
      {"select empty array", doc("[]"), kInvalid, json_fault("missing field `kind` at line 1 column 76")},
      {"select short array", doc(R"(["change",null])"), kInvalid,
       json_fault("invalid length 1, expected struct variant SelectInput::Change with 3 elements at line 1 column 89")},
      {"select long array", doc(R"(["change",null,null,null,null])"), kInvalid,
       json_fault("invalid length 4, expected 3 elements in sequence at line 1 column 104")},
      {"canonical empty", doc(R"(["canonical"])"), kInvalid,
       json_fault("invalid length 0, expected struct variant SelectInput::Canonical with 2 elements at line 1 column 87")},
      {"canonical long", doc(R"(["canonical","main",true,1])"), kInvalid,
       json_fault("invalid length 3, expected 2 elements in sequence at line 1 column 101")},
  });
  // Unlike the change filters, the last slot of canonical may be missing: history is then false,
  // the same as in the object form. The name must be present, as the empty case above shows.
  const auto canonical = parse_selector(doc(R"(["canonical","main"])"));
  ASSERT_TRUE(canonical.has_value());
  // The expected value holds the history flag alone; the name has no place in the selector.
  EXPECT_EQ(canonical->selector.entity, agent_query::AgentEntitySelector(agent_query::CanonicalSelectorV1{false}));
}

TEST(SelectorDocument, AtViewIgnoresItsOtherMembers) {
  const auto plain = parse_selector(doc(R"({"kind":"change"})"));
  // The dropped member `x` appears both before and after `kind`, with different types and a nested
  // value. Repeating it is no fault, whereas a repeated `kind` is refused in the array-form test
  // above.
  const auto extra = parse_selector(
      R"({"language":"quorl.selector","version":1,"at":{"x":[1,{"y":null}],"kind":"current","x":true},"select":{"kind":"change"}})");
  ASSERT_TRUE(extra.has_value()) << extra.error().message();
  EXPECT_EQ(extra->selector, plain->selector);
  // "current" names no fixed point in history, so nothing is pinned.
  EXPECT_FALSE(extra->pinned.has_value());
}

TEST(SelectorDocument, NestingLimit) {
  // The at-view's dropped member nests arrays: the document, the at-view and
  // 125 arrays make 127 levels, which are read; one more is refused.
  const auto nested = [](std::size_t arrays) {
    // The brackets close straight away, so the value is valid JSON at any depth and the nesting
    // limit is the one thing that can refuse it.
    return R"({"language":"quorl.selector","version":1,"at":{"kind":"current","x":)" + std::string(arrays, '[') +
           std::string(arrays, ']') + R"(},"select":{"kind":"change"}})";
  };
  // One level for the document, one for the at-view and 125 arrays make 127. The value is thrown
  // away, but its depth still counts.
  EXPECT_TRUE(parse_selector(nested(125)).has_value());
  const auto refused = parse_selector(nested(126));
  ASSERT_FALSE(refused.has_value());
  // The arrays start at column 69, so the 126th opening bracket stands at column 194: the reader
  // stops on the bracket that goes too deep, not at the end of the value.
  EXPECT_EQ(refused.error().message(), json_fault("recursion limit exceeded at line 1 column 194"));
}

TEST(SelectorDocument, Relations) {
  std::string many = ",\"relations\":[";
  // Builds r0 to r64, with a comma before every name but the first. The names are all different,
  // so the list cannot fail for repeats, and they are unknown, so the count must be checked before
  // the names are looked up.
  for (int i = 0; i < 65; ++i) many += (i ? ",\"r" : "\"r") + std::to_string(i) + "\"";
  many += "]";
  const std::string change = R"({"kind":"change"})";
  // The order of checks shows in the mixed cases. Two unknown but equal names are refused as
  // repeated, so uniqueness comes before the lookup. Names are looked up in sorted order, so of
  // "zz" and "aa" it is "aa" that is reported, although it comes last in the document. Matching is
  // exact, so "Produced" is unknown.
  expect_refusals({
      {"repeated", doc(change, R"(,"relations":["produced","parent_of","produced"])"), kInvalid,
       argument("selector relation names must be unique")},
      {"repeated unknown names are refused as repeated", doc(change, R"(,"relations":["x","x"])"), kInvalid,
       argument("selector relation names must be unique")},
      {"65 strings", doc(change, many), kInvalid, argument("selector field `relations` has 65 values; maximum is 64")},
      {"case changed", doc(change, R"(,"relations":["Produced"])"), kInvalid,
       argument("unknown selector relation token `Produced`")},
      {"first unknown in byte order", doc(change, R"(,"relations":["zz","produced","aa"])"), kInvalid,
       argument("unknown selector relation token `aa`")},
      {"relations before the select part", doc(R"({"kind":"canonical","name":"x"})", R"(,"relations":["x"])"),
       kInvalid, argument("unknown selector relation token `x`")},
  });
  // Nine names pass here; the query engine bounds them at eight.
  const auto nine = parse_selector(doc(
      change,
      R"(,"relations":["belongs_to_change","performed_by","starts_from","produced","validated_by","selected_by","parent_of","derived_from","integrates"])"));
  ASSERT_TRUE(nine.has_value());
  // All nine are distinct known names and far below the reader's limit of 64, so none is dropped
  // or refused.
  EXPECT_EQ(nine->selector.relations.size(), 9u);
  const auto sorted = parse_selector(doc(change, R"(,"relations":["produced","belongs_to_change"])"));
  ASSERT_TRUE(sorted.has_value());
  using K = agent_query::AgentRelationKind;
  // The document lists them the other way round; the reader returns them sorted, which keeps the
  // digest independent of the order written.
  EXPECT_EQ(sorted->selector.relations, (std::vector{K::BelongsToChange, K::Produced}));
  // Name order, not declaration order: depends_on before performed_by.
  const auto by_name = parse_selector(doc(change, R"(,"relations":["performed_by","depends_on"])"));
  // Sorting by enum value would give a different result for this pair, and with it other digests
  // for the same documents.
  EXPECT_EQ(by_name->selector.relations, (std::vector{K::DependsOn, K::PerformedBy}));
  const auto empty = parse_selector(doc(change, R"(,"relations":[])"));
  ASSERT_TRUE(empty.has_value());
  // An empty array is accepted and means no relations, whereas null in its place is refused in the
  // top-level cases.
  EXPECT_TRUE(empty->selector.relations.empty());
}

TEST(SelectorDocument, SelectKindsAreReadStrictly) {
  // A change ID and a run ID of valid form, used where the type or kind is wrong and not the
  // spelling of the ID.
  const std::string change = hex_id("change", 'a');
  const std::string run = hex_id("run", 'b');
  // Members of the select object are held until its kind is known, because the kind decides which
  // names are allowed. So {"statuses":7,"kind":"branch"} reports the unknown kind and not the 7.
  // Unlisted, repeated and missing members are reported at the closing brace:
  // {"kind":"change","run_ids":null} fails at column 106. The kind is judged at once, so "zzz"
  // fails at column 87, before the syntax fault behind it is reached, and a second `kind` fails at
  // its key. Unlisted names are reported ahead of missing ones.
  expect_refusals({
      {"unlisted key of another kind", doc(R"({"kind":"change","run_ids":null})"), kInvalid,
       json_fault("unknown field `run_ids`, expected one of `change_ids`, `creator_actor_ids`, `statuses` at line 1 column 106")},
      {"Kind beside kind", doc(R"({"Kind":"change","kind":"change"})"), kInvalid,
       json_fault("unknown field `Kind`, expected one of `change_ids`, `creator_actor_ids`, `statuses` at line 1 column 107")},
      {"canonical expectation", doc(R"({"kind":"canonical","name":"main","depth":1})"), kInvalid,
       json_fault("unknown field `depth`, expected `name` or `history` at line 1 column 118")},
      {"duplicate after null", doc(R"({"kind":"change","statuses":null,"statuses":["open"]})"), kInvalid,
       json_fault("duplicate field `statuses` at line 1 column 127")},
      {"kind unknown", doc(R"({"statuses":7,"kind":"branch"})"), kInvalid,
       json_fault("unknown variant `branch`, expected one of `change`, `run`, `checkpoint`, `event`, `candidate`, `evidence`, `decision`, `path`, `canonical` at line 1 column 103")},
      {"kind repeated", doc(R"({"kind":"change","kind":"run"})"), kInvalid,
       json_fault("duplicate field `kind` at line 1 column 97")},
      {"kind missing", doc(R"({"statuses":null})"), kInvalid, json_fault("missing field `kind` at line 1 column 91")},
      {"kind a number", doc(R"({"kind":1})"), kInvalid,
       json_fault("invalid type: integer `1`, expected variant identifier at line 1 column 83")},
      {"path missing both", doc(R"({"kind":"path"})"), kInvalid, json_fault("missing field `path` at line 1 column 89")},
      {"path missing view", doc(R"({"kind":"path","path":{"bytes_base64":""}})"), kInvalid,
       json_fault("missing field `view` at line 1 column 116")},
      {"unlisted before missing", doc(R"({"kind":"path","depth":1})"), kInvalid,
       json_fault("unknown field `depth`, expected one of `path`, `view`, `states` at line 1 column 99")},
      {"canonical missing name", doc(R"({"kind":"canonical"})"), kInvalid,
       json_fault("missing field `name` at line 1 column 94")},
      {"history null", doc(R"({"kind":"canonical","name":"main","history":null})"), kInvalid,
       json_fault("invalid type: null, expected a boolean at line 1 column 123")},
      {"single id for a list", doc(R"({"kind":"change","change_ids":")" + change + R"("})"), kInvalid,
       json_fault(R"(invalid type: string ")" + change + R"(", expected a sequence at line 1 column 184)")},
      {"array for visibility", doc(R"({"kind":"checkpoint","visibility":["history_visible"]})"), kInvalid,
       json_fault("invalid type: sequence, expected a string at line 1 column 128")},
      {"null inside a list", doc(R"({"kind":"change","statuses":[null]})"), kInvalid,
       json_fault("invalid type: null, expected a string at line 1 column 109")},
      {"run id as change id", doc(R"({"kind":"change","change_ids":[")" + run + R"("]})"), kInvalid,
       json_fault("invalid object ID `" + run + "`: expected change id at line 1 column 183")},
      {"malformed object id", doc(R"({"kind":"event","ancestor_of":"nope"})"), kInvalid,
       json_fault("invalid object ID `nope`: expected <kind>:v1:b3:<64 lowercase hex> at line 1 column 111")},
      {"syntax fault inside the select part before a bad kind", doc(R"({"kind":"zzz","x":[1,]})"), kInvalid,
       json_fault("unknown variant `zzz`, expected one of `change`, `run`, `checkpoint`, `event`, `candidate`, `evidence`, `decision`, `path`, `canonical` at line 1 column 87")},
  });
}

TEST(SelectorDocument, PathObjectsAndViews) {
  // Places a path and a view side by side in a select part of kind path; both are pasted in as raw
  // JSON, so a case can pass a string or an array where an object belongs.
  const auto path_select = [](std::string_view path, std::string_view view) {
    return doc(std::string(R"({"kind":"path","path":)") + std::string(path) + ",\"view\":" + std::string(view) + "}");
  };
  // A valid path with full padding, used by the view cases so that the path cannot be what fails.
  const std::string p = R"({"bytes_base64":"YQ=="})";
  const std::string ckpt = hex_id("checkpoint", 'c');
  const std::string change = hex_id("change", 'd');
  // Faults inside the path and view values are reported at the closing brace of the select object,
  // not where they stand: the extra `x` in the path is reported at column 145, after the view. The
  // unpadded path is different: it is a valid JSON string, so it passes the reader and is refused
  // without a position when its base64 is decoded. The view kinds that take an ID refuse an
  // unlisted member and an ID of the wrong kind.
  expect_refusals({
      {"path object extra member", path_select(R"({"bytes_base64":"","x":1})", R"({"kind":"main"})"), kInvalid,
       json_fault("unknown field `x`, expected `bytes_base64` at line 1 column 145")},
      {"path missing member", path_select("{}", R"({"kind":"main"})"), kInvalid,
       json_fault("missing field `bytes_base64` at line 1 column 122")},
      {"path repeated member", path_select(R"({"bytes_base64":"","bytes_base64":""})", R"({"kind":"main"})"), kInvalid,
       json_fault("duplicate field `bytes_base64` at line 1 column 157")},
      {"path as string", path_select(R"("YQ==")", R"({"kind":"main"})"), kInvalid,
       json_fault(R"(invalid type: string "YQ==", expected struct PathInput at line 1 column 126)")},
      {"path empty array", path_select("[]", R"({"kind":"main"})"), kInvalid,
       json_fault("invalid length 0, expected struct PathInput with 1 element at line 1 column 122")},
      {"path long array", path_select(R"(["",""])", R"({"kind":"main"})"), kInvalid,
       json_fault("invalid length 2, expected 1 element in sequence at line 1 column 127")},
      {"path not padded", path_select(R"({"bytes_base64":"YQ"})", R"({"kind":"main"})"), kInvalid,
       argument("path bytes_base64 is not canonical base64: missing padding")},
      {"view at without id", path_select(p, R"({"kind":"at"})"), kInvalid,
       json_fault("missing field `checkpoint_id` at line 1 column 141")},
      {"view at with run_id", path_select(p, R"({"kind":"at","run_id":"x"})"), kInvalid,
       json_fault("unknown field `run_id`, expected `checkpoint_id` at line 1 column 154")},
      {"view of another kind", path_select(p, R"({"kind":"checkpoint"})"), kInvalid,
       json_fault("unknown variant `checkpoint`, expected one of `at`, `main`, `canonical_history`, `run` at line 1 column 149")},
      {"view kind as number", path_select(p, R"({"kind":0,"checkpoint_id":")" + ckpt + R"("})"), kInvalid,
       json_fault("invalid type: integer `0`, expected variant identifier at line 1 column 238")},
      {"view kind repeated", path_select(p, R"({"kind":"main","kind":"main"})"), kInvalid,
       json_fault("duplicate field `kind` at line 1 column 157")},
      {"view run with a change id", path_select(p, R"({"kind":"run","run_id":")" + change + R"("})"), kInvalid,
       json_fault("invalid object ID `" + change + "`: expected run id at line 1 column 231")},
      {"view as string", path_select(p, R"("main")"), kInvalid,
       json_fault(R"(invalid type: string "main", expected internally tagged enum PathViewInput at line 1 column 134)")},
      {"view empty array", path_select(p, "[]"), kInvalid, json_fault("missing field `kind` at line 1 column 130")},
      {"view at array without id", path_select(p, R"(["at"])"), kInvalid,
       json_fault("invalid length 0, expected struct variant PathViewInput::At with 1 element at line 1 column 134")},
      {"view run array long", path_select(p, R"(["run",")" + hex_id("run", 'e') + R"(","b"])"), kInvalid,
       json_fault("invalid length 2, expected 1 element in sequence at line 1 column 216")},
      {"view main array long", path_select(p, R"(["main",1])"), kInvalid,
       json_fault("invalid length 1, expected 0 elements in sequence at line 1 column 138")},
  });
  // The main view takes no members of its own and skips what it finds beside `kind`; the 1 is not
  // even a valid checkpoint ID. The array form is stricter: ["main",1] is refused above.
  const auto with_ignored = parse_selector(path_select(p, R"({"kind":"main","checkpoint_id":1})"));
  // The same path and view with position in place of member names, a single element each.
  const auto as_arrays = parse_selector(path_select(R"(["YQ=="])", R"(["main"])"));
  ASSERT_TRUE(with_ignored.has_value()) << with_ignored.error().message();
  ASSERT_TRUE(as_arrays.has_value()) << as_arrays.error().message();
  // Equal selectors mean the ignored member leaves no trace, so it cannot affect the digest
  // either.
  EXPECT_EQ(with_ignored->selector, as_arrays->selector);
}

}  // namespace document_test
}  // namespace
}  // namespace quorl::selector
