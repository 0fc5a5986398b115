// The facts the guidance sections state about the program, held against the
// program's own constants: formats, the index schema, versions, bounds, page
// limits, error codes, schema identifiers and the command tree. A section
// that drifts from what the program does fails here, not in an Actor's hands.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_query/bounded_load.hpp"
#include "agent_query/query.hpp"
#include "base/formats.hpp"
#include "capture_policy/capture_policy.hpp"
#include "diff/patch.hpp"
#include "dispatch/command_line.hpp"
#include "error/error.hpp"
#include "integration/merge/budget.hpp"
#include "integration/merge/computation.hpp"
#include "integration/text_merge/text_merge.hpp"
#include "ledger/index/schema.hpp"
#include "load/authority_model.hpp"
#include "load/capabilities_section.hpp"
#include "load/pagination_model.hpp"
#include "load/semantic_source_guide.hpp"
#include "load/version14_facts.hpp"
#include "local_operation/rank.hpp"
#include "output/envelope.hpp"
#include "pagination/pagination.hpp"
#include "render/integration_json.hpp"
#include "repository/paths.hpp"
#include "run_context/packet.hpp"
#include "schemas/catalog.hpp"
#include "selector/cursor.hpp"
#include "semantic/compare/comparison.hpp"
#include "workspace/status/status.hpp"
#include "cli/grammar/leaf_records.hpp"
#include "grammar/commands/query_semantic_diff.hpp"

namespace quorl::load {
namespace {
namespace section_facts_test {

using cli::grammar::CommandSpec;

// The test fails by exception rather than by a false result when `text` is not a JSON string,
// because `get<std::string>` throws on any other type. The match is a plain case-sensitive
// substring search, so callers put enough surrounding words or punctuation into `part` to pin a
// number exactly.
bool contains(const Json& text, std::string_view part) {
  return text.get<std::string>().find(part) != std::string::npos;
}

// Every version of the catalogue's schema `name`, ascending.
std::vector<std::uint64_t> catalogue_versions(std::string_view name) {
  // Nothing is sorted here. The ascending order is that of the catalogue's own rows, and callers
  // rely on it when they take `front()` as the oldest version and `back()` as the newest. A name
  // the catalogue does not hold gives an empty vector.
  std::vector<std::uint64_t> versions;
  for (const schemas::CatalogRow& row : schemas::catalog_rows())
    if (row.name == name) versions.push_back(row.version);
  return versions;
}

// The catalogue's newest version of `name`, as its URN.
std::string newest_urn(std::string_view name) {
  // The name must have at least one row in the catalogue, since `back()` on an empty vector is
  // undefined.
  const auto versions = catalogue_versions(name);
  return schemas::schema_urn({name, static_cast<std::uint32_t>(versions.back())});
}

std::string error_code_of(const error::Error& e) { return std::string(e.code()); }

// ---- version-14 facts ----

TEST(LoadFacts, QueryContractStatesTheQueryEnginesVersionsAndAdmissions) {
  const Json contract = query_contract_json();
  EXPECT_EQ(contract["current_selector_and_result_version"], agent_query::kCurrentQueryVersion);
  // The same member is held against two schema families, so selectors and results must carry the
  // same set of versions. Publishing a new version of only one of them fails one of these two
  // lines.
  EXPECT_EQ(contract["supported_selector_and_result_versions"], Json(catalogue_versions("query-selector")));
  EXPECT_EQ(contract["supported_selector_and_result_versions"], Json(catalogue_versions("query-result")));

  const Json& admission = contract["admission"];
  // The bounds are read from default-constructed structs, so the section must state the default
  // limits.
  EXPECT_EQ(admission["graph_events"], agent_query::GraphBounds{}.events);
  EXPECT_EQ(admission["graph_canonical_bytes"], agent_query::GraphBounds{}.canonical_bytes);
  EXPECT_EQ(admission["replay_definitions"], agent_query::ReplayDefinitionBounds{}.definitions);
  EXPECT_EQ(admission["replay_definition_canonical_bytes"], agent_query::ReplayDefinitionBounds{}.canonical_bytes);
  // The causal tip limit is reachable by three routes: the cursor limits, the query engine's
  // function and the run-context constant. All three are compared with the one stated number, so
  // raising one without the others fails here.
  const auto current_cursor = selector::cursor_limits(agent_query::kCurrentQueryVersion);
  EXPECT_EQ(admission["causal_tips"], current_cursor.causal_tips);
  EXPECT_EQ(admission["causal_tips"], agent_query::maximum_causal_tips(agent_query::kCurrentQueryVersion));
  EXPECT_EQ(admission["causal_tips"], run_context::kMaximumCausalTipsV3);
  EXPECT_EQ(admission["cursor_encoded_bytes"], current_cursor.text_bytes);
}

TEST(LoadFacts, SourceProjectionContractMatchesTheLiveSourceRule) {
  const Json contract = source_projection_contract_json();
  const Json& boundary = contract["live_root_boundary"];
  EXPECT_EQ(boundary["reserved_control_state"], repository::kControlDirName);

  // The excluded path is taken from the section itself and then fed to the policy, both bare and
  // with a child appended. This shows the rule covers the directory and what lies under it.
  const std::string excluded = boundary["globally_excluded_source"].get<std::string>();
  EXPECT_TRUE(capture_policy::is_reserved_git_source_path(excluded));
  EXPECT_TRUE(capture_policy::is_reserved_git_source_path(excluded + "/config"));
  // The examples are exactly the hidden paths that stay ordinary source.
  for (const Json& example : boundary["ordinary_hidden_source_examples"]) {
    SCOPED_TRACE(example.dump());
    // Each example has to pass two separate checks: it is not a reserved Git path, and live
    // validation accepts it. Either one alone would leave room for a path that is unreserved but
    // still refused.
    EXPECT_FALSE(capture_policy::is_reserved_git_source_path(example.get<std::string>()));
    EXPECT_TRUE(capture_policy::validate_live_source_path(example.get<std::string>(), false).has_value());
  }
  const auto refused = capture_policy::validate_live_source_path(excluded + "/hooks", false);
  // This has to be an ASSERT, because the next line reads `error()`, which has a meaning only when
  // validation failed.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(error_code_of(refused.error()), "RESERVED_SOURCE_PATH");
  EXPECT_TRUE(contains(contract["capture_policy"], "RESERVED_SOURCE_PATH"));

  // The error is built directly, not provoked by a projection. Its arguments are fillers and only
  // the code matters, which ties the word used in the section to the code the error type really
  // reports.
  EXPECT_EQ(error_code_of(error::Error::unsupported_source_checkpoint(id::ObjectId{}, ".git")),
            "UNSUPPORTED_SOURCE_CHECKPOINT");
  EXPECT_TRUE(contains(contract["live_projection_safety"], "UNSUPPORTED_SOURCE_CHECKPOINT"));

  // The sentence is rebuilt from the constants and searched for whole, so rewording the prose
  // fails this check just as a stale number does.
  EXPECT_TRUE(contains(contract["format_impact"], "uses format " + std::to_string(formats::kCurrent) +
                                                      " and SQLite index schema " +
                                                      std::string(ledger::kIndexSchemaVersionText)));
}

TEST(LoadFacts, ReceiptContractNamesTheShardedFormat) {
  const Json contract = local_retry_receipt_contract_json();
  // This holds only while the sharded receipt format is also the current one. When a later format
  // becomes current it fails, which signals that the migration statement and this test need
  // another look.
  EXPECT_EQ(formats::kShardedReceipts, formats::kCurrent);
  // The closing full stop ends the number. If the current format were 14, a text saying "target
  // format 140." would not match "target format 14.".
  EXPECT_TRUE(contains(contract["migration"], "target format " + std::to_string(formats::kCurrent) + "."));
}

TEST(LoadFacts, WorkspaceStatusContractStatesTheStatusPagesAndSchemas) {
  const Json contract = workspace_status_contract_json();
  EXPECT_EQ(contract["default_limit"], workspace::kDefaultWorkspaceStatusPageLimit);
  EXPECT_EQ(contract["maximum_limit"], workspace::kMaxWorkspaceStatusPageLimit);
  EXPECT_EQ(contract["maximum_aggregate_raw_output_path_bytes"], workspace::kMaxWorkspaceStatusPagePathBytes);

  const auto versions = catalogue_versions("workspace-status");
  // With exactly two versions, `front()` is the legacy one and `back()` the default, so the two
  // lines below cover the whole history. A third version stops the test here, before those lines
  // could pass over the one in the middle.
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(contract["default_document_version"], versions.back());
  EXPECT_EQ(contract["legacy_document_version"], versions.front());
  EXPECT_EQ(contract["current_schema"], newest_urn("workspace-status"));
  // The legacy identifier is only required to resolve in the catalogue; unlike the current one, it
  // is not compared with a URN built from a version number.
  EXPECT_TRUE(schemas::resolve_schema_id(contract["legacy_schema"].get<std::string>()).has_value());

  EXPECT_EQ(error_code_of(error::Error::query_limit_exceeded("x", 2, 1)), "QUERY_LIMIT_EXCEEDED");
  EXPECT_TRUE(contains(contract["oversized_entry"], "QUERY_LIMIT_EXCEEDED"));
}

TEST(LoadFacts, IntegrationContractStatesTheMergeAlgorithmsAndBounds) {
  const Json contract = integration_algorithm_contract_json();
  // The algorithm block a version-2 Integration prints names the same
  // version and algorithms.
  const Json block = cli::with_integration_algorithm(Json::object(), 2)["algorithm"];
  // The expected names come from the block that integration output really carries, not from
  // literals, so the section and the printed result cannot drift apart.
  EXPECT_EQ(contract["new_plan_schema"], block["schema_version"]);
  EXPECT_EQ(contract["new_tree_algorithm"], block["tree"]);
  EXPECT_EQ(contract["new_text_algorithm"], block["text"]);
  EXPECT_EQ(cli::with_integration_algorithm(Json::object(), 1), Json::object()) << "version 1 has no block";

  const Json& text = contract["text_bounds"];
  EXPECT_EQ(text["bytes_per_side"], integration::kMaxTextMergeInputBytes);
  EXPECT_EQ(text["lines_per_side"], integration::kMaxTextMergeInputLines);
  EXPECT_EQ(text["myers_work_per_comparison"], integration::kTextMergeComparisonWork);
  EXPECT_EQ(text["edit_interaction_work"], integration::kMaxTextMergeEditPairs);

  const Json& inputs = contract["v2_input_bounds"];
  EXPECT_EQ(inputs["expanded_entries_across_loaded_inputs"], integration::kMaxIntegrationExpandedEntries);
  EXPECT_EQ(inputs["expanded_file_bytes_across_loaded_inputs"], integration::kMaxIntegrationExpandedFileBytes);
  EXPECT_EQ(inputs["retained_path_bytes"], integration::kMaxIntegrationPathBytes);

  // JSON arrays compare in order, so the section must list the LCS algorithm before the Myers one.
  EXPECT_EQ(contract["patch_algorithms"],
            Json({diff::as_str(diff::PatchAlgorithm::LcsV1), diff::as_str(diff::PatchAlgorithm::MyersV1)}));
  // "4M grid": the exact table's cell bound.
  EXPECT_EQ(diff::kMaxPatchComparisonCells, 4'000'000u);
}

// ---- capabilities, authority ----

TEST(LoadFacts, CapabilitiesStateTheProgramsFormatsAndVersions) {
  const Json caps = capabilities_section_json();
  EXPECT_EQ(caps["index_schema"], ledger::kIndexSchemaVersion);

  const Json& format = caps["repository_format"];
  EXPECT_EQ(format["write"], formats::kCurrent);
  EXPECT_EQ(format["read"]["maximum"], formats::kCurrent);
  EXPECT_EQ(format["read"]["minimum"], formats::kOldest);
  std::vector<std::uint64_t> older;
  // The current format is left out, as there is nothing to migrate from it. With an oldest format
  // of 12 and a current one of 14 the list would be [12, 13]; if both were equal it would be an
  // empty array.
  for (std::uint32_t f = formats::kOldest; f < formats::kCurrent; ++f) older.push_back(f);
  EXPECT_EQ(format["migrate_from"], Json(older));

  // The version the program answers --version with.
  const auto version = cli::parse_command_line(std::vector<std::string>{"--version"});
  // The ASSERT keeps `std::get` below from throwing when the words parse to some other
  // alternative.
  ASSERT_TRUE(std::holds_alternative<cli::grammar::VersionRequest>(version));
  EXPECT_EQ(std::get<cli::grammar::VersionRequest>(version).text,
            "quorl " + caps["cli_version"].get<std::string>() + "\n");

  EXPECT_EQ(caps["machine_json_schema"], Json(catalogue_versions("machine-envelope")).back());
  // The stated version is checked twice: against the newest catalogue row above, and here against
  // an envelope the program actually builds.
  EXPECT_EQ(cli::success_envelope("x", Json::object())["schema_version"], caps["machine_json_schema"]);
}

TEST(LoadFacts, MachineInterfacesListTheCataloguesVersionsOfEachFamily) {
  const Json interfaces = capabilities_section_json()["machine_interfaces"];
  // Each family and the published schema of its document.
  const std::map<std::string, std::string_view> schema_of = {
      {"current_range_provenance", "current-range-provenance"},
      {"drift_report", "drift-report"},
      {"modified_path_correlation", "correlation-result"},
      {"query_language", "query-selector"},
      {"regression_search", "regression-result"},
      {"relation_projection", "relation-result"},
      {"run_context", "run-context"},
      {"semantic_source_comparison", "semantic-source-comparison"},
      {"source_origin", "source-origin-result"},
      {"tags", "tag-result"},
      {"workspace_retention", "workspace-retention"},
      {"workspace_status", "workspace-status"},
  };
  // The extra one is `capabilities`, whose entry is an object and not a plain list of versions, so
  // it is checked separately after the loop. A family added to the section but not to the map
  // fails on this count.
  ASSERT_EQ(interfaces.size(), schema_of.size() + 1);
  for (const auto& [family, schema] : schema_of) {
    SCOPED_TRACE(family);
    // Presence is asserted first because `operator[]` on a const JSON object requires the key to
    // exist.
    ASSERT_TRUE(interfaces.contains(family));
    EXPECT_EQ(interfaces[family], Json(catalogue_versions(schema)));
  }

  const Json& caps = interfaces["capabilities"];
  const auto versions = catalogue_versions("capabilities");
  EXPECT_EQ(caps["schema_versions"], Json(versions));
  EXPECT_EQ(caps["document_current"], versions.back());
  EXPECT_EQ(caps["current_schema"], newest_urn("capabilities"));
  // Every version but the newest counts as legacy, in ascending order. Versions 1, 2 and 3 would
  // give the URNs of 1 and 2.
  std::vector<std::string> legacy;
  for (const std::uint64_t v : versions)
    if (v != versions.back()) legacy.push_back(schemas::schema_urn({"capabilities", static_cast<std::uint32_t>(v)}));
  EXPECT_EQ(caps["legacy_schemas"], Json(legacy));
}

TEST(LoadFacts, AuthorityLayersNameTheProgramsFormatAndIndexSchema) {
  const Json layers = authority_model_json()["layers"];
  // The count is asserted before layers 1 and 2 are indexed by position. Reordering the layers
  // therefore breaks the checks below even if their texts stay the same.
  ASSERT_EQ(layers.size(), 4u);
  EXPECT_TRUE(contains(layers[1]["boundary"], "format-" + std::to_string(formats::kCurrent) + " mutations"));
  // The trailing space ends the number, so "schema-1 " does not match a text that says "schema-12
  // ".
  EXPECT_TRUE(contains(layers[2]["contains"], "schema-" + std::string(ledger::kIndexSchemaVersionText) + " "));
  // Authoritative layers first, then the two that are not.
  for (std::size_t i = 0; i < layers.size(); ++i) EXPECT_EQ(layers[i]["authoritative"], Json(i < 2));
}

// ---- pagination ----

// The dotted names of every leaf below `command`, depth first in table
// order, prefixed with `prefix`.
void collect_leaves(const CommandSpec& command, const std::string& prefix, std::vector<std::string>& out,
                    std::map<std::string, const CommandSpec*>& specs) {
  for (const CommandSpec* sub : command.subcommands) {
    // The root is entered with an empty prefix, which avoids a leading dot. Below it, `list` under
    // `local-operation` becomes "local-operation.list".
    const std::string name = prefix.empty() ? std::string(sub->name) : prefix + "." + std::string(sub->name);
    if (sub->subcommands.empty()) {
      out.push_back(name);
      // The map holds pointers into the grammar's own tables, not copies, so it is usable only as
      // long as the grammar lives.
      specs[name] = sub;
    } else {
      // A command with subcommands is not recorded itself; only the leaves under it are.
      collect_leaves(*sub, name, out, specs);
    }
  }
}

bool has_option(const CommandSpec& command, std::string_view long_name) {
  // Options may be spread over several argument sets, so all of them are searched. Names are
  // compared without the leading dashes, as in "limit".
  for (const auto& set : command.arg_sets)
    for (const auto& arg : set.args)
      if (arg.long_name == long_name) return true;
  return false;
}

// Whether the program's grammar has the top-level command yet.
bool top_level_built(std::string_view name) {
  for (const cli::grammar::CommandSpec* command : cli::program_grammar().command.subcommands)
    if (command->name == name) return true;
  return false;
}

TEST(LoadFacts, PagingScopeIsEveryListLeafAndTheLog) {
  std::vector<std::string> leaves;
  std::map<std::string, const CommandSpec*> specs;
  collect_leaves(cli::program_grammar().command, "", leaves, specs);

  std::vector<std::string> list_leaves;
  for (const std::string& leaf : leaves)
    if (leaf.ends_with(".list")) list_leaves.push_back(leaf);
  // A top-level command not built yet is not in the tree; once it is, its
  // list leaf must be in its place.
  std::vector<std::string> stated;
  // The part before the first dot is the top-level command: "local-operation.list" is looked up as
  // "local-operation".
  for (const std::string_view name : kLiteralListCommands)
    if (top_level_built(name.substr(0, name.find('.')))) stated.emplace_back(name);
  // Vector equality also compares order, so the stated list must follow the grammar's table order
  // as well as name the same leaves.
  EXPECT_EQ(list_leaves, stated);

  const Json scope = list_and_log_pagination_model()["scope"];
  EXPECT_EQ(scope["top_level_commands"], Json({"log"}));
  std::vector<std::string> paged = stated;
  // The log pages like the lists, but its name does not end in ".list", so it has to be added by
  // hand.
  paged.push_back("log");
  for (const std::string& name : paged) {
    SCOPED_TRACE(name);
    // Without this check, `specs[name]` would insert a null pointer for an unknown name and the
    // next line would dereference it.
    ASSERT_TRUE(specs.contains(name));
    for (const std::string_view option : {"count", "limit", "offset"}) EXPECT_TRUE(has_option(*specs[name], option));
  }
}

TEST(LoadFacts, PagingLimitsAreTheOnesTheListsEnforce) {
  const Json model = list_and_log_pagination_model();
  // The literals pin the limits themselves, so changing a constant fails here even if the prose
  // built from it follows along.
  EXPECT_EQ(pagination::kDefaultLimit, 100);
  EXPECT_EQ(pagination::kMaxLimit, 100);
  EXPECT_TRUE(contains(model["arguments"]["limit"], "defaults to " + std::to_string(pagination::kDefaultLimit) +
                                                        " and has a maximum of " +
                                                        std::to_string(pagination::kMaxLimit) + "."));
  EXPECT_EQ(model["compatibility_exceptions"]["local-operation.list"]["maximum_limit"], local_operation::kMaxListLimit);
  // "--after and --offset conflict", and the cursor mode keeps --after.
  const std::string receipt = "local-operation:v1:b3:" + std::string(64, 'b');
  // True only for a usage error. A command line that parses, or one that asks for help or the
  // version, gives false.
  const auto usage = [](std::vector<std::string> words) {
    return std::holds_alternative<cli::grammar::UsageError>(cli::parse_command_line(words));
  };
  EXPECT_TRUE(usage({"local-operation", "list", "--after", receipt, "--offset", "1"}));
  // A limit of 1000 is above the shared maximum of 100 and still parses, since this command has a
  // maximum of its own.
  EXPECT_FALSE(usage({"local-operation", "list", "--after", receipt, "--limit", "1000"}));
  EXPECT_FALSE(usage({"local-operation", "list", "--count", "--offset", "1"}));
  // Both sides of the boundary are tried: 100 is accepted and 101 is refused.
  EXPECT_TRUE(pagination::check_limit({.offset = 0, .limit = pagination::kMaxLimit, .count = false}).has_value());
  EXPECT_FALSE(
      pagination::check_limit({.offset = 0, .limit = pagination::kMaxLimit + 1, .count = false}).has_value());
}

// ---- semantic comparison ----

TEST(LoadFacts, SemanticGuideStatesTheComparisonsOwnContract) {
  const Json guide = semantic_source_guide();
  const semantic::SemanticParserIdentity parser = semantic::semantic_parser_identity();
  // The whole object is compared, so an extra member in the guide's parser entry fails as well as
  // a wrong value.
  EXPECT_EQ(guide["parser"], Json({{"implementation", parser.implementation},
                                   {"implementation_version", parser.implementation_version},
                                   {"name", parser.name},
                                   {"version", parser.version}}));
  EXPECT_EQ(guide["language"]["name"], parser.name);
  EXPECT_EQ(guide["language"]["version"], parser.version);
  EXPECT_EQ(guide["analyzer"]["name"], semantic::kSemanticAnalyzer.name);
  EXPECT_EQ(guide["analyzer"]["version"], semantic::kSemanticAnalyzer.version);
  EXPECT_EQ(guide["authority"], semantic::kSemanticAuthority);
  EXPECT_EQ(guide["interface"]["name"], semantic::kSemanticProjection);
  EXPECT_EQ(guide["interface"]["version"], semantic::kSemanticProjectionVersion);
  EXPECT_EQ(guide["interface"]["schema"], newest_urn("semantic-source-comparison"));
  EXPECT_EQ(guide["result_contract"]["byte_fallback_algorithm"], semantic::kByteFallbackAlgorithm);

  // The token lists, in the order of the comparison's own enumerations.
  Json statuses = Json::array();
  // The loop walks the raw values from 0 up to and including `NotApplicable`. It needs contiguous
  // enumerators with that one last; a status added after it would not be visited, so the end of
  // the loop must move with the enumeration.
  for (std::uint8_t s = 0; s <= static_cast<std::uint8_t>(semantic::SemanticAnalysisStatus::NotApplicable); ++s)
    statuses.push_back(semantic::as_str(static_cast<semantic::SemanticAnalysisStatus>(s)));
  EXPECT_EQ(guide["result_contract"]["statuses"], statuses);
  Json changes = Json::array();
  // The same walk, but this enumeration ends at `Ambiguous`.
  for (std::uint8_t c = 0; c <= static_cast<std::uint8_t>(semantic::SemanticDefinitionChangeKind::Ambiguous); ++c)
    changes.push_back(semantic::as_str(static_cast<semantic::SemanticDefinitionChangeKind>(c)));
  EXPECT_EQ(guide["result_contract"]["definition_changes"], changes);
  Json fallbacks = Json::array();
  for (std::uint8_t f = 0; f <= static_cast<std::uint8_t>(semantic::SemanticFallbackStatus::NotApplicable); ++f)
    fallbacks.push_back(semantic::as_str(static_cast<semantic::SemanticFallbackStatus>(f)));
  EXPECT_EQ(guide["result_contract"]["byte_fallback_statuses"], fallbacks);

  const Json& bounds = guide["bounds"];
  const semantic::SemanticSourceBounds& b = semantic::kSemanticSourceBounds;
  EXPECT_EQ(bounds["maximum_page_limit"], b.maximum_page_limit);
  EXPECT_EQ(bounds["maximum_canonical_bytes_verified_per_blob"], b.maximum_canonical_bytes_verified_per_blob);
  EXPECT_EQ(bounds["maximum_total_canonical_bytes_verified"], b.maximum_total_canonical_bytes_verified);
  EXPECT_EQ(bounds["maximum_source_bytes_per_blob"], b.maximum_source_bytes_per_blob);
  EXPECT_EQ(bounds["maximum_total_source_bytes"], b.maximum_total_source_bytes);
  EXPECT_EQ(bounds["maximum_definitions_per_side"], b.maximum_definitions_per_side);
  EXPECT_EQ(bounds["maximum_syntax_nesting"], b.maximum_syntax_nesting);
  EXPECT_EQ(bounds["maximum_expression_run_tokens"], b.maximum_expression_run_tokens);
  EXPECT_EQ(bounds["maximum_definition_key_bytes"], b.maximum_definition_key_bytes);
  EXPECT_EQ(bounds["maximum_path_tree_entries"], b.maximum_path_tree_entries);
  EXPECT_EQ(bounds["maximum_checkpoint_parents"], b.maximum_checkpoint_parents);
  EXPECT_EQ(bounds["maximum_checkpoint_bytes_verified"], b.maximum_checkpoint_bytes_verified);
  EXPECT_EQ(bounds["maximum_ambiguity_anchors_per_side"], b.maximum_ambiguity_anchors_per_side);
  EXPECT_EQ(bounds["maximum_parse_diagnostic_bytes"], b.maximum_parse_diagnostic_bytes);
  // The two Checkpoints compared and at most that many parents of each.
  EXPECT_EQ(bounds["maximum_checkpoint_objects_verified"], 2 * (1 + b.maximum_checkpoint_parents));
  EXPECT_EQ(bounds["maximum_machine_json_output_bytes"], cli::kMachineLineMaxBytes);

  // The page the command asks for when no --limit is given.
  const std::string checkpoint = "checkpoint:v1:b3:" + std::string(64, '4');
  // The default is obtained by parsing a real command line without `--limit`, so it is the value
  // the command would use. Both Checkpoint arguments can be the same identifier because the words
  // are only parsed.
  const auto read = cli::leaf_records::leaf_record<cli::QuerySemanticDiffArguments>(
      {"query", "semantic-diff", "src/lib.rs", "--before", checkpoint, "--at", checkpoint});
  EXPECT_EQ(bounds["default_page_limit"], read.limit);
  // Fourteen bounds come from the struct, and the object count, output bytes and default page
  // limit make seventeen. A bound added to the guide without a check above fails here.
  EXPECT_EQ(bounds.size(), 17u);
}

}  // namespace section_facts_test
}  // namespace
}  // namespace quorl::load
