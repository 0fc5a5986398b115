// The identity table: every leaf of the command tree, built or not, carries
// its path with the words joined by "." except the two compensation leaves,
// which share one identity; each top-level command's leaves are contiguous,
// in the order of the registry's slots.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "command/identities.hpp"
#include "dispatch/registry.hpp"

namespace quorl::cli {
namespace {
namespace identities_test {

TEST(CommandIdentities, FollowThePathRuleExceptTheCompensateLeaves) {
  std::set<std::string_view> top_level, identities;
  std::string_view previous_top;
  for (const CommandIdentity& row : command_identities()) {
    const std::string_view top = row.path.substr(0, row.path.find(' '));
    // Each top-level command's leaves are contiguous.
    if (top != previous_top) {
      EXPECT_TRUE(top_level.insert(top).second) << row.path;
    }
    previous_top = top;

    std::string dotted(row.path);
    for (char& ch : dotted)
      if (ch == ' ') ch = '.';
    if (row.path.starts_with("operation compensate ")) {
      EXPECT_EQ(row.identity, "operation.compensate");
    } else {
      EXPECT_EQ(row.identity, dotted);
      EXPECT_TRUE(identities.insert(row.identity).second) << "duplicate " << row.identity;
    }
    EXPECT_EQ(find_identity(row.path), row.identity);
  }
  EXPECT_EQ(top_level.size(), 36u);
  EXPECT_EQ(find_identity("workspace recovery status"), "workspace.recovery.status");
  EXPECT_EQ(find_identity("operation compensate"), std::nullopt);
  EXPECT_EQ(find_identity("cli"), std::nullopt);
}

TEST(CommandIdentities, TopLevelCommandsComeInSlotOrder) {
  std::vector<std::string_view> from_identities, from_slots;
  for (const CommandIdentity& row : command_identities()) {
    const std::string_view top = row.path.substr(0, row.path.find(' '));
    if (from_identities.empty() || from_identities.back() != top) from_identities.push_back(top);
  }
  for (const CommandSlot& slot : command_slots()) from_slots.push_back(slot.name);
  EXPECT_EQ(from_identities, from_slots);
}

}  // namespace identities_test
}  // namespace
}  // namespace quorl::cli
