// Relation declarations: kind texts, the constructor's rules in their order,
// the fixed 100-byte canonical form written by hand, and the decoder, which
// checks the length itself and reports every failure as InvalidArgument in
// the order of its steps.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "error/error.hpp"
#include "relation/relation.hpp"
#include "support/bytes.hpp"
#include "support/records.hpp"
#include "support/result.hpp"

namespace quorl {
namespace {
namespace relation_test {

using relation::RelationDeclarationV1;
using relation::RelationEndpoint;
using relation::RelationKind;
using test::decode_outcome;
using test::expect_canonical;
using test::outcome;
using test::typed;
using namespace std::string_literals;

// Checks relation declarations from both ends: values go through `make` and must encode to bytes
// assembled by hand, and hand-made bytes go through the decoder. Expected bytes come from
// `declaration_bytes` rather than the encoder, so a layout change cannot hide behind a matching
// change in the decoder. Outcomes are compared as text, "ok" or the full message, which also fixes
// which rule answers when several are broken. `kActor` has the same 0x11 fill that
// `declaration_bytes` writes, so the two must change together.
const history::ActorId kActor = typed<history::ActorId>(0x11);
// The fill becomes the ID's 32 bytes, so `run(0x44)` appears in the golden bytes as endpoint code
// 2 and then 32 bytes of 0x44. Two calls with the same fill name the same Run, which is how the
// self-reference cases are made.
RelationEndpoint run(std::uint8_t fill) { return RelationEndpoint::run(typed<history::RunId>(fill)); }
RelationEndpoint change(std::uint8_t fill) {
  return RelationEndpoint::change(typed<history::ChangeId>(fill));
}

// A declaration's 100 bytes written by hand.
std::string declaration_bytes(char version, char kind, char subject_code, char subject_fill, char antecedent_code,
                              char antecedent_fill) {
  // The sum is 1 + 32 + 1 + 1 + 32 + 1 + 32 = 100 bytes. The codes are plain chars and are not
  // checked here, so a test can write values that no enum has.
  return version + std::string(32, '\x11') + kind + subject_code + std::string(32, subject_fill) + antecedent_code +
         std::string(32, antecedent_fill);
}

TEST(RelationKind, TextsParseBackExactly) {
  // The table is kept by hand: a kind added to the enum is tested only once it has a row here.
  const std::pair<RelationKind, std::string> kinds[] = {
      {RelationKind::RetryOf, "retry_of"},     {RelationKind::DerivedFrom, "derived_from"},
      {RelationKind::DependsOn, "depends_on"}, {RelationKind::FixesFailureFrom, "fixes_failure_from"},
      {RelationKind::Integrates, "integrates"}, {RelationKind::Reverts, "reverts"},
  };
  for (const auto& [kind, text] : kinds) {
    EXPECT_EQ(relation::as_str(kind), text);
    auto parsed = relation::parse_kind(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, kind);
  }
  // Matching is exact in case, separator and length. The backticks in the message keep the empty
  // text and the trailing space visible.
  for (const std::string text : {"Retry_Of", "retry-of", "RETRY_OF", "", "retry_of "})
    EXPECT_EQ(outcome(relation::parse_kind(text)), "invalid argument: unknown relation kind `" + text + "`");
}

TEST(RelationDeclaration, ConstructorRulesInOrder) {
  struct Case {
    RelationKind kind;
    RelationEndpoint subject, antecedent;
    std::string expected;
  };
  // "ok" marks an accepted row; any other text is the message without its "invalid argument: "
  // prefix. The refused rows that name two different IDs leave self-reference out as the reason.
  // In the `Reverts` row both endpoints are the same Change, and the answer is still the
  // derived-kind message.
  const Case cases[] = {
      {RelationKind::RetryOf, run(1), run(2), "ok"},
      {RelationKind::DependsOn, change(1), change(2), "ok"},
      {RelationKind::DependsOn, run(1), run(2), "depends_on relation endpoints must be Change to Change"},
      {RelationKind::DerivedFrom, run(1), change(2), "derived_from relation endpoints must be Run to Run"},
      {RelationKind::FixesFailureFrom, change(1), run(2), "fixes_failure_from relation endpoints must be Run to Run"},
      {RelationKind::Integrates, run(1), run(2),
       "integrates relations are derived from Integration authority and cannot be declared"},
      // The derived kinds are refused before the endpoints are looked at.
      {RelationKind::Reverts, change(1), change(1),
       "reverts relations are derived from Integration authority and cannot be declared"},
      {RelationKind::RetryOf, run(1), run(1), "a relation cannot reference itself"},
      {RelationKind::DependsOn, change(3), change(3), "a relation cannot reference itself"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(RelationDeclarationV1::make(kActor, c.kind, c.subject, c.antecedent)),
              c.expected == "ok" ? "ok" : "invalid argument: " + c.expected);
  }
}

TEST(RelationDeclaration, GoldenBytesRoundTrip) {
  struct Case {
    RelationKind kind;
    RelationEndpoint subject, antecedent;
    std::string bytes;
  };
  // The rows fix the stored codes: `RetryOf` is 1, `DependsOn` 3 and `FixesFailureFrom` 4, while a
  // Change endpoint is 1 and a Run endpoint 2. Changing one of these numbers changes the canonical
  // bytes. The two fills in a row differ so that swapped endpoints would show.
  const Case cases[] = {
      {RelationKind::RetryOf, run(0x44), run(0x55), declaration_bytes(1, 1, 2, 0x44, 2, 0x55)},
      {RelationKind::DependsOn, change(0x66), change(0x77), declaration_bytes(1, 3, 1, 0x66, 1, 0x77)},
      {RelationKind::FixesFailureFrom, run(0x55), run(0x44), declaration_bytes(1, 4, 2, 0x55, 2, 0x44)},
  };
  for (const Case& c : cases) {
    auto declaration = RelationDeclarationV1::make(kActor, c.kind, c.subject, c.antecedent);
    ASSERT_TRUE(declaration) << declaration.error().message();
    // Checks the handwritten side first, so a slip in `declaration_bytes` is reported as a wrong
    // size and not as an encoder mismatch.
    ASSERT_EQ(c.bytes.size(), relation::kRelationDeclarationBytes);
    expect_canonical(*declaration, c.bytes);
  }
}

TEST(RelationDeclarationDecode, DamagedBytesAreRefusedWithTheirReason) {
  const std::string golden = declaration_bytes(1, 1, 2, 0x44, 2, 0x55);
  // Rows with several damaged fields show which step answers first. With version 2 and all three
  // codes 0, the version is named; with subject code 0 and antecedent code 3, the message names 0.
  // The `s` suffix on "\x00" matters, since a plain literal would end at its NUL and append
  // nothing, leaving 100 valid bytes.
  const std::pair<std::string, std::string> cases[] = {
      {golden.substr(0, 99), "Relation declaration has 99 canonical bytes; expected 100"},
      {golden + "\x00"s, "Relation declaration has 101 canonical bytes; expected 100"},
      {"", "Relation declaration has 0 canonical bytes; expected 100"},
      // Each step in turn: version, kind, subject code, antecedent code.
      {declaration_bytes(2, 0, 0, 0x44, 0, 0x55), "unsupported Relation declaration version 2"},
      {declaration_bytes(1, 0, 0, 0x44, 0, 0x55), "unknown relation kind code 0"},
      {declaration_bytes(1, 7, 2, 0x44, 2, 0x55), "unknown relation kind code 7"},
      {declaration_bytes(1, 1, 0, 0x44, 3, 0x55), "unknown relation endpoint code 0"},
      {declaration_bytes(1, 1, 3, 0x44, 2, 0x55), "unknown relation endpoint code 3"},
      {declaration_bytes(1, 1, 2, 0x44, 3, 0x55), "unknown relation endpoint code 3"},
      // Stored declarations meet the constructor's rules.
      {declaration_bytes(1, 5, 2, 0x44, 2, 0x55),
       "integrates relations are derived from Integration authority and cannot be declared"},
      {declaration_bytes(1, 6, 2, 0x44, 2, 0x55),
       "reverts relations are derived from Integration authority and cannot be declared"},
      {declaration_bytes(1, 3, 2, 0x44, 2, 0x55), "depends_on relation endpoints must be Change to Change"},
      {declaration_bytes(1, 1, 2, 0x44, 1, 0x55), "retry_of relation endpoints must be Run to Run"},
      {declaration_bytes(1, 2, 2, 0x44, 2, 0x44), "a relation cannot reference itself"},
  };
  for (const auto& [bytes, reason] : cases)
    EXPECT_EQ(decode_outcome<RelationDeclarationV1>(bytes, "INVALID_ARGUMENT"), "invalid argument: " + reason) << reason;
}

}  // namespace relation_test
}  // namespace
}  // namespace quorl
