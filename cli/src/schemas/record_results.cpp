/*
 * Builds the result schemas for claims, tags and relations. The tag and relation schemas cover
 * several document shapes with one root: it declares the possible members but requires only
 * "document_kind" and "version", and a "oneOf" of document_form entries then decides which of the
 * others appear together. Their shared parts are reached through schema_ref, so with_defs has to
 * attach the definitions as the last step. The claim schema uses no references and is returned as
 * it is.
 */
#include <string>
#include <vector>

#include "schemas/records.hpp"

namespace quorl::schemas {

namespace {

// One alternative of a document's root "oneOf": the members it requires and,
// one negated "required" each, those it must not carry.
Json document_form(std::initializer_list<std::string_view> required, std::initializer_list<std::string_view> excluded) {
  Json names = Json::array();
  for (std::string_view name : required) names.push_back(std::string(name));
  // Each name gets its own negation because "required" holds only when all its names are present.
  // A single "not" over "tags" and "page" would still let through a document that carries just
  // "tags". Pass at least one excluded name, as JSON Schema does not allow an empty "allOf".
  Json exclusions = Json::array();
  for (std::string_view name : excluded) {
    exclusions.push_back(Json{{"not", Json{{"required", Json::array({std::string(name)})}}}});
  }
  return Json{{"required", std::move(names)}, {"allOf", std::move(exclusions)}};
}

// "minimum" applies only to numbers, so null passes untouched: null and 0 are accepted, -1 is not.
Json nullable_count_type() { return json_object({{"type", Json::array({"integer", "null"})}, {"minimum", 0}}); }

// Both ends are inclusive: limit_schema(100) accepts 1 and 100 and refuses 0 and 101.
Json limit_schema(std::uint64_t maximum) { return json_object({{"type", "integer"}, {"minimum", 1}, {"maximum", maximum}}); }

}  // namespace

Json claim_schema() {
  // "algorithm" is a required member that may be null, so a claim without one must say so
  // explicitly. When it is an object, it needs both a non-empty name and a version of at least 1.
  const Json algorithm = object_schema({"name", "version"}, {{"name", Json{{"type", "string"}, {"minLength", 1}}},
                                                             {"version", Json{{"type", "integer"}, {"minimum", 1}}}});
  return object_schema(
      {"authority", "epistemic", "supporting_event_ids", "supporting_object_ids", "algorithm"},
      {{"authority", enum_schema({"authoritative", "derived", "local_operational", "missing"})},
       {"epistemic", enum_schema({"observed", "declared", "attested", "decided", "derived", "missing"})},
       {"supporting_event_ids", array_schema(Json{{"type", "string"}})},
       {"supporting_object_ids", array_schema(Json{{"type", "string"}})},
       {"algorithm", Json{{"oneOf", Json::array({Json{{"type", "null"}}, algorithm})}}}});
}

Json tag_result_schema() {
  Definitions defs;
  defs["id"] = id_schema();
  // Only the seconds may be negative. A moment 1.5 seconds before zero is therefore written as -2
  // seconds and 500,000,000 nanoseconds.
  defs["timestamp"] = object_schema(
      {"seconds", "nanoseconds"},
      {{"seconds", Json{{"type", "integer"}}},
       {"nanoseconds", Json{{"type", "integer"}, {"minimum", 0}, {"maximum", 999'999'999}}}});
  // The name pattern has two alternatives because the first needs separate first and last
  // characters, hence at least two. "v1.0" matches the first, "a" only the second, and "v1."
  // neither, since a name must end in a letter or digit.
  defs["tagView"] = object_schema(
      {"name", "tag_event_id", "created_at", "declaring_actor_id", "target_main_event_id", "target_checkpoint_id"},
      {{"name", Json{{"type", "string"},
                     {"minLength", 1},
                     {"maxLength", 128},
                     {"pattern", "^[A-Za-z0-9][A-Za-z0-9._/+\\-]*[A-Za-z0-9]$|^[A-Za-z0-9]$"}}},
       {"tag_event_id", schema_ref("id")},
       {"created_at", schema_ref("timestamp")},
       {"declaring_actor_id", schema_ref("id")},
       {"target_main_event_id", schema_ref("id")},
       {"target_checkpoint_id", schema_ref("id")}});
  // "count" and "next_offset" must be present but may be null. Nothing here ties "truncated" to
  // "next_offset" or "returned" to the length of "tags"; the writer has to keep them consistent.
  defs["page"] = object_schema({"offset", "limit", "count", "returned", "truncated", "next_offset"},
                               {{"offset", uint_schema()},
                                {"limit", limit_schema(100)},
                                {"count", nullable_count_type()},
                                {"returned", uint_schema()},
                                {"truncated", Json{{"type", "boolean"}}},
                                {"next_offset", nullable_count_type()}});
  Json root = object_schema({"document_kind", "version"},
                            {{"document_kind", Json{{"const", "quorl.tag_projection"}}},
                             {"version", Json{{"const", 1}}},
                             {"tag", schema_ref("tagView")},
                             {"tags", Json{{"type", "array"}, {"maxItems", 100}, {"items", schema_ref("tagView")}}},
                             {"page", schema_ref("page")},
                             {"operation_id", schema_ref("id")},
                             {"replayed", Json{{"type", "boolean"}}}});
  // The exclusions keep the forms apart. A document with "tag", "operation_id" and "replayed" has
  // what the second form requires too, and without the exclusions it would match twice and fail
  // "oneOf". A new optional root member has to be placed in each form, as required or excluded, or
  // it is allowed in all three.
  root["oneOf"] = Json::array({document_form({"tag", "operation_id", "replayed"}, {"tags", "page"}),
                               document_form({"tag"}, {"tags", "page", "operation_id", "replayed"}),
                               document_form({"tags", "page"}, {"tag", "operation_id", "replayed"})});
  return with_defs(std::move(root), std::move(defs));
}

Json relation_result_schema() {
  // No definition is added here, so the references to "relationView" and "id" rely on common_defs,
  // whereas the tag schema builds its own set.
  Definitions defs = common_defs();
  const Json relation = schema_ref("relationView");
  // Unlike the tag page, "matched" is never null and "returned" is capped at 100, the same bound
  // as "limit" and the "relations" array.
  const Json bounds =
      object_schema({"maximum_history_events", "limit", "offset", "matched", "returned", "truncated", "next_offset"},
                    {{"maximum_history_events", uint_schema()},
                     {"limit", limit_schema(100)},
                     {"offset", uint_schema()},
                     {"matched", uint_schema()},
                     {"returned", Json{{"type", "integer"}, {"minimum", 0}, {"maximum", 100}}},
                     {"truncated", Json{{"type", "boolean"}}},
                     {"next_offset", nullable_count_type()}});
  const Json usage = object_schema({"history_events_loaded"}, {{"history_events_loaded", uint_schema()}});
  Json root = object_schema({"document_kind", "version"},
                            {{"document_kind", Json{{"const", "quorl.relation_projection"}}},
                             {"version", Json{{"const", 1}}},
                             {"relation", relation},
                             {"relations", Json{{"type", "array"}, {"maxItems", 100}, {"items", relation}}},
                             {"bounds", bounds},
                             {"usage", usage},
                             {"operation_id", schema_ref("id")},
                             {"replayed", Json{{"type", "boolean"}}}});
  // Two forms only: a lone "relation" without "operation_id" and "replayed" matches neither, while
  // the tag schema accepts a lone "tag".
  root["oneOf"] = Json::array({document_form({"relation", "operation_id", "replayed"}, {"relations", "bounds", "usage"}),
                               document_form({"relations", "bounds", "usage"}, {"relation", "operation_id", "replayed"})});
  return with_defs(std::move(root), std::move(defs));
}

}  // namespace quorl::schemas
