// Human lines of the intent commands, one per reservation or overlap.
// Operations, targets, tags and summaries are written by Actors and printed
// through quote_metadata, so a row stays one line.
#pragma once

#include <string>
#include <vector>

#include "ledger/views/coordination.hpp"
#include "ledger/views/intent_overlaps.hpp"

namespace quorl::cli {

// The reason names joined with "," and no space, in the view's order.
std::string intent_reasons_text(const std::vector<ledger::IntentOverlapReason>& reasons);

// "{id} | {status} | operation={op} | run={run} | targets=[{t,...}] |
//  scopes=[{s,...}] | tags=[{t,...}] | summary={summary}": targets by their
// stored value, quoted; scopes as display_lease_scope; tags, operation and
// summary quoted.
std::string display_intent_reservation_summary(const ledger::IntentReservationView& view);

// "{first id} <> {second id} | reasons={names}".
std::string display_intent_overlap_summary(const ledger::IntentOverlapView& overlap);

// The warning `intent reserve` prints on standard error in human mode for
// one overlap: "warning: intent overlap with {id} | reasons={names}\n".
std::string intent_overlap_warning(const ledger::IntentReservationOverlapView& overlap);

}  // namespace quorl::cli
