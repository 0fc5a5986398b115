// The dispatcher arms of `local-operation list` and `local-operation show`.
#pragma once

#include "dispatch/frame.hpp"
#include "grammar/matches.hpp"
#include "grammar/root.hpp"

namespace quorl::cli {

// Lists receipts in identifier order. With --offset or --count the list is
// served as a page and its document gains "page" (and its text the matched
// count when --count asked for it); otherwise it is the cursor listing
// continued by --after, whose "next_cursor" names where to go on.
Dispatched run_local_operation_list(const grammar::ParsedCommandLine& parsed, const GlobalOptions& globals);

// Shows one receipt; a receipt that does not exist is LOCAL_OPERATION_NOT_FOUND.
Dispatched run_local_operation_show(const grammar::ParsedCommandLine& parsed, const GlobalOptions& globals);

}  // namespace quorl::cli
