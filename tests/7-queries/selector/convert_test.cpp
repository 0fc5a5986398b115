// Conversion of the select part: list bounds, token vocabularies, the
// visibility and canonical-name rules, path decoding, and the order in which
// members are judged (the first failing member decides).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_query/selector.hpp"
#include "error/error.hpp"
#include "selector/document.hpp"
#include "selector/vocabulary.hpp"

namespace quorl::selector {
namespace {
namespace convert_test {

// Zero-padding to 64 digits gives the texts a fixed width, so for one kind their byte order equals
// the order of the numbers. The kind is not checked, which lets a test use `x` to get strings that
// are merely distinct.
std::string hex_id(std::string_view kind, std::size_t n) {
  // Room for 64 hexadecimal digits and the terminating null.
  char digits[65];
  std::snprintf(digits, sizeof digits, "%064zx", n);
  return std::string(kind) + ":v1:b3:" + digits;
}

// Dereferences the parse result without a check, so the text has to be a well-formed identifier.
id::ObjectId must_id(const std::string& text) { return *id::ObjectId::parse(text); }

// Wraps a select part in a complete document read at the current state. Both arguments are spliced
// in as raw JSON: the version becomes a number, and the select part needs its own braces and
// quotes.
std::string doc(std::string_view select, std::string_view version = "1") {
  return std::string(R"({"language":"quorl.selector","version":)") + std::string(version) +
         R"(,"at":{"kind":"current"},"select":)" + std::string(select) + "}";
}

// Returns a JSON array of identifiers numbered from 0, so a count of 65 ends with number 64. With
// `same` set, each entry is number 7, which gives a long list holding a single distinct value.
std::string id_list(std::string_view kind, std::size_t count, bool same = false) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) out += (i ? ",\"" : "\"") + hex_id(kind, same ? 7 : i) + "\"";
  return out + "]";
}

// Several cases carry two faults, and the expected message shows which one is judged first: for a
// Run selector, run_ids come before statuses and statuses before modes. Within one list the order
// is that of the token bytes, so `zeta, active, beta` is refused for `beta`. The 65 copies of one
// id show that the length is checked before duplicates are dropped.
TEST(SelectorConversion, Refusals) {
  struct Case {
    std::string name;
    std::string text;
    std::string message;
  } cases[] = {
      {"empty statuses", doc(R"({"kind":"change","statuses":[]})"), "selector field `statuses` must not be an empty array"},
      {"empty run_ids before a bad status", doc(R"({"kind":"run","run_ids":[],"statuses":["nope"]})"),
       "selector field `run_ids` must not be an empty array"},
      {"bad status before empty modes", doc(R"({"kind":"run","statuses":["Failed"],"modes":[]})"),
       "unknown selector Run status token `Failed`"},
      {"leading blank", doc(R"({"kind":"run","statuses":[" active"]})"), "unknown selector Run status token ` active`"},
      {"first refused in byte order", doc(R"({"kind":"run","statuses":["zeta","active","beta"]})"),
       "unknown selector Run status token `beta`"},
      {"65 run ids", doc(R"({"kind":"run","run_ids":)" + id_list("run", 65) + "}"),
       "selector field `run_ids` has 65 values; maximum is 64"},
      {"65 copies of one id", doc(R"({"kind":"decision","candidate_run_ids":)" + id_list("run", 65, true) + "}"),
       "selector field `candidate_run_ids` has 65 values; maximum is 64"},
      {"65 evidence types", doc(R"({"kind":"evidence","evidence_types":)" + id_list("x", 65) + "}"),
       "selector field `evidence_types` has 65 values; maximum is 64"},
      {"visibility with capitals", doc(R"({"kind":"checkpoint","visibility":"All_retained"})"),
       "unknown selector visibility token `All_retained`"},
      {"run_ids before visibility", doc(R"({"kind":"checkpoint","visibility":"x","run_ids":[]})"),
       "selector field `run_ids` must not be an empty array"},
      {"canonical capital", doc(R"({"kind":"canonical","name":"Main","history":true})"),
       "canonical selector name must be `main`"},
      {"canonical blank", doc(R"({"kind":"canonical","name":"main "})"), "canonical selector name must be `main`"},
      {"canonical empty", doc(R"({"kind":"canonical","name":""})"), "canonical selector name must be `main`"},
      {"tag_created in version 1", doc(R"({"kind":"event","event_types":["tag_created","run_started"]})"),
       "unknown selector Event type token `tag_created`"},
      {"operation_committed in version 2", doc(R"({"kind":"event","event_types":["operation_committed"]})", "2"),
       "unknown selector Event type token `operation_committed`"},
      {"change status", doc(R"({"kind":"change","statuses":["closed"]})"), "unknown selector Change status token `closed`"},
      {"candidate status", doc(R"({"kind":"candidate","statuses":["Proposed"]})"),
       "unknown selector Candidate status token `Proposed`"},
      {"candidate status of a run", doc(R"({"kind":"run","candidate_statuses":["active"]})"),
       "unknown selector Candidate status token `active`"},
      {"run mode", doc(R"({"kind":"run","modes":["fast"]})"), "unknown selector Run mode token `fast`"},
      {"path state", doc(R"({"kind":"path","path":{"bytes_base64":""},"view":{"kind":"main"},"states":["gone"]})"),
       "unknown selector path state token `gone`"},
      {"empty evidence ids", doc(R"({"kind":"evidence","evidence_ids":[]})"),
       "selector field `evidence_ids` must not be an empty array"},
  };
  for (const Case& c : cases) {
    // Names the case in any failure below, since the assertions are the same for the whole table.
    SCOPED_TRACE(c.name);
    const auto parsed = parse_selector(c.text);
    // The error is read only after this check. A fatal assertion returns from the test function,
    // so a text that parses unexpectedly also ends the cases after it.
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().code(), "INVALID_ARGUMENT");
    EXPECT_EQ(parsed.error().message(), "invalid argument: " + c.message);
  }
}

// The refused texts cover missing, short and surplus padding, blanks, the URL-safe alphabet and a
// newline. The newline is written with a doubled backslash so that JSON sees an escape and the
// decoded string holds the real character. `YR==` has the right shape, but R is 17, binary 010001,
// and its last four bits belong to no byte and must be zero; `YQ==` is the canonical text for the
// same byte.
TEST(SelectorConversion, PathBytesMustBeCanonicalBase64) {
  // Each refused text is refused before the bad state token that follows it.
  for (const std::string text : {"YQ", "YR==", "YQ==\\n", "YQ== ", " YQ==", "-_8=", "Y Q==", "YQ=", "====", "YQ===="}) {
    SCOPED_TRACE(text);
    const auto parsed = parse_selector(
        doc(R"({"kind":"path","path":{"bytes_base64":")" + text + R"("},"view":{"kind":"main"},"states":["gone"]})"));
    ASSERT_FALSE(parsed.has_value());
    // Only the start of the message is compared. That is enough to tell a path refusal from the
    // refusal of the state token `gone`.
    EXPECT_TRUE(parsed.error().message().starts_with("invalid argument: path bytes_base64 is not canonical base64: "))
        << parsed.error().message();
  }
  for (const std::string text : {"changed_path", "contains_path"}) {
    // Each path member belongs to its own selector kind, so the kind has to follow the member for
    // the document to reach path decoding.
    const std::string kind = text == "changed_path" ? "candidate" : "checkpoint";
    // `+/+=` uses valid characters and a valid length. Its three digits carry 18 bits for two
    // bytes, and the last digit, 62 or binary 111110, leaves the two spare bits as 10 instead of
    // 00.
    const auto parsed = parse_selector(doc(R"({"kind":")" + kind + R"(",")" + text + R"(":{"bytes_base64":"+/+="}})"));
    ASSERT_FALSE(parsed.has_value());
    EXPECT_TRUE(parsed.error().message().starts_with("invalid argument: path bytes_base64 is not canonical base64: "));
  }
  // Bytes that are no UTF-8 come back exactly, whatever their display.
  const auto raw = parse_selector(doc(R"({"kind":"path","path":["/8OC"],"view":["canonical_history"]})"));
  // Here the path and the view are given as one-element arrays instead of objects, and this form
  // is accepted as well.
  ASSERT_TRUE(raw.has_value()) << raw.error().message();
  const auto& path = std::get<agent_query::PathSelectorV1>(raw->selector.entity);
  // The digits 63, 60, 14 and 2 join to the bytes ff c3 82. The byte ff cannot occur in UTF-8, so
  // a conversion that went through text would change the path.
  EXPECT_EQ(path.path.bytes(), std::string("\xff\xc3\x82", 3));
  EXPECT_EQ(path.path.bytes_base64(), "/8OC");
  EXPECT_EQ(path.view, agent_query::PathQueryViewSelector(agent_query::PathViewCanonicalHistory{}));
}

TEST(SelectorConversion, ListsAreBoundedSortedAndDeduplicated) {
  // 64 distinct identifiers pass, in any order.
  const auto parsed = parse_selector(doc(R"({"kind":"candidate","run_ids":)" + id_list("run", 64) + "}"));
  ASSERT_TRUE(parsed.has_value());
  std::string reversed = "[";
  // Counts from 63 down to 1, each with a trailing comma; number 0 is appended afterwards without
  // one. Comparing before the decrement keeps the unsigned index from wrapping.
  for (std::size_t i = 64; i-- > 1;) reversed += "\"" + hex_id("run", i) + "\",";
  reversed += "\"" + hex_id("run", 0) + "\"]";
  const auto backwards = parse_selector(doc(R"({"kind":"candidate","run_ids":)" + reversed + "}"));
  ASSERT_TRUE(backwards.has_value());
  // Comparing whole selectors shows that the order of the input leaves no trace in the result.
  EXPECT_EQ(backwards->selector, parsed->selector);
  const auto& run_ids = std::get<agent_query::CandidateSelectorV1>(parsed->selector.entity).run_ids;
  ASSERT_EQ(run_ids.size(), 64u);
  EXPECT_EQ(run_ids.front().to_string(), hex_id("run", 0));
  EXPECT_EQ(run_ids.back().to_string(), hex_id("run", 63));

  // Tokens come back in the byte order of their texts, not of their vocabulary.
  const auto tokens = parse_selector(doc(
      R"({"kind":"change","statuses":["open","accepted","open"]})"));
  ASSERT_TRUE(tokens.has_value());
  using ledger::ChangeStatus;
  // `open` was given twice and first, yet it appears once and after `accepted`.
  EXPECT_EQ(std::get<agent_query::ChangeSelectorV1>(tokens->selector.entity).statuses,
            (std::vector{ChangeStatus::Accepted, ChangeStatus::Open}));
  const auto states = parse_selector(
      doc(R"({"kind":"path","path":{"bytes_base64":""},"view":{"kind":"main"},"states":["unchanged","added","type_changed"]})"));
  ASSERT_TRUE(states.has_value());
  using S = agent_query::AgentPathState;
  // In byte order `added` comes before `type_changed`, which comes before `unchanged`.
  EXPECT_EQ(std::get<agent_query::PathSelectorV1>(states->selector.entity).states,
            (std::vector{S::Added, S::TypeChanged, S::Unchanged}));

  // An empty evidence type is a value of its own; texts keep their bytes.
  const auto texts = parse_selector(doc(R"({"kind":"evidence","evidence_types":["b","","a",""],"results":["Pass","pass"]})"));
  ASSERT_TRUE(texts.has_value());
  const auto& evidence = std::get<agent_query::EvidenceSelectorV1>(texts->selector.entity);
  EXPECT_EQ(evidence.evidence_types, (std::vector<std::string>{"", "a", "b"}));
  // Results are not folded to one case: both spellings stay, and the capital P sorts first because
  // its byte is smaller.
  EXPECT_EQ(evidence.results, (std::vector<std::string>{"Pass", "pass"}));
}

TEST(SelectorConversion, ObjectIdentifierListsOrderByKindThenDigest) {
  // Object identifiers of any kind are accepted where any object is named;
  // a list that mixes kinds orders by kind code before digest.
  std::vector<id::ObjectId> ids = {must_id(hex_id("event", 1)), must_id(hex_id("blob", 9)), must_id(hex_id("event", 0)),
                                   must_id(hex_id("blob", 9))};
  // Calls the list step directly, without a document around it; the second argument is the field
  // name.
  auto normalised = bounded_values(std::optional(ids), "event_ids");
  ASSERT_TRUE(normalised.has_value());
  // Four identifiers went in, and blob 9 was among them twice.
  ASSERT_EQ(normalised->size(), 3u);
  // Blob 9 comes first although its digest is larger than that of event 0, so the digest decides
  // only between identifiers of the same kind.
  EXPECT_EQ((*normalised)[0].to_string(), hex_id("blob", 9));
  EXPECT_EQ((*normalised)[1].to_string(), hex_id("event", 0));
  EXPECT_EQ((*normalised)[2].to_string(), hex_id("event", 1));
  // A list that is present but empty and a list that is absent both come back empty here, so the
  // refusal of empty arrays seen when parsing a document is not made by this call.
  EXPECT_TRUE(bounded_values(std::optional<std::vector<std::string>>(std::vector<std::string>{}), "relations")->empty());
  EXPECT_TRUE(bounded_values(std::optional<std::vector<std::string>>(), "results")->empty());
}

TEST(SelectorConversion, CopiedMembersAndDefaults) {
  const std::string blob = hex_id("blob", 5);
  // Both members name a blob, which shows that conversion does not require a Checkpoint identifier
  // in these places.
  const auto parsed = parse_selector(doc(R"({"kind":"checkpoint","ancestor_of":")" + blob + R"(","descendant_of":")" +
                                         blob + R"(","visibility":"all_retained"})"));
  ASSERT_TRUE(parsed.has_value());
  const auto& checkpoint = std::get<agent_query::CheckpointSelectorV1>(parsed->selector.entity);
  EXPECT_EQ(checkpoint.ancestor_of->to_string(), blob);
  EXPECT_EQ(checkpoint.descendant_of, checkpoint.ancestor_of);
  EXPECT_EQ(checkpoint.visibility, agent_query::CheckpointVisibility::AllRetained);
  // The members stand in the opposite order to the refused canonical cases above, and a valid name
  // is accepted wherever it is placed.
  const auto canonical = parse_selector(doc(R"({"kind":"canonical","history":true,"name":"main"})"));
  ASSERT_TRUE(canonical.has_value());
  EXPECT_EQ(canonical->selector.entity, agent_query::AgentEntitySelector(agent_query::CanonicalSelectorV1{true}));
  // The same two tokens are refused in a version 1 document because of `tag_created`. Under
  // version 2 both are known, and they come back sorted, with `run_started` first.
  const auto events = parse_selector(doc(R"({"kind":"event","event_types":["tag_created","run_started"]})", "2"));
  ASSERT_TRUE(events.has_value());
  EXPECT_EQ(std::get<agent_query::EventSelectorV1>(events->selector.entity).event_types,
            (std::vector{history::EventType::RunStarted, history::EventType::TagCreated}));
}

}  // namespace convert_test
}  // namespace
}  // namespace quorl::selector
