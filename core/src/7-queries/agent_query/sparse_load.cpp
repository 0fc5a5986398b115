/*
 * Loads just the records a request names, instead of projecting the whole history. The entry point
 * takes the history lock, loads the snapshot, fixes the evaluation time and then dispatches on the
 * request variant to a projection that appends to the shared AgentQueryData. The record count is
 * taken last, once that projection has filled the lists.
 */
#include "agent_query/sparse_load.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "agent_query/checkpoint_closure.hpp"
#include "base/formats.hpp"
#include "base/overloaded.hpp"
#include "error/error.hpp"
#include "ledger/append/event_inputs.hpp"
#include "ledger/lock/history_lock.hpp"
#include "object/typed/typed_object.hpp"
#include "repository/repository.hpp"

namespace quorl::agent_query {

using error::Error;

namespace {

// Run IDs the snapshot does not know are skipped without an error. Evidence and Candidates are
// derived from the Runs that remain, so the Runs must be sorted and made unique first.
Result<void> project_runs(const ledger::LedgerSnapshot& snapshot, const SparseRuns& request, AgentQueryData& data) {
  for (const history::RunId& run_id : request.run_ids)
    if (std::optional<ledger::RunView> view = ledger::run_view(snapshot, run_id)) data.runs.push_back(std::move(*view));
  std::stable_sort(data.runs.begin(), data.runs.end(), [](const ledger::RunView& a, const ledger::RunView& b) {
    return std::tie(a.started_at, a.run_id) < std::tie(b.started_at, b.run_id);
  });
  // std::unique drops only neighbours, which is why the sort comes first: a request for A, B, A
  // becomes A, A, B and then A, B if A started earlier.
  data.runs.erase(std::unique(data.runs.begin(), data.runs.end(),
                              [](const ledger::RunView& a, const ledger::RunView& b) { return a.run_id == b.run_id; }),
                  data.runs.end());

  std::map<history::RunId, std::optional<id::ObjectId>> results;
  for (const ledger::RunView& view : data.runs) results.emplace(view.run_id, view.result_checkpoint_id);
  for (const auto& [evidence_id, record] : snapshot.evidence) {
    auto run = results.find(record.evidence.run());
    // Keeps Evidence only when it concerns the current result of a requested Run. If the result is
    // C2, a record about C1 is dropped, and a Run without a result gets no Evidence.
    if (run == results.end() || !run->second || *run->second != record.evidence.checkpoint()) continue;
    if (std::optional<ledger::EvidenceView> view = QUORL_TRY(ledger::evidence_view(snapshot, evidence_id)))
      data.evidence.push_back(std::move(*view));
  }
  // The loop above follows the order of the snapshot's map, so attachment order has to be restored
  // here, with the ID breaking ties.
  std::stable_sort(data.evidence.begin(), data.evidence.end(),
                   [](const ledger::EvidenceView& a, const ledger::EvidenceView& b) {
                     return std::tie(a.attached_at, a.evidence_id) < std::tie(b.attached_at, b.evidence_id);
                   });
  for (const ledger::RunView& view : data.runs)
    if (std::optional<ledger::CandidateView> candidate = QUORL_TRY(ledger::candidate_view(snapshot, view.run_id)))
      data.candidates.push_back(std::move(*candidate));
  return {};
}

Result<void> project_events(const ledger::LedgerSnapshot& snapshot, const SparseEvents& request,
                            AgentQueryData& data) {
  const std::set<id::ObjectId> named(request.event_ids.begin(), request.event_ids.end());
  // Walks the ledger's order and not the request, so asking for E3, E1 yields E1, E3. Unknown IDs
  // are left out silently.
  for (const id::ObjectId& event_id : snapshot.order)
    if (named.contains(event_id)) data.events.push_back(QUORL_TRY(ledger::event_view(snapshot, event_id)));
  return {};
}

Result<void> project_checkpoint_at(const repository::Repository& repo, const ledger::LedgerSnapshot& snapshot,
                                   bool frozen, const id::ObjectId& checkpoint_id, AgentQueryData& data) {
  // In a frozen query, a Checkpoint that history does not reach is reported as not found before
  // its object is read. Without a frozen snapshot this test is skipped.
  if (frozen && !QUORL_TRY(checkpoint_is_history_visible(repo, snapshot, checkpoint_id)))
    return fail(Error::object_not_found(checkpoint_id));
  const object::Object read = QUORL_TRY(repo.objects.read(checkpoint_id));
  const auto* checkpoint = read.get<object::Checkpoint>();
  if (checkpoint == nullptr)
    return fail(Error::object_type_mismatch(checkpoint_id, id::ObjectKind::Checkpoint, read.kind()));
  AgentCheckpointQueryView view;
  view.parents = checkpoint->parents();
  // True only because the test above passed; false means visibility was not tested, not that the
  // Checkpoint is hidden.
  view.history_visible = frozen;
  view.checkpoint_id = checkpoint_id;
  view.root_tree_id = checkpoint->root();
  data.checkpoints.push_back(std::move(view));
  return {};
}

}  // namespace

Result<AgentQueryData> load_agent_query_data_sparse(const repository::Repository& repo,
                                                    const std::optional<AgentQuerySnapshot>& frozen,
                                                    const SparseRequest& request, const GraphBounds& graph) {
  // Comes before the lock, so an older repository format is refused without taking it.
  if (repo.format < formats::kHistory)
    return fail(Error::repository_upgrade_required(repo.format, formats::kHistory));
  // Held until the function returns, so the projections below, including the object read, also run
  // under it.
  const ledger::HistoryLock lock = QUORL_TRY(ledger::lock_repository_control_with(repo, false));
  auto [snapshot, validation] = QUORL_TRY(load_agent_query_history_v2(repo, frozen, graph));
  // A frozen query keeps its recorded time, so later pages are evaluated at the same moment as the
  // first.
  const history::Timestamp evaluated_at =
      frozen ? frozen->evaluated_at : QUORL_TRY(ledger::current_timestamp(repo.root));

  AgentQueryData data;
  data.main_ref = ledger::canonical_ref_view(snapshot);
  data.canonical_main.canonical_ref = data.main_ref;
  data.snapshot = AgentQuerySnapshot{snapshot.frontier, snapshot.event_set_fingerprint(), evaluated_at};
  // Only the requested alternative is projected. A path on main adds no records, because the
  // canonical ref set above is all this load supplies for it.
  QUORL_CHECK(std::visit(
      Overloaded{
          [&](const SparseRuns& runs) { return project_runs(snapshot, runs, data); },
          [&](const SparseEvents& events) { return project_events(snapshot, events, data); },
          [&](const SparsePathAtCheckpoint& path) {
            return project_checkpoint_at(repo, snapshot, frozen.has_value(), path.checkpoint_id, data);
          },
          [&](const SparsePathOnMain&) { return Result<void>(); },
          [&](const SparsePathOfRun& path) {
            // An unknown Run leaves the list empty and the load still succeeds, so the caller has
            // to handle the missing Run.
            if (std::optional<ledger::RunView> view = ledger::run_view(snapshot, path.run_id))
              data.runs.push_back(std::move(*view));
            return Result<void>();
          },
      },
      request));
  // Must follow the dispatch: 2 Runs, 1 Candidate and 3 Evidence records give 6.
  validation.projected_records =
      data.runs.size() + data.events.size() + data.checkpoints.size() + data.candidates.size() + data.evidence.size();
  // Read before validation is moved away on the next line.
  data.retained_event_count = validation.current_graph_events;
  data.history_validation = std::move(validation);
  return data;
}

}  // namespace quorl::agent_query
