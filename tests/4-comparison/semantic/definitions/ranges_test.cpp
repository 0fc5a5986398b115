// Placing reader spans in the Blob: offsets shifted by the content offset,
// and every span that cannot be placed refused with its exact message.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "semantic/definitions/extract.hpp"
#include "semantic/rust/tokenize.hpp"

namespace quorl::semantic {
namespace {
namespace ranges_test {

std::string analyzer_message(const SideResult<ByteRange>& result) {
  if (result) return "placed";
  EXPECT_EQ(result.error().side, SemanticSourceSide::before);
  const auto* failed = std::get_if<AnalyzerFailed>(&result.error().detail);
  return failed == nullptr ? "another failure" : failed->message;
}

TEST(SourceSpanRange, PlacesSpansAfterTheContentOffsetOrRefusesThem) {
  // "\xC3\xA9" is one two-byte character at offsets 4..6 of the whole text.
  const std::string text = "#!x\n\xC3\xA9 fn";
  SideContext context{text, 3, {}, {}, false, SemanticSourceSide::before};
  struct Case {
    std::uint64_t start;
    std::uint64_t end;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {1, 3, "placed"},
      {0, 6, "placed"},
      {4, 6, "placed"},
      {2, 2, "parser source span 5..5 is invalid for 9 bytes"},
      {3, 1, "parser source span 6..4 is invalid for 9 bytes"},
      {2, 3, "parser source span 5..6 is invalid for 9 bytes"},
      {1, 2, "parser source span 4..5 is invalid for 9 bytes"},
      {4, 7, "parser source span 7..10 is invalid for 9 bytes"},
      {UINT64_MAX - 1, UINT64_MAX, "parser source span overflows byte offsets"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(analyzer_message(source_span_range(c.start, c.end, context)), c.expected) << c.start << ".." << c.end;
  const auto placed = source_span_range(1, 3, context);
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed, (ByteRange{4, 6}));
}

TEST(TokenStreamRange, CoversEveryTokenOfTheRunsOrRefusesNone) {
  const std::string text = "  a (b) /// d\n c";
  auto stream = rust::tokenize(text);
  ASSERT_TRUE(stream);
  SideContext context{text, 0, {}, {}, false, SemanticSourceSide::before};
  // The identifier `a` and the group: from `a` to the closing parenthesis.
  const std::vector<rust::TreeRange> first{{0, 1}, {1, 3}};
  const auto covered = token_stream_range(*stream, first, context);
  ASSERT_TRUE(covered);
  EXPECT_EQ(*covered, (ByteRange{2, 7}));
  // Runs in any order, a doc comment's tokens spanning the comment.
  const std::vector<rust::TreeRange> spread{{stream->size() - 1, stream->size()}, {3, stream->size() - 1}};
  const auto wide = token_stream_range(*stream, spread, context);
  ASSERT_TRUE(wide);
  EXPECT_EQ(*wide, (ByteRange{8, text.size()}));
  EXPECT_EQ(analyzer_message(token_stream_range(*stream, {}, context)),
            "definition token stream has no nonempty source span");
}

}  // namespace ranges_test
}  // namespace
}  // namespace quorl::semantic
