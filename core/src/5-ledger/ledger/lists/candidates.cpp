/*
 * Builds Candidate lists, summaries, pages and side-by-side comparisons from a ledger snapshot.
 * The page queries first ask read_proven for an answer from index rows and otherwise go through
 * candidate_page, which orders the matching Run IDs, cuts the page and only then builds rows. The
 * complete list and the comparison work the other way round: they build the views first and erase
 * those that do not match. Both snapshot summary queries share candidate_summaries_for_ids, so a
 * row has the same content whether it was paged or not. Failures travel as Result values, so a
 * caller gets a whole answer or an error.
 */
#include "ledger/lists/candidates.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "base/formats.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/lists/indexed.hpp"
#include "ledger/lists/source.hpp"
#include "ledger/replay/rules.hpp"

namespace quorl::ledger {

namespace {

using EvidenceKeys = std::vector<std::pair<history::Timestamp, evidence::EvidenceId>>;

// For a Run ID already chosen for a row that no longer resolves in the snapshot. That is
// inconsistent history, so it is InvalidHistory and not a plain not-found error.
error::Error run_vanished(const history::RunId& run_id) {
  return invalid_history(std::nullopt, format("Candidate Run {} disappeared from projection", run_id));
}

// Shared by the ordering and the summaries, so a Candidate without its Change reads the same from
// both.
error::Error change_vanished(const history::RunId& run_id) {
  return invalid_history(std::nullopt, format("Candidate Run {} Change disappeared from projection", run_id));
}

// Pairs compare by attachment time first and by Evidence ID on a tie: (9, a), (4, c), (4, b) comes
// out as b, c, a. The keys are taken by value, so a caller that passes an lvalue keeps its own
// list intact.
std::vector<evidence::EvidenceId> evidence_ids_of(EvidenceKeys keys) {
  std::stable_sort(keys.begin(), keys.end());
  std::vector<evidence::EvidenceId> ids;
  ids.reserve(keys.size());
  for (auto& [attached_at, evidence_id] : keys) ids.push_back(std::move(evidence_id));
  return ids;
}

// The format gate, the limit, the strict list snapshot and the page of the
// matching Candidates' Run IDs, turned into rows by `rows` (snapshot, page).
template <class T, class Rows>
Result<pagination::ListPage<T>> candidate_page(const repository::Repository& repo, const CandidateFilter& filter,
                                               const pagination::ListPageRequest& request, Rows rows) {
  QUORL_CHECK(require_list_format(repo, formats::kChangeDecisions));
  QUORL_CHECK(pagination::check_limit(request));
  return read_from(repo, ListSource::StrictSnapshot, [&](const ListSnapshot& source) -> Result<pagination::ListPage<T>> {
    // All matching IDs are ordered before the page is cut, so a page is a slice of the same
    // sequence the summary list shows. Rows are built only for the IDs that survive the cut.
    std::vector<history::RunId> ids = QUORL_TRY(ordered_candidate_ids(source.snapshot, filter));
    pagination::ListPage<history::RunId> page = QUORL_TRY(pagination::collect_list_page(request, std::move(ids)));
    return rows(source.snapshot, std::move(page));
  });
}

}  // namespace

Result<std::vector<history::RunId>> ordered_candidate_ids(const LedgerSnapshot& snapshot,
                                                          const CandidateFilter& filter) {
  // The Run ID appears twice: inside the key, where it breaks ties between equal completion times,
  // and beside it as the value to return. Runs b and a finished at 5 and c at 3 give c, a, b.
  std::vector<std::pair<std::tuple<history::Timestamp, history::RunId>, history::RunId>> keyed;
  for (const auto& [run_id, record] : snapshot.runs) {
    if (!record.is_candidate()) continue;
    // The Change and the status come before the filter: an inconsistent
    // Candidate fails the list even when the filter would exclude it.
    auto change = snapshot.changes.find(record.run.change());
    if (change == snapshot.changes.end()) return fail(change_vanished(run_id));
    const CandidateStatus status = QUORL_TRY(candidate_status_of(change->second, run_id));
    // The criteria combine with "and", and an absent one lets every Candidate through.
    if (filter.change_id && *filter.change_id != record.run.change()) continue;
    if (filter.actor_id && *filter.actor_id != record.run.actor()) continue;
    if (filter.status && *filter.status != status) continue;
    // The terminal record is read without a test, so this relies on is_candidate() being true only
    // for Runs that have one.
    keyed.push_back({{record.terminal->finished_at, run_id}, run_id});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<history::RunId> ids;
  ids.reserve(keyed.size());
  for (auto& [key, run_id] : keyed) ids.push_back(run_id);
  return ids;
}

// Works in three passes: check every ID and note its result Checkpoint, scan the Evidence once,
// then build the rows in the order of `run_ids`. The first pass completes before any row exists,
// so a bad ID at the end fails the call as surely as one at the start.
Result<std::vector<CandidateSummaryView>> candidate_summaries_for_ids(const LedgerSnapshot& snapshot,
                                                                      const std::vector<history::RunId>& run_ids,
                                                                      bool expand_evidence) {
  // The result Checkpoint of each requested Candidate, and its Evidence.
  struct Gathered {
    id::ObjectId result;
    std::uint64_t count = 0;
    EvidenceKeys keys;
  };
  std::map<history::RunId, Gathered> requested;
  for (const history::RunId& run_id : run_ids) {
    auto run = snapshot.runs.find(run_id);
    if (run == snapshot.runs.end()) return fail(run_vanished(run_id));
    if (!run->second.is_candidate())
      return fail(invalid_history(std::nullopt, format("Candidate Run {} lost Candidate state", run_id)));
    if (!run->second.terminal->result_checkpoint_id)
      return fail(invalid_history(std::nullopt, format("candidate Run {} has no result Checkpoint", run_id)));
    // A repeated ID keeps its first entry here, and the row loop later reads that one entry for
    // each occurrence, so both rows show the same count.
    requested.emplace(run_id, Gathered{*run->second.terminal->result_checkpoint_id, 0, {}});
  }
  for (const auto& [evidence_id, record] : snapshot.evidence) {
    auto found = requested.find(record.evidence.run());
    // Evidence about another Checkpoint of the same Run does not count. If the result is R and the
    // Run has Evidence about R, R and Q, the count is 2.
    if (found == requested.end() || record.evidence.checkpoint() != found->second.result) continue;
    // Tested before the increment, because an unsigned counter at its maximum would wrap to 0 and
    // report no Evidence.
    if (found->second.count == UINT64_MAX)
      return fail(error::Error::invalid_argument("Candidate Evidence count exceeds u64"));
    ++found->second.count;
    // The count is kept in both modes; the keys cost memory and a sort, so they are gathered only
    // when the rows will list them.
    if (expand_evidence) found->second.keys.emplace_back(record.attached_at, evidence_id);
  }
  std::vector<CandidateSummaryView> rows;
  rows.reserve(run_ids.size());
  for (const history::RunId& run_id : run_ids) {
    Gathered& gathered = requested.at(run_id);
    // Tested before the view is built, so a missing Change is reported by its own message. The
    // at() lookup cannot miss, since the first pass found every one of these Runs in the same
    // snapshot.
    if (!snapshot.changes.contains(snapshot.runs.at(run_id).run.change())) return fail(change_vanished(run_id));
    SummaryCollection<evidence::EvidenceId> evidence_ids;
    evidence_ids.total = gathered.count;
    if (expand_evidence) {
      // Passes a copy of the keys, not a move: a repeated ID reads the same Gathered entry again.
      evidence_ids.items = evidence_ids_of(gathered.keys);
      evidence_ids.returned = evidence_ids.total;
    } else {
      // With 3 records and no expansion the row has total 3, no items and truncated set. With 0
      // records truncated stays false, so an empty collection does not claim that something was
      // left out.
      evidence_ids.truncated = evidence_ids.total > 0;
    }
    // The view is built with an empty Evidence list on purpose. The collection that
    // candidate_summary_of derives from it is replaced below by the one counted here, so dropping
    // that assignment would lose the real total.
    std::optional<CandidateView> view = QUORL_TRY(candidate_view_with_evidence_ids(snapshot, run_id, {}));
    if (!view) return fail(run_vanished(run_id));
    CandidateSummaryView row = candidate_summary_of(*view, false);
    row.evidence_ids = std::move(evidence_ids);
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<CandidateListView> list_candidates(const repository::Repository& repo, const CandidateFilter& filter) {
  QUORL_CHECK(require_list_format(repo, formats::kChangeDecisions));
  return read_from(repo, ListSource::IndexChecked, [&](const ListSnapshot& source) -> Result<CandidateListView> {
    std::vector<CandidateView> views = QUORL_TRY(candidate_views(source.snapshot));
    // The filter runs on finished views, so a Candidate that cannot be turned into a view fails
    // the list even when the filter would have removed it.
    std::erase_if(views, [&](const CandidateView& view) { return !filter.matches(view); });
    return CandidateListView{std::move(views)};
  });
}

Result<std::vector<CandidateSummaryView>> list_candidate_summaries(const repository::Repository& repo,
                                                                   const CandidateFilter& filter,
                                                                   bool expand_evidence) {
  QUORL_CHECK(require_list_format(repo, formats::kChangeDecisions));
  return read_from(repo, ListSource::StrictSnapshot,
                   [&](const ListSnapshot& source) -> Result<std::vector<CandidateSummaryView>> {
                     // The ordered IDs go straight on as the row order;
                     // candidate_summaries_for_ids does not sort.
                     const std::vector<history::RunId> ids = QUORL_TRY(ordered_candidate_ids(source.snapshot, filter));
                     return candidate_summaries_for_ids(source.snapshot, ids, expand_evidence);
                   });
}

Result<pagination::ListPage<CandidateView>> list_candidates_page(const repository::Repository& repo,
                                                                 const CandidateFilter& filter,
                                                                 const pagination::ListPageRequest& request) {
  // An answer from the index ends the query here. The format and limit checks inside
  // candidate_page run only on the fallback below.
  if (auto answer = read_proven(repo, [&](const sql::Connection& index) { return indexed_candidates_page(index, filter, request); }))
    return std::move(*answer);
  return candidate_page<CandidateView>(
      repo, filter, request,
      [](const LedgerSnapshot& snapshot,
         pagination::ListPage<history::RunId> page) -> Result<pagination::ListPage<CandidateView>> {
        // The exact result Evidence of the page's Candidates, in one pass.
        std::map<history::RunId, EvidenceKeys> gathered;
        if (!page.items.empty()) {
          // A set of the page's Run IDs makes the test for each Evidence record a lookup and not a
          // walk through the page.
          const std::set<history::RunId> wanted(page.items.begin(), page.items.end());
          for (const auto& [evidence_id, record] : snapshot.evidence) {
            if (!wanted.contains(record.evidence.run())) continue;
            auto run = snapshot.runs.find(record.evidence.run());
            if (run == snapshot.runs.end() || !run->second.terminal) continue;
            // The result Checkpoint is optional, and an empty optional equals no ID, so a Run
            // without a result gathers nothing here.
            if (run->second.terminal->result_checkpoint_id != record.evidence.checkpoint()) continue;
            gathered[record.evidence.run()].emplace_back(record.attached_at, evidence_id);
          }
        }
        return std::move(page).try_map([&](history::RunId run_id) -> Result<CandidateView> {
          // No entry means no exact Evidence, which is an empty list and not an error. The keys
          // can be moved out because the page's IDs come from the keys of the Run map and so do
          // not repeat.
          auto found = gathered.find(run_id);
          std::vector<evidence::EvidenceId> ids =
              found == gathered.end() ? std::vector<evidence::EvidenceId>() : evidence_ids_of(std::move(found->second));
          std::optional<CandidateView> view =
              QUORL_TRY(candidate_view_with_evidence_ids(snapshot, run_id, std::move(ids)));
          if (!view) return fail(run_vanished(run_id));
          return std::move(*view);
        });
      });
}

Result<pagination::ListPage<CandidateSummaryView>> list_candidate_summaries_page(
    const repository::Repository& repo, const CandidateFilter& filter, const pagination::ListPageRequest& request,
    bool expand_evidence) {
  if (auto answer = read_proven(repo, [&](const sql::Connection& index) { return indexed_candidate_summaries_page(index, filter, request, expand_evidence); }))
    return std::move(*answer);
  return candidate_page<CandidateSummaryView>(
      repo, filter, request,
      [&](const LedgerSnapshot& snapshot,
          pagination::ListPage<history::RunId> page) -> Result<pagination::ListPage<CandidateSummaryView>> {
        std::vector<CandidateSummaryView> rows =
            QUORL_TRY(candidate_summaries_for_ids(snapshot, page.items, expand_evidence));
        pagination::ListPage<CandidateSummaryView> out;
        // The rows were built as a plain vector, so the facts about the page are copied across
        // through the shared base. Without this line the result would carry default facts beside
        // the right rows.
        static_cast<pagination::PageFacts&>(out) = static_cast<const pagination::PageFacts&>(page);
        out.items = std::move(rows);
        return out;
      });
}

Result<CandidateComparisonView> compare_candidates(const repository::Repository& repo,
                                                   const history::ChangeId& change_id) {
  QUORL_CHECK(require_list_format(repo, formats::kChangeDecisions));
  return read_from(repo, ListSource::IndexChecked, [&](const ListSnapshot& source) -> Result<CandidateComparisonView> {
    const LedgerSnapshot& snapshot = source.snapshot;
    std::optional<ChangeView> change = change_view(snapshot, change_id);
    // Checked before any Candidate is viewed or diffed, so an unknown Change fails early, while a
    // known Change without Candidates gives an empty comparison.
    if (!change) return fail(error::Error::change_not_found(change_id));
    std::vector<CandidateView> candidates = QUORL_TRY(candidate_views(snapshot));
    // Erasing keeps the relative order of the views, which the pair order below depends on.
    std::erase_if(candidates, [&](const CandidateView& view) { return view.change_id != change_id; });
    const std::vector<EvidenceView> evidence = QUORL_TRY(evidence_views(snapshot));

    const diff::DiffOptions whole_with_patches{{}, true};
    CandidateComparisonView out{std::move(*change), {}, {}};
    out.candidates.reserve(candidates.size());
    for (const CandidateView& candidate : candidates) {
      std::vector<EvidenceView> exact;
      // Both tests are needed: the Run alone would also admit Evidence about its other
      // Checkpoints.
      for (const EvidenceView& e : evidence)
        if (e.run_id == candidate.run_id && e.checkpoint_id == candidate.result_checkpoint_id) exact.push_back(e);
      diff::DiffReport base_to_result = QUORL_TRY(diff::diff_checkpoints_detailed(
          repo, candidate.base_checkpoint_id, candidate.result_checkpoint_id, whole_with_patches));
      // The Candidate is copied, not moved, because the pair loop below still reads its Run ID and
      // Checkpoints.
      out.candidates.push_back({candidate, std::move(exact), std::move(base_to_result)});
    }
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      // Starting at i + 1 gives each pair once, earlier Candidate first, and none with itself.
      // Three Candidates give 3 pairs with 2 diffs each, which with the 3 base-to-result diffs
      // makes 9; one Candidate gives no pair.
      for (std::size_t j = i + 1; j < candidates.size(); ++j) {
        const CandidateView& first = candidates[i];
        const CandidateView& second = candidates[j];
        diff::DiffReport base_skew = QUORL_TRY(diff::diff_checkpoints_detailed(
            repo, first.base_checkpoint_id, second.base_checkpoint_id, whole_with_patches));
        diff::DiffReport result_diff = QUORL_TRY(diff::diff_checkpoints_detailed(
            repo, first.result_checkpoint_id, second.result_checkpoint_id, whole_with_patches));
        out.pairwise.push_back({first.run_id, second.run_id, std::move(base_skew), std::move(result_diff)});
      }
    }
    return out;
  });
}

}  // namespace quorl::ledger
