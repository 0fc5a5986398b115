// List pages and shows read from the rows of an open `index.db` instead of
// a replayed snapshot.
//
// Each function answers exactly what its strict counterpart in this folder
// answers over the same history: the same view type, the same order (ties of
// equal Timestamps ordered by ID, newest-first the exact reverse where the
// strict list reverses), the same page facts, the same error for a bad limit
// or a missing record. It is sound only over an index that provably matches
// the Event namespace (its stamp and file identity proved by the caller):
// nothing here compares a row with history, so a stale index would answer
// stale pages. The caller holds the shared history lock and the connection
// from opening the index until the page is returned, and keeps the gates it
// runs before opening any source (the repository format); the limit is
// checked here again, before any row is read.
//
// Cost: the page's keys come from one ordered statement over the table's
// navigation indexes (page_keys.hpp), so a page reads its window and the rows
// it skips for the offset, never the whole history; its views come from one
// row lookup each. An exact count, when the request asks for one, reads
// every match. Fields the tables do not hold as columns come from the bytes
// stored beside them (the Event bytes of `events`, the Selection Decision of
// `selections`).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/formats.hpp"
#include "base/result.hpp"
#include "history/timestamp.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/index/proven_index.hpp"
#include "ledger/index/sqlite.hpp"
#include "ledger/lists/evidence.hpp"
#include "ledger/lists/leases.hpp"
#include "ledger/lists/relations.hpp"
#include "ledger/lists/runs.hpp"
#include "ledger/views/actor_change_run.hpp"
#include "ledger/views/candidate_evidence.hpp"
#include "ledger/views/coordination.hpp"
#include "ledger/views/selection.hpp"
#include "pagination/pagination.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

// ---- Runs: list_runs_page_ordered, list_run_summaries_page_ordered, show_run ----

Result<pagination::ListPage<RunView>> indexed_runs_page(const sql::Connection& index, const RunFilter& filter,
                                                        const pagination::ListPageRequest& request, bool newest_first);
Result<pagination::ListPage<RunSummaryView>> indexed_run_summaries_page(const sql::Connection& index,
                                                                        const RunFilter& filter,
                                                                        const pagination::ListPageRequest& request,
                                                                        bool newest_first);
Result<RunView> indexed_run(const sql::Connection& index, const history::RunId& run_id);

// ---- Candidates: list_candidates_page, list_candidate_summaries_page ----

Result<pagination::ListPage<CandidateView>> indexed_candidates_page(const sql::Connection& index,
                                                                    const CandidateFilter& filter,
                                                                    const pagination::ListPageRequest& request);
Result<pagination::ListPage<CandidateSummaryView>> indexed_candidate_summaries_page(
    const sql::Connection& index, const CandidateFilter& filter, const pagination::ListPageRequest& request,
    bool expand_evidence);

// ---- Selections: list_selections_page_ordered, list_selection_summaries_page_ordered, show_selection ----

Result<pagination::ListPage<SelectionDecisionView>> indexed_selections_page(const sql::Connection& index,
                                                                            const SelectionFilter& filter,
                                                                            const pagination::ListPageRequest& request,
                                                                            bool newest_first);
Result<pagination::ListPage<SelectionSummaryView>> indexed_selection_summaries_page(
    const sql::Connection& index, const SelectionFilter& filter, const pagination::ListPageRequest& request,
    const SelectionExpansions& expand, bool newest_first);
Result<SelectionDecisionView> indexed_selection(const sql::Connection& index, const id::ObjectId& event_id);

// ---- Evidence: list_evidence_page_ordered, list_evidence_summaries_page_ordered, show_evidence ----

Result<pagination::ListPage<EvidenceView>> indexed_evidence_page(const sql::Connection& index,
                                                                 const EvidenceFilter& filter,
                                                                 const pagination::ListPageRequest& request,
                                                                 bool newest_first);
Result<pagination::ListPage<EvidenceSummaryView>> indexed_evidence_summaries_page(
    const sql::Connection& index, const EvidenceFilter& filter, const pagination::ListPageRequest& request,
    const EvidenceExpansions& expand, bool newest_first);
Result<EvidenceView> indexed_evidence(const sql::Connection& index, const evidence::EvidenceId& evidence_id);

// ---- Leases: list_leases_page, inspect_lease ----
//
// `now` is the instant every Lease is judged at, read by the caller from the
// clock once the index is open, as the strict queries read it once history
// is loaded.

Result<LeasePageView> indexed_leases_page(const sql::Connection& index, const LeaseFilter& filter,
                                          const pagination::ListPageRequest& request, const history::Timestamp& now);
Result<LeaseInspection> indexed_lease(const sql::Connection& index, const lease::LeaseId& lease_id,
                                      const history::Timestamp& now);

// ---- Intent Reservations: list_intents_page ----
//
// A filter on the operation or a tag (held only in each row's stored
// definition) reads every row the other criteria admit, in order, until the
// page is complete.

Result<pagination::ListPage<IntentReservationView>> indexed_intents_page(const sql::Connection& index,
                                                                         const IntentFilter& filter,
                                                                         const pagination::ListPageRequest& request);

// ---- Relations: list_relations_page ----
//
// Always counted, as the strict page is; its history size is the index's
// Event count, and a history above the strict page's bound is refused with
// the strict page's error.

Result<RelationPage> indexed_relations_page(const sql::Connection& index, const RelationFilter& filter,
                                            const pagination::ListPageRequest& request);

// Every Tag, keyed by name (the Tag order), from the rows of the Events that
// create them: the index has no table of Tags, and a Tag is what its
// creation Event says. O(Tags), never O(Events), by the index of Events by
// type.
Result<std::map<std::string, TagView>> indexed_tags(const sql::Connection& index);

// What `read` answers over the proven index (ledger/index/proven_index.hpp)
// while its shared lock is held, or none: no proven index, a repository of
// an older format (whose gates the strict lists run first), or any failure
// of `read`. On none the caller takes its written path, whose answer,
// success or error, is the one reported; so a missing record or a bad
// argument costs only the replay, never another answer.
template <class Read>
auto read_proven(const repository::Repository& repo, Read&& read)
    -> std::optional<typename std::invoke_result_t<Read&, const sql::Connection&>::value_type> {
  if (repo.format != formats::kCurrent) return std::nullopt;
  const std::optional<ProvenIndex> index = open_proven_index(repo);
  if (!index) return std::nullopt;
  auto answer = read(index->connection);
  if (!answer) return std::nullopt;
  return std::move(*answer);
}

}  // namespace quorl::ledger
