// Token trees printed back at their spans, one item and every item of the
// installed crate sources.
#include "semantic/rust/print.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "semantic/rust/items.hpp"
#include "semantic/rust/prepare.hpp"
#include "semantic/rust/token_dump.hpp"
#include "semantic/rust/tokenize.hpp"
#include "support/files.hpp"

namespace quorl::semantic::rust {
namespace {
namespace print_test {

// Checks that the trees of parsed items print as tokens with the right text and span. Both tests
// tokenise a text, parse its items through a cursor over the stream and pass the trees of an item
// to print. One compares the result with short written forms, the other compares each token with
// the source bytes at its span.
std::string written(const std::vector<PrintedToken>& tokens) {
  std::string out;
  for (const PrintedToken& token : tokens) {
    if (!out.empty()) out += ' ';
    out += std::string(token.text) + (token.from_doc_comment ? "~@" : "@") + std::to_string(token.span.start) + "-" + std::to_string(token.span.end);
  }
  return out;
}

TEST(RustPrint, AnItemPrintsAsItsTokensAtTheirSpans) {
  struct Case {
    std::string_view input;
    std::size_t item;
    std::string_view printed;
  };
  // Spans count from the start of the whole input, so item 1 of the first case begins at 10,
  // behind `fn a() {}` and its line feed. A closing delimiter is a token of its own: the group at
  // 22-29 ends with `]@28-29`. Tokens marked `~@` come from a doc comment and share its span.
  const Case cases[] = {
      {"fn a() {}\npub fn f(x: [u8; 2]) {}", 1,
       "pub@10-13 fn@14-16 f@17-18 (@18-19 x@19-20 :@20-21 [@22-23 u8@23-25 ;@25-26 2@27-28 ]@28-29 )@29-30 "
       "{@31-32 }@32-33"},
      {"/// d\nstruct S;", 0, "#~@0-5 [~@0-5 doc~@0-5 =~@0-5 r\" d\"~@0-5 ]~@0-5 struct@6-12 S@13-14 ;@14-15"},
      {"m!{ ( ) }", 0, "m@0-1 !@1-2 {@2-3 (@4-5 )@6-7 }@8-9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto stream = tokenize(c.input);
    ASSERT_TRUE(stream);
    Cursor cursor = Cursor::whole(*stream);
    auto items = parse_items(cursor);
    ASSERT_TRUE(items);
    ASSERT_LT(c.item, items->size());
    EXPECT_EQ(written(print(*stream, (*items)[c.item].trees)), c.printed);
  }
}

// Every item of every installed crate source prints back as the source's
// own bytes at each span, items following each other in source order.
TEST(RustPrint, InstalledCrateItemsPrintBackTheirSource) {
  const auto sources = test::installed_crate_sources();
  if (sources.empty()) GTEST_SKIP() << "no crate sources installed";
  for (const auto& path : sources) {
    // The full name is needed: a plain `test::` here finds quorl::semantic::rust::test first.
    const std::string text = quorl::test::read_file(path);
    const std::string_view body = std::string_view(text).substr(content_offset(text));
    auto stream = tokenize(body);
    ASSERT_TRUE(stream);
    Cursor cursor = Cursor::whole(*stream);
    ASSERT_TRUE(parse_attributes(cursor, true));
    auto items = parse_items(cursor);
    // A listed file is passed over only when its items fail to parse; if they parse, it is checked
    // like the others.
    if (!items && test::corpus_exception(path) != nullptr) continue;
    ASSERT_TRUE(items) << path;
    // Set once per file and not per item, so an item that reaches back into the one before fails
    // too. Equality is allowed below because tokens may touch.
    std::uint32_t after = 0;
    for (const Item& item : *items) {
      for (const PrintedToken& token : print(*stream, item.trees)) {
        // The text of such a token, `doc` or `=` for example, is not what stands at its span, so
        // only the start of the comment is checked. `after` stays put, since several of these
        // tokens share one span.
        if (token.from_doc_comment) {
          ASSERT_TRUE(body.substr(token.span.start).starts_with("//") || body.substr(token.span.start).starts_with("/*"));
          continue;
        }
        ASSERT_EQ(body.substr(token.span.start, token.span.end - token.span.start), token.text) << path;
        ASSERT_GE(token.span.start, after) << path;
        after = token.span.end;
      }
    }
  }
}

}  // namespace print_test
}  // namespace
}  // namespace quorl::semantic::rust
