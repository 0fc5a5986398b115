// Shapes that recur across machine documents, built in one place so they are
// identical wherever they appear: repository paths and path lists, lease
// scopes, the idempotency metadata of a recorded mutation, and the three ways
// a mutating command adds its operation identity beside its domain result.
//
// A 32-byte digest is written with id::encode_hex (64 lowercase hex digits).
//
// None of these fails on any input. The mutation result shapes check their
// contract with the dispatcher (the domain result is an object and does not
// already hold the metadata keys); a violation is a defect and ends the
// process through fatal_internal_error.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <optional>

#include <nlohmann/json.hpp>

#include "base/digest.hpp"
#include "id/id.hpp"
#include "ledger/views/summary.hpp"

namespace quorl::history {
class MutationEnvelopeV1;
}
namespace quorl::lease {
struct LeaseScope;
}

namespace quorl::cli {

// A JSON array of `render(item)` for each item, in order.
template <class Item, class Render>
nlohmann::json array_of(std::span<const Item> items, Render render) {
  nlohmann::json out = nlohmann::json::array();
  for (const Item& item : items) out.push_back(render(item));
  return out;
}
template <class Item, class Render>
nlohmann::json array_of(const std::vector<Item>& items, Render render) {
  return array_of(std::span<const Item>(items), std::move(render));
}

// The printable text of a repository path. A path that is valid UTF-8 and
// holds no control character (C0, DEL, C1) and no bidirectional formatting
// mark is its own text; any other path is written byte by byte: "/" and
// printable ASCII as themselves, a backslash doubled, every other byte as
// "\x" and two lowercase hex digits. Lossless either way.
std::string display_repository_path(std::string_view bytes);

// {"bytes_base64": the exact bytes in standard padded Base64,
//  "display": display_repository_path of the bytes}.
nlohmann::json path_json(std::string_view bytes);

// One path object per path, in the given order, duplicates included.
nlohmann::json path_list_json(std::span<const std::string> paths);

// {"kind": "exact" or "prefix", "path": path_json of the scope's path}.
nlohmann::json lease_scope_json(const lease::LeaseScope& scope);
// The same object from the kind's text and the raw path, as an error holds a scope.
nlohmann::json lease_scope_json(std::string_view kind, std::string_view path);

// {"actor_id", "idempotency_key", "request_digest_hex", "version": 1}.
nlohmann::json mutation_json(const history::MutationEnvelopeV1& envelope);

// The canonical text of a present identifier (anything with to_string()),
// else null.
template <class Id>
nlohmann::json optional_id_json(const std::optional<Id>& id) {
  return id ? nlohmann::json(id->to_string()) : nlohmann::json(nullptr);
}

// The canonical texts of identifiers, in the given order.
template <class Ids>
nlohmann::json id_texts_json(const Ids& ids) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& id : ids) out.push_back(id.to_string());
  return out;
}

// A bounded collection of identifiers: {"items": id_texts_json of the items,
// "returned", "total", "truncated"}.
template <class Collection>
nlohmann::json summary_collection_json(const Collection& collection) {
  return {{"items", id_texts_json(collection.items)},
          {"returned", collection.returned},
          {"total", collection.total},
          {"truncated", collection.truncated}};
}

// A present text or Timestamp as itself, else null.
template <class T>
nlohmann::json optional_json(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// {"items": each element through `item`, "returned", "total", "truncated"}:
// the one shape of a bounded collection (a ledger::SummaryCollection or any
// view with the same four members), whatever it holds.
template <class Collection, class Item>
nlohmann::json bounded_collection_json(const Collection& collection, Item item) {
  nlohmann::json items = nlohmann::json::array();
  for (const auto& value : collection.items) items.push_back(item(value));
  return nlohmann::json{{"items", std::move(items)},
                        {"returned", collection.returned},
                        {"total", collection.total},
                        {"truncated", collection.truncated}};
}

// A bounded collection of identifiers, each written as its text.
template <class Id>
nlohmann::json summary_collection_json(const ledger::SummaryCollection<Id>& collection) {
  return bounded_collection_json(collection, [](const Id& id) { return nlohmann::json(id.to_string()); });
}

// The bounded form of a summary text under the base name `key`:
// "{key}_byte_length", "{key}_preview", "{key}_preview_truncated" and, only
// when the text carries its whole content (it was expanded), "{key}" itself.
// `object` must be an object; the keys are added in place.
void insert_summary_text(nlohmann::json& object, std::string_view key, const ledger::SummaryText& text);

// The header of a summary list: {"detail": "summary", "expanded": the
// accepted expansion names as given (byte order, no repetition), "version": 1}.
nlohmann::json projection_header(std::span<const std::string_view> expanded);

// An authoritative ledger mutation: the domain object with "operation_id"
// (the recording Event, or the earlier one on a replay) and "replayed" added.
// The domain result must be an object holding neither key.
nlohmann::json operation_mutation_json(nlohmann::json domain, const id::ObjectId& operation_id,
                                       bool replayed);

// A workspace action recorded as an authoritative Event: the domain object
// with "operation_id" added and "replayed" set, replacing a "replayed" the
// domain result already holds (the Capture Policy update outcome carries one).
nlohmann::json authoritative_event_operation_json(nlohmann::json domain, const id::ObjectId& event_id,
                                                  bool replayed);

// A repository-local command made retry-safe by a receipt: the domain object
// with "operation_id" (the receipt identifier's text,
// "local-operation:v1:b3:..."), "request_digest_hex" and "replayed" added.
// The domain result must be an object holding none of the three.
nlohmann::json local_operation_result_json(nlohmann::json domain, std::string_view receipt_id_text,
                                           const digest::Digest& request_digest, bool replayed);

}  // namespace quorl::cli
