// Files compiled into the program keep every byte: the inspector's files
// equal their sources (its bytecode has the form the interpreter trusts
// without its source), and a fixture holding every byte value, quotes,
// backslashes, comment and raw-string delimiters, line ends and non-ASCII
// text (and an empty file) comes out as it went in.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "cli/lens/bytecode.hpp"
#include "lens/runtime_files.hpp"
#include "support/files.hpp"
#include "test_paths.hpp"

namespace quorl::cli::lens {

// Generated from tests/cli/lens/embed_fixtures by the same build step.
std::span<const RuntimeFile> embed_fixture_files();

namespace {
namespace embed_test {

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
  std::set<std::string, std::less<>> carried;
  for (const RuntimeFile& file : runtime_files()) carried.emplace(file.path);
  for (const RuntimeFile& file : runtime_files()) {
    SCOPED_TRACE(std::string(file.path));
    if (auto source = test::bytecode_source(file.path)) {
      // Bytecode of a carried module, in the unchecked-hash form: a magic
      // number ending in "\r\n", the flags word 1 (hash-based, the source
      // never checked), the source's hash and at least one code object.
      EXPECT_TRUE(carried.contains(*source));
      ASSERT_GT(file.bytes.size(), 16u);
      EXPECT_EQ(file.bytes.substr(2, 2), std::string_view("\r\n"));
      EXPECT_EQ(file.bytes.substr(4, 4), std::string_view("\x01\x00\x00\x00", 4));
      continue;
    }
    EXPECT_FALSE(test::is_bytecode(file.path));
    const std::string source = quorl::test::read_file(kSource + "/cli/lens/" + std::string(file.path));
    EXPECT_FALSE(source.empty());
    EXPECT_EQ(file.bytes, source);
  }
}

}  // namespace embed_test
}  // namespace
}  // namespace quorl::cli::lens
