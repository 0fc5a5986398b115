#include "command/frame.hpp"
#include "schemas/blocks.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace quorl::schemas {

namespace {

// A precondition of the callers' own code, never of input.
Json enum_json(std::initializer_list<std::string_view> values) {
  // Created as an array so that an empty list gives [] and not null.
  Json out = Json::array();
  for (std::string_view value : values) out.push_back(std::string(value));
  return out;
}

// The shared shape behind the ID, string, enum and policy request lists. Its limit of 64 items
// applies to all of them, so changing it here changes each of those schemas.
Json bounded_unique_array(Json item) {
  return json_object({{"type", "array"}, {"maxItems", 64}, {"uniqueItems", true}, {"items", std::move(item)}});
}


}  // namespace

Json type_of(std::string_view type) { return json_object({{"type", std::string(type)}}); }

Json constant(Json value) { return json_object({{"const", std::move(value)}}); }

// Both ends are inclusive: bounded_int(1, 10) accepts 1 and 10 and rejects 0 and 11.
Json bounded_int(std::uint64_t minimum, std::uint64_t maximum) {
  return json_object({{"type", "integer"}, {"minimum", minimum}, {"maximum", maximum}});
}

// Unlike bounded_unique_array, this takes its limit from the caller and lets items repeat.
Json bounded_array(Json item, std::uint64_t maximum) {
  return json_object({{"type", "array"}, {"items", std::move(item)}, {"maxItems", maximum}});
}

Json enum_of(const std::vector<std::string_view>& values) {
  Json out = Json::array();
  for (std::string_view value : values) out.push_back(std::string(value));
  return json_object({{"enum", std::move(out)}});
}

// The reference is relative to the document root, so it resolves only where that root has a
// matching entry under "$defs". For "id" the result is {"$ref": "#/$defs/id"}. The name is
// inserted as it is, without JSON Pointer escaping, so it must be a plain name.
Json schema_ref(std::string_view name) { return json_object({{"$ref", "#/$defs/" + std::string(name)}}); }

// There is no upper limit; use bounded_int where one is needed.
Json uint_schema() { return json_object({{"type", "integer"}, {"minimum", 0}}); }

// The pattern rejects the characters from U+0000 to U+0020, that is the control characters there
// and the space, anywhere in the text. "a b" fails and "a-b" passes.
Json id_schema() {
  return json_object({{"type", "string"}, {"minLength", 1}, {"maxLength", 512}, {"pattern", "^[^\\u0000-\\u0020]+$"}});
}

Json enum_schema(std::initializer_list<std::string_view> values) { return json_object({{"enum", enum_json(values)}}); }

Json array_schema(Json item) { return json_object({{"type", "array"}, {"items", std::move(item)}}); }

// The items are references, so a document using this needs "id" among its definitions.
Json id_array_schema() { return bounded_unique_array(schema_ref("id")); }

Json string_array_schema() { return bounded_unique_array(type_of("string")); }

Json enum_array_schema(std::initializer_list<std::string_view> values) {
  return bounded_unique_array(enum_schema(values));
}

Json capture_policy_request_list_schema(Json item) { return bounded_unique_array(std::move(item)); }

// With oneOf exactly one branch must match, so the schema passed in must not accept null itself:
// null would then match both branches and be rejected. nullable(type_of("string")) accepts "a" and
// null but not 3.
Json nullable(Json schema) { return json_object({{"oneOf", Json::array({std::move(schema), type_of("null")})}}); }

namespace {

// {"additionalProperties": false, "properties": members, "required": names,
// "type": "object"}, its members placed in their byte order directly.
Json closed_object(Json names, Json members) {
  // Works on the underlying map so that the four members can be appended with an end hint. The
  // keys stand in byte order here; a new one belongs at its sorted place for the hint to remain
  // useful.
  Json out(Json::value_t::object);
  auto& object = out.get_ref<Json::object_t&>();
  object.emplace_hint(object.end(), "additionalProperties", false);
  object.emplace_hint(object.end(), "properties", std::move(members));
  object.emplace_hint(object.end(), "required", std::move(names));
  object.emplace_hint(object.end(), "type", "object");
  return out;
}

// Keeps the caller's order and any repeated name. It does not compare the names with the
// properties.
template <class Names>
Json name_list(const Names& required) {
  Json names(Json::value_t::array);
  auto& array = names.get_ref<Json::array_t&>();
  array.reserve(required.size());
  for (const auto& name : required) array.emplace_back(std::string(name));
  return names;
}

// A later property of the same name replaces an earlier one.
Json member_map(std::initializer_list<Property> properties) {
  Json members(Json::value_t::object);
  auto& object = members.get_ref<Json::object_t&>();
  for (const Property& p : properties) object.insert_or_assign(std::string(p.name), std::move(p.schema));
  return members;
}

// Moves names and schemas out of the caller's vector, which must not be read for them afterwards.
// Callers that need the names collect them first.
Json member_map(std::vector<std::pair<std::string, Json>>& properties) {
  Json members(Json::value_t::object);
  auto& object = members.get_ref<Json::object_t&>();
  for (auto& [name, schema] : properties) object.insert_or_assign(std::move(name), std::move(schema));
  return members;
}

}  // namespace

// A repeated name keeps its first value here, whereas member_map keeps the last. An empty list
// gives an empty object, not null.
Json json_object(std::initializer_list<Property> members) {
  Json out(Json::value_t::object);
  auto& object = out.get_ref<Json::object_t&>();
  for (const Property& m : members) object.emplace(std::string(m.name), std::move(m.schema));
  return out;
}

// The names and the properties are independent: a property left out of the required names is
// optional. The reverse must not happen, because the object is closed: a required name without a
// property could never be satisfied.
Json object_schema(const std::vector<std::string>& required, std::vector<std::pair<std::string, Json>> properties) {
  return closed_object(name_list(required), member_map(properties));
}

Json object_schema(std::initializer_list<std::string_view> required,
                   std::vector<std::pair<std::string, Json>> properties) {
  return closed_object(name_list(required), member_map(properties));
}

Json object_schema(std::initializer_list<std::string_view> required, std::initializer_list<Property> properties) {
  return closed_object(name_list(required), member_map(properties));
}

Json object_schema(const std::vector<std::string>& required, std::initializer_list<Property> properties) {
  return closed_object(name_list(required), member_map(properties));
}

Json all_required(std::vector<std::pair<std::string, Json>> properties) {
  Json names(Json::value_t::array);
  auto& array = names.get_ref<Json::array_t&>();
  array.reserve(properties.size());
  // The names are copied before member_map runs, since it moves them out of the same vector. In
  // the other order the required list would be built from moved-from strings.
  for (const auto& [name, schema] : properties) array.emplace_back(name);
  return closed_object(std::move(names), member_map(properties));
}

// The required list follows the order in which the properties are written, while the properties
// themselves end up sorted by name.
Json all_required(std::initializer_list<Property> properties) {
  Json names(Json::value_t::array);
  auto& array = names.get_ref<Json::array_t&>();
  array.reserve(properties.size());
  for (const Property& p : properties) array.emplace_back(std::string(p.name));
  return closed_object(std::move(names), member_map(properties));
}

Json counter_object_schema(const std::vector<std::string>& names) {
  std::vector<std::pair<std::string, Json>> properties;
  properties.reserve(names.size());
  // The name is copied because the same list is used again below as the required names. For "a"
  // and "b" the result is a closed object in which both must be present and be integers of at
  // least 0.
  for (const std::string& name : names) properties.emplace_back(name, uint_schema());
  return object_schema(names, std::move(properties));
}

// Copies the names into owned strings to reuse the overload above.
Json counter_object_schema(std::initializer_list<std::string_view> names) {
  return counter_object_schema(std::vector<std::string>(names.begin(), names.end()));
}

// Holds a path twice, as text for display and as encoded bytes. JSON Schema treats
// "contentEncoding" mainly as information about the string, so a validator need not check that it
// decodes.
Json path_schema() {
  return object_schema({"display", "bytes_base64"},
                       {{"display", type_of("string")},
                        {"bytes_base64", json_object({{"type", "string"}, {"contentEncoding", "base64"}})}});
}

// The two bounds are checked separately; the schema does not state that the end comes after the
// start.
Json range_schema() { return object_schema({"start", "end"}, {{"start", uint_schema()}, {"end", uint_schema()}}); }

Json line_range_schema() {
  // Copied into both properties, which is why it is not moved. The minimum of 1 is the difference
  // from range_schema, where 0 is valid.
  const Json from_one{{"type", "integer"}, {"minimum", 1}};
  return object_schema({"start", "end"}, {{"start", from_one}, {"end", from_one}});
}

// The bound limits the number of IDs in "causal_cut", which must also be distinct. The references
// require "id" and "timestamp" among the root's definitions. The fingerprint has the length limits
// of an ID but not its pattern.
Json snapshot_schema(std::uint64_t tip_bound) {
  return object_schema(
      {"causal_cut", "event_set_fingerprint", "evaluated_at"},
      {{"causal_cut",
        json_object({{"type", "array"}, {"maxItems", tip_bound}, {"uniqueItems", true}, {"items", schema_ref("id")}})},
       {"event_set_fingerprint", json_object({{"type", "string"}, {"minLength", 1}, {"maxLength", 512}})},
       {"evaluated_at", schema_ref("timestamp")}});
}

// The maximum limits both "returned" and the array, while "total" is open so that it can count
// what was cut off. With a maximum of 50, a total of 120 with 50 returned is valid. The schema
// does not tie "returned" to the array's length or "truncated" to the counts.
Json bounded_collection_schema(Json item, std::uint64_t maximum) {
  return object_schema({"total", "returned", "truncated", "items"},
                       {{"total", uint_schema()},
                        {"returned", json_object({{"type", "integer"}, {"minimum", 0}, {"maximum", maximum}})},
                        {"truncated", type_of("boolean")},
                        {"items", json_object({{"type", "array"}, {"maxItems", maximum}, {"items", std::move(item)}})}});
}

// The constant lets a validator tell references to different kinds of entity apart although their
// values share one ID schema.
Json entity_kind_ref_schema(std::string_view entity_kind) {
  return object_schema({"entity", "value"},
                       {{"entity", json_object({{"const", std::string(entity_kind)}})}, {"value", schema_ref("id")}});
}

Json with_defs(Json root, const Definitions& definitions) {
  // Checked first because indexing a null value by key would silently turn it into an object.
  if (!root.is_object()) cli::fatal_internal_error("schemas::with_defs: the root is not an object");
  Json defs = Json::object();
  for (const auto& [name, schema] : definitions) defs[name] = schema;
  // Replaces an existing "$defs" as a whole; definitions already in the root are not merged.
  root["$defs"] = std::move(defs);
  return root;
}

Json with_defs(Json root, Definitions&& definitions) {
  if (!root.is_object()) cli::fatal_internal_error("schemas::with_defs: the root is not an object");
  Json defs = Json::object();
  // The schemas are moved rather than copied, which leaves names with emptied values behind.
  // Clearing the map next keeps the caller from using those by mistake.
  for (auto& [name, schema] : definitions) defs[name] = std::move(schema);
  definitions.clear();
  root["$defs"] = std::move(defs);
  return root;
}

// Takes a property out of a closed object schema, from both the required names and the properties.
// Removing it from the properties alone would leave a schema nothing can satisfy.
void remove_required_property(Json& schema, std::string_view name) {
  auto required = schema.find("required");
  auto properties = schema.find("properties");
  // Both members must exist with the right type, because the code below dereferences the two
  // iterators unconditionally.
  if (required == schema.end() || !required->is_array() || properties == schema.end() || !properties->is_object()) {
    cli::fatal_internal_error("schemas::remove_required_property: not an object schema");
  }
  Json kept = Json::array();
  // Elements are moved into a new array that then replaces the old one. The order of the others is
  // kept, and a name listed more than once is dropped entirely: a, b, a without a leaves b.
  for (Json& element : *required) {
    if (!(element.is_string() && element.get_ref<const std::string&>() == name)) kept.push_back(std::move(element));
  }
  *required = std::move(kept);
  // Replacing the required array changed a value and not the object's structure, so this iterator
  // is still valid. Erasing a name that is not there has no effect.
  properties->erase(std::string(name));
}

JsonBuilder& JsonBuilder::begin_object() {
  open(Json(Json::value_t::object));
  return *this;
}

JsonBuilder& JsonBuilder::end_object() {
  close();
  return *this;
}

JsonBuilder& JsonBuilder::begin_array() {
  open(Json(Json::value_t::array));
  return *this;
}

JsonBuilder& JsonBuilder::end_array() {
  close();
  return *this;
}

// Only remembers the name; the next value or container uses it. A second call before that replaces
// the first.
JsonBuilder& JsonBuilder::key(std::string_view name) {
  key_.assign(name);
  return *this;
}

JsonBuilder& JsonBuilder::boolean(bool value) {
  add(Json(value));
  return *this;
}

JsonBuilder& JsonBuilder::unsigned_integer(std::uint64_t value) {
  add(Json(value));
  return *this;
}

JsonBuilder& JsonBuilder::string(std::string_view value) {
  add(Json(std::string(value)));
  return *this;
}

// Valid once a top-level value is finished and all containers are closed. Resetting the flag lets
// the builder start on another value afterwards.
Json JsonBuilder::take() {
  if (!open_.empty() || !made_) cli::fatal_internal_error("schemas::JsonBuilder: a value not yet complete");
  made_ = false;
  // The move is explicit because a member, unlike a local variable, is not moved from on return by
  // itself.
  return std::move(done_);
}

void JsonBuilder::open(Json container) {
  // The container's own key must be set aside, since the keys of its members will overwrite the
  // pending one. The two stacks therefore grow and shrink together.
  keys_.push_back(std::move(key_));
  // A moved-from string has an unspecified value, so it is emptied explicitly.
  key_.clear();
  open_.push_back(std::move(container));
}

void JsonBuilder::close() {
  if (open_.empty()) cli::fatal_internal_error("schemas::JsonBuilder: a container closed twice");
  // The container leaves the stack before it is added, so that add() sees its parent on top. With
  // key "a" pending in an object, begin_array saves "a", the items go into the array, and closing
  // restores "a" and files the array under it.
  Json closed = std::move(open_.back());
  open_.pop_back();
  key_ = std::move(keys_.back());
  keys_.pop_back();
  add(std::move(closed));
}

// Places a finished value in one of three spots: as the top-level result if nothing is open, at
// the end of an open array, or under the pending key of an open object.
void JsonBuilder::add(Json value) {
  if (open_.empty()) {
    if (made_) cli::fatal_internal_error("schemas::JsonBuilder: a second value at the top");
    done_ = std::move(value);
    made_ = true;
    return;
  }
  Json& into = open_.back();
  if (into.is_array()) {
    into.get_ref<Json::array_t&>().push_back(std::move(value));
    return;
  }
  auto& members = into.get_ref<Json::object_t&>();
  // Keys must strictly increase, which rules out duplicates as well: after "b", both "a" and a
  // second "b" are fatal. The pending key is cleared after use, so a forgotten key() call after
  // the first member is caught here too, an empty key sorting before any other.
  if (!members.empty() && !(members.rbegin()->first < key_))
    cli::fatal_internal_error("schemas::JsonBuilder: keys out of byte order");
  // The check above guarantees that the new key belongs at the end, so the hint is exact.
  members.emplace_hint(members.end(), std::move(key_), std::move(value));
  key_.clear();
}

namespace {

// The names common_defs() defines, in byte order.
constexpr std::string_view kCommonDefNames[] = {
    "actor",          "candidate",  "canonicalMain", "change",    "classification",   "derivedAlgorithm",
    "diffEntry",      "entryState", "evidence",      "id",        "intentTarget",     "path",
    "pathScope",      "relationEndpoint", "relationView", "run",  "timestamp",
};

// Whether common_defs() on this thread answers placeholders.
thread_local bool common_defs_as_placeholders = false;

Definitions common_def_placeholders() {
  Definitions defs;
  // An empty array is not a valid schema, so a placeholder cannot pass for a real definition. The
  // end hint relies on the names being listed in byte order.
  for (std::string_view name : kCommonDefNames) defs.emplace_hint(defs.end(), std::string(name), Json::array());
  return defs;
}

}  // namespace

CommonDefsAsPlaceholders::CommonDefsAsPlaceholders() {
  // Nesting is refused because the destructor sets the flag to false instead of restoring an
  // earlier value: the inner object would end the outer one's effect.
  if (common_defs_as_placeholders) cli::fatal_internal_error("schemas::CommonDefsAsPlaceholders: nested on one thread");
  common_defs_as_placeholders = true;
}

// The flag belongs to the thread, so the object must be destroyed on the thread that created it.
CommonDefsAsPlaceholders::~CommonDefsAsPlaceholders() { common_defs_as_placeholders = false; }

// Its references need "id" and "derivedAlgorithm" among the definitions. "algorithm" must be
// present but may be null.
Json classification_schema() {
  return object_schema(
      {"authority", "epistemic", "supporting_event_ids", "supporting_object_ids", "algorithm"},
      {{"authority", enum_schema({"authoritative", "derived", "local_operational", "missing"})},
       {"epistemic", enum_schema({"observed", "declared", "attested", "decided", "derived", "missing"})},
       {"supporting_event_ids", array_schema(schema_ref("id"))},
       {"supporting_object_ids", array_schema(schema_ref("id"))},
       {"algorithm", nullable(schema_ref("derivedAlgorithm"))}});
}

// Builds the definitions anew on each call, unless the thread's flag asks for placeholders. The
// check at the end compares the names, in order, with kCommonDefNames. A definition added or
// renamed here must therefore also be entered there, in byte order, or the call is fatal.
Definitions common_defs() {
  if (common_defs_as_placeholders) return common_def_placeholders();
  const auto ref = [](std::string_view name) { return schema_ref(name); };
  const auto string = [] { return type_of("string"); };
  const auto boolean = [] { return type_of("boolean"); };
  Definitions defs;
  defs["id"] = id_schema();
  // The seconds may be negative, while the nanoseconds stay between 0 and 999999999 and so add
  // less than one second.
  defs["timestamp"] = object_schema(
      {"seconds", "nanoseconds"},
      {{"seconds", type_of("integer")},
       {"nanoseconds", json_object({{"type", "integer"}, {"minimum", 0}, {"maximum", 999'999'999}})}});
  defs["path"] = path_schema();
  defs["derivedAlgorithm"] =
      object_schema({"name", "version"}, {{"name", json_object({{"type", "string"}, {"minLength", 1}})},
                                          {"version", json_object({{"type", "integer"}, {"minimum", 1}})}});
  defs["classification"] = classification_schema();
  defs["entryState"] = object_schema({"kind", "executable", "object_id"},
                                     {{"kind", enum_schema({"file", "directory", "symlink"})},
                                      {"executable", boolean()},
                                      {"object_id", ref("id")}});
  // Either side may be null whatever the change is; the schema does not link "added" to a missing
  // "before" or "removed" to a missing "after".
  defs["diffEntry"] = object_schema(
      {"path", "change", "before", "after"},
      {{"path", ref("path")},
       {"change", enum_schema({"added", "removed", "modified", "type_changed", "executable_changed"})},
       {"before", nullable(ref("entryState"))},
       {"after", nullable(ref("entryState"))}});
  defs["pathScope"] =
      object_schema({"kind", "path"}, {{"kind", enum_schema({"exact", "prefix"})}, {"path", ref("path")}});
  defs["intentTarget"] = object_schema({"value", "normalized"}, {{"value", string()}, {"normalized", string()}});
  defs["actor"] = object_schema(
      {"actor_id", "registration_event_id", "registered_at", "actor_type", "name", "system", "model", "principal"},
      {{"actor_id", ref("id")},
       {"registration_event_id", ref("id")},
       {"registered_at", ref("timestamp")},
       {"actor_type", string()},
       {"name", string()},
       {"system", nullable(string())},
       {"model", nullable(string())},
       {"principal", nullable(string())}});
  // The decision fields are required yet nullable, so an undecided change must write them as null
  // rather than omit them. Their presence is not tied to "status".
  defs["change"] = object_schema(
      {"change_id", "created_event_id", "created_at", "created_by_actor_id", "intent", "status", "decision_event_id",
       "decided_at", "decision_actor_id", "accepted_candidate_run_id", "successor_change_id", "decision_reason"},
      {{"change_id", ref("id")},
       {"created_event_id", ref("id")},
       {"created_at", ref("timestamp")},
       {"created_by_actor_id", ref("id")},
       {"intent", string()},
       {"status", enum_schema({"open", "active", "accepted", "rejected", "superseded"})},
       {"decision_event_id", nullable(ref("id"))},
       {"decided_at", nullable(ref("timestamp"))},
       {"decision_actor_id", nullable(ref("id"))},
       {"accepted_candidate_run_id", nullable(ref("id"))},
       {"successor_change_id", nullable(ref("id"))},
       {"decision_reason", nullable(string())}});
  // The terminal event, finish time, result and reason may be null, but the keys must be there.
  defs["run"] = object_schema(
      {"run_id", "started_event_id", "started_at", "terminal_event_id", "finished_at", "change_id", "actor_id",
       "base_checkpoint_id", "mode", "status", "result_checkpoint_id", "reason", "candidate"},
      {{"run_id", ref("id")},
       {"started_event_id", ref("id")},
       {"started_at", ref("timestamp")},
       {"terminal_event_id", nullable(ref("id"))},
       {"finished_at", nullable(ref("timestamp"))},
       {"change_id", ref("id")},
       {"actor_id", ref("id")},
       {"base_checkpoint_id", ref("id")},
       {"mode", enum_schema({"normal", "speculative"})},
       {"status", enum_schema({"active", "completed", "failed"})},
       {"result_checkpoint_id", nullable(ref("id"))},
       {"reason", nullable(string())},
       {"candidate", boolean()}});
  // Unlike in "run", the result Checkpoint and the completion time cannot be null here. The
  // evidence list has no item limit and may repeat IDs, in contrast to id_array_schema.
  defs["candidate"] = object_schema(
      {"run_id", "candidate_event_id", "completed_at", "change_id", "actor_id", "base_checkpoint_id",
       "result_checkpoint_id", "mode", "status", "decision_event_id", "canonical", "evidence_ids"},
      {{"run_id", ref("id")},
       {"candidate_event_id", ref("id")},
       {"completed_at", ref("timestamp")},
       {"change_id", ref("id")},
       {"actor_id", ref("id")},
       {"base_checkpoint_id", ref("id")},
       {"result_checkpoint_id", ref("id")},
       {"mode", enum_schema({"normal", "speculative"})},
       {"status", enum_schema({"proposed", "accepted", "unselected", "rejected", "superseded"})},
       {"decision_event_id", nullable(ref("id"))},
       {"canonical", boolean()},
       {"evidence_ids", array_schema(ref("id"))}});
  defs["evidence"] = object_schema(
      {"evidence_id", "producer_actor_id", "change_id", "run_id", "checkpoint_id", "type", "result", "command",
       "artifact_id", "attached_at", "attachment_event_id"},
      {{"evidence_id", ref("id")},
       {"producer_actor_id", ref("id")},
       {"change_id", ref("id")},
       {"run_id", ref("id")},
       {"checkpoint_id", ref("id")},
       {"type", string()},
       {"result", string()},
       {"command", nullable(string())},
       {"artifact_id", nullable(ref("id"))},
       {"attached_at", ref("timestamp")},
       {"attachment_event_id", ref("id")}});
  defs["canonicalMain"] = object_schema(
      {"name", "update_event_id", "updated_at", "target_checkpoint_id", "accepted_change_id", "candidate_run_id",
       "decision_actor_id"},
      {{"name", json_object({{"const", "main"}})},
       {"update_event_id", ref("id")},
       {"updated_at", ref("timestamp")},
       {"target_checkpoint_id", ref("id")},
       {"accepted_change_id", ref("id")},
       {"candidate_run_id", ref("id")},
       {"decision_actor_id", ref("id")}});
  // Both endpoint kinds have the same shape and differ in the constant alone, which is what lets
  // oneOf below match exactly one of them.
  const auto endpoint = [&](std::string_view kind) {
    return object_schema({"kind", "id"}, {{"kind", json_object({{"const", std::string(kind)}})}, {"id", ref("id")}});
  };
  defs["relationEndpoint"] = json_object({{"oneOf", Json::array({endpoint("change"), endpoint("run")})}});
  // Describes the members common to both forms of a relation. It is the closed part; the two forms
  // added further down narrow some values without closing the object again.
  Json relation = object_schema(
      {"kind", "subject", "antecedent", "basis", "basis_event_id", "recorded_at", "declaring_actor_id",
       "integration_plan_id", "source_position"},
      {{"kind",
        enum_schema({"retry_of", "derived_from", "depends_on", "fixes_failure_from", "integrates", "reverts"})},
       {"subject", ref("relationEndpoint")},
       {"antecedent", ref("relationEndpoint")},
       {"basis", enum_schema({"declared", "integration_plan"})},
       {"basis_event_id", ref("id")},
       {"recorded_at", ref("timestamp")},
       {"declaring_actor_id", nullable(ref("id"))},
       {"integration_plan_id", nullable(ref("id"))},
       {"source_position", uint_schema()}});
  // The basis constants make the two forms exclusive, also for derived_from,
  // which both allow.
  Json declared = json_object(
      {{"properties", json_object({{"basis", json_object({{"const", "declared"}})},
                                   {"kind", enum_schema({"retry_of", "derived_from", "depends_on", "fixes_failure_from"})},
                                   {"declaring_actor_id", ref("id")},
                                   {"integration_plan_id", type_of("null")},
                                   {"source_position", json_object({{"const", 0}})}})}});
  // Leaves "source_position" out, so the general rule of an integer from 0 upwards applies,
  // whereas the declared form fixes it at 0.
  Json planned = json_object({{"properties", json_object({{"basis", json_object({{"const", "integration_plan"}})},
                                                          {"kind", enum_schema({"derived_from", "integrates", "reverts"})},
                                                          {"declaring_actor_id", type_of("null")},
                                                          {"integration_plan_id", ref("id")}})}});
  // Added beside the general rules, so a relation must meet those and exactly one form. A declared
  // "retry_of" with an actor, a null plan and position 0 fits the first form. A declared
  // "integrates" fits neither, because that kind belongs to the planned form.
  relation["oneOf"] = Json::array({std::move(declared), std::move(planned)});
  defs["relationView"] = std::move(relation);
  // The placeholders stand for exactly these definitions.
  if (defs.size() != std::size(kCommonDefNames) ||
      !std::equal(defs.begin(), defs.end(), std::begin(kCommonDefNames),
                  [](const auto& def, std::string_view name) { return def.first == name; }))
    cli::fatal_internal_error("schemas::common_defs: the definitions and their names differ");
  return defs;
}

}  // namespace quorl::schemas
