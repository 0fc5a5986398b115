/*
 * Builds the JSON for Workspaces, their policies, statuses and diffs, for recorded captures and
 * restores, and for Capture Policies. Each public function copies one view into an object, turning
 * identifiers into text and paths into path_json objects. Lists are built first as json arrays, in
 * the order of their source, and then moved into the result. The writers for diff entries and
 * policy scopes are shared, so changing one changes several documents. Nothing is kept between
 * calls.
 */
#include "render/workspace_json.hpp"

#include "history/json.hpp"
#include "render/diff_json.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {

using nlohmann::json;

// The two Checkpoints have the same type, so swapping them at a call still compiles and silently
// exchanges the two members.
json workspace_json(const workspace::WorkspaceId& workspace_id, const history::RunId& run, std::string_view path,
                    const id::ObjectId& base_checkpoint, const id::ObjectId& last_checkpoint) {
  return json{{"base_checkpoint_id", base_checkpoint.to_string()},
              {"last_checkpoint_id", last_checkpoint.to_string()},
              {"path", path_json(path)},
              {"run_id", run.to_string()},
              {"workspace_id", workspace_id.to_string()}};
}

// Forwards to the overload above, so both forms always have the same members.
json workspace_json(const workspace::LoadedWorkspace& loaded) {
  return workspace_json(loaded.workspace_id, loaded.run_id, loaded.path, loaded.base_checkpoint_id,
                        loaded.last_checkpoint_id);
}

// Describes the policy as it applies to one Workspace and run. It adds the derived flag, and has
// neither the classifications nor the version that capture_policy_json writes.
json workspace_policy_json(const workspace::WorkspaceId& workspace_id, const history::RunId& run,
                           const workspace::CurrentCapturePolicy& current) {
  // Both lists begin as arrays, so a policy without tracked paths or exclusions gives [] rather
  // than null.
  json tracked = json::array();
  for (const std::string& path : current.policy.tracked_paths()) tracked.push_back(path_json(path));
  json scopes = json::array();
  for (const capture_policy::ExcludedScope& scope : current.policy.exclusions()) scopes.push_back(capture_scope_json(scope));
  return json{{"capture_policy_id", current.policy.id().to_string()},
              {"derived", current.derived},
              {"excluded_scopes", std::move(scopes)},
              {"run_id", run.to_string()},
              {"tracked_paths", std::move(tracked)},
              {"workspace_id", workspace_id.to_string()}};
}

namespace {

// Shared by the version 1 status and the Workspace diff, which therefore write their changes in
// the same form. No changes give [].
json diff_entries_json(const std::vector<diff::DiffEntry>& changes) {
  json out = json::array();
  for (const diff::DiffEntry& change : changes) out.push_back(diff_entry_json(change));
  return out;
}

// One entry of the version 2 status. Tracked, untracked and excluded paths share this one shape,
// told apart by classification, so members without a value are written as null instead of being
// dropped. matching_scope is tested for presence, not for text: a scope that is present but empty
// is still written as a path object.
json status_entry_json(const workspace::WorkspaceStatusEntry& entry) {
  return json{{"after", optional_state_json(entry.after)},
              {"before", optional_state_json(entry.before)},
              {"capture_change",
               entry.capture_change ? json(std::string(diff::as_str(*entry.capture_change))) : json(nullptr)},
              {"classification", std::string(capture_policy::as_str(entry.classification))},
              {"filesystem_kind",
               entry.filesystem_kind ? json(std::string(workspace::as_str(*entry.filesystem_kind))) : json(nullptr)},
              {"matching_scope", entry.matching_scope ? path_json(*entry.matching_scope) : json(nullptr)},
              {"path", path_json(entry.path)},
              {"prefix_scope", optional_json(entry.prefix_scope)},
              {"tracked_status", optional_json(entry.tracked_status)}};
}

// Copies the page's own figures; returned, truncated and next_offset are not derived here from the
// entries. Besides the entry limit, the page carries a byte figure for raw paths and its maximum,
// so a reader should go by next_offset instead of adding limit to offset.
json status_page_json(const workspace::WorkspaceStatusPage& page) {
  return json{{"limit", page.limit},
              {"maximum_raw_path_bytes", page.maximum_raw_path_bytes},
              {"next_offset", optional_json(page.next_offset)},
              {"offset", page.offset},
              {"raw_path_bytes", page.raw_path_bytes},
              {"returned", page.returned},
              {"selection", std::string(workspace::as_str(page.selection))},
              {"total", page.total},
              {"truncated", page.truncated}};
}

}  // namespace

// Version 1 splits the paths into three lists whose elements have different members, whereas
// version 2 has one list with one shape.
json workspace_status_json(const workspace::WorkspaceStatusView& view) {
  json tracked = json::array();
  for (const workspace::WorkspaceTrackedEntry& entry : view.tracked)
    tracked.push_back({{"after", optional_state_json(entry.after)},
                       {"before", optional_state_json(entry.before)},
                       {"path", path_json(entry.path)},
                       {"status", entry.status}});
  json untracked = json::array();
  // Both inner braces are a string followed by a value, so the list becomes an object with two
  // members and not an array of two arrays. The receiver must already be an array for that object
  // to be appended as one element.
  for (const workspace::WorkspaceUntrackedEntry& entry : view.untracked)
    untracked.push_back({{"kind", std::string(workspace::as_str(entry.kind))}, {"path", path_json(entry.path)}});
  json excluded = json::array();
  for (const workspace::WorkspaceExcludedEntry& entry : view.excluded)
    excluded.push_back({{"kind", std::string(workspace::as_str(entry.kind))},
                        {"matching_scope", path_json(entry.matching_scope)},
                        {"path", path_json(entry.path)},
                        {"prefix_scope", entry.prefix_scope}});
  return json{{"baseline_checkpoint_id", view.baseline_checkpoint_id.to_string()},
              {"capture_diff", diff_entries_json(view.capture_diff)},
              {"capture_policy_id", view.capture_policy_id.to_string()},
              {"excluded", std::move(excluded)},
              {"run_id", view.run_id.to_string()},
              {"tracked", std::move(tracked)},
              {"untracked", std::move(untracked)},
              {"workspace_id", view.workspace_id.to_string()}};
}

json workspace_status_v2_json(const workspace::WorkspaceStatusDocument& document) {
  const workspace::WorkspaceStatusCounts& counts = document.counts;
  // Stays null when the document has no entries list. A list that is present but empty becomes []
  // below, so a reader can tell "not asked for" from "nothing matched".
  json entries(nullptr);
  if (document.entries) {
    entries = json::array();
    for (const workspace::WorkspaceStatusEntry& entry : *document.entries) entries.push_back(status_entry_json(entry));
  }
  // Kind and version are read from the document, not fixed here. The counts are written whether or
  // not entries are present, so a document with null entries still carries its totals. entries and
  // page are tested separately; this function does not enforce that they appear together.
  return json{{"baseline_checkpoint_id", document.baseline_checkpoint_id.to_string()},
              {"capture_policy_id", document.capture_policy_id.to_string()},
              {"capture_state", std::string(workspace::as_str(document.capture_state))},
              {"counts",
               {{"all", counts.all},
                {"changed", counts.changed},
                {"excluded", counts.excluded},
                {"tracked", counts.tracked},
                {"tracked_absent", counts.tracked_absent},
                {"tracked_changed", counts.tracked_changed},
                {"tracked_clean", counts.tracked_clean},
                {"untracked", counts.untracked}}},
              {"document_kind", document.document_kind},
              {"document_version", document.document_version},
              {"entries", std::move(entries)},
              {"observation_fingerprint", document.observation_fingerprint.to_string()},
              {"page", document.page ? status_page_json(*document.page) : json(nullptr)},
              {"run_id", document.run_id.to_string()},
              {"workspace_id", document.workspace_id.to_string()}};
}

// The Checkpoint is the one the view was compared with, and the changes keep the view's order.
json workspace_diff_json(const workspace::WorkspaceDiffView& view) {
  return json{{"capture_policy_id", view.capture_policy_id.to_string()},
              {"changes", diff_entries_json(view.changes)},
              {"checkpoint_id", view.checkpoint_id.to_string()},
              {"run_id", view.run_id.to_string()},
              {"workspace_id", view.workspace_id.to_string()}};
}

// The identifiers are converted with to_string, but captured_at and stats go to json as they are,
// so their types must be ones that json can convert.
json capture_record_json(const ledger::CheckpointCaptureView& view) {
  return json{{"actor_id", view.actor_id.to_string()},
              {"capture_event_id", view.capture_event_id.to_string()},
              {"capture_policy_id", view.capture_policy_id.to_string()},
              {"captured_at", view.captured_at},
              {"change_id", view.change_id.to_string()},
              {"checkpoint_id", view.checkpoint_id.to_string()},
              {"mutation", mutation_json(view.mutation)},
              {"parent_checkpoint_id", view.parent_checkpoint_id.to_string()},
              {"run_id", view.run_id.to_string()},
              {"stats", view.stats},
              {"workspace_id", view.workspace_id.to_string()}};
}

// restored_entry is the one member that can be null; the path is written through path_json whether
// or not there is an entry.
json workspace_restore_view_json(const ledger::WorkspaceRestoreView& view) {
  return json{{"actor_id", view.actor_id.to_string()},
              {"change_id", view.change_id.to_string()},
              {"mutation", mutation_json(view.mutation)},
              {"path", path_json(view.path)},
              {"restore_event_id", view.restore_event_id.to_string()},
              {"restored_at", view.restored_at},
              {"restored_entry", optional_json(view.restored_entry)},
              {"run_id", view.run_id.to_string()},
              {"source_checkpoint_id", view.source_checkpoint_id.to_string()},
              {"workspace_id", view.workspace_id.to_string()}};
}

nlohmann::json capture_scope_json(const capture_policy::ExcludedScope& scope) {
  // Only Exact is tested, and any other kind is written as "prefix". A further ScopeKind would
  // fall into that arm without a build error, so this line has to change along with the enum.
  return nlohmann::json{{"kind", scope.kind == capture_policy::ScopeKind::Exact ? "exact" : "prefix"},
                        {"path", path_json(scope.path)}};
}

// Classifies the given paths against the policy as it writes. The paths need not be tracked ones,
// and an empty span gives an empty classifications array.
nlohmann::json capture_policy_json(const capture_policy::CapturePolicy& policy, std::span<const std::string> paths) {
  nlohmann::json scopes = nlohmann::json::array();
  for (const capture_policy::ExcludedScope& scope : policy.exclusions()) scopes.push_back(capture_scope_json(scope));
  nlohmann::json classifications = nlohmann::json::array();
  // Each path is classified on its own and nothing is merged or sorted: the paths "a", "b", "a"
  // give three elements in that order, so a caller can match results to its input by position.
  for (const std::string& path : paths)
    classifications.push_back(
        {{"classification", std::string(capture_policy::as_str(policy.classify(path)))}, {"path", path_json(path)}});
  // The version is a literal of this document's format, not a property of the policy, and needs
  // raising by hand if the members change.
  return nlohmann::json{{"capture_policy_id", policy.id().to_string()},
                        {"classifications", std::move(classifications)},
                        {"excluded_scopes", std::move(scopes)},
                        {"tracked_paths", path_list_json(policy.tracked_paths())},
                        {"version", 1}};
}

}  // namespace quorl::cli
