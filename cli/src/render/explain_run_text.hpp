// The human text of `explain --run`, `--candidate` and `--at`.
//
// Lines are joined with "\n", with no final newline. Paths go through
// display_repository_path; absent identifiers print as "null". The Checkpoint
// text gives only the numbers of its Runs and path-changing acceptances;
// the document lists them. None fails.
#pragma once

#include <string>

#include "ledger/explain/checkpoint_path.hpp"
#include "ledger/explain/run_path.hpp"

namespace quorl::cli {

// "Path:", "Run:", "Change:", "State:", "Timeline facts: {n}", one line per
// step "{kind} | event={} | checkpoint={} | state={}", the section
// "Integration derivations:", then the epistemic sections. The same text
// for a Run named as a Candidate.
std::string display_explain_run(const ledger::ExplainRunView& view);

// "Path:", "Checkpoint:", "State:", "Capture records: {n}", "Associated
// Runs: {n}", "Path-changing acceptances: {n}", "Acceptance events: {n}",
// one line per capture "capture {event} | run={} | workspace={} |
// policy={}", one per acceptance "acceptance {event} | change={} | run={} |
// actor={}", then the epistemic sections.
std::string display_explain_checkpoint(const ledger::ExplainCheckpointView& view);

}  // namespace quorl::cli
