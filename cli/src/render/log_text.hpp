// Human lines of the Event log.
#pragma once

#include <string>

#include "ledger/views/event_views.hpp"

namespace quorl::cli {

// "{event} | {type} | {timestamp text} | actor={} | change={} | run={}",
// an absent Change or Run as "null". Every field is an identifier, a type
// token or a number: nothing a caller wrote reaches the line.
std::string display_event_summary(const ledger::EventView& view);
// The same line from a summary row.
std::string display_event_projection_summary(const ledger::EventSummaryView& view);

}  // namespace quorl::cli
