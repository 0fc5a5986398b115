#include "ledger/explain/attribution.hpp"

#include <tuple>
#include <utility>

#include "diff/checkpoint_diff.hpp"
#include "error/error.hpp"
#include "ledger/explain/derivations.hpp"
#include "ledger/explain/epistemic.hpp"
#include "ledger/explain/integration_epistemic.hpp"
#include "ledger/views/actor_change_run.hpp"
#include "ledger/views/candidate_evidence.hpp"
#include "ledger/views/coordination.hpp"
#include "ledger/views/ordering.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

namespace {

// The IDs a by-Run map files under `run`; none when it has none.
template <class Map>
const typename Map::mapped_type& ids_of_run(const Map& by_run, const history::RunId& run) {
  static const typename Map::mapped_type kNone;
  const auto found = by_run.find(run);
  return found == by_run.end() ? kNone : found->second;
}

}  // namespace

Result<ExplainAttributionView> explain_attribution(const repository::Repository& repo,
                                                   const LedgerSnapshot& snapshot, const ExplainRecordIndex& index,
                                                   const id::ObjectId& acceptance_event_id, bool first_acceptance,
                                                   const id::ObjectId& before_checkpoint_id,
                                                   const id::ObjectId& after_checkpoint_id,
                                                   diff::DiffEntry path_change, const history::ChangeId& change_id,
                                                   const history::RunId& run_id,
                                                   const history::ActorId& decision_actor_id) {
  const auto invalid = [&](std::string reason) {
    return std::unexpected(error::Error::invalid_history(acceptance_event_id, std::move(reason)));
  };
  auto change = change_view(snapshot, change_id);
  if (!change) return invalid("accepted Change is missing");
  const auto run_record = snapshot.runs.find(run_id);
  if (run_record == snapshot.runs.end()) return invalid("accepted Candidate Run is missing");
  RunView run = run_view_of(run_id, run_record->second);
  auto actor = actor_view(snapshot, run.actor_id);
  if (!actor) return invalid("accepted Candidate Run Actor is missing");
  auto decision_actor = actor_view(snapshot, decision_actor_id);
  if (!decision_actor) return invalid("Change acceptance decision Actor is missing");
  if (!run.finished_at) return invalid("accepted Candidate Run has no completion Timestamp");
  const history::Timestamp leases_evaluated_at = *run.finished_at;

  // The Run's own Leases, Intent Reservations and Evidence, whatever they
  // name, each in its list's order (timestamp, then ID), looked up by Run.
  std::vector<LeaseView> leases;
  for (const lease::LeaseId& lease_id : ids_of_run(index.leases_by_run, run_id)) {
    if (auto lease = QUORL_TRY(lease_view(snapshot, lease_id, leases_evaluated_at))) leases.push_back(std::move(*lease));
  }
  sort_by_time_then_id(leases, [](const LeaseView& v) { return std::tie(v.acquired_at, v.lease_id); });
  std::vector<IntentReservationView> intent_reservations;
  for (const intent::IntentReservationId& reservation_id : ids_of_run(index.intent_reservations_by_run, run_id)) {
    if (auto reservation = QUORL_TRY(intent_reservation_view(snapshot, reservation_id))) {
      intent_reservations.push_back(std::move(*reservation));
    }
  }
  sort_by_time_then_id(intent_reservations,
                       [](const IntentReservationView& v) { return std::tie(v.reserved_at, v.intent_reservation_id); });
  std::vector<ExplainDeclaredApproachView> declared_approaches;
  for (const IntentReservationView& reservation : intent_reservations) {
    declared_approaches.push_back(ExplainDeclaredApproachView{reservation.intent_reservation_id,
                                                              reservation.operation, reservation.summary});
  }
  std::vector<EvidenceView> evidence;
  for (const evidence::EvidenceId& evidence_id : ids_of_run(index.evidence_by_run, run_id)) {
    if (auto item = QUORL_TRY(evidence_view(snapshot, evidence_id))) evidence.push_back(std::move(*item));
  }
  sort_by_time_then_id(evidence, [](const EvidenceView& v) { return std::tie(v.attached_at, v.evidence_id); });

  auto observed_changed_paths = QUORL_TRY(diff::diff_checkpoints(repo, run.base_checkpoint_id, after_checkpoint_id));
  auto derivations = QUORL_TRY(explain_integration_derivations(repo, snapshot, path_change.path, run_id,
                                                               after_checkpoint_id, run.terminal_event_id));
  auto epistemic = QUORL_TRY(build_explain_epistemic(snapshot, index, path_change.path, change_id, run_id,
                                                     run.base_checkpoint_id, after_checkpoint_id,
                                                     acceptance_event_id, path_change));
  extend_integration_epistemic(snapshot, derivations, epistemic);

  return ExplainAttributionView{
      acceptance_event_id,
      first_acceptance ? ExplainComparisonBasis::InitialRunBase : ExplainComparisonBasis::PreviousMain,
      before_checkpoint_id,
      after_checkpoint_id,
      std::move(path_change),
      std::move(*change),
      std::move(run),
      std::move(*actor),
      std::move(*decision_actor),
      std::move(derivations),
      std::move(declared_approaches),
      std::move(observed_changed_paths),
      std::move(evidence),
      leases_evaluated_at,
      std::move(leases),
      std::move(intent_reservations),
      std::move(epistemic)};
}

}  // namespace quorl::ledger
