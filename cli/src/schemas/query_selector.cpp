/*
 * Builds the JSON Schema of a "quorl.selector" document: fixed header members, one entity filter
 * under "select" and an optional list of relation kinds. query_selector_schema wraps the result of
 * selector_entity_schema, whose "oneOf" holds nine variants told apart by a constant "kind".
 * entity_variant assembles each variant from the small builders above it, so a change to
 * filter_list or token_list reaches many filters at once. The version shows in two places, the
 * header constant and the event type names; the rest of the schema is the same for any version.
 */
#include <string>
#include <utility>

#include "schemas/query.hpp"

namespace quorl::schemas {

namespace {

using Properties = std::vector<std::pair<std::string, Json>>;

// The values of one filter: 1 to 64 texts. Repeats are allowed, since the
// reader sorts and de-duplicates them.
Json filter_list() {
  // An empty array fails, so a filter that should not restrict anything is left out rather than
  // sent as []. Repeats count towards the 64.
  return Json{{"type", "array"}, {"items", Json{{"type", "string"}}}, {"minItems", 1}, {"maxItems", 64}};
}

// Unlike filter_list, the items must come from a fixed set: with kRunModes, ["normal"] passes and
// ["fast"] fails. Each token is copied into a std::string, so the result does not depend on the
// lifetime of the views. Token order becomes the order of the "enum" array.
Json token_list(const std::vector<std::string_view>& tokens) {
  Json names = Json::array();
  for (std::string_view token : tokens) names.push_back(std::string(token));
  return Json{{"type", "array"}, {"items", Json{{"enum", std::move(names)}}}, {"minItems", 1}, {"maxItems", 64}};
}

// Raw path bytes only: unlike a printed path, a selector carries no display
// text.
Json path_filter() {
  return object_schema({"bytes_base64"}, {{"bytes_base64", Json{{"type", "string"}, {"contentEncoding", "base64"}}}});
}

Json string_schema() { return json_object({{"type", "string"}}); }


// A kind's ID filters first, then its other filters, closed under "kind".
Json entity_variant(std::string_view kind, std::initializer_list<std::string_view> id_filters, Properties others,
                    std::initializer_list<std::string_view> required_filters = {}) {
  // Members are added as "kind", ID filters, then the others in the order given.
  Properties properties;
  properties.emplace_back("kind", constant(kind));
  for (std::string_view name : id_filters) properties.emplace_back(std::string(name), filter_list());
  for (auto& property : others) properties.push_back(std::move(property));
  // "kind" alone is enough unless the caller names more, so {"kind": "change"} is a valid selector
  // without filters. A name in required_filters must also be among the filters passed in, since
  // nothing here checks it.
  std::vector<std::string> required{"kind"};
  for (std::string_view name : required_filters) required.emplace_back(name);
  return object_schema(required, std::move(properties));
}

// These lists do not depend on the version, so editing one, even its order, alters the schema of
// versions already published. They are filled during static initialization; another source file's
// static initializer must not build a schema from them.
const std::vector<std::string_view> kChangeStatuses{"open", "active", "accepted", "rejected", "superseded"};
const std::vector<std::string_view> kRunStatuses{"active", "completed", "failed"};
const std::vector<std::string_view> kRunModes{"normal", "speculative"};
// Shared by the "candidate_statuses" of a run and the "statuses" of a candidate, so the two
// filters accept the same names.
const std::vector<std::string_view> kCandidateStatuses{"proposed", "accepted", "unselected", "rejected", "superseded"};
const std::vector<std::string_view> kPathStates{"present",      "absent",  "added",   "modified", "type_changed",
                                                "executable_changed", "deleted", "unchanged"};

}  // namespace

Json selector_entity_schema(std::uint32_t version) {
  // Two of the four views need an ID beside their "kind": "at" takes a checkpoint and "run" takes
  // a run. The distinct constants keep a view from matching two alternatives, which "oneOf" would
  // reject.
  const Json path_views = Json{
      {"oneOf", Json::array({object_schema({"kind", "checkpoint_id"},
                                           {{"kind", constant("at")}, {"checkpoint_id", string_schema()}}),
                             object_schema({"kind"}, {{"kind", constant("main")}}),
                             object_schema({"kind"}, {{"kind", constant("canonical_history")}}),
                             object_schema({"kind", "run_id"}, {{"kind", constant("run")}, {"run_id", string_schema()}})})}};
  Json variants = Json::array();
  variants.push_back(entity_variant("change", {"change_ids", "creator_actor_ids"},
                                    {{"statuses", token_list(kChangeStatuses)}}));
  variants.push_back(entity_variant("run", {"run_ids", "change_ids", "actor_ids"},
                                    {{"statuses", token_list(kRunStatuses)},
                                     {"modes", token_list(kRunModes)},
                                     {"candidate_statuses", token_list(kCandidateStatuses)},
                                     {"exact_evidence_types", filter_list()},
                                     {"exact_evidence_results", filter_list()},
                                     {"changed_path", path_filter()}}));
  variants.push_back(entity_variant("checkpoint", {"checkpoint_ids", "run_ids"},
                                    {{"visibility", enum_schema({"history_visible", "all_retained"})},
                                     {"ancestor_of", string_schema()},
                                     {"descendant_of", string_schema()},
                                     {"contains_path", path_filter()}}));
  // The one variant that depends on the version: a selector is checked against the event names of
  // its own version.
  variants.push_back(entity_variant("event", {"event_ids", "actor_ids", "change_ids", "run_ids"},
                                    {{"event_types", token_list(event_type_names_for_version(version))},
                                     {"ancestor_of", string_schema()},
                                     {"descendant_of", string_schema()}}));
  variants.push_back(entity_variant("candidate", {"run_ids", "change_ids", "actor_ids"},
                                    {{"statuses", token_list(kCandidateStatuses)},
                                     {"exact_evidence_types", filter_list()},
                                     {"exact_evidence_results", filter_list()},
                                     {"changed_path", path_filter()}}));
  variants.push_back(entity_variant("evidence",
                                    {"evidence_ids", "producer_actor_ids", "change_ids", "run_ids", "checkpoint_ids"},
                                    {{"evidence_types", filter_list()}, {"results", filter_list()}}));
  variants.push_back(
      entity_variant("decision", {"acceptance_event_ids", "change_ids", "candidate_run_ids", "decision_actor_ids"}, {}));
  // The only variant with two required filters: a path selector must say which path and in which
  // view, while "states" stays optional.
  variants.push_back(entity_variant(
      "path", {}, {{"path", path_filter()}, {"view", path_views}, {"states", token_list(kPathStates)}},
      {"path", "view"}));
  variants.push_back(
      entity_variant("canonical", {}, {{"name", constant("main")}, {"history", Json{{"type", "boolean"}}}}, {"name"}));
  return Json{{"oneOf", std::move(variants)}};
}

Json query_selector_schema(std::uint32_t version) {
  // The input order of the relation kinds; the printed forms list the same
  // names in another order.
  Json relations = enum_schema({"belongs_to_change", "performed_by", "starts_from", "produced", "validated_by",
                                "selected_by", "parent_of", "derived_from", "integrates", "reverts", "retry_of",
                                "depends_on", "fixes_failure_from"});
  // "relations" may be missing or empty, unlike the filters, but must not repeat a name. Its limit
  // of 8 is below the 13 names on offer, so one selector cannot ask for all of them.
  return object_schema(
      {"language", "version", "at", "select"},
      {{"language", constant("quorl.selector")},
       {"version", Json{{"const", version}}},
       {"at", object_schema({"kind"}, {{"kind", constant("current")}})},
       {"select", selector_entity_schema(version)},
       {"relations",
        Json{{"type", "array"}, {"items", std::move(relations)}, {"maxItems", 8}, {"uniqueItems", true}}}});
}

}  // namespace quorl::schemas
