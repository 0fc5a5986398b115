#include "render/json_helpers.hpp"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "command/frame.hpp"
#include "history/envelope.hpp"
#include "lease/scope.hpp"
#include "ledger/views/summary.hpp"

namespace quorl::cli {
namespace {

using nlohmann::json;

// True when `bytes` is well-formed UTF-8 that holds no unprintable code
// point, so that it can show as itself.
bool printable_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const encoding::Utf8Char c = encoding::utf8_char_at(bytes, i);
    if (!c.well_formed || encoding::is_unprintable(c.code_point)) return false;
    i += c.length;
  }
  return true;
}

std::string byte_escaped(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '\\') {
      out += "\\\\";
    } else if (b >= 0x20 && b <= 0x7E) {
      out += c;
    } else {
      out += "\\x";
      out += kDigits[b >> 4];
      out += kDigits[b & 0x0F];
    }
  }
  return out;
}

// The shapes' contract with the dispatcher: the domain result is an object.
void require_object(const json& domain, std::string_view message) {
  if (!domain.is_object()) fatal_internal_error(message);
}

}  // namespace

std::string display_repository_path(std::string_view bytes) {
  if (printable_utf8(bytes)) return std::string(bytes);
  return byte_escaped(bytes);
}

json path_json(std::string_view bytes) {
  return json{{"bytes_base64", encoding::base64_encode(bytes)}, {"display", display_repository_path(bytes)}};
}

json path_list_json(std::span<const std::string> paths) {
  json out = json::array();
  for (const std::string& path : paths) out.push_back(path_json(path));
  return out;
}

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
  object[base + "_byte_length"] = text.byte_length;
  object[base + "_preview"] = text.preview;
  object[base + "_preview_truncated"] = text.preview_truncated;
  if (text.full_text) object[base] = *text.full_text;
}

json projection_header(std::span<const std::string_view> expanded) {
  json names = json::array();
  for (std::string_view name : expanded) names.push_back(std::string(name));
  return json{{"detail", "summary"}, {"expanded", std::move(names)}, {"version", 1}};
}

json operation_mutation_json(json domain, const id::ObjectId& operation_id, bool replayed) {
  require_object(domain, "authoritative Operation domain result must be a JSON object");
  if (domain.contains("operation_id") || domain.contains("replayed"))
    fatal_internal_error("authoritative Operation domain result must not shadow Operation metadata");
  domain["operation_id"] = operation_id.to_string();
  domain["replayed"] = replayed;
  return domain;
}

json authoritative_event_operation_json(json domain, const id::ObjectId& event_id, bool replayed) {
  require_object(domain, "authoritative Operation domain result must be a JSON object");
  if (domain.contains("operation_id"))
    fatal_internal_error("assertion failed: !result.contains_key(\"operation_id\")");
  domain["operation_id"] = event_id.to_string();
  domain["replayed"] = replayed;
  return domain;
}

json local_operation_result_json(json domain, std::string_view receipt_id_text,
                                 const digest::Digest& request_digest, bool replayed) {
  require_object(domain, "local Operation domain result must be a JSON object");
  if (domain.contains("operation_id") || domain.contains("request_digest_hex") || domain.contains("replayed"))
    fatal_internal_error(
        "assertion failed: !result.contains_key(\"operation_id\") &&\n"
        "        !result.contains_key(\"request_digest_hex\") &&\n"
        "    !result.contains_key(\"replayed\")");
  domain["operation_id"] = std::string(receipt_id_text);
  domain["request_digest_hex"] = id::encode_hex(request_digest);
  domain["replayed"] = replayed;
  return domain;
}

}  // namespace quorl::cli
