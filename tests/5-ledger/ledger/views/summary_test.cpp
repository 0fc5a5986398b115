// Summary texts cut at 256 bytes on a character boundary; collections are
// either expanded whole or counted only.
#include "ledger/views/summary.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl::ledger {
namespace {
namespace summary_test {

TEST(SummaryText, PreviewEndsOnACharacterBoundaryWithinTheBound) {
  const std::string three_byte = "\xe2\x82\xac";     // U+20AC, starting at byte 255 below
  const std::string four_byte = "\xf0\x9f\x98\x80";  // U+1F600
  std::string four_bytes_only;
  // Gives 65 * 4 = 260 bytes. The bound of 256 falls exactly after the 64th character, so nothing
  // has to be given back and the preview uses the full bound.
  for (int i = 0; i < 65; ++i) four_bytes_only += four_byte;
  struct Case {
    std::string name;
    std::string text;
    std::size_t preview;
    bool truncated;
  };
  // In the row that crosses the bound, the three-byte character takes bytes 255 to 257. Cutting at
  // 256 would keep one of its three bytes, so the preview stops at 255, although the text is 300
  // bytes long.
  const std::vector<Case> cases = {
      {"empty", "", 0, false},
      {"exactly 256", std::string(256, 'a'), 256, false},
      {"257 ASCII", std::string(257, 'a'), 256, true},
      {"character across the bound", std::string(255, 'a') + three_byte + std::string(42, 'b'), 255, true},
      {"four-byte characters", four_bytes_only, 256, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SummaryText collapsed = SummaryText::from_str(c.text, false);
    EXPECT_EQ(collapsed.preview, c.text.substr(0, c.preview));
    EXPECT_EQ(collapsed.preview_truncated, c.truncated);
    // The length is that of the whole text, also where the preview is shorter.
    EXPECT_EQ(collapsed.byte_length, c.text.size());
    EXPECT_EQ(collapsed.full_text, std::nullopt);
    const SummaryText expanded = SummaryText::from_str(c.text, true);
    EXPECT_EQ(expanded.full_text, std::optional(c.text));
    EXPECT_EQ(expanded.preview, collapsed.preview);
  }
}

TEST(SummaryText, AbsentTextStaysAbsentAndAnEmptyOneIsPresent) {
  EXPECT_EQ(optional_summary_text(std::nullopt, true), std::nullopt);
  const std::optional<SummaryText> empty = optional_summary_text(std::string(), true);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->full_text, std::optional<std::string>(""));
  // The two differ in the full text alone: expanded it holds an empty string, collapsed it is
  // absent.
  EXPECT_NE(SummaryText::from_str("", true), SummaryText::from_str("", false));
}

TEST(SummaryCollection, IsExpandedWholeOrOnlyCounted) {
  const std::vector<int> three = {1, 2, 3};
  EXPECT_EQ(SummaryCollection<int>::of(three, false), (SummaryCollection<int>{3, 0, true, {}}));
  EXPECT_EQ(SummaryCollection<int>::of(three, true), (SummaryCollection<int>{3, 3, false, three}));
  // An empty collection is not marked as cut even when it is not expanded, because nothing was
  // left out.
  EXPECT_EQ(SummaryCollection<int>::of({}, false), (SummaryCollection<int>{0, 0, false, {}}));
  EXPECT_EQ(SummaryCollection<int>::of({}, true), (SummaryCollection<int>{0, 0, false, {}}));
}

}  // namespace summary_test
}  // namespace
}  // namespace quorl::ledger
