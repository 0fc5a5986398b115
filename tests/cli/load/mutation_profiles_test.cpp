// The mutation profiles section: each effective profile published once, and
// every row of the command guide agreeing with the profile its catalogue
// entry names.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "load/command_guide.hpp"
#include "load/mutation_profiles.hpp"

namespace quorl::load {
namespace {
namespace mutation_profiles_test {

// The counts pin the table's shape: a profile added or dropped fails at 17, and a field added to
// or dropped from one profile fails at 7 under that profile's name. The spot checks that follow
// use at(), which throws on a missing key, so a renamed profile fails the test too.
TEST(MutationProfiles, SeventeenProfilesOfSevenTexts) {
  const Json profiles = mutation_profiles_json();
  ASSERT_EQ(profiles.size(), 17u);
  for (const auto& [name, profile] : profiles.items()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(profile.size(), 7u);
    EXPECT_FALSE(profile.contains("profile"));
  }
  EXPECT_EQ(profiles.at("workspace_recovery"), Json::parse(R"({
    "writes": "conditional", "state_class": "local_operational_recovery",
    "authority_effect": "resume_exact_recorded_after_state_only",
    "idempotency": "existing_operation_identity_required", "key_scope": "none",
    "operation_identity": "workspace_operation_id", "derived_index_reconciliation": "none"})"));
  EXPECT_EQ(profiles.at("operation_restore").at("derived_index_reconciliation"),
            "may_rebuild_disposable_index_after_authoritative_after_state_verification");
  EXPECT_EQ(profiles.at("derived_index_rebuild").at("derived_index_reconciliation"), "explicit_rebuild");

  // The two read-only profiles differ only in their reconciliation.
  Json read_only = profiles.at("read_only");
  // Both are copies, so the erasures below leave the published table whole for the last
  // comparison.
  Json reconciling = profiles.at("read_only_with_index_reconciliation");
  EXPECT_EQ(read_only.at("derived_index_reconciliation"), "none");
  EXPECT_EQ(reconciling.at("derived_index_reconciliation"), "may_atomically_reconcile_disposable_index_before_query");
  // Erased only after both values are checked above; the other six fields must then match exactly.
  read_only.erase("derived_index_reconciliation");
  reconciling.erase("derived_index_reconciliation");
  EXPECT_EQ(read_only, reconciling);
  EXPECT_EQ(mutation_profiles_json(), profiles);
}

// Rebuilds each row's profile from its own parts and compares it whole with the published entry.
TEST(MutationProfiles, EveryRowAgreesWithThePublishedProfileItNames) {
  const Json profiles = mutation_profiles_json();
  for (const CommandGuideRow& row : command_guide()) {
    SCOPED_TRACE(std::string(row.name));
    Json own = behavior_json(row.behavior);
    // Looked up by command name, not taken from the behavior: rows alike in the other six fields
    // can still differ here, as the two read-only profiles do.
    own["derived_index_reconciliation"] = derived_index_reconciliation(row.name);
    EXPECT_EQ(profiles.at(std::string(effective_profile(row))), own);
  }
}

}  // namespace mutation_profiles_test
}  // namespace
}  // namespace quorl::load
