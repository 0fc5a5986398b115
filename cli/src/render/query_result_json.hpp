// The document of `query select` ("quorl.query_result") and its human line.
//
//   {"bounds", "document_kind": "quorl.query_result",
//    "history_validation" (only when the sparse load produced the data),
//    "items": [{"classification", "entity", "field_classifications",
//               "record": {"entity": record kind, "record": body},
//               "relations": [{"classification", "from", "relation", "to"}]}],
//    "page": {"limit", "matched", "next_cursor": cursor text or null,
//             "returned"},
//    "query_language_version", "selector", "selector_digest_hex",
//    "snapshot", "usage"}
//
// Every member of every record is written; an absent value is null. An
// entity reference is {"entity", "value"}: an identifier's text, or for a
// path {"checkpoint_id", "path": {"bytes_base64", "display"}}. The cursor
// record never appears: the page carries its encoded text.
//
// A decision's and a capture record's "mutation" is the envelope's own form,
// {"actor_id", "idempotency_key", "request_digest": [32 integers 0-255]}, as
// the published result schema describes it; only the payload of an Event
// item keeps the mutation document of the command line ("version",
// "request_digest_hex").
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "agent_query/query.hpp"
#include "base/result.hpp"

namespace quorl::cli {

nlohmann::json agent_entity_ref_json(const agent_query::AgentEntityRef& ref);
nlohmann::json agent_query_item_json(const agent_query::AgentQueryItem& item);
// The selector's document form: the members of its compact form, sorted.
nlohmann::json agent_selector_json(const agent_query::AgentSelectorV1& selector);

// Fails only as selector::encode_cursor fails for the next page's cursor.
Result<nlohmann::json> agent_query_document_json(const agent_query::AgentQueryResult& result);

// "{returned} of {matched} matching item(s) at {event set fingerprint}".
std::string display_agent_query(const agent_query::AgentQueryResult& result);

}  // namespace quorl::cli
