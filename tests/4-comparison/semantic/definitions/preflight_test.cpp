// The source bounds at their edges: each measure passes at its bound and
// fails one past it, with the failure the bound names; what the scan skips
// (comments, literals) never counts.
#include "semantic/definitions/preflight.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "semantic/rust/tokenize.hpp"

namespace quorl::semantic {
namespace {
namespace preflight_test {

enum class Outcome { passes, nesting, definitions, run };

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out.append(piece);
  return out;
}

Outcome outcome_of(const SideResult<void>& result) {
  if (result) return Outcome::passes;
  EXPECT_EQ(result.error().side, SemanticSourceSide::after);
  if (std::holds_alternative<NestingLimit>(result.error().detail)) return Outcome::nesting;
  if (std::holds_alternative<DefinitionLimit>(result.error().detail)) return Outcome::definitions;
  if (std::holds_alternative<ExpressionRunLimit>(result.error().detail)) return Outcome::run;
  ADD_FAILURE() << "unexpected failure";
  return Outcome::passes;
}

struct Case {
  std::string name;
  std::string text;
  Outcome expected;
};

TEST(SourceTextScan, EveryBoundPassesAtItsValueAndFailsOnePast) {
  const std::string fns = repeat("fn ", 10'000);
  const std::vector<Case> cases = {
      {"256 parentheses", repeat("(", 256), Outcome::passes},
      {"257 parentheses", repeat("(", 257), Outcome::nesting},
      {"256 mixed delimiters", repeat("([{", 85) + "(", Outcome::passes},
      {"257 mixed delimiters", repeat("([{", 85) + "([", Outcome::nesting},
      {"closed delimiters free their depth", repeat("([{", 80) + repeat("}])", 80) + repeat("{", 256),
       Outcome::passes},
      {"stray closers never go below zero", repeat(")]}", 10) + repeat("(", 256), Outcome::passes},
      {"256 nested block comments", repeat("/*", 256) + repeat("*/", 256), Outcome::passes},
      {"257 nested block comments", repeat("/*", 257) + repeat("*/", 257), Outcome::nesting},
      {"sibling block comments do not nest", repeat("/* /* */ */", 300), Outcome::passes},
      {"256 ampersands across spaces and lines", repeat("& \n\t\r\f", 256), Outcome::passes},
      {"257 ampersands across spaces and lines", repeat("& \n\t\r\f", 257), Outcome::nesting},
      {"257 joined ampersands", repeat("&", 257), Outcome::nesting},
      {"a vertical tab breaks the run", repeat("&", 200) + "\v" + repeat("&", 200), Outcome::passes},
      {"a letter breaks the run", repeat("&", 200) + "x" + repeat("&", 200), Outcome::passes},
      {"a comment breaks the run", repeat("&", 200) + "/**/" + repeat("&", 200), Outcome::passes},
      {"10,000 keywords", fns, Outcome::passes},
      {"10,001 keywords", fns + "mod", Outcome::definitions},
      {"every definition keyword counts",
       repeat("fn mod type impl enum union trait const struct static extern macro_rules ", 834),
       Outcome::definitions},
      {"10,000 keywords and look-alikes", fns + "Fn fnx xfn fn_ _fn FN", Outcome::passes},
      {"a raw keyword counts", fns + "r#fn", Outcome::definitions},
      {"keywords in comments and literals do not count",
       fns + "// fn\n/* fn */ \"fn\" r\"fn\" r#\"fn\"# br##\"fn\"# fn\"## b\"fn\" 'f' '\\u{66}' c\"fn\"",
       Outcome::passes},
      {"delimiters in comments and literals do not count",
       repeat("(", 256) + "// (\n/* ( */ \"(\\\"(\" r#\"(\"# '(' '\\x28' '\\u{28}' '\\(' b'('", Outcome::passes},
      {"a lifetime is no character literal", repeat("(", 255) + "'a (", Outcome::passes},
      {"a lifetime is no character literal, past the bound", repeat("(", 256) + "'a (", Outcome::nesting},
      {"an unterminated comment ends the scan", "/*" + repeat("(", 300), Outcome::passes},
      {"an unterminated string ends the scan", "\"" + repeat("(", 300), Outcome::passes},
      {"an unterminated raw string ends the scan", "r#\"\"" + repeat("(", 300), Outcome::passes},
      {"non-ASCII bytes pass one at a time", repeat("(é", 256) + "ü", Outcome::passes},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome_of(scan_source_text(c.text, SemanticSourceSide::after)), c.expected) << c.name;
}

TEST(SourceTokenWalk, EveryBoundPassesAtItsValueAndFailsOnePast) {
  const std::string chain = "fn f() { if a {} ";
  const std::vector<Case> cases = {
      {"256 tokens in one run", repeat("a ", 256), Outcome::passes},
      {"257 tokens in one run", repeat("a ", 257), Outcome::run},
      {"257 tokens inside a group", "(" + repeat("a ", 257) + ")", Outcome::run},
      {"commas and semicolons separate", repeat(repeat("a ", 200) + ", " + repeat("b ", 200) + "; ", 3),
       Outcome::passes},
      {"a block separates", repeat("a ", 200) + "{} " + repeat("a ", 200), Outcome::passes},
      {"a struct literal before a comma is one token", repeat("a ", 254) + "S {}, ", Outcome::passes},
      {"a struct literal before a comma, one past", repeat("a ", 256) + "{}, ", Outcome::run},
      {"a brace group before \">\" is one token", repeat("a ", 256) + "{}> ", Outcome::run},
      {"an if with 255 else if", chain + repeat("else if a {} ", 255) + "}", Outcome::passes},
      {"an if with 256 else if", chain + repeat("else if a {} ", 256) + "}", Outcome::nesting},
      {"plain ifs never chain", "fn f() { " + repeat("if a {} ", 600) + "}", Outcome::passes},
      {"a raw if is no if", chain + repeat("else r#if a {} ", 300) + "}", Outcome::passes},
      {"500 doc comment lines", repeat("/// line\n", 500) + "fn f() {}", Outcome::passes},
      {"200 inner doc comment lines", repeat("//! line\n", 200) + "fn f() {}", Outcome::passes},
      {"300 attributes", repeat("#[a] ", 300) + "fn f() {}", Outcome::passes},
      {"an attribute ends the run it closes", repeat("a ", 254) + "#[x] " + repeat("a ", 256), Outcome::passes},
      {"a bracket group without a mark does not", repeat("a ", 254) + "[x] " + repeat("a ", 256), Outcome::run},
  };
  for (const Case& c : cases) {
    auto stream = rust::tokenize(c.text);
    ASSERT_TRUE(stream) << c.name << ": " << stream.error().message;
    EXPECT_EQ(outcome_of(walk_source_tokens(*stream, SemanticSourceSide::after)), c.expected) << c.name;
  }
}

TEST(SourceTokenWalk, ReportsTheFirstBoundMetInWalkOrder) {
  // The top list is finished before any group is entered: its run fails
  // first although an else-if chain inside a group comes earlier in the text.
  const std::string text = "fn f() { if a {} " + repeat("else if a {} ", 300) + "} " + repeat("a ", 300);
  auto stream = rust::tokenize(text);
  ASSERT_TRUE(stream);
  EXPECT_EQ(outcome_of(walk_source_tokens(*stream, SemanticSourceSide::after)), Outcome::run);
}

}  // namespace preflight_test
}  // namespace
}  // namespace quorl::semantic
