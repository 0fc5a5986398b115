// The human text of `explain`: the answer without options, the history, and
// the pieces every explain text shares (one epistemic fact per line, the six
// epistemic sections, one derivation per line).
//
// Lines are joined with "\n", with no final newline. Paths go through
// display_repository_path, free text through quote_metadata (one line,
// quoted, escaped), absent identifiers print as "null". None fails.
#pragma once

#include <string>
#include <vector>

#include "ledger/explain/accepted.hpp"
#include "ledger/explain/records.hpp"

namespace quorl::cli {

// "{kind} | summary={quoted} | object={} | event={} | stage={}".
std::string display_epistemic_fact(const ledger::ExplainEpistemicFactView& fact);

// "Observed facts:", "Declared facts:", "Attested facts:", "Decided
// facts:", "Derived facts:", "Missing facts:", each with its fact lines or
// "  (none)".
void extend_epistemic_sections(std::vector<std::string>& lines, const ledger::ExplainEpistemicView& view);

// "{kind} | plan={} | run={} | operation={} | application={} |
// sources=[{source},...] | resolution={}", a source being
// "change={}:run={}:actor={}:completion={}:base={}:result={}:evidence=[{},...]"
// and the resolution "null" or "{fingerprint}:{id}:actor={}:method={}".
std::string display_explain_derivation(const ledger::ExplainIntegrationDerivationView& view);

// The four header lines, then either the one line of no attribution, or
// the eleven lines and six sections of the attribution; then the epistemic
// sections of the answer.
std::string display_explain(const ledger::ExplainView& view);

// "Path:", "Current checkpoint:", "Accepted revisions: {n}", then one line
// per revision: "{state} | checkpoint={} | change={} | run={} | event={}".
std::string display_explain_history(const ledger::AcceptedPathHistoryView& view);

}  // namespace quorl::cli
