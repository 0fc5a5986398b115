// The data set of the newest run context packet: the whole current Event
// graph read through the bounded history load (up to 1,000,000 Events under
// its byte and replay-definition budgets, not the 100,000-Event bound of
// the full load), the subject checked against the replayed history, and
// only the record families the packet evaluates built into views.
//
// The data set holds every Run, Candidate, Evidence, Selection Decision,
// Lease (judged at `evaluated_at`) and Intent Reservation; only the
// subject's Actor and Change (when history has them); the Integration view
// of the subject Run only; no Events, captures or Relations; and one view
// per Checkpoint of the ancestor closure of the base Checkpoint and of
// `main`'s target, each history visible and without Run associations. Its
// `history_validation` is always present.
//
// The caller holds the control lock (`lock` is its proof) and has checked
// the repository format. Nothing is written.
#pragma once

#include <utility>

#include "agent_query/data.hpp"
#include "base/result.hpp"
#include "ledger/lock/history_lock.hpp"
#include "ledger/replay/snapshot.hpp"
#include "run_context/packet.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::run_context {

// In order: the bounded load's failures (its budgets among them); the
// clock's; RunNotFound for an existing-Run subject history lacks;
// ObjectNotFound for a prospective subject's base Checkpoint that is not
// history visible (the visibility walk's own failures unchanged); the
// canonical `main` derivation's; the Checkpoint closure's; the views'.
// An unknown Change or Actor of a prospective subject only leaves its view
// out.
Result<std::pair<agent_query::AgentQueryData, ledger::LedgerSnapshot>> load_run_context_data_v3_locked(
    const repository::Repository& repo, const ledger::HistoryLock& lock, const SubjectRequest& subject);

}  // namespace quorl::run_context
