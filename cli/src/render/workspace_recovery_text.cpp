/*
 * Formats a recovery view as a single line of labelled fields separated by bars, with the word
 * null in place of absent values.
 */
#include "render/workspace_recovery_text.hpp"

#include "base/text_format.hpp"
#include "render/human_helpers.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {

std::string display_workspace_recovery(const workspace::WorkspaceRecoveryView& view) {
  // The arguments must stay in the order of the placeholders, since nothing but position ties a
  // value to its label. Paths and blocked reasons are passed through the quoting helpers because
  // they are free text inside a one-line format.
  return format("Workspace {} | recovery={} | kind={} | operation={} | event={} | checkpoint={} | path={} | "
                "legacy={} | reason={}",
                view.workspace_id.to_string(), workspace::to_string(view.state),
                view.kind ? std::string(workspace::to_string(*view.kind)) : std::string("null"),
                optional_display(view.operation_id), optional_display(view.authoritative_event_id),
                optional_display(view.checkpoint_id),
                view.path ? quote_metadata(display_repository_path(*view.path)) : std::string("null"),
                view.legacy_journal ? "true" : "false", quote_optional_metadata(view.blocked_reason));
}

}  // namespace quorl::cli
