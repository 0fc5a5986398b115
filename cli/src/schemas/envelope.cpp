/*
 * Defines the envelope around a command's output, where "ok" decides between "data" and "error",
 * and the mutation block that other documents embed as a definition.
 */
#include "schemas/records.hpp"

namespace quorl::schemas {

namespace {

// One form of the envelope: "ok" fixed, one member required, the other
// forbidden.
Json envelope_form(bool ok, std::string_view present, std::string_view absent) {
  return Json{{"properties", {{"ok", Json{{"const", ok}}}}},
              {"required", Json::array({std::string(present)})},
              {"not", Json{{"required", Json::array({std::string(absent)})}}}};
}

}  // namespace

Json machine_envelope_schema() {
  // "details" has an empty schema, so any value passes.
  const Json error = object_schema({"code", "message", "details"}, {{"code", Json{{"type", "string"}}},
                                                                    {"message", Json{{"type", "string"}}},
                                                                    {"details", Json::object()}});
  // "data" and "error" are both declared here because "additionalProperties" looks only at the
  // "properties" beside it; names mentioned solely in the "oneOf" forms would be refused. The
  // forms then settle which one is present.
  Json root{{"type", "object"},
            {"required", Json::array({"schema_version", "ok", "command"})},
            {"properties",
             {{"schema_version", Json{{"const", 1}}},
              {"ok", Json{{"type", "boolean"}}},
              {"command", Json{{"type", "string"}}},
              {"data", Json::object()},
              {"error", error}}},
            {"oneOf", Json::array({envelope_form(true, "data", "error"), envelope_form(false, "error", "data")})},
            {"additionalProperties", false}};
  return root;
}

// The digest is an array of exactly 32 byte values, not a hex string. "id" is a reference the
// embedding document must define.
Json mutation_envelope_schema() {
  return object_schema(
      {"actor_id", "idempotency_key", "request_digest"},
      {{"actor_id", schema_ref("id")},
       {"idempotency_key",
        Json{{"type", "string"}, {"minLength", 1}, {"maxLength", 256}, {"pattern", "^[^\\u0000-\\u001f]+$"}}},
       {"request_digest", Json{{"type", "array"},
                               {"minItems", 32},
                               {"maxItems", 32},
                               {"items", Json{{"type", "integer"}, {"minimum", 0}, {"maximum", 255}}}}}});
}

}  // namespace quorl::schemas
