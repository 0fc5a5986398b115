// The constructors of error::Error whose fields include Workspace values
// (declared in error.hpp). A Workspace identity or observation fingerprint
// shows its text in messages, details and debug forms alike.
#include "error/error.hpp"
#include "id/error_field.hpp"
#include "id/typed_id.hpp"
#include "workspace/ids.hpp"

namespace quorl::error {
namespace {

// The value_of overloads give the constructors below one way to render a Workspace value; the
// wrapped text is the one that parse accepts back.
Rendered value_of(const workspace::WorkspaceId& workspace) {
  return {workspace.to_string()};
}

// An absent ID stays an empty optional, not an empty text, so the field keeps its place in the
// list. A present one goes to the overload for a plain WorkspaceId, which matches the dereferenced
// value exactly, so the call does not come back here.
std::optional<Rendered> value_of(const std::optional<workspace::WorkspaceId>& workspace) {
  if (!workspace) return std::nullopt;
  return value_of(*workspace);
}

Rendered value_of(const workspace::WorkspaceObservationFingerprint& fingerprint) {
  return {fingerprint.to_string()};
}

}  // namespace

// Fields are given by position, and two neighbours here share the type ObjectId: swapping the
// event and the Checkpoint would still compile and would only show as wrong values in the error.
Error Error::canonical_workspace_not_applied(const workspace::WorkspaceId& workspace_id, const history::RunId& run_id, const id::ObjectId& current_main_event_id, const id::ObjectId& current_main_checkpoint_id) {
  return Error(Variant::CanonicalWorkspaceNotApplied, {value_of(workspace_id), id::error_field(run_id.id()), id::error_field(current_main_event_id), id::error_field(current_main_checkpoint_id)});
}

Error Error::integration_workspace_mismatch(const history::RunId& run_id, const workspace::WorkspaceId& workspace_id, std::string reason) {
  return Error(Variant::IntegrationWorkspaceMismatch, {id::error_field(run_id.id()), value_of(workspace_id), std::move(reason)});
}

Error Error::workspace_not_found(const workspace::WorkspaceId& workspace_id) {
  return Error(Variant::WorkspaceNotFound, {value_of(workspace_id)});
}

// The Run comes before the Workspace here, the reverse of canonical_workspace_not_applied: the
// order belongs to each variant and cannot be carried over from another.
Error Error::workspace_already_exists(const history::RunId& run_id, const workspace::WorkspaceId& workspace_id) {
  return Error(Variant::WorkspaceAlreadyExists, {id::error_field(run_id.id()), value_of(workspace_id)});
}

Error Error::workspace_dirty(const workspace::WorkspaceId& workspace_id, const id::ObjectId& last_checkpoint_id) {
  return Error(Variant::WorkspaceDirty, {value_of(workspace_id), id::error_field(last_checkpoint_id)});
}

Error Error::capture_policy_conflict(const workspace::WorkspaceId& workspace_id, const id::ObjectId& expected_policy_id, const id::ObjectId& actual_policy_id) {
  return Error(Variant::CapturePolicyConflict, {value_of(workspace_id), id::error_field(expected_policy_id), id::error_field(actual_policy_id)});
}

// Both fingerprints have one type, so the compiler does not catch a swap: expected goes first,
// then actual, as in capture_policy_conflict.
Error Error::workspace_observation_changed(const workspace::WorkspaceId& workspace_id, const workspace::WorkspaceObservationFingerprint& expected, const workspace::WorkspaceObservationFingerprint& actual) {
  return Error(Variant::WorkspaceObservationChanged, {value_of(workspace_id), value_of(expected), value_of(actual)});
}

// The path is wrapped as RepoPath, which sets it apart by type from a free reason text such as the
// one invalid_workspace passes.
Error Error::path_not_tracked(const workspace::WorkspaceId& workspace_id, std::string path) {
  return Error(Variant::PathNotTracked, {value_of(workspace_id), RepoPath{std::move(path)}});
}

Error Error::path_excluded(const workspace::WorkspaceId& workspace_id, std::string path, std::string scope, bool prefix_scope) {
  return Error(Variant::PathExcluded, {value_of(workspace_id), RepoPath{std::move(path)}, RepoPath{std::move(scope)}, bool{prefix_scope}});
}

Error Error::restore_would_overwrite_untracked(const workspace::WorkspaceId& workspace_id, std::string path) {
  return Error(Variant::RestoreWouldOverwriteUntracked, {value_of(workspace_id), RepoPath{std::move(path)}});
}

Error Error::invalid_workspace_parent(const workspace::WorkspaceId& workspace_id, const history::RunId& run_id, const id::ObjectId& base_checkpoint_id, const id::ObjectId& parent_checkpoint_id) {
  return Error(Variant::InvalidWorkspaceParent, {value_of(workspace_id), id::error_field(run_id.id()), id::error_field(base_checkpoint_id), id::error_field(parent_checkpoint_id)});
}

Error Error::invalid_workspace(const std::optional<workspace::WorkspaceId>& workspace_id, std::string reason) {
  return Error(Variant::InvalidWorkspace, {value_of(workspace_id), std::move(reason)});
}

}  // namespace quorl::error
