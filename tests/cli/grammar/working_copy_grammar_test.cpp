// The grammar of `working-copy status` under the real root: the command
// reaches its entry with the global options anywhere, and anything of its
// own (an option, a value, a missing subcommand) is a usage error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch/command_line.hpp"
#include "grammar/commands/working_copy.hpp"

#include "cli/grammar/leaf_records.hpp"

namespace quorl::cli {
namespace {

using leaf_records::leaf_identity;
using leaf_records::read_leaf;
using leaf_records::shown;

TEST(WorkingCopyGrammar, StatusTakesOnlyTheGlobalOptions) {
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"working-copy", "status"},
           {"--human", "working-copy", "status"},
           {"working-copy", "status", "--repository", "somewhere", "--json"},
       }) {
    EXPECT_EQ(leaf_identity(words), "working-copy.status") << shown(words);
    EXPECT_TRUE(read_leaf<WorkingCopyStatusArguments>(words).has_value()) << shown(words);
  }
}

TEST(WorkingCopyGrammar, AnythingElseIsAUsageError) {
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"working-copy"},
           {"working-copy", "status", "--expected-main-event", "event:v1:b3:" + std::string(64, '2')},
           {"working-copy", "status", "--actor"},
           {"working-copy", "status", "now"},
           {"working-copy", "stat"},
       }) {
    const auto read = read_leaf<WorkingCopyStatusArguments>(words);
    ASSERT_FALSE(read.has_value()) << shown(words);
    EXPECT_NE(read.error(), "<help or version>") << shown(words);
    EXPECT_FALSE(read.error().starts_with("<")) << shown(words) << "\n" << read.error();
  }
}

}  // namespace
}  // namespace quorl::cli
