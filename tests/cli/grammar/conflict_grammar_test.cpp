// The grammars of the conflict groups (`conflict-set`, `conflict-resolution`)
// and of `integration list` under the real root: the records their entries
// read, and the complete usage errors of what they refuse.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "dispatch/command_line.hpp"
#include "grammar/commands/conflict.hpp"
#include "grammar/commands/integration.hpp"

#include "cli/grammar/leaf_records.hpp"
#include "cli/grammar/usage_texts.hpp"

namespace quorl::cli {
namespace {
namespace conflict_grammar_test {

// Command lines are written as word lists without the program name and handed to the leaf_records
// helpers, which yield the identity of the entry reached, the record that entry reads, or the text
// of the refusal. The tests take these in turn: first that a line reaches its entry, then what the
// record holds, then what is refused and in which words. The identifiers below are shared by all
// of them. Each is a kind prefix and a digest of 64 equal digits, a different digit per kind, so a
// failure text shows at once which identifier was taken.
const std::string kActor = "actor:v1:b3:" + std::string(64, '1');
const std::string kChange = "change:v1:b3:" + std::string(64, '2');
const std::string kRun = "run:v1:b3:" + std::string(64, '3');
const std::string kSet = "conflict-set:v1:b3:" + std::string(64, '4');
const std::string kResolution = "conflict-resolution:v1:b3:" + std::string(64, '5');

using leaf_records::leaf_identity;
using leaf_records::leaf_record;

using leaf_records::usage_error;

// An identity is the group and the leaf joined by a dot, with the hyphens of the group kept. The
// `resolve` line has to carry all its required options, because without them the answer would be a
// usage error instead of an identity. "{}" is enough for the declaration, which the grammar keeps
// as text.
TEST(ConflictGrammar, EveryListReachesItsOwnEntry) {
  const struct {
    std::vector<std::string> words;
    std::string identity;
  } cases[] = {
      {{"integration", "list"}, "integration.list"},
      {{"conflict-set", "list"}, "conflict-set.list"},
      {{"conflict-set", "show", kSet}, "conflict-set.show"},
      {{"conflict-resolution", "list"}, "conflict-resolution.list"},
      {{"conflict-resolution", "resolve", "--run", kRun, "--actor", kActor, "--resolution", "{}",
        "--idempotency-key", "k"},
       "conflict-resolution.resolve"},
  };
  // All cases go through this one expectation, so the words are appended to tell which line
  // failed. EXPECT rather than ASSERT lets the remaining cases run.
  for (const auto& c : cases) EXPECT_EQ(leaf_identity(c.words), c.identity) << leaf_records::shown(c.words);
}

// Each command is read bare and then with options, so that an absent filter is told apart from one
// that was given.
TEST(ConflictGrammar, ListFiltersAreAbsentUnlessGiven) {
  const auto bare_sets = leaf_record<ConflictSetListArguments>({"conflict-set", "list"});
  EXPECT_EQ(bare_sets.run, std::nullopt);
  EXPECT_FALSE(bare_sets.unresolved_only);
  const auto both_sets =
      leaf_record<ConflictSetListArguments>({"conflict-set", "list", "--unresolved-only", "--run", kRun});
  EXPECT_EQ(both_sets.run->to_string(), kRun);
  EXPECT_TRUE(both_sets.unresolved_only);

  const auto bare = leaf_record<ConflictResolutionListArguments>({"conflict-resolution", "list"});
  EXPECT_EQ(bare.run, std::nullopt);
  EXPECT_EQ(bare.conflict_set, std::nullopt);
  EXPECT_EQ(bare.actor, std::nullopt);
  // Options are given in another order than the checks below, and the actor is left out on
  // purpose: it must stay absent while its neighbours are filled.
  const auto filtered = leaf_record<ConflictResolutionListArguments>(
      {"conflict-resolution", "list", "--conflict-set", kSet, "--run", kRun, "--limit", "3", "--detail", "summary",
       "--expand", "rationales"});
  EXPECT_EQ(filtered.run->to_string(), kRun);
  EXPECT_EQ(filtered.conflict_set->to_string(), kSet);
  EXPECT_EQ(filtered.actor, std::nullopt);
  EXPECT_EQ(filtered.pagination.limit, 3);
  // The braces hold a single element, so the macro sees no extra comma and the vector needs no
  // parentheses around it.
  EXPECT_EQ(filtered.projection.expand, std::vector{ListExpansionArgument::Rationales});

  const auto integrations = leaf_record<IntegrationListArguments>(
      {"integration", "list", "--operation", "revert", "--state", "conflicted"});
  // The word on the command line becomes an enumerator while parsing. A word outside the set, such
  // as "merge", never gets this far and is refused with the list of possible values.
  EXPECT_EQ(integrations.operation, IntegrationOperationArgument::Revert);
  EXPECT_EQ(integrations.state, IntegrationStateArgument::Conflicted);
  EXPECT_EQ(integrations.change, std::nullopt);
  EXPECT_EQ(integrations.actor, std::nullopt);
  // With none of the paging options given there is no page request at all, which differs from a
  // request filled with defaults.
  EXPECT_FALSE(integrations.pagination.page_request().has_value());
}

// `--resolution` is the one repeatable option of this command. The values b, a, b must come back
// as given, neither sorted nor stripped of the duplicate, even with other options standing between
// them.
TEST(ConflictGrammar, ResolveKeepsEveryDeclarationTextInOrder) {
  const auto resolve = leaf_record<ConflictResolutionResolveArguments>(
      {"conflict-resolution", "resolve", "--resolution", "b", "--run", kRun, "--resolution", "a", "--actor", kActor,
       "--resolution", "b", "--idempotency-key", "k"});
  // The parentheses are needed: the preprocessor does not treat braces as grouping, so the commas
  // in the list would otherwise split the macro's arguments.
  EXPECT_EQ(resolve.resolution, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(resolve.run.to_string(), kRun);
  EXPECT_EQ(resolve.actor.to_string(), kActor);
}

// Whole texts are compared, so a change to an option's name, its value placeholder or a usage line
// shows up here. Which helper builds the expected text matters too: bad values are reported
// without a usage line, misplaced, repeated or missing arguments with one.
TEST(ConflictGrammar, UsageErrorsOfTheConflictGroups) {
  using usage_texts::with_tip;
  using usage_texts::with_usage;
  using usage_texts::without_usage;
  const std::string kSetList = "quorl conflict-set list [OPTIONS]";
  const std::string kResolutionList = "quorl conflict-resolution list [OPTIONS]";
  // The usage line shown when something required is missing. It has no [OPTIONS] and names all
  // four required options, those already given included. A repeated `--run` gets a line with
  // [OPTIONS] instead, which is why that case below spells out its own.
  const std::string kResolve =
      "quorl conflict-resolution resolve --run <RUN> --actor <ACTOR> --resolution <JSON> "
      "--idempotency-key <IDEMPOTENCY_KEY>";
  // Some neighbouring cases differ in small ways. `--conflict-set` is unknown to `conflict-set
  // list` but close enough to `--count` to earn a tip, while `--unresolved-only` on the resolution
  // list gets none. In `--offset -1` the second word is taken for an argument of its own, so the
  // error speaks of an unexpected '-1' and not of a bad number.
  const struct {
    std::vector<std::string> words;
    std::string text;
  } cases[] = {
      // A word that names no subcommand of the group.
      {{"conflict-set", "resolve"},
       with_usage("unrecognized subcommand 'resolve'", "quorl conflict-set [OPTIONS] <COMMAND>")},
      {{"conflict-resolution", "show", kResolution},
       with_usage("unrecognized subcommand 'show'", "quorl conflict-resolution [OPTIONS] <COMMAND>")},
      // Missing what is required.
      {{"conflict-set", "show"},
       with_usage("the following required arguments were not provided:\n  <ID>", "quorl conflict-set show <ID>")},
      {{"conflict-resolution", "resolve", "--run", kRun, "--actor", kActor, "--idempotency-key", "k"},
       with_usage("the following required arguments were not provided:\n  --resolution <JSON>", kResolve)},
      {{"conflict-resolution", "resolve", "--run", kRun, "--resolution", "{}", "--idempotency-key", "k"},
       with_usage("the following required arguments were not provided:\n  --actor <ACTOR>", kResolve)},
      // A single option or flag twice.
      {{"conflict-set", "list", "--run", kRun, "--run", kRun},
       with_usage("the argument '--run <RUN>' cannot be used multiple times", kSetList)},
      {{"conflict-set", "list", "--unresolved-only", "--unresolved-only"},
       with_usage("the argument '--unresolved-only' cannot be used multiple times", kSetList)},
      {{"conflict-resolution", "list", "--actor", kActor, "--actor", kActor},
       with_usage("the argument '--actor <ACTOR>' cannot be used multiple times", kResolutionList)},
      {{"conflict-resolution", "resolve", "--run", kRun, "--run", kRun, "--actor", kActor, "--resolution", "{}",
        "--idempotency-key", "k"},
       with_usage("the argument '--run <RUN>' cannot be used multiple times",
                  "quorl conflict-resolution resolve [OPTIONS] --run <RUN> --actor <ACTOR> --resolution <JSON> "
                  "--idempotency-key <IDEMPOTENCY_KEY>")},
      // A flag given a value, an option the command does not define.
      {{"conflict-set", "list", "--unresolved-only=yes"},
       with_usage("unexpected value 'yes' for '--unresolved-only' found; no more were expected",
                  "quorl conflict-set list --unresolved-only")},
      {{"conflict-set", "list", "--conflict-set", kSet},
       with_tip("unexpected argument '--conflict-set' found", "a similar argument exists: '--count'",
                "quorl conflict-set list --count")},
      {{"conflict-resolution", "list", "--unresolved-only"},
       with_usage("unexpected argument '--unresolved-only' found", kResolutionList)},
      // Identifiers of another kind.
      {{"conflict-set", "show", kResolution},
       without_usage("invalid value '" + kResolution + "' for '<ID>': invalid object ID `" + kResolution +
                     "`: expected Conflict Set ID")},
      {{"conflict-set", "show", kRun},
       without_usage("invalid value '" + kRun + "' for '<ID>': invalid object ID `" + kRun +
                     "`: expected Conflict Set ID")},
      {{"conflict-set", "list", "--run", kChange},
       without_usage("invalid value '" + kChange + "' for '--run <RUN>': invalid object ID `" + kChange +
                     "`: expected run id")},
      {{"conflict-resolution", "list", "--conflict-set", kRun},
       without_usage("invalid value '" + kRun + "' for '--conflict-set <CONFLICT_SET>': invalid object ID `" + kRun +
                     "`: expected Conflict Set ID")},
      {{"conflict-resolution", "list", "--actor", kRun},
       without_usage("invalid value '" + kRun + "' for '--actor <ACTOR>': invalid object ID `" + kRun +
                     "`: expected actor id")},
      // The shared list options and the enumerated filters.
      {{"conflict-set", "list", "--limit", "0"},
       without_usage("invalid value '0' for '--limit <LIMIT>': 0 is not in 1..=100")},
      {{"conflict-resolution", "list", "--offset", "-1"},
       with_usage("unexpected argument '-1' found", kResolutionList)},
      {{"integration", "list", "--operation", "merge"},
       without_usage("invalid value 'merge' for '--operation <OPERATION>'\n"
                     "  [possible values: integrate, transplant, revert]")},
      {{"integration", "list", "--state", "open"},
       without_usage("invalid value 'open' for '--state <STATE>'\n"
                     "  [possible values: planned, ready, conflicted, resolved, completed, failed]")},
      {{"integration", "list", "--change", kRun},
       without_usage("invalid value '" + kRun + "' for '--change <CHANGE>': invalid object ID `" + kRun +
                     "`: expected change id")},
  };
  for (const auto& c : cases) EXPECT_EQ(usage_error(c.words), c.text) << leaf_records::shown(c.words);
  // The groups alone answer with their help.
  EXPECT_NE(usage_error({"conflict-set"}).find("Inspect immutable Conflict Sets produced by Integration Runs"),
            std::string::npos);
  // Only the description is looked for, so this check does not depend on the rest of the help
  // screen. It also shows that a group given alone is answered through the usage error path.
  EXPECT_NE(usage_error({"conflict-resolution"}).find("Resolve and inspect explicit reusable Conflict Resolutions"),
            std::string::npos);
}

}  // namespace conflict_grammar_test
}  // namespace
}  // namespace quorl::cli
