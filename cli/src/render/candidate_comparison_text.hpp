// The human text of a Candidate comparison. None fails.
#pragma once

#include <string>

#include "ledger/lists/candidates.hpp"

namespace quorl::cli {

// "Change {}: {} Candidate(s), {} pairwise comparison(s)", then per
// Candidate "{run} | base={} | result={} | changes={} | exact evidence={}",
// then per pair "{first} <> {second} | base skew={} | result changes={}",
// counts being changed paths and Evidence records; joined by "\n".
std::string display_candidate_comparison(const ledger::CandidateComparisonView& view);

}  // namespace quorl::cli
