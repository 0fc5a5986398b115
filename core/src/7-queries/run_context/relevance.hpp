// The other attempts that bear on the subject: Runs of the same Change, and
// Runs whose Intent Reservations (in any status) declared a target anchor
// (exactly, or only in normalized form), an overlapping path scope or a tag
// anchor. The subject's own Run is never among them.
//
// Matches are ordered most recently started first (ties: larger Run ID
// first) and cut to the attempt limit; only the kept ones are built. Each
// carries its reasons in code order, a derived classification witnessed by
// one Event per reason, its Candidate (Evidence IDs cut to 32) and the
// Evidence recorded against its exact result Checkpoint: the 16 earliest
// attached per Run, at most 32 over the whole call, the more recently
// started Runs served first. Version 1 reports attempts with their whole
// Run record, Candidate and Evidence; versions 2 and 3 report Runs as
// summaries (whole under full detail) with Candidate and Evidence only when
// expanded, their totals counted either way. Nothing here fails.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "agent_query/data.hpp"
#include "run_context/packet.hpp"

namespace quorl::run_context {

// One selected Run and the OR of its reason flags (never 0).
struct AttemptMatch {
  const ledger::RunView* run = nullptr;
  std::uint8_t flags = 0;
};

using IntentsByRun = std::map<history::RunId, std::vector<const ledger::IntentReservationView*>>;

struct RelevantSelection {
  std::vector<AttemptMatch> matches;  // sorted; only the first `returned` are built
  std::size_t returned = 0;
  IntentsByRun intents_by_run;
  std::uint64_t total_matches = 0;
  std::uint64_t runs_examined = 0;
};

RelevantSelection select_relevant_runs(const agent_query::AgentQueryData& data, const RunContextSubject& subject,
                                       const ContextAnchors& anchors, std::uint16_t limit);

// The reasons whose flag is set, in code order.
std::vector<AttemptRelevanceReason> attempt_relevance_reasons(std::uint8_t flags);

// The summary of a Run: its reason as a preview, the whole view only under
// full detail.
ledger::RunSummaryView run_context_run_summary(const ledger::RunView& run, bool full_detail);

// `attempt_limit` must lie in 1..=kMaximumAttemptLimit.
RelevantAttemptList relevant_attempts(const agent_query::AgentQueryData& data, const RunContextSubject& subject,
                                      const ContextAnchors& anchors, std::uint16_t attempt_limit);
RelevantRunList relevant_runs(const agent_query::AgentQueryData& data, const RunContextSubject& subject,
                              const ContextAnchors& anchors, std::uint16_t attempt_limit,
                              const ProjectionOptions& options);

}  // namespace quorl::run_context
