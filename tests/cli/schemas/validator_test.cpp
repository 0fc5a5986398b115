// Every published schema is a valid Draft 2020-12 schema, and accepts and refuses
// documents as its contract says, both judged by the independent validator.
#include <gtest/gtest.h>

#include <functional>

#include "cli/schemas/schema_rows.hpp"
#include "cli/schemas/validator.hpp"
#include "schemas/catalog.hpp"
#include "schemas/records.hpp"

namespace quorl::schemas {
namespace {
namespace validator_test {

using Edit = std::function<void(Json&)>;

// One document: a base made valid, an edit, and whether the schema must
// accept the result.
using Row = SchemaRow;

// These namespace constants are initialised from top to bottom, and some initialisers read earlier
// ones directly or through helper functions. A constant moved above one it uses would read an
// object that has not been constructed yet.
const std::string kHex32 = "0123456789abcdef0123456789abcdef";
// Doubling kHex32 gives 64 lower-case digits, used for the long IDs. Rows that want a workspace ID
// one digit short take kHex32.substr(1), which leaves 31.
const std::string kHex64 = kHex32 + kHex32;

// The envelope rows start from this success and the failure below. The empty data object is just
// one possibility: a row replaces it with null and still expects acceptance, while adding an error
// member beside it must be refused.
const Json kEnvelopeSuccess = Json::parse(R"({"schema_version":1,"command":"tag.show","ok":true,"data":{}})");
const Json kEnvelopeFailure = Json::parse(
    R"({"schema_version":1,"command":"tag.show","ok":false,"error":{"code":"X","message":"m","details":{}}})");

// Algorithm is null here but present, and the row that erases the key expects a refusal. Rows
// testing an algorithm replace the null with an object, so the other four members stay valid and
// cannot cause the refusal.
const Json kClaim = Json::parse(
    R"({"authority":"authoritative","epistemic":"observed","supporting_event_ids":[],"supporting_object_ids":[],"algorithm":null})");

// The digest parts are two digits long, which the tag rows accept. The workspace status documents
// further down need full-length IDs, so these short forms cannot be copied there.
const Json kTagView = Json::parse(R"({"name":"v1.0","tag_event_id":"event:v1:b3:aa",
  "created_at":{"seconds":1,"nanoseconds":0},"declaring_actor_id":"actor:v1:aa",
  "target_main_event_id":"event:v1:b3:bb","target_checkpoint_id":"checkpoint:v1:b3:cc"})");
const Json kTagShow = Json{{"document_kind", "quorl.tag_projection"}, {"version", 1}, {"tag", kTagView}};
// A create result is the show result with two more members. Erasing replayed leaves operation_id
// behind, so the row that does this tests a document halfway between the two forms, and expects it
// to be refused.
const Json kTagCreate = [] {
  Json d = kTagShow;
  d["operation_id"] = "operation:v1:b3:dd";
  d["replayed"] = false;
  return d;
}();
// Count and next_offset are null yet present, and the tag list is empty. Rows fill tags with 100
// or 101 copies of kTagView without touching the page, so the page's returned stays 0 even in the
// accepted row with 100 tags.
const Json kTagList = Json::parse(R"({"document_kind":"quorl.tag_projection","version":1,"tags":[],
  "page":{"offset":0,"limit":100,"count":null,"returned":0,"truncated":false,"next_offset":null}})");

// A relation with basis declared names an actor, has a null plan and sits at source position 0.
// Rows break one of these at a time, for example by moving it to position 2. The time pairs
// negative seconds with 999999999 nanoseconds, the largest value below the refused 1000000000.
const Json kDeclaredRelation = Json::parse(R"({"kind":"retry_of","subject":{"kind":"run","id":"run:v1:b3:aa"},
  "antecedent":{"kind":"run","id":"run:v1:b3:bb"},"basis":"declared","basis_event_id":"event:v1:b3:cc",
  "recorded_at":{"seconds":-5,"nanoseconds":999999999},"declaring_actor_id":"actor:v1:aa",
  "integration_plan_id":null,"source_position":0})");
// This is the counterpart with basis integration_plan: the actor is null, a plan is named and the
// position is above 0. Its kind is tied to the basis too, since changing it to retry_of must be
// refused.
const Json kPlannedRelation = Json::parse(R"({"kind":"integrates","subject":{"kind":"change","id":"change:v1:b3:aa"},
  "antecedent":{"kind":"change","id":"change:v1:b3:bb"},"basis":"integration_plan","basis_event_id":"event:v1:b3:cc",
  "recorded_at":{"seconds":1,"nanoseconds":0},"declaring_actor_id":null,
  "integration_plan_id":"integration:v1:b3:ee","source_position":5})");
const Json kRelationDeclare = Json{{"document_kind", "quorl.relation_projection"},
                                   {"version", 1},
                                   {"relation", kDeclaredRelation},
                                   {"operation_id", "operation:v1:b3:dd"},
                                   {"replayed", true}};
// The order of the two relations matters: a row edits relations[1] and counts on it being the
// planned one. This form carries bounds where the tag list carries a page, and adding a page to it
// must be refused.
const Json kRelationList = Json{
    {"document_kind", "quorl.relation_projection"},
    {"version", 1},
    {"relations", Json::array({kDeclaredRelation, kPlannedRelation})},
    {"bounds", Json::parse(R"({"maximum_history_events":100000,"limit":100,"offset":0,"matched":2,"returned":2,
      "truncated":false,"next_offset":null})")},
    {"usage", Json{{"history_events_loaded", 7}}}};

Json path_json() { return Json{{"display", "a.txt"}, {"bytes_base64", "YS50eHQ="}}; }
// It reads kHex64, so a constant whose initialiser calls it has to be defined below kHex64. Each
// call builds a new object, so an edit to one before or after value does not reach another.
Json entry_state() {
  return Json{{"kind", "file"}, {"executable", false}, {"object_id", "blob:v1:b3:" + kHex64}};
}
// Both status versions start from these IDs. The workspace ID takes 32 digits and the other three
// take 64, so a new ID has to follow the length of its own kind.
Json status_ids() {
  return Json{{"workspace_id", "workspace:v1:" + kHex32},
              {"run_id", "run:v1:b3:" + kHex64},
              {"baseline_checkpoint_id", "checkpoint:v1:b3:" + kHex64},
              {"capture_policy_id", "capture-policy:v1:b3:" + kHex64}};
}
// Each of the four lists gets one element, so that the element schemas are exercised and rows can
// edit index 0. There is no document_kind: in this version adding one is an error, whereas in
// version 2 leaving it out is.
const Json kStatusV1 = [] {
  Json d = status_ids();
  d["tracked"] = Json::array({Json{{"path", path_json()}, {"status", "modified"}, {"before", entry_state()},
                                   {"after", entry_state()}}});
  d["untracked"] = Json::array({Json{{"path", path_json()}, {"kind", "unsupported"}}});
  d["excluded"] = Json::array(
      {Json{{"path", path_json()}, {"kind", "file"}, {"matching_scope", path_json()}, {"prefix_scope", true}}});
  // An added path has no earlier state, so before is null and after holds the entry.
  d["capture_diff"] = Json::array(
      {Json{{"path", path_json()}, {"change", "added"}, {"before", nullptr}, {"after", entry_state()}}});
  return d;
}();
// All nine members are present, with null where the entry has nothing to say. The rows at the
// limit of 1000 entries repeat this same object, so the page base and the large pages share one
// shape.
Json status_v2_entry() {
  return Json{{"path", path_json()},     {"classification", "excluded"}, {"tracked_status", nullptr},
              {"capture_change", nullptr}, {"before", nullptr},           {"after", nullptr},
              {"filesystem_kind", "file"}, {"matching_scope", nullptr},   {"prefix_scope", nullptr}};
}
const Json kStatusV2Summary = [] {
  Json d = status_ids();
  d["document_kind"] = "quorl.workspace_status";
  d["document_version"] = 2;
  d["capture_state"] = "clean";
  d["observation_fingerprint"] = "workspace-observation:v1:b3:" + kHex64;
  d["counts"] = Json::parse(R"({"tracked":0,"tracked_clean":0,"tracked_absent":0,"tracked_changed":0,"changed":0,
    "untracked":0,"excluded":0,"all":0})");
  // A summary states that it has no entries by holding null, not by leaving the key out. The row
  // that erases entries expects a refusal, so both assignments are needed for a valid base.
  d["entries"] = nullptr;
  d["page"] = nullptr;
  return d;
}();
// Copying the summary and filling entries and page turns it into the paged form. The counts stay
// at 0 although the page reports a total of 1, and the document is still expected to pass: the
// schema does not compare these numbers.
const Json kStatusV2Page = [] {
  Json d = kStatusV2Summary;
  d["entries"] = Json::array({status_v2_entry()});
  // The raw_path_bytes value sits exactly at its maximum, so 262145 in a later row is the first
  // value over it. The maximum itself is fixed as well: a row that sets it to 1 must be refused.
  d["page"] = Json::parse(R"({"selection":"all","limit":1000,"offset":0,"returned":1,"total":1,"next_offset":null,
    "truncated":false,"raw_path_bytes":262144,"maximum_raw_path_bytes":262144})");
  return d;
}();

// The cleanup_argv array has six elements, at indexes 0 to 5. The rows rely on this: erase(5)
// leaves five, push_back makes seven, and index 0 is the program name. The workspace ID in the
// command differs from the row's own workspace_id, and the schema is expected to accept that.
Json retention_row() {
  return Json{{"workspace_id", "workspace:v1:ab"},
              {"run_id", "run:v1:b3:" + kHex64},
              {"run_status", "completed"},
              {"candidate_status", nullptr},
              {"recovery_state", "none"},
              {"recovery_kind", nullptr},
              {"recovery_operation_id", nullptr},
              {"baseline_checkpoint_id", "checkpoint:v1:b3:" + kHex64},
              {"source_state", "not_inspected"},
              {"current_candidate", false},
              {"working_copy_handoff_safe", true},
              {"size", nullptr},
              {"disposition", "remove"},
              {"reasons", Json::array({"run_completed"})},
              {"cleanup_argv", Json::array({"qz", "workspace", "remove", "workspace:v1:" + kHex32,
                                             "--idempotency-key", "workspace-retention-remove-" + kHex32})}};
}
// The single workspace row is at index 0, where the edits reach for it. The row count limit is
// tested by replacing the array with 101 copies, while the page keeps returned at 1.
const Json kRetention = [] {
  Json d{{"document_kind", "quorl.workspace_retention"},
         {"document_version", 1},
         {"authority", "local_operational"},
         {"options", Json{{"inspect_source", false}, {"measure_size", false}}},
         {"workspaces", Json::array({retention_row()})}};
  d["page"] = Json::parse(R"({"offset":0,"limit":100,"count":null,"returned":1,"truncated":false,"next_offset":null})");
  return d;
}();

// For rows that judge the base itself. These show that a base is valid before its edited forms are
// judged, so a refusal can be put down to the edit.
const Edit kAsIs = [](Json&) {};

// A row points at its base, so the base must outlive the row; the namespace constants do. An edit
// should name existing keys with care: operator[] on a non-const Json inserts a missing key, so a
// misspelt one adds a stray member, and a row expecting refusal could then pass for the wrong
// reason. On a const Json, as in kEnvelopeFailure["error"], the key must exist. The full URN
// selects version 1 of the workspace status; the short name is used for version 2.
std::vector<Row> rows() {
  return {
      // The envelope.
      {"machine-envelope", "success", &kEnvelopeSuccess, kAsIs, true},
      {"machine-envelope", "failure", &kEnvelopeFailure, kAsIs, true},
      {"machine-envelope", "success with null data", &kEnvelopeSuccess, [](Json& d) { d["data"] = nullptr; }, true},
      {"machine-envelope", "both data and error", &kEnvelopeSuccess,
       [](Json& d) { d["error"] = kEnvelopeFailure["error"]; }, false},
      {"machine-envelope", "failure without error", &kEnvelopeFailure, [](Json& d) { d.erase("error"); }, false},
      {"machine-envelope", "schema_version 2", &kEnvelopeSuccess, [](Json& d) { d["schema_version"] = 2; }, false},
      {"machine-envelope", "command not a string", &kEnvelopeSuccess, [](Json& d) { d["command"] = 1; }, false},
      {"machine-envelope", "extra root member", &kEnvelopeSuccess, [](Json& d) { d["warnings"] = 0; }, false},
      {"machine-envelope", "error without details", &kEnvelopeFailure, [](Json& d) { d["error"].erase("details"); },
       false},
      {"machine-envelope", "details of any value", &kEnvelopeFailure, [](Json& d) { d["error"]["details"] = "x"; },
       true},
      // The stand-alone claim classification.
      {"claim-classification", "authoritative claim", &kClaim, kAsIs, true},
      {"claim-classification", "without algorithm", &kClaim, [](Json& d) { d.erase("algorithm"); }, false},
      {"claim-classification", "algorithm", &kClaim,
       [](Json& d) { d["algorithm"] = Json{{"name", "x"}, {"version", 1}}; }, true},
      {"claim-classification", "algorithm version 0", &kClaim,
       [](Json& d) { d["algorithm"] = Json{{"name", "x"}, {"version", 0}}; }, false},
      {"claim-classification", "algorithm fractional version", &kClaim,
       [](Json& d) { d["algorithm"] = Json{{"name", "x"}, {"version", 1.5}}; }, false},
      {"claim-classification", "algorithm empty name", &kClaim,
       [](Json& d) { d["algorithm"] = Json{{"name", ""}, {"version", 1}}; }, false},
      {"claim-classification", "third key in the algorithm", &kClaim,
       [](Json& d) { d["algorithm"] = Json{{"name", "x"}, {"version", 1}, {"extra", 0}}; }, false},
      {"claim-classification", "algorithm without a version", &kClaim,
       [](Json& d) { d["algorithm"] = Json{{"name", "x"}}; }, false},
      {"claim-classification", "extra top-level property", &kClaim, [](Json& d) { d["note"] = "x"; }, false},
      {"claim-classification", "unknown label", &kClaim, [](Json& d) { d["epistemic"] = "guessed"; }, false},
      {"claim-classification", "repeated plain strings", &kClaim,
       [](Json& d) { d["supporting_event_ids"] = Json::array({"x y", "x y"}); }, true},
      {"claim-classification", "number in a list", &kClaim,
       [](Json& d) { d["supporting_object_ids"] = Json::array({1}); }, false},
      // Tags.
      {"tag-result", "show", &kTagShow, kAsIs, true},
      {"tag-result", "create", &kTagCreate, kAsIs, true},
      {"tag-result", "create without replayed", &kTagCreate, [](Json& d) { d.erase("replayed"); }, false},
      {"tag-result", "list", &kTagList, kAsIs, true},
      {"tag-result", "list without page", &kTagList, [](Json& d) { d.erase("page"); }, false},
      {"tag-result", "list with a tag", &kTagList, [](Json& d) { d["tag"] = kTagView; }, false},
      {"tag-result", "no form", &kTagList, [](Json& d) { d.erase("page"); d.erase("tags"); }, false},
      {"tag-result", "100 tags", &kTagList, [](Json& d) { d["tags"] = repeat(kTagView, 100); }, true},
      {"tag-result", "101 tags", &kTagList, [](Json& d) { d["tags"] = repeat(kTagView, 101); }, false},
      {"tag-result", "limit 0", &kTagList, [](Json& d) { d["page"]["limit"] = 0; }, false},
      {"tag-result", "limit 101", &kTagList, [](Json& d) { d["page"]["limit"] = 101; }, false},
      {"tag-result", "negative offset", &kTagList, [](Json& d) { d["page"]["offset"] = -1; }, false},
      {"tag-result", "one-letter name", &kTagShow, [](Json& d) { d["tag"]["name"] = "a"; }, true},
      {"tag-result", "name with separators", &kTagShow, [](Json& d) { d["tag"]["name"] = "a/b.c+d_e-f"; }, true},
      {"tag-result", "name ending in a hyphen", &kTagShow, [](Json& d) { d["tag"]["name"] = "ab-"; }, false},
      {"tag-result", "name of 129 characters", &kTagShow, [](Json& d) { d["tag"]["name"] = std::string(129, 'a'); },
       false},
      {"tag-result", "nanoseconds 1e9", &kTagShow, [](Json& d) { d["tag"]["created_at"]["nanoseconds"] = 1000000000; },
       false},
      {"tag-result", "version 2", &kTagShow, [](Json& d) { d["version"] = 2; }, false},
      // Relations.
      {"relation-result", "declare", &kRelationDeclare, kAsIs, true},
      {"relation-result", "list of both bases", &kRelationList, kAsIs, true},
      {"relation-result", "declared relation of kind integrates", &kRelationDeclare,
       [](Json& d) { d["relation"]["kind"] = "integrates"; }, false},
      {"relation-result", "planned relation of kind retry_of", &kRelationList,
       [](Json& d) { d["relations"][1]["kind"] = "retry_of"; }, false},
      {"relation-result", "declared relation at position 2", &kRelationDeclare,
       [](Json& d) { d["relation"]["source_position"] = 2; }, false},
      {"relation-result", "declared relation naming a plan", &kRelationDeclare,
       [](Json& d) { d["relation"]["integration_plan_id"] = "integration:v1:b3:ee"; }, false},
      {"relation-result", "endpoint of kind checkpoint", &kRelationDeclare,
       [](Json& d) { d["relation"]["subject"]["kind"] = "checkpoint"; }, false},
      {"relation-result", "declare without replayed", &kRelationDeclare, [](Json& d) { d.erase("replayed"); }, false},
      {"relation-result", "declare with bounds", &kRelationDeclare,
       [](Json& d) { d["bounds"] = kRelationList["bounds"]; }, false},
      {"relation-result", "101 relations", &kRelationList,
       [](Json& d) { d["relations"] = repeat(kDeclaredRelation, 101); }, false},
      {"relation-result", "returned 101", &kRelationList, [](Json& d) { d["bounds"]["returned"] = 101; }, false},
      {"relation-result", "page member", &kRelationList, [](Json& d) { d["page"] = kTagList["page"]; }, false},
      // Workspace status, both versions.
      {"urn:quorl:schema:workspace-status:v1", "full lists", &kStatusV1, kAsIs, true},
      {"urn:quorl:schema:workspace-status:v1", "with a document kind", &kStatusV1,
       [](Json& d) { d["document_kind"] = "quorl.workspace_status"; }, false},
      {"urn:quorl:schema:workspace-status:v1", "excluded without a scope", &kStatusV1,
       [](Json& d) { d["excluded"][0]["matching_scope"] = nullptr; }, false},
      {"urn:quorl:schema:workspace-status:v1", "workspace ID of 31 digits", &kStatusV1,
       [](Json& d) { d["workspace_id"] = "workspace:v1:" + kHex32.substr(1); }, false},
      {"urn:quorl:schema:workspace-status:v1", "object ID of a commit", &kStatusV1,
       [](Json& d) { d["tracked"][0]["before"]["object_id"] = "checkpoint:v1:b3:" + kHex64; }, false},
      {"workspace-status", "summary", &kStatusV2Summary, kAsIs, true},
      {"workspace-status", "page", &kStatusV2Page, kAsIs, true},
      {"workspace-status", "summary without entries", &kStatusV2Summary, [](Json& d) { d.erase("entries"); }, false},
      {"workspace-status", "without a document kind", &kStatusV2Summary, [](Json& d) { d.erase("document_kind"); },
       false},
      {"workspace-status", "workspace ID of 31 digits", &kStatusV2Summary,
       [](Json& d) { d["workspace_id"] = "workspace:v1:" + kHex32.substr(1); }, false},
      {"workspace-status", "workspace ID in upper case", &kStatusV2Summary,
       [](Json& d) { d["workspace_id"] = "workspace:v1:0123456789ABCDEF0123456789ABCDEF"; }, false},
      {"workspace-status", "1000 entries", &kStatusV2Page,
       [](Json& d) { d["entries"] = repeat(status_v2_entry(), 1000); }, true},
      {"workspace-status", "1001 entries", &kStatusV2Page,
       [](Json& d) { d["entries"] = repeat(status_v2_entry(), 1001); }, false},
      {"workspace-status", "raw path bytes over", &kStatusV2Page, [](Json& d) { d["page"]["raw_path_bytes"] = 262145; },
       false},
      {"workspace-status", "another raw path maximum", &kStatusV2Page,
       [](Json& d) { d["page"]["maximum_raw_path_bytes"] = 1; }, false},
      // Workspace retention.
      {"workspace-retention", "one row", &kRetention, kAsIs, true},
      {"workspace-retention", "argv of 5 elements", &kRetention,
       [](Json& d) { d["workspaces"][0]["cleanup_argv"].erase(5); }, false},
      {"workspace-retention", "argv of 7 elements", &kRetention,
       [](Json& d) { d["workspaces"][0]["cleanup_argv"].push_back("x"); }, false},
      {"workspace-retention", "argv of another program", &kRetention,
       [](Json& d) { d["workspaces"][0]["cleanup_argv"][0] = "git"; }, false},
      {"workspace-retention", "no cleanup", &kRetention, [](Json& d) { d["workspaces"][0]["cleanup_argv"] = nullptr; },
       true},
      {"workspace-retention", "no reasons", &kRetention,
       [](Json& d) { d["workspaces"][0]["reasons"] = Json::array(); }, false},
      {"workspace-retention", "an empty reason", &kRetention,
       [](Json& d) { d["workspaces"][0]["reasons"] = Json::array({""}); }, false},
      {"workspace-retention", "measured size", &kRetention,
       [](Json& d) {
         // The base has a null size, which is accepted as well. This row covers the other form, an
         // object holding the four measurements.
         d["workspaces"][0]["size"] = Json::parse(
             R"({"apparent_bytes":1,"allocated_bytes":4096,"filesystem_entries":2,"hardlinks_deduplicated":0})");
       },
       true},
      {"workspace-retention", "101 rows", &kRetention, [](Json& d) { d["workspaces"] = repeat(retention_row(), 101); },
       false},
      {"workspace-retention", "limit 0", &kRetention, [](Json& d) { d["page"]["limit"] = 0; }, false},
      {"workspace-retention", "authority derived", &kRetention, [](Json& d) { d["authority"] = "derived"; }, false},
      {"workspace-retention", "unknown source state", &kRetention,
       [](Json& d) { d["workspaces"][0]["source_state"] = "unknown"; }, false},
  };
}

// A schema of one shared definition, resolved inside the whole map, and the
// mutation envelope beside the map, as the schemas that carry them see them.
Json definition_schema(std::string_view name) {
  // The root starts as a reference by name, which can be resolved only once the shared definitions
  // are attached to the same document. The dialect is set on the root, because the result is
  // handed to the validator as a schema of its own.
  Json root = schema_ref(name);
  root["$schema"] = std::string(kSchemaDraft);
  return with_defs(std::move(root), common_defs());
}

// The views own nothing. They may point at string literals or at strings that live as long as the
// table, but not at a temporary built inside a table row.
struct DefinitionRow {
  std::string_view definition;  // empty: the mutation envelope
  std::string_view what;
  // JSON text, parsed just before the validator runs.
  std::string_view instance;
  bool accepted;
};

// This is kept as text because it is spliced into larger JSON texts.
const std::string kEntry = R"({"kind":"file","executable":false,"object_id":"blob:v1:b3:aa"})";

// The test builds the instance texts first, then a table that refers to them, and sends everything
// to the validator in one run. Answers come back by position, so cases must be added in table
// order.
TEST(SchemaValidatorTest, SharedDefinitionsAndTheMutationEnvelopeJudgeAsTheContractSays) {
  // The first element is 0 and the other 31 are 255, giving [0,255,...,255]. One valid digest thus
  // covers both ends of the byte range, and the three broken digests are cut from its text.
  const std::string digest32 = "[" + [] {
    std::string out;
    for (int i = 0; i < 32; ++i) out += (i ? ",255" : "0");
    return out;
  }() + "]";
  // Dropping the last five characters removes ",255]", and the new bracket closes a list of 31.
  const std::string digest31 = digest32.substr(0, digest32.size() - 5) + "]";
  // Removing the closing bracket and appending ",0]" gives 33 elements, each still a valid byte.
  const std::string digest33 = digest32.substr(0, digest32.size() - 1) + ",0]";
  // Skipping the two characters "[0" keeps the rest from the first comma on. The result is
  // [256,255,...,255], still 32 elements, so the length cannot be the reason for its refusal.
  const std::string digest256 = "[256" + digest32.substr(2);
  const auto mutation = [](std::string key, const std::string& digest) {
    // The key goes through dump() so that it is quoted and escaped. A raw tab or line feed inside
    // a JSON string would make the later parse throw; escaped, it reaches the validator as a
    // character of the key and is judged by the schema. The digest is already JSON text and is
    // inserted unchanged.
    return R"({"actor_id":"actor:v1:aa","idempotency_key":)" + Json(key).dump() + R"(,"request_digest":)" + digest + "}";
  };
  // These strings are built at run time, so they need an owner while the table holds views of
  // them. The table picks them by index: 0 to 2 are diff entries, 3 to 10 are mutation envelopes
  // and 11 is the long identifier. Inserting one in the middle shifts the later indexes and would
  // silently pair rows with the wrong text.
  const std::vector<std::string> owned{
      R"({"path":{"display":"a","bytes_base64":"YQ=="},"change":"added","before":null,"after":)" + kEntry + "}",
      R"({"path":{"display":"a","bytes_base64":"YQ=="},"change":"renamed","before":null,"after":)" + kEntry + "}",
      R"({"path":{"display":"a","bytes_base64":"YQ=="},"change":"added","before":null,"after":)" + kEntry +
          R"(,"mode":1})",
      mutation(std::string(256, 'k'), digest32),
      mutation(std::string(257, 'k'), digest32),
      mutation("with space", digest32),
      mutation("with\ttab", digest32),
      mutation("with\nline", digest32),
      mutation("k", digest31),
      mutation("k", digest33),
      mutation("k", digest256),
      Json(std::string(513, 'a')).dump(),
  };
  // Limits are tested from both sides where it matters: 999999999 nanoseconds pass and 1000000000
  // do not, and a key of 256 characters passes while 257 do not. A space is refused in an
  // identifier but allowed in an idempotency key, where a tab or a line feed is not.
  const std::vector<DefinitionRow> table{
      {"timestamp", "last nanosecond", R"({"seconds":-1,"nanoseconds":999999999})", true},
      {"timestamp", "a whole second of nanoseconds", R"({"seconds":1,"nanoseconds":1000000000})", false},
      {"diffEntry", "added entry", owned[0], true},
      {"diffEntry", "change word outside the five", owned[1], false},
      {"diffEntry", "extra property", owned[2], false},
      {"relationEndpoint", "run endpoint", R"({"kind":"run","id":"run:v1:aa"})", true},
      {"relationEndpoint", "checkpoint endpoint", R"({"kind":"checkpoint","id":"checkpoint:v1:aa"})", false},
      {"relationEndpoint", "third property", R"({"kind":"run","id":"run:v1:aa","at":0})", false},
      {"canonicalMain", "another name",
       R"({"name":"trunk","update_event_id":"e","updated_at":{"seconds":0,"nanoseconds":0},"target_checkpoint_id":"c",
          "accepted_change_id":"h","candidate_run_id":"r","decision_actor_id":"a"})",
       false},
      {"classification", "null algorithm with repeated IDs",
       R"({"authority":"derived","epistemic":"derived","supporting_event_ids":["e","e"],"supporting_object_ids":[],
          "algorithm":null})",
       true},
      {"classification", "algorithm version 0",
       R"({"authority":"derived","epistemic":"derived","supporting_event_ids":[],"supporting_object_ids":[],
          "algorithm":{"name":"x","version":0}})",
       false},
      {"id", "a space in an identifier", R"("run:v1 aa")", false},
      {"id", "513 characters", owned[11], false},
      {"candidate", "no Evidence",
       R"({"run_id":"r","candidate_event_id":"e","completed_at":{"seconds":0,"nanoseconds":0},"change_id":"c",
          "actor_id":"a","base_checkpoint_id":"b","result_checkpoint_id":"x","mode":"normal","status":"proposed",
          "decision_event_id":null,"canonical":false,"evidence_ids":[]})",
       true},
      {"", "key of 256 characters", owned[3], true},
      {"", "key of 257 characters", owned[4], false},
      {"", "key with a space", owned[5], true},
      {"", "key with a tab", owned[6], false},
      {"", "key with a line feed", owned[7], false},
      {"", "digest of 31 bytes", owned[8], false},
      {"", "digest of 33 bytes", owned[9], false},
      {"", "digest byte 256", owned[10], false},
  };
  // The envelope lies beside the shared definitions, not among them, so it gets the map attached
  // here instead of going through definition_schema.
  Json envelope = with_defs(mutation_envelope_schema(), common_defs());
  envelope["$schema"] = std::string(kSchemaDraft);
  std::vector<test::ValidatorCase> cases;
  for (const DefinitionRow& row : table) {
    // Each case carries its complete schema, including the shared definitions. Malformed instance
    // text throws here and fails the test, so a typing mistake in the table cannot be mistaken for
    // a refusal by the schema.
    cases.push_back({row.definition.empty() ? envelope : definition_schema(row.definition), Json::parse(row.instance)});
  }
  // The relationView schema has no row in the table. It is passed for the check that it is itself
  // a valid schema, and since it carries the shared definitions, they are checked along with it.
  const auto answers = test::run_validator({definition_schema("relationView"), envelope}, cases);
  EXPECT_EQ(answers.schemas[0], std::nullopt);
  EXPECT_EQ(answers.schemas[1], std::nullopt);
  // This has to be an assertion that stops the test, because the loop below indexes the answers by
  // table position.
  ASSERT_EQ(answers.cases.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    // An answer holding a value is an error message, so its absence means the instance was
    // accepted. For "digest byte 256" a message gives false, which matches the expected false. On
    // a mismatch the output shows the validator's message, or "accepted" if there was none.
    EXPECT_EQ(!answers.cases[i].has_value(), table[i].accepted)
        << table[i].definition << ": " << table[i].what << ": " << answers.cases[i].value_or("accepted");
  }
}

// The catalog drives this test, so a schema added there is checked without a change here. No cases
// are sent, just the documents.
TEST(SchemaValidatorTest, EverySchemaIsAValidDraft202012Schema) {
  std::vector<Json> schemas;
  std::vector<std::string> names;
  for (const CatalogRow& row : catalog_rows()) {
    names.push_back(schema_urn(row));
    // The dereference relies on schema_document finding a document for the URN just stored. Both
    // vectors grow together, which lets names[i] label the answer for schemas[i].
    schemas.push_back(*schema_document(names.back()));
  }
  const auto answers = test::run_validator(schemas, {});
  // The expected size comes from the catalog's constant, not from the vector built above, so a run
  // that judged too few schemas stops here instead of passing.
  ASSERT_EQ(answers.schemas.size(), kCatalogSize);
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(answers.schemas[i], std::nullopt) << names[i];
}

TEST(SchemaValidatorTest, DocumentsAreAcceptedAndRefusedAsTheContractSays) {
  // The rows are built when the test runs, after the constants they point to have been
  // initialised.
  expect_rows_judged(rows());
}

}  // namespace validator_test
}  // namespace
}  // namespace quorl::schemas
