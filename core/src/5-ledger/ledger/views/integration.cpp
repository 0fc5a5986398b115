/*
 * Projects the integration records of a snapshot into full views and into summaries whose larger
 * parts are included on request. Both paths join an IntegrationRecord with the Run stored under
 * the same Run ID and derive the state with integration_state, so they report the same state for
 * the same snapshot. The state is computed on each call from the Run's terminal status, the
 * resolution and the application. A record whose Run is missing is reported as invalid history
 * rather than shown in part.
 */
#include "ledger/views/integration.hpp"

#include <array>
#include <tuple>

#include "ledger/replay/rules.hpp"
#include "ledger/views/ordering.hpp"

namespace quorl::ledger {

namespace {

// Indexed by the numeric value of IntegrationState, so the order here must follow the enumerators.
// Adding a state means extending both together.
constexpr std::array<std::string_view, 6> kStateNames = {"planned",  "ready",     "conflicted",
                                                         "resolved", "completed", "failed"};

// Copies the envelope only when it is wanted; an empty result means it was left out of the
// summary, not that the record lacks one.
std::optional<history::MutationEnvelopeV1> mutation_if(const history::MutationEnvelopeV1& mutation, bool expanded) {
  if (!expanded) return std::nullopt;
  return mutation;
}

}  // namespace

IntegrationState integration_state(const IntegrationRecord& record, const RunRecord& run) {
  // The Run's end outranks everything recorded about the integration: a resolved integration whose
  // Run then failed is Failed. A terminal entry with status Active does not count as an end and
  // falls through to the checks below, while an ended status other than Completed gives Failed.
  if (run.terminal && run.terminal->status != RunStatus::Active)
    return run.terminal->status == RunStatus::Completed ? IntegrationState::Completed : IntegrationState::Failed;
  // Must come before the application checks, since a resolved integration whose application has no
  // result checkpoint would otherwise still read as Conflicted.
  if (record.resolution) return IntegrationState::Resolved;
  if (!record.application) return IntegrationState::Planned;
  // The result checkpoint alone decides here: present means Ready, absent means Conflicted. The
  // conflict set is not consulted.
  return record.application->result_checkpoint_id ? IntegrationState::Ready : IntegrationState::Conflicted;
}

// The bounds-checked at throws for a value past the last name instead of reading beyond the array.
std::string_view as_str(IntegrationState state) { return kStateNames.at(static_cast<std::size_t>(state)); }

Result<std::optional<IntegrationRunView>> integration_view(const LedgerSnapshot& snapshot,
                                                           const history::RunId& run_id) {
  auto found = snapshot.integrations.find(run_id);
  // A Run without an integration is an ordinary answer, returned as a success holding an empty
  // optional. Only an integration whose Run is absent, checked next, is a failure.
  if (found == snapshot.integrations.end()) return std::optional<IntegrationRunView>();
  const IntegrationRecord& record = found->second;
  auto run = snapshot.runs.find(run_id);
  if (run == snapshot.runs.end())
    return fail(invalid_history(record.start_event_id, format("Integration Plan {} references missing Run {}",
                                                              record.integration_plan_id, run_id)));
  std::optional<IntegrationApplicationView> application;
  // The condition tests the optional itself, so an integration not yet applied leaves the view's
  // application empty.
  if (const auto& applied = record.application)
    application = IntegrationApplicationView{applied->event_id,        applied->applied_at,
                                             applied->actor_id,        applied->result_checkpoint_id,
                                             applied->conflict_set_id, applied->mutation};
  const integration::IntegrationPlan& plan = record.plan;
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
    // The ID comes from the map being walked, so an empty view would contradict the snapshot. It
    // is turned into a failure before the dereference below.
    if (!view) return fail(invalid_history(std::nullopt, "Integration disappeared from its projection"));
    views.push_back(std::move(*view));
  }
  // Replaces map order with order by start time, and the Run ID settles ties so that integrations
  // started at the same moment keep a fixed order. The key is a tuple of references into the view,
  // so nothing is copied per comparison.
  sort_by_time_then_id(views, [](const IntegrationRunView& v) { return std::tie(v.started_at, v.run.run_id); });
  return views;
}

// The resolution IDs and the envelope are governed by separate flags, so either can be expanded
// without the other.
IntegrationResolutionSummaryView integration_resolution_summary(const IntegrationResolutionView& resolution,
                                                                const IntegrationExpansions& expand) {
  return IntegrationResolutionSummaryView{
      resolution.event_id,
      resolution.resolved_at,
      resolution.actor_id(),
      resolution.conflict_set_id,
      resolution.result_checkpoint_id,
      SummaryCollection<integration::ConflictResolutionId>::of(resolution.conflict_resolution_ids, expand.resolutions),
      mutation_if(resolution.mutation, expand.mutation)};
}

Result<IntegrationSummaryView> integration_summary(const LedgerSnapshot& snapshot, const history::RunId& run_id,
                                                   const IntegrationExpansions& expand) {
  auto found = snapshot.integrations.find(run_id);
  // Unlike integration_view, this treats an unknown integration as a failure, so callers must pass
  // the ID of an existing one. No record means no Event to attach; the missing Run below has the
  // same text but carries the start Event.
  if (found == snapshot.integrations.end())
    return fail(invalid_history(std::nullopt, format("Integration Run {} disappeared from projection", run_id)));
  const IntegrationRecord& record = found->second;
  auto run = snapshot.runs.find(run_id);
  if (run == snapshot.runs.end())
    return fail(
        invalid_history(record.start_event_id, format("Integration Run {} disappeared from projection", run_id)));
  RunView run_view = run_view_of(run_id, run->second);
  std::optional<RunView> full;
  // The full view is copied before run_view is moved into run_list_summary, as its contents cannot
  // be relied on afterwards. It is then assigned to the summary's run field, so expand.run alone
  // decides whether that field is filled.
  if (expand.run) full = run_view;
  RunSummaryView run_summary = run_list_summary(std::move(run_view));
  run_summary.run = std::move(full);

  std::optional<IntegrationApplicationSummaryView> application;
  if (const auto& applied = record.application)
    application = IntegrationApplicationSummaryView{applied->event_id,
                                                    applied->applied_at,
                                                    applied->actor_id,
                                                    applied->result_checkpoint_id,
                                                    applied->conflict_set_id,
                                                    mutation_if(applied->mutation, expand.mutation)};
  std::optional<IntegrationResolutionSummaryView> resolution;
  // Passes the same expansions on, so the mutation flag governs the envelopes of the start, the
  // application and the resolution together.
  if (record.resolution) resolution = integration_resolution_summary(*record.resolution, expand);
  const integration::IntegrationPlan& plan = record.plan;
  return IntegrationSummaryView{std::move(run_summary),
                                record.integration_plan_id,
                                plan.operation(),
                                plan.destination_main_event_id(),
                                plan.destination_checkpoint_id(),
                                SummaryCollection<integration::IntegrationSource>::of(plan.sources(), expand.sources),
                                record.started_at,
                                mutation_if(record.mutation, expand.mutation),
                                std::move(application),
                                std::move(resolution),
                                integration_state(record, run->second),
                                plan.algorithm_version()};
}

}  // namespace quorl::ledger
