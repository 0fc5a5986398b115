// The built-in `QUORL.md` text: what init can publish and what its document
// promises about it.
#include "guide/guide.hpp"

#include <gtest/gtest.h>

#include "base/encoding.hpp"
#include "repository/guide.hpp"

namespace quorl::guide {
namespace {
namespace guide_text_test {

TEST(RepositoryGuideText, IsAPublishableUtf8DocumentWithItsHeading) {
  const std::string_view text = repository_guide_text();
  EXPECT_TRUE(text.starts_with("# Working with QUORL\n"));
  EXPECT_TRUE(text.ends_with("\n"));
  EXPECT_FALSE(text.ends_with("\n\n"));
  EXPECT_TRUE(encoding::utf8_valid(text));
  // Init refuses a guide outside 1 to 65,536 bytes.
  EXPECT_GE(text.size(), 1u);
  EXPECT_LE(text.size(), repository::kMaxGuideBytes);
  EXPECT_EQ(kRepositoryGuideDocumentVersion, 4u);
  // Where the whole contract is.
  EXPECT_NE(text.find("quorl load"), std::string_view::npos);
}

}  // namespace guide_text_test
}  // namespace
}  // namespace quorl::guide
