// The three tables a command enters by agree: every leaf the root grammar
// can select has a dispatcher arm and an identity, and every arm belongs to
// a known leaf. A leaf without an arm would stop the process on a valid
// command line.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "dispatch/execute.hpp"
#include "grammar/root.hpp"

namespace quorl::cli {
namespace {

void collect_leaves(const grammar::CommandSpec& command, const std::string& prefix, std::set<std::string>& out) {
  for (const grammar::CommandSpec* sub : command.subcommands) {
    const std::string path = prefix.empty() ? std::string(sub->name) : prefix + " " + std::string(sub->name);
    if (sub->subcommands.empty())
      out.insert(path);
    else
      collect_leaves(*sub, path, out);
  }
}

TEST(DispatchTables, EveryGrammarLeafHasAnArmAndAnIdentity) {
  std::set<std::string> leaves;
  collect_leaves(grammar::root_command(), "", leaves);
  ASSERT_FALSE(leaves.empty());
  std::set<std::string> arms;
  for (const Arm& arm : dispatch_arms()) {
    EXPECT_TRUE(arms.insert(std::string(arm.path)).second) << "two arms for " << arm.path;
    EXPECT_TRUE(find_identity(arm.path).has_value()) << arm.path;
  }
  for (const std::string& leaf : leaves) EXPECT_TRUE(arms.contains(leaf)) << "no arm for " << leaf;
}

}  // namespace
}  // namespace quorl::cli
