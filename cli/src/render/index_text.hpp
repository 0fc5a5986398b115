// Human text of the index commands.
#pragma once

#include <string>

#include "ledger/index/projection.hpp"
#include "ledger/views/actor_change_run.hpp"
#include "ledger/views/candidate_evidence.hpp"
#include "ledger/views/event_views.hpp"
#include "ledger/views/selection.hpp"

namespace quorl::cli {

// "Indexed {} events, {} actors, ... and {} canonical Refs": the sixteen
// counts in field order, in decimal, on one line.
std::string index_rebuild_text(const ledger::IndexRebuildOutcome& counts);

// One line per browse row, fields separated by one space; status and mode
// names capitalised ("Open", "Normal").
std::string index_browse_row_line(const ledger::ChangeSummaryView& row);  // ID, status, intent preview
std::string index_browse_row_line(const ledger::RunSummaryView& row);     // ID, mode, status
std::string index_browse_row_line(const ledger::EvidenceSummaryView& row);   // ID, type, result
std::string index_browse_row_line(const ledger::SelectionSummaryView& row);  // Event, Change, Run
std::string index_browse_row_line(const ledger::EventSummaryView& row);      // ID, type

}  // namespace quorl::cli
