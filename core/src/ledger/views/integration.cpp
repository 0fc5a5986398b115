/*
 * Turns the Integration records of a replayed snapshot into views, one looked up by Run ID or all
 * of them sorted by start time. Each view joins the record with its Run from the snapshot's run
 * map and carries a state computed on the spot. The list is built through the single lookup, so
 * both give the same view for a Run, and one failing record fails the whole list.
 */
#include "ledger/views/integration.hpp"

#include <array>
#include <tuple>

#include "ledger/replay/rules.hpp"
#include "ledger/views/ordering.hpp"

namespace quorl::ledger {

namespace {

// Indexed by the enumerator's value, so the order must follow IntegrationState: Conflicted is 2
// and reads "conflicted".
constexpr std::array<std::string_view, 6> kStateNames = {"planned",  "ready",     "conflicted",
                                                         "resolved", "completed", "failed"};

// The state, the first rule that applies winning (see the header).
IntegrationState integration_state(const IntegrationRecord& record, const RunRecord& run) {
  if (run.terminal && run.terminal->status != RunStatus::Active)
    return run.terminal->status == RunStatus::Completed ? IntegrationState::Completed : IntegrationState::Failed;
  // Tested before the application's outcome; otherwise a resolved conflict would still read as
  // Conflicted.
  if (record.resolution) return IntegrationState::Resolved;
  if (!record.application) return IntegrationState::Planned;
  // Only the checkpoint is consulted: an application without one counts as conflicted, whatever
  // its conflict_set_id holds.
  return record.application->result_checkpoint_id ? IntegrationState::Ready : IntegrationState::Conflicted;
}

}  // namespace

std::string_view as_str(IntegrationState state) { return kStateNames.at(static_cast<std::size_t>(state)); }

Result<std::optional<IntegrationRunView>> integration_view(const LedgerSnapshot& snapshot,
                                                           const history::RunId& run_id) {
  auto found = snapshot.integrations.find(run_id);
  // No record is a successful, empty answer; a record whose Run is absent is an error.
  if (found == snapshot.integrations.end()) return std::optional<IntegrationRunView>();
  const IntegrationRecord& record = found->second;
  auto run = snapshot.runs.find(run_id);
  if (run == snapshot.runs.end())
    return fail(invalid_history(record.start_event_id, format("Integration Plan {} references missing Run {}",
                                                              record.integration_plan_id, run_id)));
  std::optional<IntegrationApplicationView> application;
  if (const auto& applied = record.application)
    application = IntegrationApplicationView{applied->event_id,        applied->applied_at,
                                             applied->actor_id,        applied->result_checkpoint_id,
                                             applied->conflict_set_id, applied->mutation};
  const integration::IntegrationPlan& plan = record.plan;
  // Filled by position, in the members' declaration order. The two destination IDs share a type,
  // so swapping them would still compile.
  return IntegrationRunView{run_view_of(run_id, run->second),
                            record.integration_plan_id,
                            plan.operation(),
                            plan.destination_main_event_id(),
                            plan.destination_checkpoint_id(),
                            plan.sources(),
                            record.started_at,
                            record.mutation,
                            std::move(application),
                            record.resolution,
                            integration_state(record, run->second),
                            plan.algorithm_version()};
}

Result<std::vector<IntegrationRunView>> integration_views(const LedgerSnapshot& snapshot) {
  std::vector<IntegrationRunView> views;
  for (const auto& [run_id, record] : snapshot.integrations) {
    std::optional<IntegrationRunView> view = QUORL_TRY(integration_view(snapshot, run_id));
    if (!view) return fail(invalid_history(std::nullopt, "Integration disappeared from its projection"));
    views.push_back(std::move(*view));
  }
  // The map yields Run ID order; this puts earlier starts first and leaves the Run ID to break
  // ties.
  sort_by_time_then_id(views, [](const IntegrationRunView& v) { return std::tie(v.started_at, v.run.run_id); });
  return views;
}

}  // namespace quorl::ledger
