// `query select`: the selector read and normalised, the cursor (when given)
// decoded against it before any history is read, then one page of the
// agent query; the loads take and release the shared history lock. Writes
// nothing. The document is "quorl.query_result" with the selector digest and
// the next page's cursor text; the human text "{returned} of {matched}
// matching item(s) at {event set fingerprint}".
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/query_select.hpp"

namespace quorl::cli {

ArmResult run_query_select(const QuerySelectArguments& args, const GlobalOptions& globals);

}  // namespace quorl::cli
