/*
 * Replays the Event history once and projects from it the views a run context packet needs,
 * returned together with the history itself. The subject is resolved first, because its base
 * Checkpoint and the target of `main` are the seeds of the Checkpoint closure. The record views
 * follow, and the counts come last, once the lists they add up are filled. A failure returns at
 * once, so a partly filled data set is not handed out.
 */
#include "run_context/load.hpp"

#include "agent_query/bounded_load.hpp"
#include "agent_query/checkpoint_closure.hpp"
#include "error/error.hpp"
#include "ledger/append/event_inputs.hpp"
#include "ledger/views/candidate_evidence.hpp"
#include "ledger/views/canonical_main.hpp"
#include "ledger/views/coordination.hpp"
#include "ledger/views/integration.hpp"
#include "ledger/views/selection.hpp"
#include "repository/repository.hpp"

namespace quorl::run_context {

using agent_query::AgentQueryData;
using error::Error;

Result<std::pair<AgentQueryData, ledger::LedgerSnapshot>> load_run_context_data_v3_locked(
    const repository::Repository& repo, const ledger::HistoryLock& lock, const SubjectRequest& subject) {
  (void)lock;
  auto [history, validation] = QUORL_TRY(agent_query::load_agent_query_history_v2(repo, std::nullopt));
  // Read once and used both in the snapshot and to judge the Leases, so the two refer to the same
  // moment.
  const history::Timestamp evaluated_at = QUORL_TRY(ledger::current_timestamp(repo.root));

  // The Change, Actor and base Checkpoint the data set is built around.
  const auto* requested = std::get_if<history::RunId>(&subject);
  std::optional<ledger::RunView> run;
  if (requested != nullptr) {
    run = ledger::run_view(history, *requested);
    if (!run) return fail(Error::run_not_found(*requested));
  }
  const ProspectiveRun* prospective = std::get_if<ProspectiveRun>(&subject);
  // An existing Run takes its base from history, but a prospective base comes with the request, so
  // its visibility is checked before it seeds the closure.
  if (prospective != nullptr &&
      !QUORL_TRY(agent_query::checkpoint_is_history_visible(repo, history, prospective->base_checkpoint_id)))
    return fail(Error::object_not_found(prospective->base_checkpoint_id));
  // Without a Run the subject has to be prospective here, since a requested Run that was not found
  // has already returned; the dereference relies on that.
  const history::ChangeId change_id = run ? run->change_id : prospective->change_id;
  const history::ActorId actor_id = run ? run->actor_id : prospective->actor_id;
  const id::ObjectId base = run ? run->base_checkpoint_id : prospective->base_checkpoint_id;

  // `main` is derived from the Selection views, which can fail only there.
  std::vector<ledger::SelectionDecisionView> selections = QUORL_TRY(ledger::selection_views(history));
  ledger::CanonicalMainSnapshot canonical_main = ledger::canonical_main_snapshot_from_selections(history, selections);
  // While `main` has no target, the base is the only seed.
  std::vector<id::ObjectId> seeds{base};
  if (canonical_main.canonical_ref) seeds.push_back(canonical_main.canonical_ref->target_checkpoint_id);
  agent_query::CheckpointMetadataMap metadata;
  QUORL_TRY(agent_query::load_agent_checkpoint_closure(repo, seeds, metadata));

  AgentQueryData data;
  for (auto& [checkpoint_id, entry] : metadata) {
    agent_query::AgentCheckpointQueryView view;
    view.parents = std::move(entry.parents);
    view.history_visible = true;
    view.checkpoint_id = checkpoint_id;
    view.root_tree_id = entry.root_tree_id;
    data.checkpoints.push_back(std::move(view));
  }
  if (run)
    if (std::optional<ledger::IntegrationRunView> view = QUORL_TRY(ledger::integration_view(history, run->run_id)))
      data.integrations.push_back(std::move(*view));

  data.snapshot = agent_query::AgentQuerySnapshot{history.frontier, history.event_set_fingerprint(), evaluated_at};
  if (std::optional<ledger::ActorView> actor = ledger::actor_view(history, actor_id)) data.actors.push_back(*actor);
  if (std::optional<ledger::ChangeView> change = ledger::change_view(history, change_id))
    data.changes.push_back(*change);
  data.runs = ledger::run_views(history);
  data.candidates = QUORL_TRY(ledger::candidate_views(history));
  data.evidence = QUORL_TRY(ledger::evidence_views(history));
  // Moved only now because canonical_main was derived from this list; likewise main_ref is copied
  // below before canonical_main is moved away.
  data.selections = std::move(selections);
  data.leases = QUORL_TRY(ledger::lease_views(history, evaluated_at));
  data.intents = QUORL_TRY(ledger::intent_reservation_views(history));
  data.main_ref = canonical_main.canonical_ref;
  data.canonical_main = std::move(canonical_main);
  // Adds up the lists filled above, so it must follow the last of them and come before
  // `validation` is copied into the data set.
  validation.projected_records = data.actors.size() + data.changes.size() + data.runs.size() +
                                 data.checkpoints.size() + data.candidates.size() + data.evidence.size() +
                                 data.selections.size() + data.leases.size() + data.intents.size() +
                                 data.integrations.size();
  data.retained_event_count = validation.current_graph_events;
  data.history_validation = validation;
  // The views above are built from `history`, so it is given away last.
  return std::pair<AgentQueryData, ledger::LedgerSnapshot>(std::move(data), std::move(history));
}

}  // namespace quorl::run_context
