/*
 * Writes integration runs as text, either as a labelled block for one run or as a single line for
 * a list. The block grows with the run: sources, application and resolution add lines only when
 * the view holds them. The two list functions take different view types but reduce them to the
 * same arguments for one private formatter, so a row looks the same whichever view it came from.
 */
#include "render/integration_text.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "render/human_helpers.hpp"

namespace quorl::cli {

std::string integration_source_line(const integration::IntegrationSource& source) {
  // The two leading spaces indent the source beneath the "sources:" line of display_integration.
  return "  " + source.candidate_run_id().to_string() + " | base=" + source.base_checkpoint_id().to_string() +
         " | result=" + source.result_checkpoint_id().to_string() +
         " | completion=" + source.completion_event_id().to_string();
}

std::string display_integration(const ledger::IntegrationRunView& view) {
  // These nine lines are present for every run, and the order of the vector is the order of the
  // output.
  std::vector<std::string> lines{
      "Integration Run " + view.run.run_id.to_string(),
      "state: " + std::string(ledger::as_str(view.state)),
      "operation: " + std::string(integration::as_str(view.operation)),
      "change: " + view.run.change_id.to_string(),
      "actor: " + view.run.actor_id.to_string(),
      "plan: " + view.integration_plan_id.to_string(),
      "destination main event: " + view.destination_main_event_id.to_string(),
      "destination checkpoint: " + view.destination_checkpoint_id.to_string(),
      "sources: " + std::to_string(view.sources.size()),
  };
  // The count above and these lines come from the same vector: two sources give "sources: 2" and
  // two indented lines, none gives "sources: 0" and no line.
  for (const integration::IntegrationSource& source : view.sources) lines.push_back(integration_source_line(source));
  // The three application lines appear together or not at all. Within them the result and the
  // conflict set are optional themselves, so optional_display covers an application that lacks
  // either.
  if (view.application) {
    lines.push_back("application event: " + view.application->event_id.to_string());
    lines.push_back("application result: " + optional_display(view.application->result_checkpoint_id));
    lines.push_back("conflict set: " + optional_display(view.application->conflict_set_id));
  }
  // Tested separately from the application, so neither block relies on the other being present.
  if (view.resolution) {
    lines.push_back("resolution event: " + view.resolution->event_id.to_string());
    lines.push_back("resolved checkpoint: " + view.resolution->result_checkpoint_id.to_string());
    // Taken from the resolution's own mutation, because the resolver can be someone other than the
    // run's actor printed near the top.
    lines.push_back("resolving actor: " + view.resolution->mutation.actor().to_string());
  }
  // This is the status of the underlying run, a separate value from the integration state on the
  // second line.
  lines.push_back("run status: " + std::string(ledger::as_str(view.run.status)));
  return join_lines(lines);
}

namespace {

// The one line format of both list details.
std::string integration_line(const history::RunId& run_id, integration::IntegrationOperation operation,
                             ledger::IntegrationState state, const history::ChangeId& change_id,
                             const history::ActorId& actor_id, std::uint64_t sources,
                             const std::optional<id::ObjectId>& result,
                             const std::optional<integration::ConflictSetId>& conflicts) {
  // A change of column here alters both list outputs at once. With three sources and neither
  // optional ID, a row ends in "sources=3 | result=null | conflicts=null".
  return run_id.to_string() + " | " + std::string(integration::as_str(operation)) + " | " +
         std::string(ledger::as_str(state)) + " | change=" + change_id.to_string() +
         " | actor=" + actor_id.to_string() + " | sources=" + std::to_string(sources) +
         " | result=" + optional_display(result) + " | conflicts=" + optional_display(conflicts);
}

}  // namespace

std::string display_integration_summary(const ledger::IntegrationRunView& view) {
  // Flattens two levels of optional into one: a run without an application and an application
  // without a conflict set both print "conflicts=null".
  const std::optional<integration::ConflictSetId> conflicts =
      view.application ? view.application->conflict_set_id : std::nullopt;
  // The result is the run's checkpoint, not the application's, which display_integration prints as
  // "application result".
  return integration_line(view.run.run_id, view.operation, view.state, view.run.change_id, view.run.actor_id,
                          view.sources.size(), view.run.result_checkpoint_id, conflicts);
}

std::string display_integration_projection_summary(const ledger::IntegrationSummaryView& view) {
  const std::optional<integration::ConflictSetId> conflicts =
      view.application ? view.application->conflict_set_id : std::nullopt;
  // Uses the collection's total instead of counting its items, which may be cut short: with 3
  // items returned out of 10, the row says "sources=10".
  return integration_line(view.run.run_id, view.operation, view.state, view.run.change_id, view.run.actor_id,
                          view.sources.total, view.run.result_checkpoint_id, conflicts);
}

}  // namespace quorl::cli
