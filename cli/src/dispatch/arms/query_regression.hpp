// `query regression`: every --observation read in the order given (the
// first malformed one is the command's failure, and no search runs), then
// one step of the regression search under the shared history lock. Writes
// nothing. The document is the search's projection document, the human
// text "{state}: {state digest}".
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/query_regression.hpp"

namespace quorl::cli {

ArmResult run_query_regression(const QueryRegressionArguments& args, const GlobalOptions& globals);

}  // namespace quorl::cli
