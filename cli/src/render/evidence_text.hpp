// Human text of Evidence: one record, and one line per row of the full and
// summary lists. Type, result and command are Actor-written and quoted.
// Pure functions; none fails.
#pragma once

#include <string>

#include "ledger/views/candidate_evidence.hpp"

namespace quorl::cli {

// "Evidence {id}\nproducer: {}\nchange: {}\nrun: {}\ncheckpoint: {}\n
//  type: {}\nresult: {}\ncommand: {}\nartifact: {}\nattached: {}\n
//  attachment event: {}".
std::string display_evidence(const ledger::EvidenceView& view);

// "{id} | {type}/{result} | checkpoint={} | run={} | producer={} | artifact={}".
std::string display_evidence_summary(const ledger::EvidenceView& view);
std::string display_evidence_projection_summary(const ledger::EvidenceSummaryView& view);

}  // namespace quorl::cli
