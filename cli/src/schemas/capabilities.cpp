#include "schemas/capabilities.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "command/frame.hpp"
#include "agent_query/classification.hpp"
#include "agent_query/selector.hpp"
#include "base/text_format.hpp"
#include "drift/report.hpp"
#include "grammar/root.hpp"
#include "ledger/index/schema.hpp"
#include "repository/format.hpp"

namespace quorl::schemas {

namespace {

// The latest version of the document and of its schema.
constexpr std::uint32_t kDocumentVersion = 7;

// What the schema says of one limit: any count, or exactly the published
// value; the two limits that are not counts have a shape of their own.
enum class BoundShape : std::uint8_t { Count, Fixed, DriftOrder, Continuation };

struct Bound {
  std::string_view name;
  std::uint64_t value;  // unused by the two shapes that are not numbers
  std::uint32_t since;  // the first schema version that has the limit
  BoundShape shape;
};

constexpr BoundShape kCount = BoundShape::Count;
constexpr BoundShape kFixed = BoundShape::Fixed;

// Every published limit, in the order the schema requires them; a version
// without some keeps the others in this order.
constexpr std::array<Bound, 105> kBounds{{
    {"selector_bytes", 65'536, 1, kCount},
    {"cursor_encoded_bytes", 16'384, 1, kCount},
    {"query_page_default", 50, 1, kCount},
    {"query_page_maximum", 100, 1, kCount},
    {"query_filter_values", 64, 1, kCount},
    {"query_relation_kinds", 8, 1, kCount},
    {"query_history_events", 100'000, 1, kCount},
    {"query_causal_tips", 128, 1, kCount},
    {"query_visited_nodes", 100'000, 1, kCount},
    {"query_exact_result_evidence", 32, 1, kCount},
    {"query_candidate_evidence_ids", 32, 1, kCount},
    {"query_checkpoint_parents", 64, 1, kCount},
    {"query_checkpoint_capture_records", 32, 1, kCount},
    {"query_checkpoint_associated_runs", 32, 1, kCount},
    {"query_checkpoint_tree_entries", 100'000, 1, kCount},
    {"query_decision_items_per_field", 64, 1, kCount},
    {"query_event_parents", 64, 1, kCount},
    {"query_event_payload_items", 64, 1, kCount},
    {"relations_per_item", 32, 1, kCount},
    {"relations_per_page", 500, 1, kCount},
    {"context_attempts_maximum", 100, 1, kCount},
    {"context_overlaps_maximum", 200, 1, kCount},
    {"context_derived_anchors_per_class", 256, 1, kCount},
    {"context_evidence_per_attempt", 16, 1, kCount},
    {"context_candidate_evidence_ids_per_attempt", 32, 1, kCount},
    {"context_relevance_supporting_events", 5, 1, kCount},
    {"context_total_evidence", 32, 1, kCount},
    {"context_matching_scopes_per_overlap", 16, 1, kCount},
    {"context_targets_per_overlap", 8, 1, kCount},
    {"context_path_scopes_per_overlap", 8, 1, kCount},
    {"context_tags_per_overlap", 16, 1, kCount},
    {"context_working_copy_changes", 128, 1, kCount},
    {"context_foreign_mounts", 32, 1, kCount},
    {"context_workspace_candidates", 4'096, 1, kCount},
    {"context_filesystem_entries", 200'000, 1, kCount},
    {"context_causal_tips", 128, 1, kCount},
    {"drift_changed_paths", 100'000, 1, kCount},
    {"drift_causal_tips", 128, 1, kCount},
    {"drift_tree_entries", 200'000, 1, kCount},
    {"drift_comparison_work", 4'000'000, 1, kCount},
    {"drift_detail_default", 100, 1, kCount},
    {"drift_detail_maximum", 1'000, 1, kCount},
    {"drift_matching_ids_per_path", 64, 1, kCount},
    {"drift_detail_allocation_order", 0, 1, BoundShape::DriftOrder},
    {"origin_bytes", 65'536, 1, kCount},
    {"origin_lines", 4'096, 1, kCount},
    {"origin_depth", 1'024, 1, kCount},
    {"origin_candidates", 64, 1, kCount},
    {"origin_tree_entries", 100'000, 1, kCount},
    {"origin_source_bytes_per_blob", 4'194'304, 1, kCount},
    {"origin_total_source_bytes", 67'108'864, 1, kCount},
    {"origin_comparison_cells", 4'000'000, 1, kCount},
    {"current_range_alternatives_default", 8, 1, kCount},
    {"current_range_alternatives_maximum", 16, 1, kCount},
    {"current_range_causal_tips", 1'024, 1, kCount},
    {"current_range_canonical_transitions", 4'096, 1, kCount},
    {"current_range_origin_projections", 32, 1, kCount},
    {"current_range_tree_entries", 400'000, 1, kCount},
    {"current_range_source_bytes", 134'217'728, 1, kCount},
    {"current_range_comparison_cells", 8'000'000, 1, kCount},
    {"current_range_origin_candidates", 512, 1, kCount},
    {"current_range_evidence_per_result", 64, 1, kCount},
    {"current_range_total_evidence", 512, 1, kCount},
    {"current_range_selection_references", 1'024, 1, kCount},
    {"current_range_candidate_evidence_ids", 32, 1, kCount},
    {"correlation_targets", 4'096, 1, kCount},
    {"correlation_pairs", 4'096, 1, kCount},
    {"correlation_candidates_per_target", 64, 1, kCount},
    {"correlation_source_bytes_per_blob", 4'194'304, 1, kCount},
    {"correlation_total_source_bytes", 67'108'864, 1, kCount},
    {"correlation_tree_entries", 100'000, 1, kCount},
    {"correlation_comparison_cells", 4'000'000, 1, kCount},
    {"regression_acceptances", 100'000, 1, kCount},
    {"regression_observations", 4'096, 1, kCount},
    {"semantic_page_default", 100, 2, kFixed},
    {"semantic_page_maximum", 1'000, 2, kFixed},
    {"semantic_canonical_bytes_verified_per_blob", 67'108'864, 2, kFixed},
    {"semantic_total_canonical_bytes_verified", 134'217'728, 2, kFixed},
    {"semantic_source_bytes_per_blob", 4'194'304, 2, kFixed},
    {"semantic_total_source_bytes", 8'388'608, 2, kFixed},
    {"semantic_definitions_per_side", 10'000, 2, kFixed},
    {"semantic_syntax_nesting", 256, 2, kFixed},
    {"semantic_expression_run_tokens", 256, 2, kFixed},
    {"semantic_definition_key_bytes", 1'024, 2, kFixed},
    {"semantic_path_tree_entries", 262'144, 2, kFixed},
    {"semantic_checkpoint_parents", 64, 2, kFixed},
    {"semantic_checkpoint_bytes_verified", 262'144, 2, kFixed},
    {"semantic_ambiguity_anchors_per_side", 32, 2, kFixed},
    {"semantic_parse_diagnostic_bytes", 4'096, 2, kFixed},
    {"relation_list_page_maximum", 100, 1, kCount},
    {"relation_list_continuation", 0, 1, BoundShape::Continuation},
    {"machine_output_bytes", 4'194'304, 1, kCount},
    {"workspace_retention_default_page_limit", 100, 4, kFixed},
    {"workspace_retention_max_page_limit", 100, 4, kFixed},
    {"workspace_retention_max_filesystem_entries", 1'000'000, 4, kFixed},
    {"workspace_retention_max_filesystem_depth", 1'024, 4, kFixed},
    {"workspace_status_default_page_limit", 100, 6, kFixed},
    {"workspace_status_max_page_limit", 1'000, 6, kFixed},
    {"workspace_status_max_page_path_bytes", 262'144, 6, kFixed},
    {"query_v2_graph_events", 1'000'000, 7, kFixed},
    {"query_v2_graph_canonical_bytes", 536'870'912, 7, kFixed},
    {"query_v2_replay_definitions", 1'000'000, 7, kFixed},
    {"query_v2_replay_definition_canonical_bytes", 536'870'912, 7, kFixed},
    {"query_v2_causal_tips", 1'536, 7, kFixed},
    {"query_v2_cursor_encoded_bytes", 98'304, 7, kFixed},
}};

struct Interface {
  std::string_view name;
  std::uint32_t latest;  // this build supports versions 1 to latest
  std::uint32_t since;   // the first schema version that has the interface
};

// The versioned interfaces, in the order the schema requires them.
constexpr std::array<Interface, 12> kInterfaces{{
    {"query_language", 2, 1},
    {"run_context", 3, 1},
    {"drift_report", 1, 1},
    {"relation_projection", 1, 1},
    {"source_origin", 1, 1},
    {"current_range_provenance", 1, 1},
    {"modified_path_correlation", 1, 1},
    {"regression_search", 1, 1},
    {"semantic_source_comparison", 1, 2},
    {"workspace_retention", 1, 4},
    {"tags", 1, 5},
    {"workspace_status", 2, 6},
}};

struct PinnedFrom {
  CatalogRow row;
  std::uint32_t first;  // the first schema version that pins the row
};

// Every catalogue row, in catalogue order, with the schema version that
// first pins it: a version pins the rows of the catalogue as it stood when
// the version was published.
constexpr std::array<PinnedFrom, kCatalogSize> kPinnedFrom{{
    {{"capabilities", 1}, 2},
    {{"capabilities", 2}, 2},
    {{"capabilities", 3}, 3},
    {{"capabilities", 4}, 4},
    {{"capabilities", 5}, 5},
    {{"capabilities", 6}, 6},
    {{"capabilities", 7}, 7},
    {{"claim-classification", 1}, 2},
    {{"correlation-result", 1}, 2},
    {{"current-range-provenance", 1}, 2},
    {{"drift-report", 1}, 2},
    {{"machine-envelope", 1}, 2},
    {{"path", 1}, 2},
    {{"query-result", 1}, 2},
    {{"query-result", 2}, 7},
    {{"query-selector", 1}, 2},
    {{"query-selector", 2}, 7},
    {{"regression-result", 1}, 2},
    {{"relation-result", 1}, 2},
    {{"run-context", 1}, 2},
    {{"run-context", 2}, 3},
    {{"run-context", 3}, 7},
    {{"semantic-source-comparison", 1}, 2},
    {{"source-origin-result", 1}, 2},
    {{"tag-result", 1}, 5},
    {{"workspace-retention", 1}, 4},
    {{"workspace-status", 1}, 6},
    {{"workspace-status", 2}, 6},
}};

// The relation names of agent query items, in the order this document
// lists them (not the code order of the kinds).
constexpr std::array<agent_query::AgentRelationKind, agent_query::kAgentRelationKindCount> kRelationOrder{{
    agent_query::AgentRelationKind::BelongsToChange,
    agent_query::AgentRelationKind::PerformedBy,
    agent_query::AgentRelationKind::StartsFrom,
    agent_query::AgentRelationKind::Produced,
    agent_query::AgentRelationKind::ValidatedBy,
    agent_query::AgentRelationKind::SelectedBy,
    agent_query::AgentRelationKind::ParentOf,
    agent_query::AgentRelationKind::RetryOf,
    agent_query::AgentRelationKind::DerivedFrom,
    agent_query::AgentRelationKind::DependsOn,
    agent_query::AgentRelationKind::FixesFailureFrom,
    agent_query::AgentRelationKind::Integrates,
    agent_query::AgentRelationKind::Reverts,
}};

// ---- the document ----

Json versions_up_to(std::uint32_t latest) {
  Json out = Json::array();
  for (std::uint32_t v = 1; v <= latest; ++v) out.push_back(v);
  return out;
}

Json drift_detail_allocation_order() {
  Json out = Json::array();
  for (const drift::RunDriftDetailKind kind : drift::RunDriftBounds{}.detail_allocation_order) {
    out.push_back(std::string(drift::as_str(kind)));
  }
  return out;
}

Json document_bounds() {
  Json out = Json::object();
  for (const Bound& bound : kBounds) {
    const std::string name(bound.name);
    switch (bound.shape) {
      case BoundShape::DriftOrder: out[name] = drift_detail_allocation_order(); break;
      case BoundShape::Continuation: out[name] = "offset"; break;
      case BoundShape::Count:
      case BoundShape::Fixed: out[name] = bound.value; break;
    }
  }
  return out;
}

Json authority_labels() {
  using agent_query::AuthorityClass;
  using agent_query::EpistemicClass;
  Json authority = Json::array();
  for (AuthorityClass a : {AuthorityClass::Authoritative, AuthorityClass::Derived, AuthorityClass::LocalOperational,
                           AuthorityClass::Missing}) {
    authority.push_back(std::string(agent_query::as_str(a)));
  }
  Json epistemic = Json::array();
  for (EpistemicClass e : {EpistemicClass::Observed, EpistemicClass::Declared, EpistemicClass::Attested,
                           EpistemicClass::Decided, EpistemicClass::Derived, EpistemicClass::Missing}) {
    epistemic.push_back(std::string(agent_query::as_str(e)));
  }
  return Json{{"authority", std::move(authority)}, {"epistemic", std::move(epistemic)}};
}

Json repository_format() {
  Json migrate_from = Json::array();
  for (std::uint32_t f = repository::kOldestReadableFormat; f < repository::kCurrentFormat; ++f) {
    migrate_from.push_back(f);
  }
  return Json{{"read", {{"minimum", repository::kOldestReadableFormat}, {"maximum", repository::kCurrentFormat}}},
              {"write", repository::kCurrentFormat},
              {"migrate_from", std::move(migrate_from)}};
}

// ---- the schema ----

Json integer_from_one() { return json_object({{"type", "integer"}, {"minimum", 1}}); }

Json version_list() {
  return json_object({{"type", "array"}, {"minItems", 1}, {"uniqueItems", true}, {"items", integer_from_one()}});
}

Json unique_array_of(Json item) { return json_object({{"type", "array"}, {"uniqueItems", true}, {"items", std::move(item)}}); }


std::string entry_id_pattern(std::uint32_t version) {
  std::string versions;
  if (version <= 1) {
    versions = "1";
  } else if (version <= 4) {
    versions = "[";
    for (std::uint32_t v = 1; v <= version; ++v) versions += std::to_string(v);
    versions += "]";
  } else {
    versions = quorl::format("[1-{}]", version);
  }
  return "^urn:quorl:schema:[a-z0-9-]+:v" + versions + "$";
}

// {"id", "name", "version"} of one pinned row, each a constant.
Json pinned_row_constants(const CatalogRow& row) {
  return json_object({{"properties", json_object({{"id", constant(schema_urn(row))},
                                                  {"name", constant(std::string(row.name))},
                                                  {"version", constant(row.version)}})}});
}

Json catalog_entry_definition(std::uint32_t version, bool pinned, std::span<const CatalogRow> rows) {
  Json entry = object_schema(
      {"id", "name", "version", "digest"},
      {{"id", json_object({{"type", "string"}, {"pattern", entry_id_pattern(pinned ? version : 1)}})},
       {"name", json_object({{"type", "string"}, {"pattern", "^[a-z0-9-]+$"}})},
       {"version", pinned ? json_object({{"enum", versions_up_to(version)}}) : constant(1)},
       {"digest", object_schema({"algorithm", "hex"},
                                {{"algorithm", constant("blake3")},
                                 {"hex", json_object({{"type", "string"}, {"pattern", "^[0-9a-f]{64}$"}})}})}});
  if (pinned) {
    Json members = Json::array();
    for (const CatalogRow& row : rows) members.push_back(pinned_row_constants(row));
    entry["oneOf"] = std::move(members);
  }
  return entry;
}

Json schemas_array(bool pinned, std::span<const CatalogRow> rows) {
  if (!pinned) return array_schema(schema_ref("schemaCatalogEntry"));
  Json prefix = Json::array();
  for (const CatalogRow& row : rows) {
    prefix.push_back(
        json_object({{"allOf", Json::array({schema_ref("schemaCatalogEntry"), pinned_row_constants(row)})}}));
  }
  return json_object({{"type", "array"},
                      {"minItems", rows.size()},
                      {"maxItems", rows.size()},
                      {"prefixItems", std::move(prefix)},
                      {"items", false}});
}

Json bound_schema(const Bound& bound) {
  switch (bound.shape) {
    case BoundShape::Count: return uint_schema();
    case BoundShape::Fixed: return constant(bound.value);
    case BoundShape::DriftOrder:
      return Json{{"type", "array"},
                  {"minItems", 5},
                  {"maxItems", 5},
                  {"uniqueItems", true},
                  {"items", enum_schema({"changed_path", "unmatched_path_declaration", "intent_declaration",
                                         "lease_declaration", "logical_target"})}};
    case BoundShape::Continuation: return constant("offset");
  }
  cli::fatal_internal_error("schemas::capabilities_schema: a limit of no known shape");
}

// Interfaces and limits of every version but those that came with versions
// 6 and 7, which are appended after the root is made.
bool in_first_build(std::uint32_t since) { return since < 6; }

Json interfaces_schema() {
  std::vector<std::string> required;
  std::vector<std::pair<std::string, Json>> properties;
  for (const Interface& i : kInterfaces) {
    if (!in_first_build(i.since)) continue;
    required.emplace_back(i.name);
    properties.emplace_back(std::string(i.name), version_list());
  }
  return object_schema(required, std::move(properties));
}

Json bounds_schema() {
  std::vector<std::string> required;
  std::vector<std::pair<std::string, Json>> properties;
  for (const Bound& b : kBounds) {
    if (!in_first_build(b.since)) continue;
    required.emplace_back(b.name);
    properties.emplace_back(std::string(b.name), bound_schema(b));
  }
  return object_schema(required, std::move(properties));
}

void append_required_property(Json& object, std::string_view name, Json schema) {
  object["required"].push_back(std::string(name));
  object["properties"][std::string(name)] = std::move(schema);
}

// The interfaces and limits a version added.
void append_since(Json& interfaces, Json& bounds, std::uint32_t since) {
  for (const Interface& i : kInterfaces) {
    if (i.since == since) append_required_property(interfaces, i.name, version_list());
  }
  for (const Bound& b : kBounds) {
    if (b.since == since) append_required_property(bounds, b.name, bound_schema(b));
  }
}

void remove_since(Json& interfaces, Json& bounds, std::uint32_t since) {
  for (const Interface& i : kInterfaces) {
    if (i.since == since) remove_required_property(interfaces, i.name);
  }
  for (const Bound& b : kBounds) {
    if (b.since == since) remove_required_property(bounds, b.name);
  }
}

}  // namespace

Json capabilities_json() {
  Json interfaces = Json::object();
  for (const Interface& i : kInterfaces) interfaces[std::string(i.name)] = versions_up_to(i.latest);
  Json relation_names = Json::array();
  for (const agent_query::AgentRelationKind kind : kRelationOrder) {
    relation_names.push_back(std::string(agent_query::as_str(kind)));
  }
  Json document = Json::object();
  document["document_kind"] = "quorl.capabilities";
  document["capability_document_version"] = kDocumentVersion;
  document["cli_version"] = std::string(cli::grammar::kProgramVersion);
  document["repository_format"] = repository_format();
  document["index_schema"] = ledger::kIndexSchemaVersion;
  document["machine_envelope_versions"] = Json::array({1});
  document["interfaces"] = std::move(interfaces);
  document["schema_draft"] = std::string(kSchemaDraft);
  Json schemas = Json::array();
  for (Json& entry : schema_catalog_range(0, kCatalogSize)) schemas.push_back(std::move(entry));
  document["schemas"] = std::move(schemas);
  document["bounds"] = document_bounds();
  document["authority_labels"] = authority_labels();
  document["relation_names"] = std::move(relation_names);
  document["repository_discovery"] = false;
  document["writes_repository_state"] = false;
  return document;
}

namespace {

// The query language version the summary names: the newest one offered.
constexpr int kQueryLanguageVersion = 2;

// The JSON text of the member at `path`, or null where one is missing.
std::string member_text(const Json& document, std::initializer_list<const char*> path) {
  const Json* at = &document;
  for (const char* key : path) {
    if (!at->is_object() || !at->contains(key)) return "null";
    at = &(*at)[key];
  }
  return at->dump();
}

}  // namespace

std::string capabilities_summary(const Json& document) {
  const Json& version = document.contains("cli_version") ? document["cli_version"] : Json();
  const std::size_t schema_count =
      document.contains("schemas") && document["schemas"].is_array() ? document["schemas"].size() : 0;
  return quorl::format(
      "QUORL {}\nrepository format: read 1..={}, write {}\nindex schema: {}\nquery language: v{}\nschemas: {}",
      version.is_string() ? version.get<std::string>() : std::string("unknown"),
      member_text(document, {"repository_format", "read", "maximum"}),
      member_text(document, {"repository_format", "write"}), member_text(document, {"index_schema"}),
      kQueryLanguageVersion, schema_count);
}

Json capabilities_schema(std::uint32_t version, bool pinned, std::span<const CatalogRow> pinned_rows) {
  Json entry = catalog_entry_definition(version, pinned, pinned_rows);
  Json root = object_schema(
      {"document_kind", "capability_document_version", "cli_version", "repository_format", "index_schema",
       "machine_envelope_versions", "interfaces", "schema_draft", "schemas", "bounds", "authority_labels",
       "relation_names", "repository_discovery", "writes_repository_state"},
      {{"document_kind", constant("quorl.capabilities")},
       {"capability_document_version", constant(version)},
       {"cli_version", json_object({{"type", "string"}, {"minLength", 1}, {"maxLength", 128}})},
       {"repository_format",
        object_schema({"read", "write", "migrate_from"},
                      {{"read", object_schema({"minimum", "maximum"},
                                              {{"minimum", integer_from_one()}, {"maximum", integer_from_one()}})},
                       {"write", integer_from_one()},
                       {"migrate_from", unique_array_of(integer_from_one())}})},
       {"index_schema", integer_from_one()},
       {"machine_envelope_versions", version_list()},
       {"interfaces", interfaces_schema()},
       {"schema_draft", constant(std::string(kSchemaDraft))},
       {"schemas", schemas_array(pinned, pinned_rows)},
       {"bounds", bounds_schema()},
       {"authority_labels",
        object_schema({"authority", "epistemic"},
                      {{"authority",
                        unique_array_of(enum_schema({"authoritative", "derived", "local_operational", "missing"}))},
                       {"epistemic", unique_array_of(enum_schema(
                                         {"observed", "declared", "attested", "decided", "derived", "missing"}))}})},
       {"relation_names",
        unique_array_of(enum_schema({"belongs_to_change", "performed_by", "starts_from", "produced", "validated_by",
                                     "selected_by", "parent_of", "retry_of", "derived_from", "depends_on",
                                     "fixes_failure_from", "integrates", "reverts"}))},
       {"repository_discovery", constant(false)},
       {"writes_repository_state", constant(false)}});
  Definitions defs;
  defs.emplace("schemaCatalogEntry", std::move(entry));
  root = with_defs(std::move(root), std::move(defs));
  Json& interfaces = root["properties"]["interfaces"];
  Json& bounds = root["properties"]["bounds"];
  if (version >= 6) append_since(interfaces, bounds, 6);
  if (version >= 7) append_since(interfaces, bounds, 7);
  if (!pinned) remove_since(interfaces, bounds, 2);
  if (version < 4) remove_since(interfaces, bounds, 4);
  if (version < 5) remove_since(interfaces, bounds, 5);
  return root;
}

std::vector<CatalogRow> capabilities_pinned_rows(std::uint32_t version) {
  std::vector<CatalogRow> rows;
  if (version < 2) return rows;
  for (const CatalogRow& row : catalog_rows()) {
    const PinnedFrom* found = nullptr;
    for (const PinnedFrom& p : kPinnedFrom) {
      if (p.row == row) found = &p;
    }
    if (found == nullptr) cli::fatal_internal_error("schemas::capabilities_pinned_rows: a catalogue row without a first pinning version");
    if (found->first <= version) rows.push_back(row);
  }
  return rows;
}

}  // namespace quorl::schemas
