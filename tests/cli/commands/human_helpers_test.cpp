// The shared text functions of human output: quoting caller-written metadata
// so it stays one visible line, and the exact-count line of paged lists.
#include "render/human_helpers.hpp"

#include <gtest/gtest.h>

namespace quorl::cli {
namespace {
namespace human_helpers_test {

TEST(HumanHelpers, QuoteMetadataEscapesWhatCouldBreakOrHideALine) {
  struct Row {
    std::string text;
    std::string quoted;
  } rows[] = {
      {"", "\"\""},
      {"plain key-1", "\"plain key-1\""},
      {"tab\tnl\ncr\r", "\"tab\\tnl\\ncr\\r\""},
      {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
      {std::string("nul\0esc\x1b" "del\x7f", 12), "\"nul\\u{0}esc\\u{1b}del\\u{7f}\""},
      // C1 control U+0085, right-to-left override U+202E, Arabic letter mark U+061C.
      {"c1\xc2\x85 rlo\xe2\x80\xae alm\xd8\x9c", "\"c1\\u{85} rlo\\u{202e} alm\\u{61c}\""},
      // Printable non-ASCII stays as it is.
      {"caf\xc3\xa9 \xe2\x9c\x93", "\"caf\xc3\xa9 \xe2\x9c\x93\""},
      // Bytes that are not UTF-8 become U+FFFD.
      {"bad\xff", "\"bad\xef\xbf\xbd\""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.quoted);
    EXPECT_EQ(quote_metadata(r.text), r.quoted);
  }
}

TEST(HumanHelpers, EscapeLineKeepsPlainTextAndDisarmsControls) {
  const std::pair<std::string, std::string> rows[] = {
      {"Change x is already terminal with status rejected", "Change x is already terminal with status rejected"},
      {"key `a\"b\\c`", "key `a\"b\\c`"},
      {"key `k\nforged line`", "key `k\\nforged line`"},
      {"key `\xe2\x80\xae" "evil\xc2\x85`", "key `\\u{202e}evil\\u{85}`"},
      {"bell\x07 bad\xff", "bell\\u{7} bad\xef\xbf\xbd"},
  };
  for (const auto& [text, line] : rows) EXPECT_EQ(escape_line(text), line);
}

TEST(HumanHelpers, ExactCountLineFollowsTheListOnlyWhenCounted) {
  EXPECT_EQ(human_with_exact_count("a\nb", std::nullopt), "a\nb");
  EXPECT_EQ(human_with_exact_count("a\nb", 2), "a\nb\nmatched: 2");
  EXPECT_EQ(human_with_exact_count("", 0), "matched: 0");
  EXPECT_EQ(human_with_exact_count("", std::nullopt), "");
}

}  // namespace human_helpers_test
}  // namespace
}  // namespace quorl::cli
