/*
 * Reports how a run's declarations differ from what a checkpoint shows, and renders the report as
 * JSON and text.
 */
#include "dispatch/arms/run_drift.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "args/repository.hpp"
#include "drift/query.hpp"
#include "render/drift_json.hpp"

namespace quorl::cli {

ArmResult run_run_drift(const RunDriftArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // Without --checkpoint the optional stays empty, and the choice of checkpoint is left to
  // query_run_drift.
  std::optional<id::ObjectId> checkpoint;
  if (args.checkpoint) checkpoint = args.checkpoint->id();
  const drift::RunDriftReport report = QUORL_TRY(drift::query_run_drift(repo, args.id, checkpoint, args.detail_limit));
  return Rendered{declared_observed_drift_json(report), HumanOutput::text(display_run_drift(report))};
}

}  // namespace quorl::cli
