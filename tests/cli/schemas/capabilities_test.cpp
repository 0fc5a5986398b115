// The capabilities document and the seven versions of its schema: the
// document's facts against the program's own constants, the exact schema
// text where a digest pins it, and documents of every version accepted and
// refused by the independent validator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent_query/bounded_load.hpp"
#include "agent_query/classification.hpp"
#include "agent_query/hydrate.hpp"
#include "agent_query/load.hpp"
#include "agent_query/query.hpp"
#include "agent_query/relations.hpp"
#include "agent_query/seeds.hpp"
#include "agent_query/selector.hpp"
#include "cli/schemas/validator.hpp"
#include "base/text_format.hpp"
#include "current_range/types.hpp"
#include "dispatch/command_line.hpp"
#include "drift/report.hpp"
#include "grammar/text.hpp"
#include "ledger/index/schema.hpp"
#include "ledger/lists/relations.hpp"
#include "origin/budget.hpp"
#include "origin/correlate.hpp"
#include "origin/flatten.hpp"
#include "origin/range_origin.hpp"
#include "origin/selector.hpp"
#include "output/envelope.hpp"
#include "pagination/pagination.hpp"
#include "regression/projection.hpp"
#include "repository/format.hpp"
#include "run_context/packet.hpp"
#include "schemas/capabilities.hpp"
#include "schemas/catalog.hpp"
#include "selector/cursor.hpp"
#include "selector/document.hpp"
#include "selector/vocabulary.hpp"
#include "semantic/compare/compare.hpp"
#include "semantic/compare/comparison.hpp"
#include "workspace/retention/retention.hpp"
#include "workspace/size/size.hpp"
#include "workspace/status/status.hpp"

namespace quorl::schemas {
namespace {
namespace capabilities_test {

// Version 7, for example, gives "urn:quorl:schema:capabilities:v7". The same text serves as the
// lookup key for a schema and as the label when the validator rejects one.
std::string urn_of(std::uint32_t version) { return quorl::format("urn:quorl:schema:capabilities:v{}", version); }

// The version must be one the catalogue publishes, here 1 to 7, because the lookup result is
// dereferenced directly. The schema comes back by value, so each caller works on its own copy.
Json published_schema(std::uint32_t version) { return *schema_document(urn_of(version)); }

// The interfaces and limit families that came after version 1, with the
// version that brought them.
struct Addition {
  std::string_view name;  // an interface name, or a limit prefix ending in "_"
  // The first version that carries the name. It is kept when since <= version and dropped when
  // since > version, so a version 4 document keeps the semantic_ limits (2) and loses those of
  // workspace_status_ (6).
  std::uint32_t since;
};
// An interface missing from this table counts as present since version 1. A newly added one must
// be listed, or the older documents built below would carry a key that their closed interfaces
// object refuses. Four entries out of twelve leave version 1 with eight interfaces.
constexpr Addition kLaterInterfaces[] = {
    {"semantic_source_comparison", 2}, {"workspace_retention", 4}, {"tags", 5}, {"workspace_status", 6}};
// Each prefix has to be long enough to catch just its own family. "workspace_" would lump together
// limits of versions 4 and 6, and "query_" would drop names such as query_page_default that
// version 1 already has.
constexpr Addition kLaterLimits[] = {
    {"semantic_", 2}, {"workspace_retention_", 4}, {"workspace_status_", 6}, {"query_v2_", 7}};

// A document of `version` made from the one this build prints: that
// version's interfaces, limits and catalogue entries (for version 1, the
// entries of version 1 schemas).
Json document_of_version(const Json& printed, std::uint32_t version) {
  // Work on a copy, since one printed document is the source for many derived ones and must stay
  // whole.
  Json d = printed;
  // Each schema fixes this number with a const, so without the change an older schema would refuse
  // the document whatever else it holds.
  d["capability_document_version"] = version;
  for (const Addition& a : kLaterInterfaces) {
    // The loop runs over the table and not over the object, so erasing in place disturbs no
    // iterator.
    if (a.since > version) d["interfaces"].erase(std::string(a.name));
  }
  // The limits are collected into a new object because erasing from the object being walked would
  // invalidate the iterator in use.
  Json bounds = Json::object();
  for (const auto& [name, value] : d["bounds"].items()) {
    // A limit is left out when some prefix matches it and that prefix came after the wanted
    // version. For version 3, semantic_page_maximum matches "semantic_" but 2 > 3 is false, so it
    // stays; query_v2_causal_tips matches "query_v2_" and 7 > 3, so it goes. A name that matches
    // no prefix stays in each version.
    const bool later = std::any_of(std::begin(kLaterLimits), std::end(kLaterLimits), [&](const Addition& a) {
      return a.since > version && name.starts_with(a.name);
    });
    if (!later) bounds[name] = value;
  }
  // The replacement waits until the loop has ended, because name and value refer into the old
  // object.
  d["bounds"] = std::move(bounds);
  // For version 1 this list is empty, which is why the choice below treats that version
  // separately.
  const std::vector<CatalogRow> pinned = capabilities_pinned_rows(version);
  Json entries = Json::array();
  // Entries are copied in the order they were printed. Schemas from version 2 on check the entries
  // by position, so the order has to survive the filtering.
  for (const Json& entry : d["schemas"]) {
    const std::string name = entry["name"];
    const std::uint32_t v = entry["version"];
    // From version 2 on, an entry stays when its name and version are both pinned: version 3 keeps
    // run-context 2 and drops run-context 3. Version 1 pins nothing, so looking entries up there
    // would empty the array; it takes each entry whose own version is 1 instead, whenever that
    // schema was added.
    const bool kept = version == 1 ? v == 1 : std::find(pinned.begin(), pinned.end(), CatalogRow{name, v}) != pinned.end();
    if (kept) entries.push_back(entry);
  }
  d["schemas"] = std::move(entries);
  return d;
}

// Keeps the order and any repeats of the array, so callers can compare sequences exactly. An
// element that is not a string throws in get and fails the test.
std::vector<std::string> names_of(const Json& array) {
  std::vector<std::string> out;
  for (const Json& element : array) out.push_back(element.get<std::string>());
  return out;
}

// The counts and lists are written out as literals and not taken from the program, so a member
// added or lost shows up here even when the document and its schema change together.
TEST(CapabilitiesDocumentTest, HasEveryMemberOnceAndTheWholeCatalogue) {
  const Json document = capabilities_json();
  // The same 14 members that the root "required" list of the schema names.
  EXPECT_EQ(document.size(), 14u);
  EXPECT_EQ(document["document_kind"], "quorl.capabilities");
  EXPECT_EQ(document["capability_document_version"], 7);
  EXPECT_EQ(document["bounds"].size(), 105u);
  EXPECT_EQ(document["interfaces"].size(), 12u);
  EXPECT_EQ(document["relation_names"].size(), 13u);
  // This has to be an assertion that ends the test, because entries are read by fixed index below
  // and indexing a constant array past its end is undefined.
  ASSERT_EQ(document["schemas"].size(), kCatalogSize);
  // Asking for the whole range at once must give the same entries in the same order as the
  // document prints.
  EXPECT_EQ(document["schemas"], Json(schema_catalog_range(0, kCatalogSize)));
  // Index 0 and index 27 are the two ends of the 28 entries, which run by name and then by
  // version.
  EXPECT_EQ(document["schemas"][0]["id"], "urn:quorl:schema:capabilities:v1");
  EXPECT_EQ(document["schemas"][27]["id"], "urn:quorl:schema:workspace-status:v2");
  EXPECT_EQ(document["schema_draft"], std::string(kSchemaDraft));
  EXPECT_EQ(document["repository_discovery"], false);
  EXPECT_EQ(document["writes_repository_state"], false);
  EXPECT_EQ(document["machine_envelope_versions"], Json::array({1}));
  EXPECT_EQ(document["bounds"]["relation_list_continuation"], "offset");
  EXPECT_EQ(document["interfaces"]["query_language"], Json::array({1, 2}));
  EXPECT_EQ(document["interfaces"]["run_context"], Json::array({1, 2, 3}));
  EXPECT_EQ(document["interfaces"]["workspace_status"], Json::array({1, 2}));
  EXPECT_EQ(document["interfaces"]["tags"], Json::array({1}));
  const Json& order = document["bounds"]["drift_detail_allocation_order"];
  // Checked before names_of walks it, so a value of another type ends the test here with a clear
  // message.
  ASSERT_TRUE(order.is_array());
  const std::vector<std::string> kinds = names_of(order);
  EXPECT_EQ(kinds, (std::vector<std::string>{"changed_path", "unmatched_path_declaration", "intent_declaration",
                                             "lease_declaration", "logical_target"}));
  EXPECT_EQ(std::set<std::string>(kinds.begin(), kinds.end()).size(), 5u);
  // The positions matter as well as the names: a later test compares index 2 of this list and
  // index 3 of the next with the program's own enumerators.
  EXPECT_EQ(names_of(document["authority_labels"]["authority"]),
            (std::vector<std::string>{"authoritative", "derived", "local_operational", "missing"}));
  EXPECT_EQ(names_of(document["authority_labels"]["epistemic"]),
            (std::vector<std::string>{"observed", "declared", "attested", "decided", "derived", "missing"}));
  EXPECT_EQ(names_of(document["relation_names"]),
            (std::vector<std::string>{"belongs_to_change", "performed_by", "starts_from", "produced", "validated_by",
                                      "selected_by", "parent_of", "retry_of", "derived_from", "depends_on",
                                      "fixes_failure_from", "integrates", "reverts"}));
  // Every count is a non-negative integer.
  for (const auto& [name, value] : document["bounds"].items()) {
    // These two members of bounds are an array and a string, so the number check does not apply to
    // them.
    if (name == "drift_detail_allocation_order" || name == "relation_list_continuation") continue;
    // This asks how the value is stored, not just its sign: a positive number put in as a signed
    // integer would fail too. Limits therefore have to enter the document as unsigned values.
    EXPECT_TRUE(value.is_number_unsigned()) << name;
  }
}

// With sorted keys, authority_labels comes first of the 14 members and writes_repository_state
// last, so checking both ends of the text is a quick test of the order. The streamed excerpts of
// 40 characters are built just when a check fails.
TEST(CapabilitiesDocumentTest, PrintsInSortedKeyOrderToTheSameBytesEveryCall) {
  const std::string text = compact_text(capabilities_json());
  EXPECT_TRUE(text.starts_with(R"({"authority_labels":)")) << text.substr(0, 40);
  EXPECT_TRUE(text.ends_with(R"("writes_repository_state":false})")) << text.substr(text.size() - 40);
  // A second, separate call must give identical bytes, so nothing that varies between calls may
  // enter the document.
  EXPECT_EQ(compact_text(capabilities_json()), text);
}

// Several facts are checked twice, once against the program's constant and once against a literal.
// The first catches a document that has drifted from the program, the second a constant that
// changed without this test being updated.
TEST(CapabilitiesDocumentTest, StatesTheProgramsOwnVersionsAndFormats) {
  const Json document = capabilities_json();
  const std::string cli_version = document["cli_version"];
  EXPECT_EQ(cli_version, cli::program_grammar().command.version);
  // The version line shown to users is built from the same string, so the document and the command
  // line cannot report different versions.
  EXPECT_EQ(cli::grammar::version_text(cli::program_grammar().command), "quorl " + cli_version + "\n");
  EXPECT_EQ(cli_version, "0.3.0");
  EXPECT_EQ(document["index_schema"], ledger::kIndexSchemaVersion);
  EXPECT_EQ(document["index_schema"], 11);
  const Json& format = document["repository_format"];
  // The format written is also the newest one that can be read, so write and read.maximum share
  // one constant, while read.minimum has its own.
  EXPECT_EQ(format["write"], repository::kCurrentFormat);
  EXPECT_EQ(format["read"]["maximum"], repository::kCurrentFormat);
  EXPECT_EQ(format["read"]["minimum"], repository::kOldestReadableFormat);
  EXPECT_EQ(format["write"], 14);
  Json migrate_from = Json::array();
  // The current format is left out, since nothing migrates to itself: with the current format at
  // 14 the list is 1 to 13, which gives the 13 elements checked below.
  for (std::uint32_t f = 1; f < repository::kCurrentFormat; ++f) migrate_from.push_back(f);
  EXPECT_EQ(format["migrate_from"], migrate_from);
  EXPECT_EQ(format["migrate_from"].size(), 13u);
  // The names the program gives its own kinds: every relation kind once.
  std::set<std::string> relations;
  // Casting each index relies on the enumerators being numbered from zero without gaps up to the
  // count. A kind added to the enum and its count but not to the document makes the two sets
  // differ.
  for (std::size_t k = 0; k < agent_query::kAgentRelationKindCount; ++k) {
    relations.insert(std::string(agent_query::as_str(static_cast<agent_query::AgentRelationKind>(k))));
  }
  const std::vector<std::string> listed = names_of(document["relation_names"]);
  // Sets ignore order and repeats. Both are covered by the literal list in the first test of this
  // file.
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), relations);
  // This one is compared as an array and not as a set, because the position of each kind is part
  // of what the document states. The enumerators must therefore stand in the same order as the
  // published names.
  Json drift_order = Json::array();
  for (std::size_t k = 0; k < drift::kDetailKinds; ++k) {
    drift_order.push_back(std::string(drift::as_str(static_cast<drift::RunDriftDetailKind>(k))));
  }
  EXPECT_EQ(document["bounds"]["drift_detail_allocation_order"], drift_order);
  EXPECT_EQ(document["authority_labels"]["authority"][2],
            std::string(agent_query::as_str(agent_query::AuthorityClass::LocalOperational)));
  EXPECT_EQ(document["authority_labels"]["epistemic"][3],
            std::string(agent_query::as_str(agent_query::EpistemicClass::Decided)));
  // The newest version of an interface is the one the program speaks.
  EXPECT_EQ(document["interfaces"]["query_language"].back(), agent_query::kCurrentQueryVersion);
  // Versions are listed in ascending order, so back() is the newest: for query_language, [1,2]
  // gives 2.
  EXPECT_EQ(document["interfaces"]["current_range_provenance"].back(), current_range::kQueryVersion);
  EXPECT_EQ(document["interfaces"]["workspace_retention"].back(), workspace::kWorkspaceRetentionDocumentVersion);
}

// A published limit and the constant the program enforces it with.
struct Enforced {
  // The same name may appear in several rows when more than one constant enforces the limit; each
  // row is then compared with the one published number.
  std::string_view name;
  std::uint64_t value;
};

// The check runs from the table to the document, so a published limit is compared with its
// constant only if it has a row. Repeated names tie two modules together: query_filter_values must
// equal both the query's own maximum and the selector's, so changing just one of them fails. In
// the other direction, one constant may stand behind two names, as kMaxAnalysisBlobBytes does for
// origin and correlation. Rows with an empty pair of braces read the default member value of a
// freshly built struct.
TEST(CapabilitiesDocumentTest, PublishedLimitsAreTheLimitsTheProgramEnforces) {
  const Enforced table[] = {
      {"selector_bytes", selector::kMaxSelectorBytes},
      {"cursor_encoded_bytes", selector::cursor_limits(1).text_bytes},
      {"query_page_default", agent_query::AgentQueryRequest{}.page_limit},
      {"query_page_maximum", agent_query::kMaximumPageLimit},
      {"query_filter_values", agent_query::kMaximumFilterValues},
      {"query_filter_values", selector::kMaxListValues},
      {"query_relation_kinds", agent_query::kMaximumSelectorRelations},
      {"query_history_events", agent_query::FullLoadBounds{}.history_events},
      {"query_history_events", ledger::kRelationQueryEvents},
      {"query_causal_tips", agent_query::maximum_causal_tips(1)},
      {"query_causal_tips", selector::cursor_limits(1).causal_tips},
      {"query_visited_nodes", agent_query::kReachabilityVisitBudget},
      {"query_exact_result_evidence", agent_query::kProjectedExactResultEvidence},
      {"query_candidate_evidence_ids", agent_query::kProjectedCandidateEvidence},
      {"query_checkpoint_parents", agent_query::kProjectedParents},
      {"query_checkpoint_capture_records", agent_query::kProjectedCaptureRecords},
      {"query_checkpoint_associated_runs", agent_query::kProjectedAssociatedRuns},
      {"query_checkpoint_tree_entries", agent_query::kQueryCheckpointTreeEntries},
      {"query_decision_items_per_field", agent_query::kMaximumDecisionItemsPerField},
      {"query_event_parents", agent_query::kMaximumEventParents},
      {"query_event_payload_items", agent_query::kMaximumEventPayloadItems},
      {"relations_per_item", agent_query::kMaximumRelationEdgesPerItem},
      {"relations_per_page", agent_query::kMaximumTotalRelationEdges},
      {"context_attempts_maximum", run_context::kMaximumAttemptLimit},
      {"context_overlaps_maximum", run_context::kMaximumOverlapLimit},
      {"context_derived_anchors_per_class", run_context::kMaximumDerivedAnchorsPerClass},
      {"context_evidence_per_attempt", run_context::kMaximumEvidencePerAttempt},
      {"context_candidate_evidence_ids_per_attempt", run_context::kMaximumCandidateEvidenceIdsPerAttempt},
      {"context_relevance_supporting_events", run_context::kMaximumRelevanceSupportingEvents},
      {"context_total_evidence", run_context::kMaximumTotalEvidence},
      {"context_matching_scopes_per_overlap", run_context::kMaximumMatchingScopesPerOverlap},
      {"context_targets_per_overlap", run_context::kMaximumTargetsPerOverlap},
      {"context_path_scopes_per_overlap", run_context::kMaximumPathScopesPerOverlap},
      {"context_tags_per_overlap", run_context::kMaximumTagsPerOverlap},
      {"context_working_copy_changes", run_context::kMaximumWorkingCopyChanges},
      {"context_foreign_mounts", run_context::kMaximumForeignMounts},
      {"context_workspace_candidates", run_context::kMaximumWorkspaceCandidates},
      {"context_filesystem_entries", run_context::kMaximumFilesystemEntries},
      {"context_causal_tips", run_context::kMaximumCausalTips},
      {"drift_changed_paths", drift::kMaximumChangedPaths},
      {"drift_causal_tips", drift::kMaximumCausalTips},
      {"drift_tree_entries", drift::kMaximumTreeEntries},
      {"drift_comparison_work", drift::kMaximumComparisonWork},
      {"drift_detail_default", drift::kDefaultDetailLimit},
      {"drift_detail_maximum", drift::kMaximumDetailLimit},
      {"drift_matching_ids_per_path", drift::kMaximumMatchingIdsPerPath},
      {"origin_bytes", origin::kMaxOriginRangeBytes},
      {"origin_lines", origin::kMaxOriginRangeLines},
      {"origin_depth", origin::kMaxFlattenDepth},
      {"origin_candidates", origin::kDefaultOriginLimits.maximum_candidates},
      {"origin_tree_entries", origin::kDefaultOriginLimits.maximum_tree_entries},
      {"origin_source_bytes_per_blob", origin::kMaxAnalysisBlobBytes},
      {"origin_total_source_bytes", origin::kDefaultOriginLimits.maximum_total_source_bytes},
      {"origin_comparison_cells", origin::kDefaultOriginLimits.maximum_comparison_cells},
      {"current_range_alternatives_default", current_range::kDefaultAlternativeLimit},
      {"current_range_alternatives_maximum", current_range::kCurrentRangeBounds.maximum_alternatives},
      {"current_range_causal_tips", current_range::kCurrentRangeBounds.maximum_causal_tips},
      {"current_range_canonical_transitions", current_range::kCurrentRangeBounds.maximum_canonical_transitions},
      {"current_range_origin_projections", current_range::kCurrentRangeBounds.maximum_origin_projections},
      {"current_range_tree_entries", current_range::kCurrentRangeBounds.maximum_tree_entries},
      {"current_range_source_bytes", current_range::kCurrentRangeBounds.maximum_source_bytes},
      {"current_range_comparison_cells", current_range::kCurrentRangeBounds.maximum_comparison_cells},
      {"current_range_origin_candidates", current_range::kCurrentRangeBounds.maximum_origin_candidates},
      {"current_range_evidence_per_result", current_range::kCurrentRangeBounds.maximum_evidence_per_result},
      {"current_range_total_evidence", current_range::kCurrentRangeBounds.maximum_total_evidence},
      {"current_range_selection_references", current_range::kCurrentRangeBounds.maximum_selection_references},
      {"current_range_candidate_evidence_ids", current_range::kCurrentRangeBounds.maximum_candidate_evidence_ids},
      {"correlation_targets", origin::kMaxCorrelationTargets},
      {"correlation_pairs", origin::kMaxCorrelationCandidatePairs},
      {"correlation_candidates_per_target", origin::kMaxCorrelationCandidatesPerTarget},
      {"correlation_source_bytes_per_blob", origin::kMaxAnalysisBlobBytes},
      {"correlation_total_source_bytes", origin::kCorrelationBudget.source_bytes},
      {"correlation_tree_entries", origin::kCorrelationBudget.tree_entries},
      {"correlation_comparison_cells", origin::kCorrelationBudget.comparison_cells},
      {"regression_acceptances", regression::RegressionSearchLimits{}.maximum_acceptances},
      {"regression_observations", regression::RegressionSearchLimits{}.maximum_observations},
      {"semantic_page_maximum", semantic::kMaximumSemanticPageLimit},
      {"semantic_canonical_bytes_verified_per_blob",
       semantic::kSemanticSourceBounds.maximum_canonical_bytes_verified_per_blob},
      {"semantic_total_canonical_bytes_verified", semantic::kSemanticSourceBounds.maximum_total_canonical_bytes_verified},
      {"semantic_source_bytes_per_blob", semantic::kSemanticSourceBounds.maximum_source_bytes_per_blob},
      {"semantic_total_source_bytes", semantic::kSemanticSourceBounds.maximum_total_source_bytes},
      {"semantic_definitions_per_side", semantic::kSemanticSourceBounds.maximum_definitions_per_side},
      {"semantic_syntax_nesting", semantic::kSemanticSourceBounds.maximum_syntax_nesting},
      {"semantic_expression_run_tokens", semantic::kSemanticSourceBounds.maximum_expression_run_tokens},
      {"semantic_definition_key_bytes", semantic::kSemanticSourceBounds.maximum_definition_key_bytes},
      {"semantic_path_tree_entries", semantic::kSemanticSourceBounds.maximum_path_tree_entries},
      {"semantic_checkpoint_parents", semantic::kSemanticSourceBounds.maximum_checkpoint_parents},
      {"semantic_checkpoint_bytes_verified", semantic::kSemanticSourceBounds.maximum_checkpoint_bytes_verified},
      {"semantic_ambiguity_anchors_per_side", semantic::kSemanticSourceBounds.maximum_ambiguity_anchors_per_side},
      {"semantic_parse_diagnostic_bytes", semantic::kSemanticSourceBounds.maximum_parse_diagnostic_bytes},
      {"relation_list_page_maximum", pagination::kMaxLimit},
      {"machine_output_bytes", cli::kMachineLineMaxBytes},
      {"workspace_retention_default_page_limit", pagination::kDefaultLimit},
      {"workspace_retention_max_page_limit", pagination::kMaxLimit},
      {"workspace_retention_max_filesystem_entries", workspace::kMaxRetentionFilesystemEntries},
      {"workspace_retention_max_filesystem_depth", workspace::kMaxRetentionFilesystemDepth},
      {"workspace_status_default_page_limit", workspace::kDefaultWorkspaceStatusPageLimit},
      {"workspace_status_max_page_limit", workspace::kMaxWorkspaceStatusPageLimit},
      {"workspace_status_max_page_path_bytes", workspace::kMaxWorkspaceStatusPagePathBytes},
      {"query_v2_graph_events", agent_query::GraphBounds{}.events},
      {"query_v2_graph_canonical_bytes", agent_query::GraphBounds{}.canonical_bytes},
      {"query_v2_replay_definitions", agent_query::ReplayDefinitionBounds{}.definitions},
      {"query_v2_replay_definition_canonical_bytes", agent_query::ReplayDefinitionBounds{}.canonical_bytes},
      {"query_v2_causal_tips", agent_query::maximum_causal_tips(2)},
      {"query_v2_causal_tips", selector::cursor_limits(2).causal_tips},
      {"query_v2_cursor_encoded_bytes", selector::cursor_limits(2).text_bytes},
  };
  // Taken by value, so the limits do not depend on how long the returned document lives.
  const Json bounds = capabilities_json()["bounds"];
  for (const Enforced& e : table) {
    // Reading a missing key from a constant object is undefined, so presence is asserted first. A
    // missing name ends the whole test and leaves the remaining rows unchecked.
    ASSERT_TRUE(bounds.contains(std::string(e.name))) << e.name;
    EXPECT_EQ(bounds[std::string(e.name)], e.value) << e.name;
  }
}

// ---- the schema ----

TEST(CapabilitiesSchemaTest, PinsTheCatalogueAsItStoodAtEachVersion) {
  // What each version adds to the rows of the version before.
  const std::vector<std::vector<CatalogRow>> added{
      {},
      {{"capabilities", 1}, {"capabilities", 2}, {"claim-classification", 1}, {"correlation-result", 1},
       {"current-range-provenance", 1}, {"drift-report", 1}, {"machine-envelope", 1}, {"path", 1},
       {"query-result", 1}, {"query-selector", 1}, {"regression-result", 1}, {"relation-result", 1},
       {"run-context", 1}, {"semantic-source-comparison", 1}, {"source-origin-result", 1}},
      {{"capabilities", 3}, {"run-context", 2}},
      {{"capabilities", 4}, {"workspace-retention", 1}},
      {{"capabilities", 5}, {"tag-result", 1}},
      {{"capabilities", 6}, {"workspace-status", 1}, {"workspace-status", 2}},
      {{"capabilities", 7}, {"query-result", 2}, {"query-selector", 2}, {"run-context", 3}},
  };
  // Carried over from one round to the next and never reset, so after round n it holds the rows of
  // versions 1 to n.
  std::vector<CatalogRow> expected;
  for (std::uint32_t version = 1; version <= 7; ++version) {
    // Rounds count from 1 and the list from 0. The first element is empty because version 1 pins
    // no rows.
    expected.insert(expected.end(), added[version - 1].begin(), added[version - 1].end());
    // Catalogue order: by name, then by version.
    std::vector<CatalogRow> sorted = expected;
    // New rows land at the end but belong in between: capabilities 3 is appended after
    // source-origin-result 1 and has to move to third place. A copy is sorted so that the running
    // list stays in the order of addition.
    std::sort(sorted.begin(), sorted.end(), [](const CatalogRow& a, const CatalogRow& b) {
      return a.name != b.name ? a.name < b.name : a.version < b.version;
    });
    EXPECT_EQ(capabilities_pinned_rows(version), sorted) << version;
  }
  // Copied into a vector so that it can be compared with the vector of pinned rows.
  const std::vector<CatalogRow> all(catalog_rows().begin(), catalog_rows().end());
  // The newest version pins the catalogue as a whole, so a catalogue row that version 7 does not
  // pin fails here.
  EXPECT_EQ(capabilities_pinned_rows(7), all);
  // Running totals of the additions above: 0, then 15, and after that 2, 2, 2, 3 and 4 more,
  // ending at 28.
  const std::size_t counts[] = {0, 15, 17, 19, 21, 24, 28};
  for (std::uint32_t version = 1; version <= 7; ++version) {
    const Json schema = published_schema(version);
    const Json& array = schema["properties"]["schemas"];
    const Json& entry = schema["$defs"]["schemaCatalogEntry"];
    // Version 1 describes entries just by their general shape. It has no list of rows and no fixed
    // length, so the four counts below do not apply to it.
    if (version == 1) {
      EXPECT_FALSE(array.contains("prefixItems"));
      EXPECT_FALSE(entry.contains("oneOf"));
      continue;
    }
    // Equal minimum and maximum fix the length, prefixItems fixes what stands at each position,
    // and oneOf fixes which combinations of id, name and version are entries at all. The four have
    // to agree, or no document could satisfy the schema.
    EXPECT_EQ(array["minItems"], counts[version - 1]) << version;
    EXPECT_EQ(array["maxItems"], counts[version - 1]) << version;
    EXPECT_EQ(array["prefixItems"].size(), counts[version - 1]) << version;
    EXPECT_EQ(entry["oneOf"].size(), counts[version - 1]) << version;
  }
}

// A version's "required" list must be the version 7 list with the later names taken out, not
// reordered. The order is part of the published text, so it matters here although validation
// ignores it.
TEST(CapabilitiesSchemaTest, EachVersionKeepsTheLatestOrderOfItsMembers) {
  const Json latest = published_schema(7);
  // The steps are 15 semantic_ limits in version 2, 4 workspace_retention_ in version 4, 3
  // workspace_status_ in version 6 and 6 query_v2_ in version 7. Versions 3 and 5 add none.
  const std::size_t bound_counts[] = {77, 92, 92, 96, 96, 99, 105};
  // One interface arrives in each of versions 2, 4, 5 and 6; versions 3 and 7 leave the set
  // unchanged.
  const std::size_t interface_counts[] = {8, 9, 9, 10, 11, 12, 12};
  for (std::uint32_t version = 1; version <= 7; ++version) {
    const Json schema = published_schema(version);
    for (const auto& [member, count] : {std::pair{"bounds", bound_counts[version - 1]},
                                        std::pair{"interfaces", interface_counts[version - 1]}}) {
      const Json& object = schema["properties"][member];
      // Equal sizes of "required" and "properties", together with the comparison below, mean that
      // every property is also required. They are asserted first so that a wrong size is reported
      // as a number and not as two long unequal lists.
      ASSERT_EQ(object["required"].size(), count) << member << " v" << version;
      ASSERT_EQ(object["properties"].size(), count) << member << " v" << version;
      // The latest list with the absent names left out.
      Json expected = Json::array();
      // Walking the latest list supplies the order, and the older version's properties decide
      // which names stay. A property unknown to version 7 would never be collected, leaving the
      // expected list one short of the count, so the comparison also shows that no name was
      // dropped along the way.
      for (const Json& name : latest["properties"][member]["required"]) {
        if (object["properties"].contains(name.get<std::string>())) expected.push_back(name);
      }
      EXPECT_EQ(object["required"], expected) << member << " v" << version;
    }
    EXPECT_EQ(schema["properties"]["capability_document_version"], (Json{{"const", version}}));
    // The root members are the same in each version; what differs lies inside bounds, interfaces
    // and schemas.
    EXPECT_EQ(schema["required"], latest["required"]);
    if (version == 1) {
      for (const Json& name : schema["properties"]["bounds"]["required"]) {
        EXPECT_FALSE(name.get<std::string>().starts_with("semantic_")) << name;
      }
    }
  }
}

// Exact texts the digests of the published versions cover.
struct TextCase {
  std::uint32_t version;
  // A JSON pointer into the schema. A number in it is an array index counted from zero.
  std::string pointer;
  // Compact JSON in the exact form that compact_text prints, so key order and spacing count. It
  // views a string literal, which outlives the table.
  std::string_view text;
};

// The rows pick places where versions differ or where a list ends. Texts that mean the same are
// still told apart: the id pattern spells its digits out as [1234] in version 4 and as a range
// [1-5] in version 5, and swapping the styles would change published text. Several indexes point
// at the last element, such as required/104 of 105 limits in version 7, /98 of 99 in version 6 and
// /76 of 77 in version 1.
TEST(CapabilitiesSchemaTest, PublishedTextsAreExact) {
  const std::vector<TextCase> table{
      {1, "/$defs/schemaCatalogEntry",
       R"({"additionalProperties":false,"properties":{"digest":{"additionalProperties":false,"properties":)"
       R"({"algorithm":{"const":"blake3"},"hex":{"pattern":"^[0-9a-f]{64}$","type":"string"}},)"
       R"("required":["algorithm","hex"],"type":"object"},"id":{"pattern":"^urn:quorl:schema:[a-z0-9-]+:v1$",)"
       R"("type":"string"},"name":{"pattern":"^[a-z0-9-]+$","type":"string"},"version":{"const":1}},)"
       R"("required":["id","name","version","digest"],"type":"object"})"},
      {1, "/properties/schemas", R"({"items":{"$ref":"#/$defs/schemaCatalogEntry"},"type":"array"})"},
      {2, "/$defs/schemaCatalogEntry/properties/id/pattern", R"("^urn:quorl:schema:[a-z0-9-]+:v[12]$")"},
      {3, "/$defs/schemaCatalogEntry/properties/id/pattern", R"("^urn:quorl:schema:[a-z0-9-]+:v[123]$")"},
      {4, "/$defs/schemaCatalogEntry/properties/id/pattern", R"("^urn:quorl:schema:[a-z0-9-]+:v[1234]$")"},
      {5, "/$defs/schemaCatalogEntry/properties/id/pattern", R"("^urn:quorl:schema:[a-z0-9-]+:v[1-5]$")"},
      {6, "/$defs/schemaCatalogEntry/properties/id/pattern", R"("^urn:quorl:schema:[a-z0-9-]+:v[1-6]$")"},
      {7, "/$defs/schemaCatalogEntry/properties/id/pattern", R"("^urn:quorl:schema:[a-z0-9-]+:v[1-7]$")"},
      {2, "/$defs/schemaCatalogEntry/properties/version", R"({"enum":[1,2]})"},
      {7, "/$defs/schemaCatalogEntry/properties/version", R"({"enum":[1,2,3,4,5,6,7]})"},
      {2, "/$defs/schemaCatalogEntry/oneOf/0",
       R"({"properties":{"id":{"const":"urn:quorl:schema:capabilities:v1"},"name":{"const":"capabilities"},)"
       R"("version":{"const":1}}})"},
      {7, "/$defs/schemaCatalogEntry/oneOf/27",
       R"({"properties":{"id":{"const":"urn:quorl:schema:workspace-status:v2"},)"
       R"("name":{"const":"workspace-status"},"version":{"const":2}}})"},
      {3, "/properties/schemas/prefixItems/16",
       R"({"allOf":[{"$ref":"#/$defs/schemaCatalogEntry"},{"properties":{"id":)"
       R"({"const":"urn:quorl:schema:source-origin-result:v1"},"name":{"const":"source-origin-result"},)"
       R"("version":{"const":1}}}]})"},
      {2, "/properties/schemas/items", "false"},
      {1, "/properties/interfaces/required",
       R"(["query_language","run_context","drift_report","relation_projection","source_origin",)"
       R"("current_range_provenance","modified_path_correlation","regression_search"])"},
      {7, "/properties/interfaces/required",
       R"(["query_language","run_context","drift_report","relation_projection","source_origin",)"
       R"("current_range_provenance","modified_path_correlation","regression_search",)"
       R"("semantic_source_comparison","workspace_retention","tags","workspace_status"])"},
      {7, "/properties/interfaces/properties/tags",
       R"({"items":{"minimum":1,"type":"integer"},"minItems":1,"type":"array","uniqueItems":true})"},
      {7, "/properties/bounds/properties/drift_detail_allocation_order",
       R"({"items":{"enum":["changed_path","unmatched_path_declaration","intent_declaration",)"
       R"("lease_declaration","logical_target"]},"maxItems":5,"minItems":5,"type":"array","uniqueItems":true})"},
      {1, "/properties/bounds/properties/relation_list_continuation", R"({"const":"offset"})"},
      {7, "/properties/bounds/properties/selector_bytes", R"({"minimum":0,"type":"integer"})"},
      {2, "/properties/bounds/properties/semantic_total_source_bytes", R"({"const":8388608})"},
      {4, "/properties/bounds/properties/workspace_retention_max_page_limit", R"({"const":100})"},
      {6, "/properties/bounds/properties/workspace_status_max_page_path_bytes", R"({"const":262144})"},
      {7, "/properties/bounds/properties/query_v2_cursor_encoded_bytes", R"({"const":98304})"},
      {7, "/properties/bounds/required/104", R"("query_v2_cursor_encoded_bytes")"},
      {6, "/properties/bounds/required/98", R"("workspace_status_max_page_path_bytes")"},
      {1, "/properties/bounds/required/76", R"("machine_output_bytes")"},
      {7, "/properties/repository_format",
       R"({"additionalProperties":false,"properties":{"migrate_from":{"items":{"minimum":1,"type":"integer"},)"
       R"("type":"array","uniqueItems":true},"read":{"additionalProperties":false,"properties":{"maximum":)"
       R"({"minimum":1,"type":"integer"},"minimum":{"minimum":1,"type":"integer"}},"required":["minimum",)"
       R"("maximum"],"type":"object"},"write":{"minimum":1,"type":"integer"}},"required":["read","write",)"
       R"("migrate_from"],"type":"object"})"},
      {7, "/properties/relation_names",
       R"({"items":{"enum":["belongs_to_change","performed_by","starts_from","produced","validated_by",)"
       R"("selected_by","parent_of","retry_of","derived_from","depends_on","fixes_failure_from","integrates",)"
       R"("reverts"]},"type":"array","uniqueItems":true})"},
      {7, "/properties/cli_version", R"({"maxLength":128,"minLength":1,"type":"string"})"},
      {7, "/properties/schema_draft", R"({"const":"https://json-schema.org/draft/2020-12/schema"})"},
      {7, "/required",
       R"(["document_kind","capability_document_version","cli_version","repository_format","index_schema",)"
       R"("machine_envelope_versions","interfaces","schema_draft","schemas","bounds","authority_labels",)"
       R"("relation_names","repository_discovery","writes_repository_state"])"},
  };
  for (const TextCase& c : table) {
    const Json schema = published_schema(c.version);
    const Json::json_pointer pointer(c.pointer);
    // Asserted first because at() throws on a missing path, which would hide the row that caused
    // it.
    ASSERT_TRUE(schema.contains(pointer)) << c.version << c.pointer;
    EXPECT_EQ(compact_text(schema.at(pointer)), c.text) << "v" << c.version << c.pointer;
  }
  // The root carries exactly one definition and no text of its own beyond
  // what the catalogue adds.
  const Json root = published_schema(7);
  std::string keys;
  // Keys are visited in sorted order, and "$" sorts before letters, so the three "$" keys lead.
  // Each name is followed by a space, the last one included, which is why the expected text ends
  // in one.
  for (const auto& [key, value] : root.items()) keys += key + " ";
  EXPECT_EQ(keys, "$defs $id $schema additionalProperties properties required title type ");
  // The single definition is schemaCatalogEntry, which the schemas array refers to.
  EXPECT_EQ(root["$defs"].size(), 1u);
}

// Schemas are built on demand, so two builds from the same rows have to agree byte for byte, or a
// digest taken from one would not match the other.
TEST(CapabilitiesSchemaTest, BuildsTheSameTextEveryTime) {
  for (std::uint32_t version = 1; version <= 7; ++version) {
    const std::vector<CatalogRow> rows = capabilities_pinned_rows(version);
    // The second argument turns pinning on, which applies from version 2; version 1 is built
    // without it.
    const Json first = capabilities_schema(version, version >= 2, rows);
    EXPECT_EQ(compact_text(capabilities_schema(version, version >= 2, rows)), compact_text(first)) << version;
    // The entry carries the schema's digest, so comparing two of them covers the digest
    // calculation as well.
    EXPECT_EQ(schema_catalog_entry("capabilities", version), schema_catalog_entry("capabilities", version));
  }
  // Unpinned, the rows are ignored.
  const std::vector<CatalogRow> rows = capabilities_pinned_rows(7);
  // The call with 28 rows and the call with none must give the same version 1 schema, so a growing
  // catalogue cannot alter it.
  EXPECT_EQ(capabilities_schema(1, false, rows), capabilities_schema(1, false, {}));
}

using Edit = std::function<void(Json&)>;

// One document of a version, edited, judged by the schema of another.
struct Case {
  // Shown when the verdict is not the expected one. Many rows come from a loop, so the text
  // includes the schema version to tell them apart.
  std::string what;
  // The version the instance is cut down to before the edit runs. It differs from schema_version
  // only in rows that show one version refusing another's document.
  std::uint32_t document_version;
  std::uint32_t schema_version;
  Edit edit;
  // The expected verdict on the edited document, not on the document before the edit.
  bool accepted;
};

// A real function is needed for rows without a change, because the edit is called for each row and
// calling an empty std::function throws.
void no_edit(Json&) {}

// Pointer and value are captured by value because the edit runs long after this call has returned.
// Assigning through a JSON pointer creates a missing object key, so the same helper replaces
// existing values and adds extra ones.
Edit put(std::string pointer, Json value) {
  return [pointer = std::move(pointer), value = std::move(value)](Json& d) { d[Json::json_pointer(pointer)] = value; };
}

// Both entries stay valid and only their positions change, so the verdict depends on order alone.
// The document needs at least two entries.
Edit swap_first_entries() {
  return [](Json& d) { std::swap(d["schemas"][0], d["schemas"][1]); };
}

// Rows are gathered first, then each one is turned into an instance by cutting the printed
// document to its version and applying its edit. The whole batch goes to the validator in one run,
// and the answers are matched back to the rows by index, so instances and rows must stay in the
// same order.
TEST(CapabilitiesSchemaTest, AcceptsAndRefusesDocumentsAsItsVersionSays) {
  std::vector<Case> table;
  for (std::uint32_t schema = 1; schema <= 7; ++schema) {
    const std::string v = "v" + std::to_string(schema);
    // The printed document is of version 7, so the fixed capability_document_version alone makes
    // the six older schemas refuse it.
    table.push_back({"the printed document under " + v, 7, schema, no_edit, schema == 7});
    table.push_back({"a document of its own version, " + v, schema, schema, no_edit, true});
    // Version 1 checks each entry against the same general shape, so order is free. From version 2
    // on each position names its entry, and a swap breaks positions 0 and 1.
    table.push_back({"two entries swapped, " + v, schema, schema, swap_first_entries(), schema == 1});
    // Version 1 allows just the number 1 here and version 7 allows 1 to 7, so 8 lies outside in
    // each schema.
    table.push_back({"an entry of version 8, " + v, schema, schema, put("/schemas/0/version", 8), false});
    table.push_back({"an id ending in :v8, " + v, schema, schema,
                     put("/schemas/0/id", "urn:quorl:schema:capabilities:v8"), false});
    // Version 1 has nothing before it, and version 0 would index below the start of the lists.
    if (schema >= 2) {
      table.push_back({"a document of the version before, " + v, schema - 1, schema, no_edit, false});
    }
    // Every object is closed.
    for (const std::string pointer : {"/extra", "/repository_format/extra", "/repository_format/read/extra",
                                      "/interfaces/extra", "/bounds/extra", "/authority_labels/extra",
                                      "/schemas/0/extra", "/schemas/0/digest/extra"}) {
      // The key does not exist yet, so put adds it. Each of these places sets additionalProperties
      // to false, which makes any unknown key a refusal whatever its value.
      table.push_back({"an extra key at " + pointer + ", " + v, schema, schema, put(pointer, 1), false});
    }
  }
  // The pinned list of version 7: exactly 28 entries.
  table.push_back({"27 entries", 7, 7, [](Json& d) { d["schemas"].erase(d["schemas"].size() - 1); }, false});
  // The added entry is a valid copy of the last one, so the refusal comes from the length and not
  // from its content.
  table.push_back({"29 entries", 7, 7, [](Json& d) { d["schemas"].push_back(d["schemas"][27]); }, false});
  // The length is right, but "g" is outside [0-9a-f], so the pattern refuses it.
  table.push_back({"a digest not of 64 hex digits", 7, 7, put("/schemas/3/digest/hex", std::string(64, 'g')), false});
  // The pinned rows fix id, name and version but not the digest. Any 64 lowercase hex digits pass,
  // so a schema cannot be used to check that a digest is the right one.
  table.push_back({"another digest of 64 hex digits", 7, 7, put("/schemas/3/digest/hex", std::string(64, 'a')), true});
  // Fixed limits and plain counts.
  table.push_back({"query_v2_causal_tips 1537", 7, 7, put("/bounds/query_v2_causal_tips", 1537), false});
  // This limit is a const in the schema, so a smaller value is refused just as a larger one would
  // be.
  table.push_back({"semantic_page_maximum 999", 7, 7, put("/bounds/semantic_page_maximum", 999), false});
  table.push_back({"semantic_page_maximum 999 under v2", 2, 2, put("/bounds/semantic_page_maximum", 999), false});
  // selector_bytes has just a minimum of 0, so the schema accepts values other than the one the
  // program enforces. The rows with 0 and -1 stand on either side of that edge.
  table.push_back({"selector_bytes 0", 7, 7, put("/bounds/selector_bytes", 0), true});
  table.push_back({"selector_bytes 1", 1, 1, put("/bounds/selector_bytes", 1), true});
  // 9007199254740992 is where doubles stop telling neighbouring integers apart. It must still be
  // accepted, because the schema sets no upper end.
  table.push_back({"selector_bytes 2^53", 7, 7, put("/bounds/selector_bytes", std::uint64_t{1} << 53), true});
  table.push_back({"selector_bytes -1", 7, 7, put("/bounds/selector_bytes", -1), false});
  table.push_back({"relation_list_continuation a number", 7, 7, put("/bounds/relation_list_continuation", 0), false});
  table.push_back({"drift order of four kinds", 7, 7,
                   [](Json& d) { d["bounds"]["drift_detail_allocation_order"].erase(4); }, false});
  // Index 4 now repeats index 0 while the length stays 5 and each name is known, which leaves
  // uniqueItems as the rule that refuses it.
  table.push_back({"drift order with a repeat", 7, 7,
                   put("/bounds/drift_detail_allocation_order/4", "changed_path"), false});
  // Each listed limit is required, so leaving one out is refused just as adding one is.
  table.push_back({"a missing limit", 7, 7, [](Json& d) { d["bounds"].erase("origin_depth"); }, false});
  // Formats migrated from.
  table.push_back({"migrate_from empty", 7, 7, put("/repository_format/migrate_from", Json::array()), true});
  // The lowest format is 1, so the 0 is refused even though the 1 beside it is valid.
  table.push_back({"migrate_from with 0", 7, 7, put("/repository_format/migrate_from", Json::array({0, 1})), false});
  table.push_back({"migrate_from with a repeat", 7, 7, put("/repository_format/migrate_from", Json::array({1, 1})), false});
  // The program prints the formats in ascending order, but the schema asks only for distinct
  // integers from 1 upward.
  table.push_back({"migrate_from in any order", 7, 7, put("/repository_format/migrate_from", Json::array({3, 1})), true});
  // Version 1: entries of version 1 only, no semantic limits.
  table.push_back({"an entry of version 2 under v1", 1, 1,
                   [](Json& d) { d["schemas"].push_back(schema_catalog_entry("capabilities", 2)); }, false});
  // The version number inside the entry is still 1; the id alone breaks the pattern, which in
  // version 1 must end in ":v1".
  table.push_back({"an entry of version 1 with id :v2 under v1", 1, 1,
                   put("/schemas/0/id", "urn:quorl:schema:capabilities:v2"), false});
  // The version 1 array has no minimum length, unlike the pinned lists that follow it.
  table.push_back({"no entries under v1", 1, 1, put("/schemas", Json::array()), true});
  // The semantic_ limits arrived with version 2, so under version 1 this is an unknown key in a
  // closed object.
  table.push_back({"semantic_page_default under v1", 1, 1, put("/bounds/semantic_page_default", 100), false});
  // The interface came with version 6 and was taken out when the document was cut to version 5;
  // the edit puts it back.
  table.push_back({"workspace_status interface under v5", 5, 5, put("/interfaces/workspace_status", Json::array({1})), false});
  table.push_back({"an interface version 0", 7, 7, put("/interfaces/tags", Json::array({0})), false});
  // An interface that is listed must name at least one version; the array has minItems 1.
  table.push_back({"no interface versions", 7, 7, put("/interfaces/tags", Json::array()), false});
  // Names are matched whole against the enum, so the beginning of "belongs_to_change" is not
  // enough.
  table.push_back({"an unknown relation name", 7, 7, put("/relation_names/0", "belongs_to"), false});
  table.push_back({"an empty cli_version", 7, 7, put("/cli_version", ""), false});
  table.push_back({"repository_discovery true", 7, 7, put("/repository_discovery", true), false});

  const Json printed = capabilities_json();
  // Version n sits at index n - 1, which the lookup of each case's schema relies on.
  std::vector<Json> schemas;
  for (std::uint32_t version = 1; version <= 7; ++version) schemas.push_back(published_schema(version));
  std::vector<test::ValidatorCase> cases;
  for (const Case& c : table) {
    Json instance = document_of_version(printed, c.document_version);
    // The edit comes after the document is cut to its version. In the other order, the later
    // limits and interfaces that some rows add would be removed again and those documents would be
    // accepted.
    c.edit(instance);
    cases.push_back({schemas[c.schema_version - 1], std::move(instance)});
  }
  const auto answers = test::run_validator(schemas, cases);
  // Sizes are asserted before the answers are indexed, so a short reply ends the test instead of
  // reading past the end.
  ASSERT_EQ(answers.schemas.size(), schemas.size());
  // An empty answer means the validator accepts the schema itself. Index 0 belongs to version 1,
  // hence the i + 1 in the label.
  for (std::size_t i = 0; i < schemas.size(); ++i) EXPECT_EQ(answers.schemas[i], std::nullopt) << urn_of(i + 1);
  ASSERT_EQ(answers.cases.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    // An empty answer means accepted; otherwise it holds the validator's message. A failure prints
    // that message, or "accepted" when a refusal was expected.
    EXPECT_EQ(!answers.cases[i].has_value(), table[i].accepted)
        << table[i].what << ": " << answers.cases[i].value_or("accepted");
  }
}

// Checks the helper that the table above depends on. If it cut documents wrongly, many of the
// expected refusals there could happen for the wrong reason.
TEST(CapabilitiesSchemaTest, DocumentsOfEachVersionHaveThatVersionsMembers) {
  const Json printed = capabilities_json();
  // Version 1 has 17 here although its schema pins none: it takes the 17 entries of the full
  // catalogue whose own version is 1, workspace-status 1 among them. The other values equal the
  // pinned counts.
  const std::size_t entries[] = {17, 15, 17, 19, 21, 24, 28};
  const std::size_t bounds[] = {77, 92, 92, 96, 96, 99, 105};
  for (std::uint32_t version = 1; version <= 7; ++version) {
    const Json d = document_of_version(printed, version);
    EXPECT_EQ(d["schemas"].size(), entries[version - 1]) << version;
    EXPECT_EQ(d["bounds"].size(), bounds[version - 1]) << version;
  }
}

}  // namespace capabilities_test
}  // namespace
}  // namespace quorl::schemas
