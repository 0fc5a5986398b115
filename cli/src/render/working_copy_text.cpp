/*
 * Formats a working copy's status and the outcomes of attach, sync and recovery as text for
 * people. The status is gathered as a list of lines and joined at the end. Attach puts its
 * operation ID above that status text, whereas sync and recovery give one line and leave the
 * status out.
 */
#include "render/working_copy_text.hpp"

#include <vector>

#include "render/diff_text.hpp"
#include "render/human_helpers.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {

std::string display_working_copy_status(const working_copy::WorkingCopyStatusView& view) {
  std::vector<std::string> lines;
  // Five fixed lines, then one for each change and each mount: 2 changes and 1 mount reserve 8. A
  // new fixed line should raise the 5, though a low number costs only a reallocation.
  lines.reserve(5 + view.changes.size() + view.foreign_mounts.size());
  lines.push_back("Working copy | source=" + std::string(working_copy::source_state_text(view.source_state)) +
                  " | canonical=" + std::string(working_copy::canonical_state_text(view.canonical_state)) +
                  " | recovery=" + std::string(working_copy::recovery_state_text(view.recovery_state)));
  lines.push_back("applied checkpoint: " + optional_display(view.applied_checkpoint_id));
  lines.push_back("applied main event: " + optional_display(view.applied_main_event_id));
  // The second arm is spelled as std::string to match the first, and the Event and Checkpoint are
  // read only when a current main exists.
  lines.push_back(view.current_main ? "current main: " + view.current_main->update_event_id.to_string() + " -> " +
                                          view.current_main->target_checkpoint_id.to_string()
                                    : std::string("current main: null"));
  lines.push_back("root tree: " + view.root_tree_id.to_string());
  for (const diff::DiffEntry& change : view.changes) lines.push_back(display_diff_line(change.change, change.path));
  for (const working_copy::WorkingCopyForeignMount& mount : view.foreign_mounts)
    lines.push_back("foreign mount " + display_repository_path(mount.path) + " | kind=" + mount.kind +
                    " | device=" + std::to_string(mount.device) + " | inode=" + std::to_string(mount.inode));
  return join_lines(lines);
}

std::string display_working_copy_attach_operation(const working_copy::WorkingCopyAttachOutcome& outcome) {
  return outcome.operation_id.to_string() + "\n" + display_working_copy_status(outcome.status);
}

std::string display_working_copy_sync_operation(const working_copy::WorkingCopySyncOutcome& outcome) {
  // Starting from a std::string is required: a literal plus the conditional's result would add two
  // character pointers, which does not compile.
  return std::string("Working copy ") + (outcome.already_applied ? "already current" : "synchronized") +
         " | operation=" + outcome.operation_id.to_string() +
         " | checkpoint=" + outcome.applied_checkpoint_id.to_string() +
         " | main event=" + outcome.applied_main_event_id.to_string() +
         " | replayed=" + (outcome.replayed ? "true" : "false");
}

std::string display_working_copy_operation_recovery(const working_copy::WorkingCopyRecoveryOutcome& outcome) {
  return outcome.operation_id.to_string() + " " + outcome.applied_checkpoint_id.to_string();
}

}  // namespace quorl::cli
