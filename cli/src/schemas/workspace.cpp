/*
 * Builds the JSON Schema values for two documents: a workspace status in two versions, and a
 * workspace retention listing. The functions share no state and return a fresh value per call. The
 * status schema starts from a list of four identity properties, and one of two helpers appends the
 * members of the requested version to that same list, while the matching required names are added
 * separately by the caller. The retention schema is put together from the inside out, its nested
 * objects first and the root last. Member names mostly appear twice, once as required and once as
 * a property, and the two must be changed together.
 */
#include <string>
#include <vector>

#include "schemas/records.hpp"

namespace quorl::schemas {

namespace {

Json boolean() { return json_object({{"type", "boolean"}}); }

// The state of one entry before or after a change. object_id takes either prefix, "blob" or
// "tree", whatever kind says, since the two members are checked independently. "unsupported" is
// not a kind here, though entry_kind has it.
Json entry_state() {
  return object_schema({"kind", "executable", "object_id"},
                       {{"kind", enum_schema({"file", "directory", "symlink"})},
                        {"executable", boolean()},
                        {"object_id", Json{{"type", "string"}, {"pattern", "^(blob|tree):v1:b3:[0-9a-f]{64}$"}}}});
}

Json tracked_status() {
  return enum_schema({"clean", "absent", "added", "deleted", "modified", "type_changed", "executable_changed"});
}
// Not interchangeable with tracked_status: an entry that is gone is "removed" here and "deleted"
// there, and "clean" and "absent" exist only there.
Json capture_change() { return enum_schema({"added", "removed", "modified", "type_changed", "executable_changed"}); }
Json entry_kind() { return enum_schema({"file", "directory", "symlink", "unsupported"}); }


// Appends the four version 1 lists to the caller's properties. The names must equal those
// workspace_status_schema adds to its required list for version 1, as nothing here compares the
// two.
void status_v1_lists(std::vector<std::pair<std::string, Json>>& properties) {
  const Json state = entry_state();
  properties.emplace_back(
      "tracked", array_schema(object_schema({"path", "status", "before", "after"},
                                            {{"path", path_schema()},
                                             {"status", tracked_status()},
                                             {"before", nullable(state)},
                                             {"after", nullable(state)}})));
  properties.emplace_back("untracked",
                          array_schema(object_schema({"path", "kind"}, {{"path", path_schema()}, {"kind", entry_kind()}})));
  properties.emplace_back("excluded", array_schema(object_schema({"path", "kind", "matching_scope", "prefix_scope"},
                                                                 {{"path", path_schema()},
                                                                  {"kind", entry_kind()},
                                                                  {"matching_scope", path_schema()},
                                                                  {"prefix_scope", boolean()}})));
  properties.emplace_back(
      "capture_diff", array_schema(object_schema({"path", "change", "before", "after"},
                                                 {{"path", path_schema()},
                                                  {"change", capture_change()},
                                                  {"before", nullable(state)},
                                                  {"after", nullable(state)}})));
}

// Appends the members that only version 2 has, with the same duty as status_v1_lists: a name added
// here also has to go into the required list in the version 2 branch of workspace_status_schema.
void status_v2_members(std::vector<std::pair<std::string, Json>>& properties) {
  const Json state = entry_state();
  properties.emplace_back("document_kind", Json{{"const", "quorl.workspace_status"}});
  properties.emplace_back("document_version", Json{{"const", 2}});
  properties.emplace_back("capture_state", enum_schema({"clean", "dirty"}));
  properties.emplace_back("observation_fingerprint", workspace_status_id_schema("workspace-observation:v1:b3:", 64));
  // One list serves as the required names and as the source of the properties, so a counter added
  // here becomes both at once.
  const std::vector<std::string> counted{"tracked", "tracked_clean", "tracked_absent", "tracked_changed",
                                         "changed", "untracked",     "excluded",       "all"};
  std::vector<std::pair<std::string, Json>> counts;
  for (const std::string& name : counted) counts.emplace_back(name, uint_schema());
  properties.emplace_back("counts", object_schema(counted, std::move(counts)));
  // One shape covers the three classifications. All nine names are required, so a member that does
  // not apply to an entry is present as null instead of being left out.
  const Json entry = object_schema({"path", "classification", "tracked_status", "capture_change", "before", "after",
                                    "filesystem_kind", "matching_scope", "prefix_scope"},
                                   {{"path", path_schema()},
                                    {"classification", enum_schema({"tracked", "untracked", "excluded"})},
                                    {"tracked_status", nullable(tracked_status())},
                                    {"capture_change", nullable(capture_change())},
                                    {"before", nullable(state)},
                                    {"after", nullable(state)},
                                    {"filesystem_kind", nullable(entry_kind())},
                                    {"matching_scope", nullable(path_schema())},
                                    {"prefix_scope", nullable(boolean())}});
  // Written out by hand to carry the item cap. The 1000 is the same bound that limit and returned
  // have in the page below, so the three change together.
  properties.emplace_back("entries", nullable(Json{{"type", "array"}, {"maxItems", 1000}, {"items", entry}}));
  // 262144 stands here twice, as the upper bound of raw_path_bytes and as the constant
  // maximum_raw_path_bytes; a document reports the bound it is held to, so both must stay equal.
  const Json page = object_schema({"selection", "limit", "offset", "returned", "total", "next_offset", "truncated",
                                   "raw_path_bytes", "maximum_raw_path_bytes"},
                                  {{"selection", enum_schema({"changed", "tracked", "untracked", "excluded", "all"})},
                                   {"limit", bounded_int(1, 1000)},
                                   {"offset", uint_schema()},
                                   {"returned", bounded_int(0, 1000)},
                                   {"total", uint_schema()},
                                   {"next_offset", nullable(uint_schema())},
                                   {"truncated", boolean()},
                                   {"raw_path_bytes", bounded_int(0, 262'144)},
                                   {"maximum_raw_path_bytes", Json{{"const", 262'144}}}});
  properties.emplace_back("page", nullable(page));
}

}  // namespace

// Prefix "run:v1:b3:" with 64 digits gives "^run:v1:b3:[0-9a-f]{64}$". The anchors are needed
// because a schema pattern may otherwise match anywhere inside a longer string. The prefix goes
// into the expression unescaped, so it must hold no characters special to regular expressions; the
// ones passed here are letters, digits, hyphens and colons.
Json workspace_status_id_schema(std::string_view prefix, std::uint32_t digits) {
  std::string pattern = "^";
  pattern += prefix;
  pattern += "[0-9a-f]{";
  pattern += std::to_string(digits);
  pattern += "}$";
  return Json{{"type", "string"}, {"pattern", std::move(pattern)}};
}

// Version 1 selects the plain lists. Any other number gives the version 2 body, whose
// document_version is the constant 2, so the caller has to settle beforehand which versions exist.
Json workspace_status_schema(std::uint32_t version) {
  std::vector<std::string> required{"workspace_id", "run_id", "baseline_checkpoint_id", "capture_policy_id"};
  std::vector<std::pair<std::string, Json>> properties{
      {"workspace_id", workspace_status_id_schema("workspace:v1:", 32)},
      {"run_id", workspace_status_id_schema("run:v1:b3:", 64)},
      {"baseline_checkpoint_id", workspace_status_id_schema("checkpoint:v1:b3:", 64)},
      {"capture_policy_id", workspace_status_id_schema("capture-policy:v1:b3:", 64)}};
  // Version 1 has no document_kind or document_version member; those two arrive with version 2.
  if (version == 1) {
    status_v1_lists(properties);
    required.insert(required.end(), {"tracked", "untracked", "excluded", "capture_diff"});
  } else {
    status_v2_members(properties);
    required.insert(required.end(), {"document_kind", "document_version", "capture_state", "observation_fingerprint",
                                     "counts", "entries", "page"});
  }
  return object_schema(required, std::move(properties));
}

// The "anyOf" form works for any schema, including an enum or const that has no "type" to extend:
// null fails the first branch and passes the second. Json::array is spelled out because a bare
// brace list is read as an object or an array depending on its contents.
Json workspace_retention_nullable(Json schema) {
  return Json{{"anyOf", Json::array({std::move(schema), Json{{"type", "null"}}})}};
}

// Unlike workspace_status_id_schema this fixes no length: one or more lowercase hex digits pass,
// so "workspace:v1:a" matches.
Json workspace_retention_id_schema(std::string_view prefix) {
  std::string pattern = "^";
  pattern += prefix;
  pattern += "[0-9a-f]+$";
  return Json{{"type", "string"}, {"pattern", std::move(pattern)}};
}

Json workspace_retention_schema() {
  // The four sizes are required and not nullable inside the object, while the row makes the object
  // as a whole nullable: a size is given complete or as null.
  const Json size = object_schema({"apparent_bytes", "allocated_bytes", "filesystem_entries", "hardlinks_deduplicated"},
                                  {{"apparent_bytes", uint_schema()},
                                   {"allocated_bytes", uint_schema()},
                                   {"filesystem_entries", uint_schema()},
                                   {"hardlinks_deduplicated", uint_schema()}});
  const auto word = [](std::string_view text) { return Json{{"const", std::string(text)}}; };
  // An argument vector checked position by position. "prefixItems" alone would accept a shorter
  // array, so "minItems" demands all six, and "items": false refuses a seventh. The workspace id
  // must have exactly 32 digits here, which is stricter than the row's own workspace_id.
  const Json cleanup{{"type", "array"},
                     {"prefixItems", Json::array({word("qz"), word("workspace"), word("remove"),
                                                  Json{{"type", "string"}, {"pattern", "^workspace:v1:[0-9a-f]{32}$"}},
                                                  word("--idempotency-key"),
                                                  Json{{"type", "string"},
                                                       {"pattern", "^workspace-retention-remove-[0-9a-f]{32}$"}}})},
                     {"items", false},
                     {"minItems", 6},
                     {"maxItems", 6}};
  // All fifteen names are required, and five of them accept null. reasons needs at least one
  // non-empty string, whatever the disposition.
  const Json row = object_schema(
      {"workspace_id", "run_id", "run_status", "candidate_status", "recovery_state", "recovery_kind",
       "recovery_operation_id", "baseline_checkpoint_id", "source_state", "current_candidate",
       "working_copy_handoff_safe", "size", "disposition", "reasons", "cleanup_argv"},
      {{"workspace_id", workspace_retention_id_schema("workspace:v1:")},
       {"run_id", workspace_retention_id_schema("run:v1:b3:")},
       {"run_status", enum_schema({"active", "completed", "failed"})},
       {"candidate_status", workspace_retention_nullable(
                                enum_schema({"proposed", "accepted", "unselected", "rejected", "superseded"}))},
       {"recovery_state", enum_schema({"none", "required", "published_cleanup", "blocked"})},
       {"recovery_kind", workspace_retention_nullable(enum_schema({"restore", "capture_record"}))},
       {"recovery_operation_id",
        workspace_retention_nullable(workspace_retention_id_schema("workspace-operation:v1:b3:"))},
       {"baseline_checkpoint_id", workspace_retention_id_schema("checkpoint:v1:b3:")},
       {"source_state", enum_schema({"not_inspected", "clean", "dirty"})},
       {"current_candidate", boolean()},
       {"working_copy_handoff_safe", boolean()},
       {"size", workspace_retention_nullable(size)},
       {"disposition", enum_schema({"remove", "review", "retain"})},
       {"reasons", Json{{"type", "array"}, {"minItems", 1}, {"items", Json{{"type", "string"}, {"minLength", 1}}}}},
       {"cleanup_argv", workspace_retention_nullable(cleanup)}});
  // The upper limit of 100 matches the "maxItems" of workspaces in the root below; raising one
  // without the other would let a page ask for more rows than the document may hold. count is
  // nullable, so a page can be valid without a total.
  const Json page = object_schema({"offset", "limit", "count", "returned", "truncated", "next_offset"},
                                  {{"offset", uint_schema()},
                                   {"limit", bounded_int(1, 100)},
                                   {"count", workspace_retention_nullable(uint_schema())},
                                   {"returned", uint_schema()},
                                   {"truncated", boolean()},
                                   {"next_offset", workspace_retention_nullable(uint_schema())}});
  return object_schema({"document_kind", "document_version", "authority", "options", "workspaces", "page"},
                       {{"document_kind", Json{{"const", "quorl.workspace_retention"}}},
                        {"document_version", Json{{"const", 1}}},
                        {"authority", Json{{"const", "local_operational"}}},
                        {"options", object_schema({"inspect_source", "measure_size"},
                                                  {{"inspect_source", boolean()}, {"measure_size", boolean()}})},
                        {"workspaces", Json{{"type", "array"}, {"maxItems", 100}, {"items", row}}},
                        {"page", page}});
}

}  // namespace quorl::schemas
