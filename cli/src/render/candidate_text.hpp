// Human list lines of Candidates, full and summary rows alike. Pure
// functions; none fails.
#pragma once

#include <string>

#include "ledger/views/candidate_evidence.hpp"

namespace quorl::cli {

// "{run} | {status} | canonical={true|false} | change={} | actor={} |
//  checkpoint={result} | decision={event or null} | evidence={count}".
std::string display_candidate_summary(const ledger::CandidateView& view);
// The same line; the count is the Evidence total, listed or not.
std::string display_candidate_projection_summary(const ledger::CandidateSummaryView& view);

}  // namespace quorl::cli
