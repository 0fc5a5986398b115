// The command guide: its rows are the program's leaves, found only by their
// exact dotted name; the facts its texts state about the program agree with
// the program's constants; and the output-limit disposition derived from it
// is what a caller is told when a success is too large to print.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/formats.hpp"
#include "command/identities.hpp"
#include "ledger/index/schema.hpp"
#include "load/command_guide.hpp"

namespace quorl::load {
namespace {
namespace command_guide_test {

std::string dotted(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == ' ') c = '.';
  return out;
}

TEST(CommandGuide, RowsAreTheProgramsLeavesInTheirOrder) {
  // The identity table lists every leaf, built or not, in the order of the
  // root's slots and their subcommands: the guide walks the same leaves.
  const auto rows = command_guide();
  const auto leaves = cli::command_identities();
  ASSERT_EQ(rows.size(), kCommandGuideRows);
  ASSERT_EQ(leaves.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].name, dotted(leaves[i].path)) << i;
  EXPECT_EQ(rows.front().name, "load");
  EXPECT_EQ(rows.back().name, "fsck");
}

TEST(CommandGuide, LookupIsByTheWholeExactName) {
  const CommandGuideRow* show = find_command_guide_row("workspace.recovery.show");
  ASSERT_NE(show, nullptr);
  EXPECT_EQ(show - command_guide().data(), 42);  // row 43
  EXPECT_EQ(show->usage, "quorl workspace recovery show <WORKSPACE_OPERATION>");
  for (const std::string_view miss : {"workspace.recovery", "Workspace.Recovery.Show", "workspace.recovery.show.x",
                                      "workspace.recovery.sho", "operation.compensate", "", "workspace recovery show"})
    EXPECT_EQ(find_command_guide_row(miss), nullptr) << miss;
}

TEST(CommandGuide, RepositoryRequirementsAndTheMigratePurpose) {
  std::map<std::string_view, std::vector<std::string_view>> by_requirement;
  for (const CommandGuideRow& row : command_guide())
    by_requirement[requirement_name(row.repository_requirement)].push_back(row.name);
  EXPECT_EQ(by_requirement["not_required"],
            (std::vector<std::string_view>{"load", "capabilities", "schema.list", "schema.show"}));
  EXPECT_EQ(by_requirement["target_only"], (std::vector<std::string_view>{"init"}));
  EXPECT_EQ(by_requirement["required"].size(), 99u);
  // The table keeps its own, shorter text; the handoff document replaces it.
  EXPECT_EQ(find_command_guide_row("migrate")->purpose, "Migrate formats 1 through 13 to format 14 after fsck.");
}

TEST(CommandGuide, TextsStatingProgramConstantsAgreeWithThem) {
  const std::string current = std::to_string(formats::kCurrent);
  const std::string previous = std::to_string(formats::kCurrent - 1);
  EXPECT_EQ(find_command_guide_row("migrate")->purpose,
            "Migrate formats " + std::to_string(formats::kOldest) + " through " + previous + " to format " + current +
                " after fsck.");
  EXPECT_TRUE(find_command_guide_row("init")->purpose.starts_with("Initialize a format-" + current + " native"));
  EXPECT_EQ(find_command_guide_row("index.rebuild")->purpose,
            "Rebuild disposable SQLite schema " + std::string(ledger::kIndexSchemaVersionText) +
                " from authority.");
}

TEST(CommandGuide, ProfilesAreTheSixteenPublishedOnes) {
  std::vector<std::string_view> names;
  for (const CommandBehavior& behavior : mutation_profile_behaviors()) names.push_back(behavior.profile);
  EXPECT_EQ(names, (std::vector<std::string_view>{
                       "authoritative_actor_bootstrap_event", "authoritative_actor_event", "checkpoint_capture",
                       "conditional_object_get", "content_operation", "derived_index_rebuild", "installed_guidance",
                       "local_operation", "operation_preflight", "operation_restore", "read_only", "repository_init",
                       "repository_migration", "working_copy_operation", "working_copy_recovery",
                       "workspace_recovery"}));
  // Each row carries exactly one profile's behaviour, whole.
  for (const CommandGuideRow& row : command_guide()) {
    std::size_t matches = 0;
    for (const CommandBehavior& behavior : mutation_profile_behaviors()) matches += behavior == row.behavior ? 1 : 0;
    EXPECT_EQ(matches, 1u) << row.name;
  }
}

TEST(CommandGuide, ReconciliationAndEffectiveProfile) {
  const struct {
    std::string_view name;
    std::string_view reconciliation;
    std::string_view profile;  // effective; empty for a name without a row
  } cases[] = {
      {"lens", kReconcileBeforeQuery, "read_only_with_index_reconciliation"},
      {"log", kReconcileBeforeQuery, "read_only_with_index_reconciliation"},
      {"explain", kReconcileBeforeQuery, "read_only_with_index_reconciliation"},
      {"checkpoint.list", kReconcileBeforeQuery, "read_only_with_index_reconciliation"},
      {"fsck", "none", "read_only"},
      {"diff", "none", "read_only"},
      {"query.select", "none", "read_only"},
      {"index.browse", "none", "read_only"},
      {"operation.log", "none", "read_only"},
      {"checkpoint.show", "none", "read_only"},
      {"index.rebuild", "explicit_rebuild", "derived_index_rebuild"},
      {"operation.restore", "may_rebuild_disposable_index_after_authoritative_after_state_verification",
       "operation_restore"},
      {"change.accept", "none", "authoritative_actor_event"},
      {"workspace", "none", ""},
      {"Log", "none", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(derived_index_reconciliation(c.name), c.reconciliation);
    const CommandGuideRow* row = find_command_guide_row(c.name);
    ASSERT_EQ(row != nullptr, !c.profile.empty());
    if (row != nullptr) {
      EXPECT_EQ(effective_profile(*row), c.profile);
    }
  }
  std::map<std::string_view, int> effective;
  for (const CommandGuideRow& row : command_guide()) ++effective[effective_profile(row)];
  EXPECT_EQ(effective["read_only_with_index_reconciliation"], 28);
  EXPECT_EQ(effective["read_only"], 29);
  EXPECT_EQ(effective.size(), 17u);
}

std::string flags(const cli::OutputLimitDisposition& d) {
  const auto f = [](bool b) { return b ? 'T' : 'F'; };
  return {f(d.mutation_may_have_completed), f(d.retry_key_required_after_mutation_ambiguity),
          f(d.recovery_identity_required)};
}

TEST(OutputLimitDisposition, EachIdentityIsToldWhatMayHaveHappened) {
  // Flags: mutation may have completed, retry needs the key, recovery needs
  // the operation's identity.
  const struct {
    std::string_view identity;
    std::string_view flags;
  } cases[] = {
      {"load", "FFF"},                      // installed guidance changes nothing
      {"schema.show", "FFF"},
      {"lens", "FFF"},
      {"log", "FFF"},
      {"operation.preflight", "FFF"},       // inspects a key, reserves nothing
      {"init", "TFF"},                      // its key is optional
      {"object.get", "TTF"},                // writes a file under a required key
      {"object.put", "TTF"},
      {"migrate", "TTF"},
      {"index.rebuild", "TTF"},
      {"checkpoint.create", "TTF"},
      {"checkpoint.materialize", "TTF"},
      {"actor.register", "TTF"},
      {"change.accept", "TTF"},
      {"workspace.recover", "TFT"},         // resumes a named operation
      {"working-copy.recover", "TFT"},
      {"operation.restore", "TFT"},
      {"operation.compensate.release", "TTF"},
      {"operation.compensate.revert-accepted", "TTF"},
      // Names in no row: the shared compensation identity, a group word, a
      // prefix, one word too many, a misspelling, another case.
      {"operation.compensate", "TTF"},
      {"workspace", "TTF"},
      {"workspace.recovery", "TTF"},
      {"fsck.now", "TTF"},
      {"change.acept", "TTF"},
      {"LOAD", "TTF"},
  };
  for (const auto& c : cases) EXPECT_EQ(flags(output_limit_disposition(c.identity)), c.flags) << c.identity;

  std::map<std::string, int> totals;
  for (const CommandGuideRow& row : command_guide()) ++totals[flags(output_limit_disposition(row.name))];
  EXPECT_EQ(totals, (std::map<std::string, int>{{"FFF", 62}, {"TTF", 38}, {"TFF", 1}, {"TFT", 3}}));
}

TEST(OutputLimitDisposition, TheEnvelopeIdentityAnswersAsItsLeafWould) {
  // A success is reported under its envelope identity, which for the two
  // compensation leaves is their shared one: the answer must be the leaf's.
  for (const cli::CommandIdentity& leaf : cli::command_identities()) {
    SCOPED_TRACE(std::string(leaf.path));
    EXPECT_EQ(flags(output_limit_disposition(leaf.identity)), flags(output_limit_disposition(dotted(leaf.path))));
  }
}

}  // namespace command_guide_test
}  // namespace
}  // namespace quorl::load
