// JSON of the index commands.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "id/typed_id.hpp"
#include "ledger/index/projection.hpp"
#include "ledger/views/actor_change_run.hpp"
#include "ledger/views/candidate_evidence.hpp"
#include "ledger/views/event_views.hpp"
#include "ledger/views/selection.hpp"

namespace quorl::cli {

// The sixteen counts under their own names.
nlohmann::json index_rebuild_json(const ledger::IndexRebuildOutcome& counts);

// The browse document without its "page": the fixed "projection"
// description, "kind", the four "filters" (null when not given) and "items".
nlohmann::json index_browse_json(std::string_view kind, const std::optional<history::ActorId>& actor,
                                 const std::optional<history::ChangeId>& change,
                                 const std::optional<history::RunId>& run,
                                 std::optional<std::string_view> event_type, nlohmann::json items);

// The minimal row object of each kind (identifiers as canonical text, a
// Timestamp as {"nanoseconds", "seconds"}).
nlohmann::json index_browse_row_json(const ledger::ChangeSummaryView& row);
nlohmann::json index_browse_row_json(const ledger::RunSummaryView& row);
nlohmann::json index_browse_row_json(const ledger::EvidenceSummaryView& row);
nlohmann::json index_browse_row_json(const ledger::SelectionSummaryView& row);
nlohmann::json index_browse_row_json(const ledger::EventSummaryView& row);

}  // namespace quorl::cli
