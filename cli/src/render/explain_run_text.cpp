/*
 * Writes the Run and Checkpoint explanations as plain text. Both functions collect lines in a
 * vector, headings first, then one line per listed record, then the shared sections, and join them
 * at the end. The order of the appends is the order on screen. The text is a digest: much of what
 * the JSON documents embed is only counted here or left out.
 */
#include "render/explain_run_text.hpp"

#include <vector>

#include "base/text_format.hpp"
#include "render/explain_text.hpp"
#include "render/human_helpers.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {

std::string display_explain_run(const ledger::ExplainRunView& view) {
  std::vector<std::string> lines = {
      format("Path: {}", display_repository_path(view.path)),
      format("Run: {}", view.run.run_id),
      format("Change: {}", view.change.change_id),
      format("State: {}", ledger::as_str(view.state)),
      format("Timeline facts: {}", view.timeline.size()),
  };
  // Steps follow the five heading lines in the view's order, so with 2 steps they are lines six
  // and seven. A step without a checkpoint prints the word null, which keeps the columns in place;
  // its basis checkpoint is not shown.
  for (const ledger::ExplainRunTimelineEntryView& step : view.timeline)
    lines.push_back(format("{} | event={} | checkpoint={} | state={}", ledger::as_str(step.kind), step.event_id,
                           step.checkpoint_id ? step.checkpoint_id->to_string() : "null", ledger::as_str(step.state)));
  // Built apart from lines because the section is appended as a unit under its title, and then
  // moved, so the vector must not be read afterwards.
  std::vector<std::string> derivations;
  derivations.reserve(view.derivations.size());
  for (const ledger::ExplainIntegrationDerivationView& derivation : view.derivations)
    derivations.push_back(display_explain_derivation(derivation));
  // Called for an empty list as well, which leaves the handling of an empty section to the shared
  // function.
  extend_explain_section(lines, "Integration derivations:", std::move(derivations));
  extend_epistemic_sections(lines, view.epistemic);
  return join_lines(lines);
}

// Gives seven heading lines, then captures, then acceptance events: 2 captures and 1 event make
// ten lines before the epistemic sections. Runs and path-changing acceptances appear only as
// counts, so the details of those have to be read from the JSON document.
std::string display_explain_checkpoint(const ledger::ExplainCheckpointView& view) {
  std::vector<std::string> lines = {
      format("Path: {}", display_repository_path(view.path)),
      format("Checkpoint: {}", view.checkpoint_id),
      format("State: {}", ledger::as_str(view.state)),
      format("Capture records: {}", view.capture_records.size()),
      format("Associated Runs: {}", view.runs.size()),
      format("Path-changing acceptances: {}", view.acceptances.size()),
      format("Acceptance events: {}", view.acceptance_events.size()),
  };
  for (const ledger::CheckpointCaptureView& capture : view.capture_records)
    lines.push_back(format("capture {} | run={} | workspace={} | policy={}", capture.capture_event_id, capture.run_id,
                           capture.workspace_id, capture.capture_policy_id));
  // Lists the acceptance events, not the path-changing acceptances, so the number of these lines
  // matches the last heading count.
  for (const ledger::CheckpointAcceptanceView& acceptance : view.acceptance_events)
    lines.push_back(format("acceptance {} | change={} | run={} | actor={}", acceptance.acceptance_event_id,
                           acceptance.change.change_id, acceptance.run.run_id, acceptance.decision_actor.actor_id));
  extend_epistemic_sections(lines, view.epistemic);
  return join_lines(lines);
}

}  // namespace quorl::cli
