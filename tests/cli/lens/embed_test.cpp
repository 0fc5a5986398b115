// Files compiled into the program keep every byte: the inspector's nine
// files equal their sources, and a fixture holding every byte value, quotes,
// backslashes, comment and raw-string delimiters, line ends and non-ASCII
// text (and an empty file) comes out as it went in.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "lens/runtime_files.hpp"
#include "support/files.hpp"
#include "test_paths.hpp"

namespace quorl::cli::lens {

// Generated from tests/cli/lens/embed_fixtures by the same build step.
std::span<const RuntimeFile> embed_fixture_files();

namespace {

const std::string kSource = QUORL_SOURCE_DIR;

TEST(EmbeddedFiles, AnyBytesSurviveTheBuild) {
  const auto files = embed_fixture_files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].path, "every_byte.bin");
  EXPECT_EQ(files[1].path, "empty.bin");
  const std::string every = quorl::test::read_file(kSource + "/tests/cli/lens/embed_fixtures/every_byte.bin");
  ASSERT_GT(every.size(), 256u);
  for (int b = 0; b < 256; ++b) ASSERT_EQ(static_cast<unsigned char>(every[b]), b);
  EXPECT_EQ(files[0].bytes, every);
  EXPECT_EQ(files[1].bytes, std::string_view());
}

TEST(EmbeddedFiles, TheInspectorFilesAreTheirSources) {
  for (const RuntimeFile& file : runtime_files()) {
    SCOPED_TRACE(std::string(file.path));
    const std::string source = quorl::test::read_file(kSource + "/cli/lens/" + std::string(file.path));
    EXPECT_FALSE(source.empty());
    EXPECT_EQ(file.bytes, source);
  }
}

}  // namespace
}  // namespace quorl::cli::lens
