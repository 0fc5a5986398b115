// The command catalogue: built from the command guide and the program's own
// grammar, so a command, an argument or a group cannot change without the
// handoff document showing it; the guide and the grammar must name the same
// leaves, or the catalogue refuses to be built.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dispatch/command_line.hpp"
#include "dispatch/registry.hpp"
#include "error/error.hpp"
#include "grammar/root.hpp"
#include "load/arguments.hpp"
#include "load/catalog.hpp"
#include "load/command_guide.hpp"
#include "load/conditional_rules.hpp"
#include "workspace/ids.hpp"

namespace quorl::load {
namespace {
namespace catalog_test {

namespace grammar = cli::grammar;
using grammar::CommandSpec;

// The program's own root grammar: the catalogue describes the command line
// the program parses.
const CommandSpec& completed_root() { return cli::program_grammar().command; }

using Json = nlohmann::json;

// Built once, on first use, and shared by the tests that read it, so the references handed out
// stay valid until the program ends. command_catalog_json stops the program on a mismatch, so a
// guide that disagrees with the grammar ends the run here instead of failing one expectation.
const Json& catalog() {
  static const Json built = command_catalog_json(completed_root());
  return built;
}

// A linear search by exact name. A miss is recorded as a non-fatal failure and an empty object
// comes back, so a caller's next at() throws and ends that test with the missing name already
// reported.
const Json& entry(std::string_view name) {
  for (const Json& e : catalog())
    if (e.at("name") == name) return e;
  ADD_FAILURE() << "no catalogue entry " << name;
  // Static because the function returns a reference; a local object would be gone before the
  // caller read it.
  static const Json none = Json::object();
  return none;
}

// Every spelling a command accepts along its chain, the global options
// included.
std::set<std::string> spellings_along(std::string_view name) {
  std::set<std::string> out;
  // An unknown name gives an empty set, not an error, so an option later looked up in it counts as
  // not accepted and the caller's expectation fails.
  const auto chain = find_command_chain(completed_root(), name);
  if (!chain) return out;
  // The chain begins at the root command and ends at the named one, which is how the root's global
  // options get into the set next to the options of the parents and the leaf.
  for (const grammar::CommandView& command : *chain)
    for (const grammar::ArgSpec* arg : command.args)
      for (std::string& spelling : grammar::spellings(*arg)) out.insert(std::move(spelling));
  return out;
}

// The long options a text names: "--source-path", "--output" (of "--output -").
std::vector<std::string> long_options_in(std::string_view text) {
  static const std::regex kLong("--[a-z][a-z0-9-]*");
  std::vector<std::string> out;
  // The regex iterators point into this copy, so it has to outlive the loop; the matches are
  // copied out as strings of their own. From "[--path <PATH>]... [--patch]" the result is "--path"
  // and "--patch", since brackets, spaces and capitals end a match.
  const std::string s(text);
  for (auto it = std::sregex_iterator(s.begin(), s.end(), kLong); it != std::sregex_iterator(); ++it)
    out.push_back(it->str());
  return out;
}

TEST(CommandCatalog, TheProgramGrammarAndTheGuideNameTheSameLeaves) {
  // Comparing against an empty vector, not just testing emptiness, makes a failure print the
  // defects themselves.
  EXPECT_EQ(command_catalog_defects(cli::program_grammar().command), std::vector<std::string>{});
}

TEST(CommandCatalog, OneEntryPerRowInTableOrder) {
  const Json& entries = catalog();
  // Fatal on purpose: the loop indexes the guide with the catalogue's positions, so a differing
  // length must end the test before a row past the end is read.
  ASSERT_EQ(entries.size(), kCommandGuideRows);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const CommandGuideRow& row = command_guide()[i];
    const Json& e = entries[i];
    EXPECT_EQ(e.at("name"), row.name);
    EXPECT_EQ(e.at("usage"), row.usage);
    EXPECT_EQ(e.at("purpose"), row.purpose);
    EXPECT_EQ(e.at("repository_requirement"), requirement_name(row.repository_requirement));
    // The inner pair with a string first makes this an object, {"profile": ...}, not an array.
    // Comparing the whole object also rejects a further key beside the profile.
    EXPECT_EQ(e.at("mutation"), Json({{"profile", effective_profile(row)}}));
    // Name, usage, purpose, repository requirement, mutation, arguments, argument groups and
    // conditional rules make eight. The count catches a new key that the comparisons above would
    // not notice.
    EXPECT_EQ(e.size(), 8u) << row.name;
  }
  EXPECT_EQ(entries.front().at("name"), "load");
  EXPECT_EQ(entries.back().at("name"), "fsck");
  // A pure function of two constants.
  EXPECT_EQ(command_catalog_json(completed_root()), entries);
}

TEST(CommandCatalog, GlobalHelpAndVersionArgumentsAreNotRepeatedPerEntry) {
  for (const Json& e : catalog()) {
    SCOPED_TRACE(e.at("name").get<std::string>());
    for (const Json& argument : e.at("arguments")) {
      // The count pins the full key set of an argument; keys without a value must still be
      // present, as null or an empty array, as positional_index and possible_values are for the
      // "--path" option of diff.
      EXPECT_EQ(argument.size(), 12u);
      EXPECT_EQ(argument.at("global"), false);
      const std::string id = argument.at("id");
      // Ids and actions are checked separately: a help or version flag declared under another id
      // would pass this line but be caught by its action below.
      EXPECT_FALSE(id == "repository" || id == "json" || id == "human" || id == "help" || id == "version");
      const std::string action = argument.at("action");
      EXPECT_FALSE(action == "help" || action == "help_short" || action == "help_long" || action == "version");
    }
    for (const Json& group : e.at("argument_groups")) {
      const bool required = group.at("required");
      const bool multiple = group.at("multiple");
      // A group that is neither required nor exclusive restricts nothing, so it must not be
      // listed. That leaves three combinations: required and multiple is "at_least_one", required
      // alone is "exactly_one", and neither is "at_most_one".
      EXPECT_TRUE(required || !multiple);
      EXPECT_EQ(group.at("cardinality"), required ? (multiple ? "at_least_one" : "exactly_one") : "at_most_one");
    }
  }
  // A command with nothing of its own still carries both keys with empty arrays, so a reader of
  // the catalogue need not handle a missing key or a null.
  EXPECT_EQ(entry("fsck").at("arguments"), Json::array());
  EXPECT_EQ(entry("fsck").at("argument_groups"), Json::array());
}

TEST(CommandCatalog, ArgumentsComeFromTheGrammarTables) {
  // Two positionals numbered in order, a repeatable option and a flag whose
  // default is the one a flag gets.
  EXPECT_EQ(entry("diff"), Json::parse(R"({
    "name": "diff",
    "usage": "quorl diff <BEFORE> <AFTER> [--path <PATH>]... [--patch]",
    "purpose": "Compare two explicit Checkpoints deterministically.",
    "repository_requirement": "required",
    "mutation": {"profile": "read_only"},
    "arguments": [
      {"id": "before", "kind": "positional", "spellings": [], "positional_index": 1, "action": "set",
       "required": true, "repeatable": false, "global": false, "value_names": ["BEFORE"],
       "values_per_occurrence": {"minimum": 1, "maximum": 1}, "possible_values": [], "default_values": []},
      {"id": "after", "kind": "positional", "spellings": [], "positional_index": 2, "action": "set",
       "required": true, "repeatable": false, "global": false, "value_names": ["AFTER"],
       "values_per_occurrence": {"minimum": 1, "maximum": 1}, "possible_values": [], "default_values": []},
      {"id": "path", "kind": "option", "spellings": ["--path"], "positional_index": null, "action": "append",
       "required": false, "repeatable": true, "global": false, "value_names": ["PATH"],
       "values_per_occurrence": {"minimum": 1, "maximum": 1}, "possible_values": [], "default_values": []},
      {"id": "patch", "kind": "flag", "spellings": ["--patch"], "positional_index": null, "action": "set_true",
       "required": false, "repeatable": false, "global": false, "value_names": ["PATCH"],
       "values_per_occurrence": {"minimum": 0, "maximum": 0}, "possible_values": [], "default_values": ["false"]}
    ],
    "argument_groups": [],
    "conditional_rules": []
  })"));

  // The arguments of `operation compensate` come first, then the kind's own;
  // an enumerated option lists its tokens and its declared default.
  EXPECT_EQ(entry("operation.compensate.revert-accepted").at("arguments"), Json::parse(R"([
    {"id": "id", "kind": "positional", "spellings": [], "positional_index": 1, "action": "set",
     "required": true, "repeatable": false, "global": false, "value_names": ["ID"],
     "values_per_occurrence": {"minimum": 1, "maximum": 1}, "possible_values": [], "default_values": []},
    {"id": "actor", "kind": "option", "spellings": ["--actor"], "positional_index": null, "action": "set",
     "required": true, "repeatable": false, "global": false, "value_names": ["ACTOR"],
     "values_per_occurrence": {"minimum": 1, "maximum": 1}, "possible_values": [], "default_values": []},
    {"id": "idempotency_key", "kind": "option", "spellings": ["--idempotency-key"], "positional_index": null,
     "action": "set", "required": true, "repeatable": false, "global": false, "value_names": ["IDEMPOTENCY_KEY"],
     "values_per_occurrence": {"minimum": 1, "maximum": 1}, "possible_values": [], "default_values": []},
    {"id": "change", "kind": "option", "spellings": ["--change"], "positional_index": null, "action": "set",
     "required": true, "repeatable": false, "global": false, "value_names": ["CHANGE"],
     "values_per_occurrence": {"minimum": 1, "maximum": 1}, "possible_values": [], "default_values": []},
    {"id": "expected_main_event", "kind": "option", "spellings": ["--expected-main-event"],
     "positional_index": null, "action": "set", "required": true, "repeatable": false, "global": false,
     "value_names": ["EXPECTED_MAIN_EVENT"], "values_per_occurrence": {"minimum": 1, "maximum": 1},
     "possible_values": [], "default_values": []},
    {"id": "mode", "kind": "option", "spellings": ["--mode"], "positional_index": null, "action": "set",
     "required": false, "repeatable": false, "global": false, "value_names": ["MODE"],
     "values_per_occurrence": {"minimum": 1, "maximum": 1}, "possible_values": ["normal", "speculative"],
     "default_values": ["normal"]}
  ])"));
  // The release leaf declares nothing of its own.
  const Json& revert = entry("operation.compensate.revert-accepted").at("arguments");
  // The first three arguments of revert-accepted (id, actor, idempotency_key) are those inherited
  // from compensate, so they must be exactly what release lists. Going through a vector builds a
  // JSON array from the iterator range. A new argument on compensate changes the 3 here as well as
  // the expected list above.
  EXPECT_EQ(entry("operation.compensate.release").at("arguments"),
            Json(std::vector<Json>(revert.begin(), revert.begin() + 3)));

  // A visible alias is a spelling, sorted with the long name.
  const Json& sources = entry("integration.start").at("arguments")[3];
  // Repeating and taking several values are separate facts: the append action makes the option
  // repeatable, while values_per_occurrence stays at one because each use takes one value. Index 3
  // is the fourth argument, so a new one placed before it moves this lookup.
  EXPECT_EQ(sources, Json::parse(R"(
    {"id": "source_candidate", "kind": "option", "spellings": ["--candidate", "--source-candidate"],
     "positional_index": null, "action": "append", "required": true, "repeatable": true, "global": false,
     "value_names": ["SOURCE_CANDIDATE"], "values_per_occurrence": {"minimum": 1, "maximum": 1},
     "possible_values": [], "default_values": []})"));

  // An explicit exclusive group; the sets' implicit groups are left out.
  EXPECT_EQ(entry("rationale.attach").at("argument_groups"), Json::parse(R"([
    {"id": "provenance_subject",
     "members": ["subject_change", "subject_run", "subject_candidate", "subject_checkpoint", "subject_decision",
                 "subject_conflict_set", "source_path"],
     "required": false, "multiple": false, "cardinality": "at_most_one"}
  ])"));
}

TEST(CommandCatalog, GlobalArgumentsAreTheRootsThreeOptions) {
  // The array is compared in order and whole, so a fourth global option, or help and version
  // appearing here, fails the test. The two output flags differ in their defaults: json is "true"
  // and human is "false" when neither is given.
  EXPECT_EQ(global_arguments_json(cli::program_grammar().command), Json::parse(R"([
    {"id": "repository", "kind": "option", "spellings": ["--repository"], "positional_index": null,
     "action": "set", "required": false, "repeatable": false, "global": true, "value_names": ["PATH"],
     "values_per_occurrence": {"minimum": 1, "maximum": 1}, "possible_values": [], "default_values": []},
    {"id": "json", "kind": "flag", "spellings": ["--json"], "positional_index": null, "action": "set_true",
     "required": false, "repeatable": false, "global": true, "value_names": ["JSON"],
     "values_per_occurrence": {"minimum": 0, "maximum": 0}, "possible_values": [], "default_values": ["true"]},
    {"id": "human", "kind": "flag", "spellings": ["--human"], "positional_index": null, "action": "set_true",
     "required": false, "repeatable": false, "global": true, "value_names": ["HUMAN"],
     "values_per_occurrence": {"minimum": 0, "maximum": 0}, "possible_values": [], "default_values": ["false"]}
  ])"));
}

TEST(CommandCatalog, EffectiveProfilesAndRulesPerEntry) {
  // The profile column holds the effective profile, which can differ between two reading commands:
  // log is reported with index reconciliation, fsck without it. The rule ids are compared as a
  // sequence, so their order in a row matters.
  const struct {
    std::string_view name;
    std::string_view profile;
    std::vector<std::string_view> rules;
  } cases[] = {
      {"log", "read_only_with_index_reconciliation", {}},
      {"explain", "read_only_with_index_reconciliation", {"explain_selector"}},
      {"lens", "read_only_with_index_reconciliation", {}},
      {"fsck", "read_only", {}},
      {"query.select", "read_only", {"cursor_freezes_request"}},
      {"index.rebuild", "derived_index_rebuild", {}},
      {"load", "installed_guidance", {}},
      {"change.create", "authoritative_actor_event", {}},
      {"change.accept",
       "authoritative_actor_event",
       {"evaluated_declaration", "criteria_declaration", "evidence_declaration", "rationale_declaration"}},
      {"query.origin", "read_only", {"range_selector"}},
      {"query.current-origin", "read_only", {"range_selector"}},
      {"rationale.attach",
       "authoritative_actor_event",
       {"subject_required", "source_auxiliaries_require_path", "source_path_dependencies", "source_comparison_side",
        "source_byte_range_pair"}},
      {"context-manifest.list",
       "read_only_with_index_reconciliation",
       {"subject_optional", "source_auxiliaries_require_path", "source_path_dependencies", "source_comparison_side",
        "source_byte_range_pair"}},
      {"object.get", "conditional_object_get", {"filesystem_output_key", "json_stdout_conflict"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const Json& e = entry(c.name);
    EXPECT_EQ(e.at("mutation").at("profile"), c.profile);
    std::vector<std::string> ids;
    for (const Json& r : e.at("conditional_rules")) ids.push_back(r.at("id"));
    EXPECT_EQ(ids, std::vector<std::string>(c.rules.begin(), c.rules.end()));
  }
  std::size_t with_rules = 0;
  // Counts entries that have rules, not the rules: rationale.attach has five and adds one. The
  // total notices a command outside the table above gaining its first rule or losing its last.
  for (const Json& e : catalog()) with_rules += e.at("conditional_rules").empty() ? 0 : 1;
  EXPECT_EQ(with_rules, 25u);
  // The four subject-bearing entries share the same source-anchor tail.
  for (const std::string_view name : {"rationale.attach", "rationale.list", "context-manifest.attach"}) {
    const Json& rules = entry(name).at("conditional_rules");
    // Fatal, because the next line steps past the first rule and needs it to exist. That first
    // rule is about the subject and varies by command; the four after it must equal
    // source_anchor_rules(). The fourth such entry, context-manifest.list, has its rule ids
    // checked in the table above.
    ASSERT_EQ(rules.size(), 5u);
    EXPECT_EQ(Json(std::vector<Json>(rules.begin() + 1, rules.end())), source_anchor_rules()) << name;
  }
  // A name without rules gets an empty array, never null. The second lookup shows that case
  // counts: "explain" has the rule explain_selector, "Explain" has none.
  EXPECT_EQ(conditional_rules("not.a.command"), Json::array());
  EXPECT_EQ(conditional_rules("Explain"), Json::array());
}

TEST(CommandCatalog, OptionsNamedInUsagesAndRulesExistOnTheirCommands) {
  // A synopsis or a rule naming an option the command does not accept would
  // send an agent to a usage error.
  for (const CommandGuideRow& row : command_guide()) {
    SCOPED_TRACE(std::string(row.name));
    // Gathered along the whole chain, so a usage may name an option of a parent command, such as
    // "--actor" from compensate, or a global one without failing.
    const std::set<std::string> accepted = spellings_along(row.name);
    for (const std::string& option : long_options_in(row.usage))
      EXPECT_TRUE(accepted.contains(option)) << "usage names " << option;
    for (const Json& rule : conditional_rules(row.name))
      for (const std::string& option : long_options_in(rule.at("guidance").get<std::string>()))
        EXPECT_TRUE(accepted.contains(option)) << rule.at("id") << " names " << option;
    // The synopsis spells "quorl" and the command words of its leaf, in
    // order (a parent's own arguments may stand between them, as they do
    // for `operation compensate ... release`).
    std::vector<std::string> tokens;
    // Splitting on white space leaves placeholders and brackets attached, as in "<BEFORE>" or
    // "[--path", so a command word matches only where it stands bare.
    std::istringstream usage{std::string(row.usage)};
    for (std::string token; usage >> token;) tokens.push_back(token);
    std::vector<std::string> words{"quorl"};
    std::istringstream name{std::string(row.name)};
    // Only the dot separates words, so "query.current-origin" gives "query" and "current-origin"
    // with the hyphen kept, as the command line spells it.
    for (std::string word; std::getline(name, word, '.');) words.push_back(word);
    auto at = tokens.begin();
    for (const std::string& word : words) {
      // The search goes on from the previous match, which enforces the order while letting other
      // tokens stand between. For "quorl workspace recovery show <WORKSPACE_OPERATION>" the words
      // are found at positions 0, 1, 2 and 3; with "show" before "recovery" the last search would
      // reach the end and fail.
      at = std::find(at, tokens.end(), word);
      ASSERT_NE(at, tokens.end()) << row.usage << " lacks " << word;
      // Compares addresses, not text, so the demand to stand at the very start applies to the
      // leading "quorl" and to no later word.
      if (&word == &words.front()) {
        EXPECT_EQ(at, tokens.begin()) << row.usage;
      }
    }
  }
}

// The argument with long name `option` along the chain of `name`, or null.
const grammar::ArgSpec* option_along(std::string_view name, std::string_view option) {
  // The chain is local, but its argument lists hold pointers to the specifications, so the pointer
  // returned does not refer into it. Only long_name is compared: a visible alias is not found and
  // gives null, which the caller treats as a fatal failure.
  const auto chain = find_command_chain(completed_root(), name);
  if (!chain) return nullptr;
  for (const grammar::CommandView& command : *chain)
    for (const grammar::ArgSpec* arg : command.args)
      if ("--" + std::string(arg->long_name) == option) return arg;
  return nullptr;
}

// The values an option takes, as a synopsis would list them: the tokens of
// an enumeration, the numbers of a range of at most ten; nothing otherwise.
std::set<std::string> listable_values(const grammar::ArgSpec& arg) {
  std::set<std::string> out;
  for (std::string_view token : grammar::possible_values(arg)) out.emplace(token);
  // Testing the difference instead of the count avoids adding one to a full 64-bit range, which
  // would wrap to zero. A range of 1 to 3 has the difference 2 and yields "1", "2" and "3"; 1 to
  // 100 has 99 and yields nothing.
  if (arg.value.kind == grammar::ValueKind::Unsigned && arg.value.max - arg.value.min < 10)
    for (std::uint64_t n = arg.value.min; n <= arg.value.max; ++n) out.insert(std::to_string(n));
  return out;
}

TEST(CommandCatalog, ValuesListedInUsagesAreTheValuesTheOptionTakes) {
  // "--document-version <1|2>" on a command that also takes 3 would hide a
  // version from an agent. A range "<1..100>" lies within what the parser
  // reads (the command may bound it further with its own message).
  static const std::regex kListed("(--[a-z][a-z0-9-]*) <([^<>]*)>");
  // Counts the comparisons really made, because most ways of breaking the pattern would otherwise
  // leave the test passing with nothing compared.
  std::size_t judged = 0;
  for (const CommandGuideRow& row : command_guide()) {
    SCOPED_TRACE(std::string(row.name));
    const std::string usage(row.usage);
    for (auto it = std::sregex_iterator(usage.begin(), usage.end(), kListed); it != std::sregex_iterator(); ++it) {
      const grammar::ArgSpec* arg = option_along(row.name, (*it)[1].str());
      ASSERT_NE(arg, nullptr) << it->str();
      const std::string values = (*it)[2].str();
      const std::size_t range = values.find("..");
      // A range needs both the two dots and a numeric option. For "1..100" the dots are at 1, so
      // the low end is the text before them, "1", and the high end starts at 3, "100". The check
      // is containment, not equality, so a usage may state narrower bounds than the parser.
      if (range != std::string::npos && arg->value.kind == grammar::ValueKind::Unsigned) {
        ++judged;
        const std::uint64_t low = std::stoull(values.substr(0, range));
        const std::uint64_t high = std::stoull(values.substr(range + 2));
        EXPECT_TRUE(arg->value.min <= low && low <= high && high <= arg->value.max) << it->str();
        continue;
      }
      const std::set<std::string> takes = listable_values(*arg);
      // A plain placeholder such as "PATH" lists nothing to compare, and an option whose values
      // cannot be listed gives no set to compare with; both are skipped without being counted.
      if (values.find('|') == std::string::npos || takes.empty()) continue;
      std::set<std::string> listed;
      std::istringstream words(values);
      for (std::string word; std::getline(words, word, '|');) listed.insert(word);
      ++judged;
      // Sets are compared, so the order in the usage is free, but a value missing from it fails
      // just as an extra one does.
      EXPECT_EQ(listed, takes) << it->str();
    }
  }
  // A lower bound, so new usages need no change here, while a pattern or a usage style that no
  // longer matches shows up as a drop in the count.
  EXPECT_GE(judged, 40u);
}

TEST(CommandCatalog, ErrorCodesNamedByRulesExist) {
  const std::string guidance = conditional_rules("workspace.status")[2].at("guidance");
  // The code comes from an error the program builds itself, with empty arguments since only the
  // code is read. Renaming it breaks the literal below, and the search after that keeps the rule's
  // text in step.
  const auto code = error::Error::workspace_observation_changed({}, {}, {}).code();
  EXPECT_EQ(code, "WORKSPACE_OBSERVATION_CHANGED");
  EXPECT_NE(guidance.find(std::string(code)), std::string::npos);
}

// ---- mismatches between the guide and a grammar ----

constexpr grammar::ArgSpec kActorRequired[] = {
    grammar::option("actor", "actor", "ACTOR", grammar::text_value()).as_required()};
// Equal to kActorRequired in id, long name and value, differing only in not being required. Parent
// and child below each declare one of them, which makes the inherited argument conflict.
constexpr grammar::ArgSpec kActorOptional[] = {grammar::option("actor", "actor", "ACTOR", grammar::text_value())};
constexpr grammar::ArgSet kParentSets[] = {{"Compensate", kActorRequired}};
constexpr grammar::ArgSet kChildSets[] = {{"Release", kActorOptional}};
// The parent's group demands exactly one member and the child's at most one, under the same id and
// with the same member. That single difference is the mismatch in the group tree.
constexpr grammar::GroupSpec kParentGroups[] = {{.id = "who", .members = "actor", .required = true, .multiple = false}};
constexpr grammar::GroupSpec kChildGroups[] = {{.id = "who", .members = "actor", .required = false, .multiple = false}};
constexpr grammar::ArgSet kParentGroupSets[] = {{"Compensate", kActorRequired, kParentGroups}};
// The child declares no argument of its own, so the tree built from it conflicts in the group and
// not also in the actor argument.
constexpr grammar::ArgSet kChildGroupSets[] = {{"Release", {}, kChildGroups}};

constexpr CommandSpec kDifferingRelease{.name = "release", .arg_sets = kChildSets};
constexpr const CommandSpec* kDifferingKinds[] = {&kDifferingRelease};
constexpr CommandSpec kDifferingCompensate{
    .name = "compensate", .arg_sets = kParentSets, .subcommands = kDifferingKinds, .group = true};
constexpr CommandSpec kGroupRelease{.name = "release", .arg_sets = kChildGroupSets};
constexpr const CommandSpec* kGroupKinds[] = {&kGroupRelease};
constexpr CommandSpec kGroupCompensate{
    .name = "compensate", .arg_sets = kParentGroupSets, .subcommands = kGroupKinds, .group = true};
constexpr CommandSpec kFsck{.name = "fsck"};
constexpr CommandSpec kStray{.name = "stray"};

// The two instantiations share the root, fsck and stray and differ only in the compensate subtree
// passed in, so a differing result comes from that subtree. A pointer can be the template argument
// because the commands are constants with static storage.
template <const CommandSpec* Compensate>
struct SmallTree {
  static constexpr const CommandSpec* kOperationLeaves[] = {Compensate};
  static constexpr CommandSpec kOperation{.name = "operation", .subcommands = kOperationLeaves, .group = true};
  static constexpr const CommandSpec* kTop[] = {&kOperation, &kFsck, &kStray};
  static constexpr CommandSpec kRoot{.name = "quorl", .subcommands = kTop, .group = true};
};

TEST(CommandCatalog, EveryMismatchIsNamed) {
  const std::vector<std::string> defects = command_catalog_defects(SmallTree<&kDifferingCompensate>::kRoot);
  // fsck resolves; release resolves but its actor differs from the one it
  // inherits; the other 102 rows have no leaf; the stray leaf has no row.
  ASSERT_EQ(defects.size(), 104u);
  // Defects follow the order of the rows, and load is the first row. Leaves without a row come
  // after the rows, which puts stray at the back.
  EXPECT_EQ(defects.front(), "command catalog entry load is absent from the command tree");
  EXPECT_EQ(std::count(defects.begin(), defects.end(),
                       "inherited argument actor differs along operation.compensate.release"),
            1);
  EXPECT_EQ(std::count(defects.begin(), defects.end(),
                       "command catalog entry operation.compensate.revert-accepted is absent from the command tree"),
            1);
  EXPECT_EQ(defects.back(), "command tree leaf stray has no command catalog entry");

  const std::vector<std::string> groups = command_catalog_defects(SmallTree<&kGroupCompensate>::kRoot);
  EXPECT_EQ(std::count(groups.begin(), groups.end(),
                       "inherited argument group who differs along operation.compensate.release"),
            1);

  // A row naming a group, not a leaf, finds no leaf either.
  const auto chain = find_command_chain(SmallTree<&kGroupCompensate>::kRoot, "operation.compensate");
  // The lookup itself does accept a group: the chain holds quorl, operation and compensate. Being
  // found therefore does not show that a name is a leaf.
  ASSERT_TRUE(chain.has_value());
  EXPECT_EQ(chain->size(), 3u);
  // In this tree compensate has release as its one child, so the last word finds no command. The
  // result is then empty as a whole, not the three commands matched so far.
  EXPECT_FALSE(find_command_chain(SmallTree<&kGroupCompensate>::kRoot, "operation.compensate.revert").has_value());
}

TEST(CommandCatalogDeathTest, AMismatchStopsTheProgram) {
  // The statement runs in a child process whose error output is searched for the pattern, so
  // naming one of the many defects is enough.
  EXPECT_DEATH((void)command_catalog_json(SmallTree<&kDifferingCompensate>::kRoot),
               "command catalog entry load is absent from the command tree");
  // Finding the chain succeeds, because both commands exist. The conflict shows only when their
  // arguments are merged, and that step stops the program by itself, without the whole catalogue
  // being built.
  const auto chain = find_command_chain(SmallTree<&kDifferingCompensate>::kRoot, "operation.compensate.release");
  ASSERT_TRUE(chain.has_value());
  EXPECT_DEATH((void)command_chain_arguments_json(*chain, "operation.compensate.release"),
               "inherited argument actor differs along operation.compensate.release");
}

}  // namespace catalog_test
}  // namespace
}  // namespace quorl::load
