// One Event of `index.db` read back from its stored bytes, and the Selection
// Decision stored beside an acceptance: the fields of a view that the tables
// keep in no column of their own.
//
// The bytes decode strictly ("invalid canonical Event bytes: {}") to the
// Event of the row's ID ("canonical Event bytes do not hash to the indexed
// Event ID"); a decision payload decodes strictly ("invalid Selection
// Decision definition payload: {}"). Each is INDEX_CORRUPT for `index.db`.
// Whether a row agrees with history is the proof's question, not this one's.
#pragma once

#include <optional>

#include "base/result.hpp"
#include "history/event.hpp"
#include "id/id.hpp"
#include "ledger/index/sqlite.hpp"
#include "provenance/selection_decision.hpp"

namespace quorl::ledger {

// None when the index has no row for `event_id`.
Result<std::optional<history::Event>> read_indexed_event(const sql::Connection& connection,
                                                         const id::ObjectId& event_id);

// None when the index has no Selection row for the acceptance Event.
Result<std::optional<provenance::SelectionDecision>> read_indexed_selection_decision(
    const sql::Connection& connection, const id::ObjectId& acceptance_event_id);

}  // namespace quorl::ledger
