/*
 * Builds the capabilities document, the schema of each document version and a short text summary
 * from one set of constant tables. Limits, interfaces and pinned catalogue rows each carry the
 * schema version they start at: the document lists every limit and interface, while the schema
 * writers filter them by version. Those writers are templates making the same calls on a
 * JsonBuilder, which gives a value, or on a json::OrderedWriter, which gives text.
 * capabilities_pinned_rows() selects the rows for a version in the form both schema functions
 * take.
 */
#include "schemas/capabilities.hpp"

#include <algorithm>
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
#include "base/json_writer_ordered.hpp"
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

// One row feeds both sides: document_bounds() prints `value`, and bound_schema() turns `shape`
// into the rule for it. Changing the value of a Count row alters the document alone, since its
// schema accepts any integer from 0. Changing a Fixed row also alters the text of every schema
// version that has the limit; "semantic_page_default", for one, is written there as {"const":
// 100}.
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

// The schema does not record `latest`: version_list() accepts any non-empty list of distinct
// integers from 1. Raising it therefore changes the document only, whereas `since` decides whether
// a schema version requires the name at all.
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

// Each catalogue row needs an entry here, because capabilities_pinned_rows() stops the program on
// a row it cannot find. `first` is a version of the capabilities schema, not of the row's own
// schema: "run-context" version 3 is pinned from capabilities version 7 on.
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
  // Starting from an array rather than a default value matters when nothing is appended: the
  // result is then [] and not null. A `latest` of 3 gives [1, 2, 3].
  Json out = Json::array();
  for (std::uint32_t v = 1; v <= latest; ++v) out.push_back(v);
  return out;
}

// The order comes from the default drift bounds, so the document follows the drift code, while
// bound_schema() has the five allowed names written out. A kind added or renamed there makes the
// document disagree with the schema.
Json drift_detail_allocation_order() {
  Json out = Json::array();
  // The loop names a member directly on a temporary, which keeps the whole temporary alive until
  // the loop ends. Reaching the member through a function that returns a reference would not,
  // before C++23.
  for (const drift::RunDriftDetailKind kind : drift::RunDriftBounds{}.detail_allocation_order) {
    out.push_back(std::string(drift::as_str(kind)));
  }
  return out;
}

// Does not filter by version: the document is of the latest version, whose pinned schema requires
// every row of the table. The object sorts its members by name, so the table order shows only in
// the schema's "required".
Json document_bounds() {
  Json out = Json::object();
  for (const Bound& bound : kBounds) {
    const std::string name(bound.name);
    switch (bound.shape) {
      case BoundShape::DriftOrder: out[name] = drift_detail_allocation_order(); break;
      // Must stay the same text as the constant bound_schema() writes for this shape.
      case BoundShape::Continuation: out[name] = "offset"; break;
      case BoundShape::Count:
      case BoundShape::Fixed: out[name] = bound.value; break;
    }
  }
  return out;
}

// Lists the labels in a chosen order, with the names taken from the query code.
// capabilities_properties() writes the permitted names out as literals, so a label added or
// renamed here has to agree with that list for the document to fit its schema.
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

// "migrate_from" holds the readable formats below the current one, the current one excluded. If
// the oldest were 3 and the current 5, it would be [3, 4]; if both were equal it would be empty,
// which the schema allows because it sets no "minItems" there.
Json repository_format() {
  Json migrate_from = Json::array();
  for (std::uint32_t f = repository::kOldestReadableFormat; f < repository::kCurrentFormat; ++f) {
    migrate_from.push_back(f);
  }
  // Every inner list is a pair that starts with a string, which is what makes the JSON library
  // read these braces as objects rather than arrays.
  return Json{{"read", {{"minimum", repository::kOldestReadableFormat}, {"maximum", repository::kCurrentFormat}}},
              {"write", repository::kCurrentFormat},
              {"migrate_from", std::move(migrate_from)}};
}

// ---- the schema ----
//
// The schema is written once, against the calls a JsonBuilder and a
// json::OrderedWriter both take: as a value for the document, and as text
// straight away where only its digest is wanted. Every object's keys go in
// ascending byte order (the builder checks it), so both forms print alike;
// only "required" and the enumerations keep the order of their meaning.

// Whether the schema of `version` has a limit or interface that came with
// schema version `since`: those of version 2 only when pinned, those of 4
// to 7 from that version on.
bool has_since(std::uint32_t version, bool pinned, std::uint32_t since) {
  // Pinning alone decides the rows of version 2, whatever `version` is. For later rows the number
  // decides: a row of 6 is absent from version 5 and present in 6 and 7. A row of 1 falls through
  // to true.
  if (since == 2) return pinned;
  if (since >= 4) return version >= since;
  return true;
}

// The names of `items` the schema of `version` has, in the order it
// requires them: those that came before version 6, then those of 6, then
// those of 7, each group in table order.
template <class Item, std::size_t N>
std::vector<const Item*> version_items(const std::array<Item, N>& items, std::uint32_t version, bool pinned) {
  // The pointers refer to elements of `items`, so the table must outlive the result; the tables
  // passed here are constants of static storage.
  std::vector<const Item*> out;
  const auto take = [&](auto wanted) {
    for (const Item& item : items) {
      if (wanted(item.since) && has_since(version, pinned, item.since)) out.push_back(&item);
    }
  };
  // Three passes, each in table order, put later additions at the end of "required" even if their
  // rows were inserted higher up, which keeps the order for earlier versions. A row whose `since`
  // is 8 or more matches none of them, so a new schema version that adds rows needs a pass of its
  // own.
  take([](std::uint32_t since) { return since < 6; });
  take([](std::uint32_t since) { return since == 6; });
  take([](std::uint32_t since) { return since == 7; });
  return out;
}

// The same items in byte order of their names, as "properties" prints them.
template <class Item>
std::vector<const Item*> items_by_name(std::vector<const Item*> items) {
  // String views compare byte by byte as unsigned values, the order JsonBuilder insists on. The
  // names in a table are distinct, so the unstable sort still has only one possible result.
  std::sort(items.begin(), items.end(), [](const Item* a, const Item* b) { return a->name < b->name; });
  return items;
}

// Elements keep the caller's order, unlike object members, which must be given in ascending order.
// An empty list writes [].
template <class Out>
void write_string_list(Out& out, std::initializer_list<std::string_view> values) {
  out.begin_array();
  for (std::string_view value : values) out.string(value);
  out.end_array();
}

template <class Out>
void const_string(Out& out, std::string_view value) {
  out.begin_object().key("const").string(value).end_object();
}

template <class Out>
void const_number(Out& out, std::uint64_t value) {
  out.begin_object().key("const").unsigned_integer(value).end_object();
}

// Used for the two flags of the document that may only be false; a document with either set to
// true does not fit the schema.
template <class Out>
void const_false(Out& out) {
  out.begin_object().key("const").boolean(false).end_object();
}

// {"minimum": 1, "type": "integer"}
template <class Out>
void integer_from_one(Out& out) {
  out.begin_object().key("minimum").unsigned_integer(1).key("type").string("integer").end_object();
}

// A non-empty list of distinct versions.
template <class Out>
void version_list(Out& out) {
  out.begin_object().key("items");
  integer_from_one(out);
  out.key("minItems").unsigned_integer(1).key("type").string("array").key("uniqueItems").boolean(true).end_object();
}

// {"items": {"enum": values}, "type": "array", "uniqueItems": true}
template <class Out>
void unique_enum_array(Out& out, std::initializer_list<std::string_view> values) {
  out.begin_object().key("items").begin_object().key("enum");
  write_string_list(out, values);
  out.end_object().key("type").string("array").key("uniqueItems").boolean(true).end_object();
}

// A closed object: "required" in the order given, the properties written by
// `properties` (keys in byte order).
template <class Out, class Properties>
void write_closed_object(Out& out, std::initializer_list<std::string_view> required, const Properties& properties) {
  // `properties` runs between the opening and closing of the "properties" object, so it must write
  // only key and schema pairs and close every container it opens. Otherwise the end_object() after
  // it would close the wrong one.
  out.begin_object().key("additionalProperties").boolean(false).key("properties").begin_object();
  properties();
  out.end_object().key("required");
  write_string_list(out, required);
  out.key("type").string("object").end_object();
}

// The same of table items, each property written by `schema`.
template <class Out, class Item, class Schema>
void write_closed_table_object(Out& out, const std::vector<const Item*>& required, const Schema& schema) {
  // The same items are walked twice: sorted by name for the properties, where the writer needs
  // ascending keys, and then as given for "required", where the order is part of the published
  // text. items_by_name() sorts its own copy, so `required` keeps its order between the two walks.
  out.begin_object().key("additionalProperties").boolean(false).key("properties").begin_object();
  for (const Item* item : items_by_name(required)) {
    out.key(item->name);
    schema(*item);
  }
  out.end_object().key("required").begin_array();
  for (const Item* item : required) out.string(item->name);
  out.end_array().key("type").string("object").end_object();
}

// The class of version digits is spelled in three ways, and each spelling is part of a published
// schema's text: version 1 gives "v1", version 3 gives "v[123]" and version 7 gives "v[1-7]".
// Rewriting them all in one form would match the same identifiers but change the texts. A class
// matches a single character, so the last form suits versions up to 9.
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
template <class Out>
void pinned_row_constants(Out& out, const CatalogRow& row) {
  // Only constants for the three members are given, with neither "required" nor a type, so this
  // narrows an entry that schemaCatalogEntry has already checked. The digest is left unpinned:
  // from version 2 on, the rows include the capabilities schema's own, and its digest depends on
  // this very text.
  out.begin_object().key("properties").begin_object();
  out.key("id");
  const_string(out, schema_urn(row));
  out.key("name");
  const_string(out, row.name);
  out.key("version");
  const_number(out, row.version);
  out.end_object().end_object();
}

// Describes one element of "schemas". Unpinned, it accepts any well-formed identifier and name of
// version 1. Pinned, the entry must also be one of `rows`, and the version enumeration and
// identifier pattern widen up to the schema's own version.
template <class Out>
void catalog_entry_definition(Out& out, std::uint32_t version, bool pinned, std::span<const CatalogRow> rows) {
  out.begin_object().key("additionalProperties").boolean(false);
  // "oneOf" needs exactly one match, so `rows` must hold no duplicates: two equal rows would both
  // match and the entry would be refused. The key is written here, before "properties", to keep
  // the keys ascending.
  if (pinned) {
    out.key("oneOf").begin_array();
    for (const CatalogRow& row : rows) pinned_row_constants(out, row);
    out.end_array();
  }
  out.key("properties").begin_object();
  out.key("digest");
  write_closed_object(out, {"algorithm", "hex"}, [&] {
    out.key("algorithm");
    const_string(out, "blake3");
    out.key("hex").begin_object().key("pattern").string("^[0-9a-f]{64}$").key("type").string("string").end_object();
  });
  // Without pinning the pattern is that of version 1 whatever `version` says, in step with the
  // constant 1 written for "version" below.
  out.key("id").begin_object().key("pattern").string(entry_id_pattern(pinned ? version : 1));
  out.key("type").string("string").end_object();
  out.key("name").begin_object().key("pattern").string("^[a-z0-9-]+$").key("type").string("string").end_object();
  out.key("version");
  if (pinned) {
    out.begin_object().key("enum").begin_array();
    for (std::uint32_t v = 1; v <= version; ++v) out.unsigned_integer(v);
    out.end_array().end_object();
  } else {
    const_number(out, 1);
  }
  out.end_object().key("required");
  write_string_list(out, {"id", "name", "version", "digest"});
  out.key("type").string("object").end_object();
}

// Unpinned, the result is an array of any length whose elements each fit schemaCatalogEntry, and
// `rows` goes unused. Pinned, it is a tuple: element i must be row i, so the document has to list
// its catalogue in the same order and at the same length as `rows`.
template <class Out>
void schemas_array(Out& out, bool pinned, std::span<const CatalogRow> rows) {
  // Written as a lambda because both branches need the reference; it resolves through the
  // definition capabilities_defs() puts under the root's "$defs".
  const auto entry_ref = [&] { out.begin_object().key("$ref").string("#/$defs/schemaCatalogEntry").end_object(); };
  out.begin_object().key("items");
  if (!pinned) {
    entry_ref();
    out.key("type").string("array").end_object();
    return;
  }
  // A false "items" refuses every element past those of "prefixItems", and the equal minimum and
  // maximum refuse a shorter list, which "prefixItems" alone would accept.
  out.boolean(false).key("maxItems").unsigned_integer(rows.size()).key("minItems").unsigned_integer(rows.size());
  out.key("prefixItems").begin_array();
  for (const CatalogRow& row : rows) {
    // The reference checks the whole entry, digest included, but would accept any pinned row; the
    // constants beside it tie this position to one row.
    out.begin_object().key("allOf").begin_array();
    entry_ref();
    pinned_row_constants(out, row);
    out.end_array().end_object();
  }
  out.end_array().key("type").string("array").end_object();
}

// Maps a limit's shape to its schema. Each case returns, so control gets past the switch only for
// a value that is no enumerator, and the program then stops instead of leaving a key without a
// value.
template <class Out>
void bound_schema(Out& out, const Bound& bound) {
  switch (bound.shape) {
    case BoundShape::Count:
      out.begin_object().key("minimum").unsigned_integer(0).key("type").string("integer").end_object();
      return;
    case BoundShape::Fixed: const_number(out, bound.value); return;
    case BoundShape::DriftOrder:
      // Five permitted names, exactly five elements and no repeats mean that only an arrangement
      // of all five fits. Which order they come in is left open, so a changed allocation order
      // still fits.
      out.begin_object().key("items").begin_object().key("enum");
      write_string_list(out, {"changed_path", "unmatched_path_declaration", "intent_declaration", "lease_declaration",
                        "logical_target"});
      out.end_object().key("maxItems").unsigned_integer(5).key("minItems").unsigned_integer(5);
      out.key("type").string("array").key("uniqueItems").boolean(true).end_object();
      return;
    case BoundShape::Continuation: const_string(out, "offset"); return;
  }
  cli::fatal_internal_error("schemas::capabilities_schema: a limit of no known shape");
}

// The members of "$defs".
template <class Out>
void capabilities_defs(Out& out, std::uint32_t version, bool pinned, std::span<const CatalogRow> rows) {
  out.begin_object().key("schemaCatalogEntry");
  catalog_entry_definition(out, version, pinned, rows);
  out.end_object();
}

// The root's "properties".
template <class Out>
void capabilities_properties(Out& out, std::uint32_t version, bool pinned, std::span<const CatalogRow> rows) {
  // The keys below follow byte order, not the order of the root's "required" list. A new property
  // goes in at its sorted place, or JsonBuilder stops the program, and its name also has to be
  // added to the list in capabilities_root() if it is to be required.
  out.begin_object();
  out.key("authority_labels");
  write_closed_object(out, {"authority", "epistemic"}, [&] {
    out.key("authority");
    unique_enum_array(out, {"authoritative", "derived", "local_operational", "missing"});
    out.key("epistemic");
    unique_enum_array(out, {"observed", "declared", "attested", "decided", "derived", "missing"});
  });
  out.key("bounds");
  // Both the properties and "required" come from the filtered items, so a limit newer than
  // `version` is not merely optional but refused, the object being closed.
  write_closed_table_object(out, version_items(kBounds, version, pinned), [&](const Bound& b) { bound_schema(out, b); });
  out.key("capability_document_version");
  // A constant, so a document fits only the schema of its own version; capabilities_json() writes
  // kDocumentVersion here.
  const_number(out, version);
  out.key("cli_version").begin_object().key("maxLength").unsigned_integer(128).key("minLength").unsigned_integer(1);
  out.key("type").string("string").end_object();
  out.key("document_kind");
  const_string(out, "quorl.capabilities");
  out.key("index_schema");
  integer_from_one(out);
  out.key("interfaces");
  // The interface itself is ignored: each one gets the same version list rule, and only the key
  // differs.
  write_closed_table_object(out, version_items(kInterfaces, version, pinned), [&](const Interface&) { version_list(out); });
  out.key("machine_envelope_versions");
  version_list(out);
  out.key("relation_names");
  // These literals repeat the names capabilities_json() obtains through kRelationOrder. A relation
  // added to that table has to be matched here, which changes the schema's text.
  unique_enum_array(out, {"belongs_to_change", "performed_by", "starts_from", "produced", "validated_by", "selected_by",
                          "parent_of", "retry_of", "derived_from", "depends_on", "fixes_failure_from", "integrates",
                          "reverts"});
  out.key("repository_discovery");
  const_false(out);
  out.key("repository_format");
  // "required" and the properties differ in order on purpose: the list prints as given, while the
  // callback must write "migrate_from" first because it sorts lowest.
  write_closed_object(out, {"read", "write", "migrate_from"}, [&] {
    out.key("migrate_from").begin_object().key("items");
    integer_from_one(out);
    out.key("type").string("array").key("uniqueItems").boolean(true).end_object();
    out.key("read");
    write_closed_object(out, {"minimum", "maximum"}, [&] {
      out.key("maximum");
      integer_from_one(out);
      out.key("minimum");
      integer_from_one(out);
    });
    out.key("write");
    integer_from_one(out);
  });
  out.key("schema_draft");
  const_string(out, kSchemaDraft);
  out.key("schemas");
  schemas_array(out, pinned, rows);
  out.key("writes_repository_state");
  const_false(out);
  out.end_object();
}

// The root around its definitions and properties (values or placeholders).
Json capabilities_root(Json defs, Json properties) {
  // The value has to be made as an object first, since get_ref() throws when the stored type is
  // not the one asked for. Working on the underlying map lets the large subtrees be moved in
  // without a copy.
  Json root(Json::value_t::object);
  auto& members = root.get_ref<Json::object_t&>();
  // The keys are added in ascending order, so the end is the right hint each time and no search of
  // the map is needed. "$defs" comes first because "$" sorts below the letters.
  members.emplace_hint(members.end(), "$defs", std::move(defs));
  members.emplace_hint(members.end(), "additionalProperties", false);
  members.emplace_hint(members.end(), "properties", std::move(properties));
  members.emplace_hint(members.end(), "required",
                       Json::array({"document_kind", "capability_document_version", "cli_version", "repository_format",
                                    "index_schema", "machine_envelope_versions", "interfaces", "schema_draft",
                                    "schemas", "bounds", "authority_labels", "relation_names",
                                    "repository_discovery", "writes_repository_state"}));
  members.emplace_hint(members.end(), "type", "object");
  return root;
}

}  // namespace

// Assembles the document of the latest version. The root of its schema is closed and requires all
// fourteen members set below, so adding or dropping one here means changing the schema as well.
// The assignments may come in any order, since the object sorts its members by name.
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
  // The full range is taken in catalogue order, which the pinned schema checks position by
  // position. Entries are moved out one at a time instead of being copied.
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
  // Walks down by pointer, so nothing is copied until the final dump. For {"read", "maximum"} it
  // steps into "read" and then prints the member "maximum" of that object.
  const Json* at = &document;
  for (const char* key : path) {
    // The check has to come before the lookup: indexing a constant JSON object with an absent key
    // is undefined rather than an error. A step into something that is not an object also ends as
    // "null".
    if (!at->is_object() || !at->contains(key)) return "null";
    at = &(*at)[key];
  }
  return at->dump();
}

}  // namespace

// Tolerates a document with members missing: an absent or non-string program version reads
// "unknown", absent numbers read "null" and an absent schema list counts 0. The query language
// version is a constant instead of a lookup, so it must be raised together with the
// "query_language" row of kInterfaces.
std::string capabilities_summary(const Json& document) {
  // One arm is an existing member and the other a temporary, so the expression yields a temporary,
  // copying the member in the first case. Binding it to the reference keeps it alive to the end of
  // the function.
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

// Builds the schema as a value. `pinned_rows` matters only when `pinned` is true; it should then
// be what capabilities_pinned_rows() gives for the same version, as the rows fix both the length
// and the order of "schemas".
Json capabilities_schema(std::uint32_t version, bool pinned, std::span<const CatalogRow> pinned_rows) {
  JsonBuilder defs;
  capabilities_defs(defs, version, pinned, pinned_rows);
  JsonBuilder properties;
  capabilities_properties(properties, version, pinned, pinned_rows);
  return capabilities_root(defs.take(), properties.take());
}

// Runs the same two writers as capabilities_schema(), but straight to text, and leaves an empty
// array in the tree for each part. Splicing the texts in at their pointers gives the same document
// as the value form prints, because both forms write their keys in ascending order.
SchemaWithText capabilities_schema_with_text(std::uint32_t version, bool pinned,
                                             std::span<const CatalogRow> pinned_rows) {
  json::OrderedWriter defs;
  capabilities_defs(defs, version, pinned, pinned_rows);
  json::OrderedWriter properties;
  capabilities_properties(properties, version, pinned, pinned_rows);
  SchemaWithText out;
  out.tree = capabilities_root(Json::array(), Json::array());
  // Each pointer must name the member of the root that holds the placeholder; "$defs" and
  // "properties" are the two that capabilities_root() takes as arguments.
  out.parts.push_back(TextPart{"/$defs", defs.take()});
  out.parts.push_back(TextPart{"/properties", properties.take()});
  return out;
}

// Gives the rows a schema version pins, in catalogue order. Below version 2 nothing is pinned and
// the result is empty. By the table, 15 rows start at version 2, and version 3 adds "capabilities"
// 3 and "run-context" 2 to make 17.
std::vector<CatalogRow> capabilities_pinned_rows(std::uint32_t version) {
  std::vector<CatalogRow> rows;
  if (version < 2) return rows;
  for (const CatalogRow& row : catalog_rows()) {
    const PinnedFrom* found = nullptr;
    for (const PinnedFrom& p : kPinnedFrom) {
      if (p.row == row) found = &p;
    }
    // Checked before the version filter, so a catalogue row without an entry in kPinnedFrom stops
    // the program for any version from 2 up, not just for the version that should first pin it.
    if (found == nullptr) cli::fatal_internal_error("schemas::capabilities_pinned_rows: a catalogue row without a first pinning version");
    if (found->first <= version) rows.push_back(row);
  }
  return rows;
}

}  // namespace quorl::schemas
