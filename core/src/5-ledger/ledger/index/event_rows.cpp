/*
 * Fetches a single row by its key and rebuilds the object from the bytes kept in it. The two
 * readers share one shape: bind the ID as text, step once, decode while the statement still stands
 * on the row. A missing row is an ordinary empty result, while bytes that cannot be decoded are a
 * failure that names the index.
 */
#include "ledger/index/event_rows.hpp"

#include <string>
#include <utility>

#include "ledger/index/index_error.hpp"

namespace quorl::ledger {

Result<std::optional<history::Event>> read_indexed_event(const sql::Connection& connection,
                                                         const id::ObjectId& event_id) {
  sql::Statement select = QUORL_TRY(connection.prepare("SELECT event_bytes FROM events WHERE event_id = ?1"));
  const std::string text = event_id.to_string();
  QUORL_CHECK(select.bind(1, sql::Value::text(text)));
  if (!QUORL_TRY(select.step())) return std::optional<history::Event>();
  auto event = history::Event::decode_canonical(QUORL_TRY(select.bytes_view(0)));
  if (!event)
    return fail(index_reason(connection.control_path(), "invalid canonical Event bytes: " + event.error().message()));
  // Bytes can decode well and still sit under another Event's key, so the decoded Event's own ID
  // is compared with the one asked for.
  if (event->id() != event_id)
    return fail(index_reason(connection.control_path(), "canonical Event bytes do not hash to the indexed Event ID"));
  return std::optional(std::move(*event));
}

Result<std::optional<provenance::SelectionDecision>> read_indexed_selection_decision(
    const sql::Connection& connection, const id::ObjectId& acceptance_event_id) {
  sql::Statement select =
      QUORL_TRY(connection.prepare("SELECT definition_payload FROM selections WHERE acceptance_event_id = ?1"));
  const std::string text = acceptance_event_id.to_string();
  QUORL_CHECK(select.bind(1, sql::Value::text(text)));
  if (!QUORL_TRY(select.step())) return std::optional<provenance::SelectionDecision>();
  // Decoding is the only check made here; the payload is not compared with the acceptance Event it
  // was looked up by.
  auto decision = provenance::SelectionDecision::decode_canonical(QUORL_TRY(select.bytes_view(0)));
  if (!decision)
    return fail(index_reason(connection.control_path(),
                             "invalid Selection Decision definition payload: " + decision.error().message()));
  return std::optional(std::move(*decision));
}

}  // namespace quorl::ledger
