/*
 * Provides the JSON shapes shared by the command documents: paths, scopes, mutation metadata,
 * summary text and operation results. Small builders feed larger ones, so a path looks the same
 * alone, in a list or inside a scope. The three operation functions follow one sequence: check
 * that the domain result is an object, check for clashing keys, then add the metadata to their own
 * copy and return it.
 */
#include "render/json_helpers.hpp"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "base/path_display.hpp"
#include "command/frame.hpp"
#include "history/envelope.hpp"
#include "lease/scope.hpp"
#include "ledger/views/summary.hpp"

namespace quorl::cli {
namespace {

using nlohmann::json;

// The shapes' contract with the dispatcher: the domain result is an object.
void require_object(const json& domain, std::string_view message) {
  // Needed before any key is set: nlohmann::json quietly turns a null into an object on a keyed
  // write and throws for an array, so neither would be reported as a broken contract.
  if (!domain.is_object()) fatal_internal_error(message);
}

}  // namespace

std::string display_repository_path(std::string_view bytes) { return encoding::display_path_bytes(bytes); }

json path_json(std::string_view bytes) {
  // Paths are raw bytes, while JSON text must be valid Unicode and the library refuses to dump
  // invalid UTF-8 by default. The Base64 field carries the exact bytes and the display field is
  // meant for people.
  return json{{"bytes_base64", encoding::base64_encode(bytes)}, {"display", display_repository_path(bytes)}};
}

json path_list_json(std::span<const std::string> paths) {
  json out = json::array();
  for (const std::string& path : paths) out.push_back(path_json(path));
  return out;
}

// Delegates to the text overload so that a scope held as a struct and one held as plain strings
// cannot drift apart.
json lease_scope_json(const lease::LeaseScope& scope) { return lease_scope_json(lease::as_str(scope.kind), scope.path); }

json lease_scope_json(std::string_view kind, std::string_view path) {
  return json{{"kind", kind}, {"path", path_json(path)}};
}

json mutation_json(const history::MutationEnvelopeV1& envelope) {
  return json{{"actor_id", envelope.actor().to_string()},
              {"idempotency_key", envelope.idempotency_key()},
              {"request_digest_hex", id::encode_hex(envelope.request_digest())},
              {"version", 1}};
}

void insert_summary_text(json& object, std::string_view key, const ledger::SummaryText& text) {
  const std::string base(key);
  // Keys are derived from the base name: "summary" gives "summary_byte_length", "summary_preview"
  // and "summary_preview_truncated".
  object[base + "_byte_length"] = text.byte_length;
  object[base + "_preview"] = text.preview;
  object[base + "_preview_truncated"] = text.preview_truncated;
  // Without the full text the plain key is left out, not set to null, so its presence alone tells
  // a reader that the text was expanded.
  if (text.full_text) object[base] = *text.full_text;
}

json projection_header(std::span<const std::string_view> expanded) {
  json names = json::array();
  for (std::string_view name : expanded) names.push_back(std::string(name));
  return json{{"detail", "summary"}, {"expanded", std::move(names)}, {"version", 1}};
}

json operation_mutation_json(json domain, const id::ObjectId& operation_id, bool replayed) {
  require_object(domain, "authoritative Operation domain result must be a JSON object");
  // Assigning to an existing key would silently replace a domain value, so a clash ends the
  // process before anything is written.
  if (domain.contains("operation_id") || domain.contains("replayed"))
    fatal_internal_error("authoritative Operation domain result must not shadow Operation metadata");
  domain["operation_id"] = operation_id.to_string();
  domain["replayed"] = replayed;
  return domain;
}

json authoritative_event_operation_json(json domain, const id::ObjectId& event_id, bool replayed) {
  require_object(domain, "authoritative Operation domain result must be a JSON object");
  // Narrower than the checks in the two sibling functions: "replayed" may already be present, and
  // the argument wins. A domain result with "replayed": false and an argument of true comes out as
  // true.
  if (domain.contains("operation_id"))
    fatal_internal_error("assertion failed: !result.contains_key(\"operation_id\")");
  domain["operation_id"] = event_id.to_string();
  domain["replayed"] = replayed;
  return domain;
}

json local_operation_result_json(json domain, std::string_view receipt_id_text,
                                 const digest::Digest& request_digest, bool replayed) {
  require_object(domain, "local Operation domain result must be a JSON object");
  // The request digest is metadata in this shape too, so three names are reserved here instead of
  // two.
  if (domain.contains("operation_id") || domain.contains("request_digest_hex") || domain.contains("replayed"))
    fatal_internal_error(
        "assertion failed: !result.contains_key(\"operation_id\") &&\n"
        "        !result.contains_key(\"request_digest_hex\") &&\n"
        "    !result.contains_key(\"replayed\")");
  // The receipt identifier arrives as finished text and is copied unchanged, whereas the other two
  // shapes format an ObjectId themselves.
  domain["operation_id"] = std::string(receipt_id_text);
  domain["request_digest_hex"] = id::encode_hex(request_digest);
  domain["replayed"] = replayed;
  return domain;
}

}  // namespace quorl::cli
