// The Rust tokeniser: a table of every token form with exact trees, spans and
// spacing, every lexical error with its span, nesting at 256 and 257, CRLF
// against LF, and every crate source installed under /usr/share/cargo/registry
// rebuilt from its tokens (token_dump.hpp: the one-line form of token trees
// and the round-trip check).
#include "semantic/rust/tokenize.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "semantic/rust/prepare.hpp"
#include "semantic/rust/token_dump.hpp"
#include "semantic/rust/xid.hpp"
#include "support/files.hpp"

namespace quorl::semantic::rust {
namespace {
namespace tokenize_test {

using test::dump;
using test::expect_round_trip;
using test::spans;

// Checks tokenize from four sides: exact trees and spans for short inputs, exact messages and
// spans for refused ones, the limits on hashes and nesting, and large texts rebuilt from their
// tokens. The small tables compare against the written forms made by dump and spans, while
// expect_round_trip needs no expected value, as it compares the stream with its own input.
// Identifier tables get a test of their own, for sample code points and for the order of their
// ranges. The last test reads installed crate sources and is skipped where there are none.
struct Case {
  std::string_view name;
  std::string_view input;
  // The form dump writes: `~` follows a mark that is joint with the next one, and a tag such as
  // `int:` precedes a literal.
  std::string_view tokens;
  // Half-open byte ranges in stream order. A group has one entry, placed before its contents, so
  // this list is shorter than `tokens` wherever a delimiter closes.
  std::string_view spans;
};

// In `fn f(x: u8) {}` the parameter group is 4-11 and comes before `x` at 5-6. A mark is joint
// only when another mark follows directly: `..= ...` gives two joint dots, a lone `=`, two joint
// dots and a lone one. The quote of a lifetime is itself a mark, so `&'a` joins, but the quote of
// a character literal is not, so `='x'` does not. Tokens of a doc comment repeat the span of the
// whole comment. That span counts the carriage return of a CRLF even though the doc text drops it;
// a string literal keeps it.
const Case kCases[] = {
    {"item", "fn f(x: u8) {}", "fn f ( x : u8 ) { }", "0-2 3-4 4-11 5-6 6-7 8-10 12-14"},
    {"path marks join", "a::b", "a :~ : b", "0-1 1-2 2-3 3-4"},
    {"operator then sign", "x += -1;", "x +~ = - int:1 ;", "0-1 2-3 3-4 5-6 6-7 7-8"},
    {"ranges", "..= ...", ".~ .~ = .~ .~ .", "0-1 1-2 2-3 4-5 5-6 6-7"},
    {"a literal breaks a join", "='x'", "= chr:'x'", "0-1 1-4"},
    {"a comment breaks a join", "+/**/-", "+ -", "0-1 5-6"},
    {"lifetime", "&'a str", "&~ '~ a str", "0-1 1-2 2-3 4-7"},
    {"lifetime in generics", "<'a>", "<~ '~ a >", "0-1 1-2 2-3 3-4"},
    {"static and raw lifetimes", "'static: 'r#loop", "'~ static : '~ r#loop", "0-1 1-7 7-8 9-10 10-16"},
    {"label underscore", "'_", "'~ _", "0-1 1-2"},
    {"integers", "1u8 0x1F_u16 0b1010 0o17 1_000 4f32 0xffi64",
     "int:1u8 int:0x1F_u16 int:0b1010 int:0o17 int:1_000 int:4f32 int:0xffi64",
     "0-3 4-12 13-19 20-24 25-30 31-35 36-43"},
    {"floats", "1.5e-3f64 2. 3e10 1.0 1_e3 6E+_2", "flt:1.5e-3f64 flt:2. flt:3e10 flt:1.0 flt:1_e3 flt:6E+_2",
     "0-9 10-12 13-17 18-21 22-26 27-32"},
    {"tuple index", "x.0.1", "x . flt:0.1", "0-1 1-2 2-5"},
    {"integer range", "1..2", "int:1 .~ . int:2", "0-1 1-2 2-3 3-4"},
    {"method on integer", "1.max(2)", "int:1 . max ( int:2 )", "0-1 1-2 2-5 5-8 6-7"},
    {"dot before identifier", "1.e3 1._x", "int:1 . e3 int:1 . _x", "0-1 1-2 2-4 5-6 6-7 7-9"},
    {"hexadecimal then method", "0x1.foo", "int:0x1 . foo", "0-3 3-4 4-7"},
    {"characters", R"('a' '\n' '\'' '\u{1F600}' 'é' '"')", R"(chr:'a' chr:'\n' chr:'\'' chr:'\u{1F600}' chr:'é' chr:'"')",
     "0-3 4-8 9-13 14-25 26-30 31-34"},
    {"bytes", R"(b'x' b'\xFF' b'\'')", R"(byt:b'x' byt:b'\xFF' byt:b'\'')", "0-4 5-12 13-18"},
    {"strings", R"("a\"b" "" "s"suffix "\u{10_FFFF}")", R"(str:"a\"b" str:"" str:"s"suffix str:"\u{10_FFFF}")",
     "0-6 7-9 10-19 20-33"},
    {"raw strings", R"##(r"x\" r#"a"b"# r"" r#"a"##)##", R"##(raw:r"x\" raw:r#"a"b"# raw:r"" raw:r#"a"# #)##",
     "0-5 6-14 15-18 19-25 25-26"},
    {"byte and C strings", R"(b"\x00\xff" br"\x" c"hé\u{1}" cr#"c"# b"")",
     R"(bst:b"\x00\xff" rbs:br"\x" cst:c"hé\u{1}" rcs:cr#"c"# bst:b"")", "0-11 12-18 19-30 31-38 39-42"},
    {"string continued over a line end", "\"a\\\n  b\"", "str:\"a\\\n  b\"", "0-8"},
    {"string with a CRLF inside", "\"a\r\nb\"", "str:\"a\r\nb\"", "0-6"},
    {"raw identifiers", "r#match r#type r#r", "r#match r#type r#r", "0-7 8-14 15-18"},
    {"non-ASCII identifiers", "été + Δx _ __ x\xCC\x81", "été + Δx _ __ x\xCC\x81", "0-5 6-7 8-11 12-13 14-16 17-20"},
    {"outer doc comment", "/// hi\nfn f() {}", "# [ doc = raw:r\" hi\" ] fn f ( ) { }",
     "0-6 0-6 0-6 0-6 0-6 7-9 10-11 11-13 14-16"},
    {"inner doc comment", "//! top\n", "#~ ! [ doc = raw:r\" top\" ]", "0-7 0-7 0-7 0-7 0-7 0-7"},
    {"doc comment at the end of the text", "///", "# [ doc = raw:r\"\" ]", "0-3 0-3 0-3 0-3 0-3"},
    {"block doc comments", "/** a \"# */ /*!x*/", "# [ doc = raw:r##\" a \"# \"## ] #~ ! [ doc = raw:r\"x\" ]",
     "0-11 0-11 0-11 0-11 0-11 12-18 12-18 12-18 12-18 12-18 12-18"},
    {"comments that are no doc", "//// x\n/***/ /**/ /*** x */ // y\n/* /** */ */", "", ""},
    {"CRLF doc line", "/// a\r\nfn\r\n", "# [ doc = raw:r\" a\" ] fn", "0-5 0-5 0-5 0-5 0-5 7-9"},
    {"CRLF block doc", "/** a\r\n b */", "# [ doc = raw:r\" a\n b \" ]", "0-12 0-12 0-12 0-12 0-12"},
    {"nested block comments", "a /* x /* y */ z */ b", "a b", "0-1 20-21"},
    {"inner attribute", "#![allow(x)]", "#~ ! [ allow ( x ) ]", "0-1 1-2 2-12 3-8 8-11 9-10"},
    {"macro marks", "$x:expr => $($y),*", "$ x : expr =~ > $ ( $ y ) ,~ *",
     "0-1 1-2 2-3 3-7 8-9 9-10 11-12 12-16 13-14 14-15 16-17 17-18"},
    {"unicode whitespace", "a\xC2\x85" "b\xE2\x80\xA8" "c", "a b c", "0-1 3-4 7-8"},
    {"prefixes older editions read apart", "f\"x\" k#x z'a'", "f str:\"x\" k # x z chr:'a'",
     "0-1 1-4 5-6 6-7 7-8 9-10 10-13"},
    {"nested groups", "{[(a)]}", "{ [ ( a ) ] }", "0-7 1-6 2-5 3-4"},
    {"empty text", "", "", ""},
};

TEST(RustTokenize, ReadsEachFormWithItsSpansAndSpacing) {
  for (const Case& c : kCases) {
    auto stream = tokenize(c.input);
    // An assertion and not an expectation, since the lines below dereference the result. The
    // message behind it is evaluated only on failure, so error() is not called on a good stream.
    ASSERT_TRUE(stream) << c.name << ": " << stream.error().message;
    EXPECT_EQ(dump(*stream), c.tokens) << c.name;
    EXPECT_EQ(spans(*stream), c.spans) << c.name;
    expect_round_trip(*stream, c.input, c.name);
  }
}

// The sample has a line break inside a block doc comment but none inside a string literal, which
// would keep its carriage return and make the two dumps differ.
TEST(RustTokenize, CrlfAndLfGiveTheSameTokens) {
  const std::string lf = "/// Doc.\n//! Inner.\n/** Block\n * doc */\nfn f() {\n    g(1);\n}\n";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  auto a = tokenize(lf);
  auto b = tokenize(crlf);
  ASSERT_TRUE(a && b);
  // Spans are left out because each carriage return shifts what follows: the second line starts at
  // byte 9 with LF and at byte 10 with CRLF.
  EXPECT_EQ(dump(*a), dump(*b));
  expect_round_trip(*b, crlf, "crlf");
}

struct ErrorCase {
  std::string_view name;
  std::string_view input;
  std::string_view message;
  // Byte offsets, the end exclusive, so a character such as `€` at 2 ends at 5.
  std::uint32_t start;
  std::uint32_t end;
};

// The span marks the smallest place to blame, not the rest of the input. An unclosed delimiter is
// reported at its opening, the innermost one first: `{ [ ]  (` gives 7-8. An unterminated string
// is reported at its opening quote, and a raw one at its whole opening `r#"`, 0-3. Ill-formed
// UTF-8 is an error even inside a comment. The row with a null byte passes its length, 5, because
// a view built from the bare literal would stop at that byte.
const ErrorCase kErrors[] = {
    {"unclosed", "f(", "unclosed delimiter `(`", 1, 2},
    {"unclosed innermost", "{ [ ]  (", "unclosed delimiter `(`", 7, 8},
    {"unexpected close", "a )", "unexpected closing delimiter `)`", 2, 3},
    {"mismatched", "x(]", "mismatched closing delimiter `]` for `(` at byte 1", 2, 3},
    {"unterminated block comment", "a /* b /* */", "unterminated block comment", 2, 4},
    {"unterminated string", "x \"abc", "unterminated string literal", 2, 3},
    {"unterminated raw string", "r#\"abc\"", "unterminated raw string literal", 0, 3},
    {"raw string without quote", "r#1", "expected `\"` after the `#` of a raw string", 0, 2},
    {"raw byte string without quote", "br##x", "expected `\"` after the `#` of a raw string", 0, 4},
    {"two code points", "'ab'", "character literal may only contain one code point", 0, 4},
    {"empty character", "''", "empty character literal", 0, 2},
    {"lone quote", "'", "unterminated character literal", 0, 1},
    {"unescaped tab", "'\t'", "character must be escaped in a character literal", 1, 2},
    {"lifetime with digit", "'1x", "lifetime cannot start with a digit", 0, 2},
    {"unknown escape", "'\\q'", "unknown character escape `q`", 1, 3},
    {"out of range hex escape", "\"\\x80\"", "out of range hexadecimal escape", 1, 5},
    {"short hex escape", "'\\x4'", "invalid hexadecimal escape", 1, 4},
    {"surrogate escape", "'\\u{D800}'", "invalid unicode character escape", 1, 9},
    {"too many unicode digits", "'\\u{1234567}'", "invalid unicode escape", 1, 11},
    {"unicode escape without brace", "\"\\u41\"", "invalid unicode escape", 1, 3},
    {"unicode escape leading underscore", "\"\\u{_1}\"", "invalid unicode escape", 1, 4},
    {"non-ASCII in byte string", "b\"é\"", "non-ASCII character in byte string literal", 2, 4},
    {"non-ASCII in raw byte string", "br\"é\"", "non-ASCII character in byte string literal", 3, 5},
    {"non-ASCII byte", "b'é'", "non-ASCII character in byte literal", 2, 4},
    {"unicode escape in byte", "b'\\u{41}'", "unicode escape in byte literal", 2, 4},
    {"empty byte", "b''", "empty byte literal", 0, 3},
    {"null escape in C string", "c\"a\\0\"", "null character in C string literal", 3, 5},
    {"null hex escape in C string", "c\"\\x00\"", "null character in C string literal", 2, 6},
    {"null unicode escape in C string", "c\"\\u{0}\"", "null character in C string literal", 2, 7},
    {"null byte in raw C string", std::string_view("cr\"\0\"", 5), "null character in C string literal", 3, 4},
    {"bare CR in string", "\"a\rb\"", "bare CR not allowed in string literal", 2, 3},
    {"bare CR in raw string", "r\"\r\"", "bare CR not allowed in raw string literal", 2, 3},
    {"bare CR in doc line", "/// a\rb\n", "bare CR not allowed in doc comment", 5, 6},
    {"bare CR in block doc", "/** a\r*/", "bare CR not allowed in doc comment", 5, 6},
    {"radix without digits", "0x", "no valid digits found for number", 0, 2},
    {"radix with underscores only", "0b__", "no valid digits found for number", 0, 4},
    {"binary digit out of range", "0b102", "invalid digit for a base 2 literal", 4, 5},
    {"octal digit out of range", "0o78", "invalid digit for a base 8 literal", 3, 4},
    {"binary float", "0b1.5", "binary float literal is not supported", 0, 4},
    {"octal exponent", "0o7e1", "octal literal followed by `e` is reserved", 0, 4},
    {"empty exponent", "1e", "expected at least one digit in exponent", 0, 2},
    {"exponent of underscores", "1.0e+_", "expected at least one digit in exponent", 0, 6},
    {"suffix starting with e", "1else", "expected at least one digit in exponent", 0, 2},
    {"unknown character", "a € b", "unknown start of token \\u{20ac}", 2, 5},
    {"no-break space", "a\xC2\xA0" "b", "unknown start of token \\u{a0}", 1, 3},
    {"byte-order mark", "\xEF\xBB\xBF" "fn", "unknown start of token \\u{feff}", 0, 3},
    {"backslash", "a\\b", "unknown start of token `\\`", 1, 2},
    {"ill-formed UTF-8", "fn \xFF", "invalid UTF-8", 3, 4},
    {"ill-formed UTF-8 in a comment", "// \xC3(", "invalid UTF-8", 3, 4},
    {"raw self", "r#self", "`r#self` cannot be a raw identifier", 0, 6},
    {"raw underscore", "r#_", "`r#_` cannot be a raw identifier", 0, 3},
    {"raw crate lifetime", "'r#crate", "`r#crate` cannot be a raw identifier", 1, 8},
};

TEST(RustTokenize, ReportsEachLexicalErrorWithItsSpan) {
  for (const ErrorCase& c : kErrors) {
    auto stream = tokenize(c.input);
    // Dumping the stream shows what was read by mistake; it is evaluated only if tokenize
    // succeeded.
    ASSERT_FALSE(stream) << c.name << " was read as " << dump(*stream);
    // Tells these errors from those of kind nesting_limit, which NestingStopsAt256 covers.
    EXPECT_EQ(stream.error().kind, SyntaxError::Kind::syntax) << c.name;
    EXPECT_EQ(stream.error().message, c.message) << c.name;
    EXPECT_EQ(stream.error().span, (Span{c.start, c.end})) << c.name << ": " << stream.error().span.start << "-"
                                                            << stream.error().span.end;
  }
}

TEST(RustTokenize, RawStringsTakeAtMost255Hashes) {
  // Parentheses matter: with braces this would be a string of two characters instead of 255
  // hashes.
  const std::string hashes255(255, '#');
  const std::string fine = "r" + hashes255 + "\"x\"" + hashes255;
  auto stream = tokenize(fine);
  ASSERT_TRUE(stream) << stream.error().message;
  EXPECT_EQ(dump(*stream), "raw:" + fine);
  // One hash more on both sides, 256 in all, so the hashes still match and only their count is
  // wrong.
  auto refused = tokenize("r#" + hashes255 + "\"x\"#" + hashes255);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "raw string delimited by more than 255 `#`");
  // Covers the `r` and the 256 hashes, and stops before the quote.
  EXPECT_EQ(refused.error().span, (Span{0, 257}));
}

// The three delimiters share one depth; a doc comment's brackets count as
// one level more; block comments count their own.
TEST(RustTokenize, NestingStopsAt256) {
  // Builds `depth` openings that cycle through the three delimiters, with the closings that match
  // them. For depth 3 the result is `([{` and `}])`.
  auto nest = [](std::size_t depth) {
    std::string open, close;
    for (std::size_t i = 0; i < depth; ++i) {
      open += "([{"[i % 3];
      // Inserting at the front reverses the order, so the delimiter opened last is closed first.
      close.insert(close.begin(), ")]}"[i % 3]);
    }
    return std::pair{open, close};
  };
  {
    auto [open, close] = nest(256);
    auto stream = tokenize(open + "x" + close);
    ASSERT_TRUE(stream) << stream.error().message;
    // 256 groups and the `x`; closing delimiters add no tokens.
    EXPECT_EQ(stream->size(), 257u);
    // `end` is the index one past the last token inside the group, here the size of the stream.
    EXPECT_EQ((*stream)[0].end, 257u);
    // The innermost group opens at byte 255, holds `x` at 256 and closes at 257, so its span ends
    // at 258.
    EXPECT_EQ((*stream)[255].span, (Span{255, 258}));
  }
  {
    auto [open, close] = nest(257);
    auto stream = tokenize(open + close);
    ASSERT_FALSE(stream);
    // The span is that of the 257th opening delimiter, at byte 256. The error comes from the
    // depth, as the text is balanced.
    EXPECT_EQ(stream.error(),
              (SyntaxError{SyntaxError::Kind::nesting_limit, "delimiters nested deeper than 256", {256, 257}}));
  }
  {
    auto [open, close] = nest(255);
    // 255 groups and the brackets made from the doc comment reach exactly 256. The line feed is
    // needed, or the closing delimiters would be part of the comment.
    auto stream = tokenize(open + "/// d\n" + close);
    ASSERT_TRUE(stream) << stream.error().message;
  }
  {
    auto [open, close] = nest(256);
    // The same comment one level deeper makes 257. The error covers the 5 bytes of `/// d`,
    // without its line feed.
    auto stream = tokenize(open + "/// d\n" + close);
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error(), (SyntaxError{SyntaxError::Kind::nesting_limit,
                                           "doc comment nested deeper than 256 delimiters", {256, 261}}));
  }
  // Puts `depth` block comments inside one another between two identifiers, so that a good read
  // leaves just `a b`.
  auto comment = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "/*";
    for (std::size_t i = 0; i < depth; ++i) text += "*/";
    return "a " + text + " b";
  };
  auto fine = tokenize(comment(256));
  ASSERT_TRUE(fine) << fine.error().message;
  EXPECT_EQ(dump(*fine), "a b");
  auto deep = tokenize(comment(257));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(),
            (SyntaxError{SyntaxError::Kind::nesting_limit, "block comments nested deeper than 256", {514, 516}}));
}

// Deep nesting and long inputs take no stack: a text of a million groups
// one after the other, and runs of marks, are read in one pass.
TEST(RustTokenize, LongTextsKeepEveryTokenInOrder) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "f(&&x, 'a', \"s\", 1.5) ";
  auto stream = tokenize(text);
  ASSERT_TRUE(stream) << stream.error().message;
  // Each copy gives 11 tokens: `f`, the group, two `&`, `x`, three commas and three literals.
  EXPECT_EQ(stream->size(), 100000u * 11);
  expect_round_trip(*stream, text, "long");
}

TEST(RustTokenize, IdentifierTablesFollowXid) {
  // `start` says whether the code point may begin an identifier, `cont` whether it may follow in
  // one. A combining accent such as 0x0301 may only follow.
  struct Point {
    char32_t c;
    bool start;
    bool cont;
  };
  const Point points[] = {
      {U'é', true, true},     {U'Δ', true, true},      {U'中', true, true},     {0x0301, false, true},
      {U'·', false, true},    {0x0660, false, true},   {U'€', false, false},    {0x00A0, false, false},
      {0x2E2F, false, false}, {0x1F600, false, false}, {0x10FFFF, false, false}, {U'ª', true, true},
  };
  for (const Point& p : points) {
    // The cast is needed to print the code point as a number, since C++20 deletes stream output of
    // char32_t to a narrow stream.
    EXPECT_EQ(is_identifier_start(p.c), p.start) << std::hex << static_cast<std::uint32_t>(p.c);
    EXPECT_EQ(is_identifier_continue(p.c), p.cont) << std::hex << static_cast<std::uint32_t>(p.c);
  }
  for (auto ranges : {kXidStartRanges, kXidContinueRanges}) {
    // Asserted first, because front() on an empty range is undefined.
    ASSERT_FALSE(ranges.empty());
    // The tables hold no ASCII, so ASCII letters, digits and `_` have to be handled outside them.
    EXPECT_GE(ranges.front().first, 0x80u);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      // Both bounds are inclusive, so a range of a single code point has `first` equal to `last`.
      EXPECT_LE(ranges[i].first, ranges[i].last);
      if (i > 0) {
        // The + 1 demands a gap of at least one code point. A range ending at 0x100 followed by
        // one starting at 0x101 fails, because the two should be a single range.
        EXPECT_GT(ranges[i].first, ranges[i - 1].last + 1) << "ranges out of order or not merged";
      }
    }
  }
}

// Every Rust source file of the crates installed on this machine (the
// Debian registry) tokenises, and its tokens rebuild it.
TEST(RustTokenize, InstalledCrateSourcesRoundTrip) {
  const auto sources = test::installed_crate_sources();
  if (sources.empty()) GTEST_SKIP() << "no crate sources installed";
  for (const auto& path : sources) {
    const std::string text = quorl::test::read_file(path);
    // The tokeniser refuses a byte-order mark, as kErrors shows, so the text is cut at its content
    // offset first. `body` is a view into `text`, which has to live as long as it is used.
    const std::string_view body = std::string_view(text).substr(content_offset(text));
    auto stream = tokenize(body);
    // No exception list is consulted here: a file that does not parse as items must still split
    // into tokens. The first file refused ends the test.
    ASSERT_TRUE(stream) << path << ": " << stream.error().message << " at " << stream.error().span.start;
    // Compared with `body` and not `text`, since spans count from the content offset.
    expect_round_trip(*stream, body, path.string());
  }
}

}  // namespace tokenize_test
}  // namespace
}  // namespace quorl::semantic::rust
