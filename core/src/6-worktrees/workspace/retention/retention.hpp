// The retention listing: one page of the retained Workspaces, in ascending
// Workspace ID, each with the facts that decide whether it may be dropped
// and the conservative decision of decision.hpp.
//
// The listing holds the repository control lock exclusively from before it
// loads history until it returns, so the working copy's handoff flag, the
// recovery views and every row describe one moment. History, the restore
// operations in `tmp` and the Workspace operation Events are read once per
// listing and grouped by Workspace; every live Workspace ID is enumerated
// (names only), but only the page's Workspaces are loaded and inspected.
// It writes nothing. Its answers are advisory: a Workspace shown as
// removable may stop qualifying before its removal runs, and the removal
// checks everything again itself.
//
// Two options add work per row: inspecting the source (the root compared
// with its effective baseline under its current Capture Policy, nothing on
// disk the policy does not track) and measuring the container's size
// (size.hpp). Any failure fails the whole listing; a broken Workspace on
// the page hides the others on it, one outside the page is not seen.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/replay/records.hpp"
#include "ledger/views/candidate_evidence.hpp"
#include "pagination/pagination.hpp"
#include "workspace/ids.hpp"
#include "workspace/operations/operation_events.hpp"
#include "workspace/operations/recovery_view.hpp"
#include "workspace/retention/decision.hpp"
#include "workspace/size/size.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::workspace {

inline constexpr std::string_view kWorkspaceRetentionDocumentKind = "quorl.workspace_retention";
inline constexpr std::uint16_t kWorkspaceRetentionDocumentVersion = 1;

struct WorkspaceRetentionView {
  WorkspaceId workspace_id;
  history::RunId run_id;
  ledger::RunStatus run_status = ledger::RunStatus::Active;
  // None when the Run is no Candidate.
  std::optional<ledger::CandidateStatus> candidate_status;
  WorkspaceRecoveryState recovery_state = WorkspaceRecoveryState::none;
  std::optional<WorkspaceRecoveryKind> recovery_kind;
  std::optional<WorkspaceRecoveryOperationId> recovery_operation_id;
  id::ObjectId baseline_checkpoint_id;  // the effective baseline
  WorkspaceRetentionSourceState source_state = WorkspaceRetentionSourceState::NotInspected;
  // The Run is the Candidate Run of canonical main's current update.
  bool current_candidate = false;
  // The repository-root working copy exactly applies current canonical
  // main; the same on every row.
  bool working_copy_handoff_safe = false;
  std::optional<WorkspaceRetentionSize> size;  // only when measured
  WorkspaceRetentionDisposition disposition = WorkspaceRetentionDisposition::Retain;
  std::vector<std::string> reasons;
  std::optional<std::vector<std::string>> cleanup_argv;

  friend bool operator==(const WorkspaceRetentionView&, const WorkspaceRetentionView&) = default;
};

// In order: InvalidArgument "list page limit must be between 1 and 100"
// before anything else; RepositoryUpgradeRequired below format 11; the
// lock's, the history load's and canonical main's; the working copy
// status's; opening and scanning `tmp`; opening `workspaces` (none: an
// empty page, its count 0 when asked); InvalidWorkspace for an entry of
// `workspaces` that names no Workspace; then per row of the page, in page
// order: the Workspace's load; UnsupportedSourceCheckpoint (the record's
// base or last Checkpoint, or the effective baseline, and ".git"); the
// Run's; the recovery view's; the baseline's; with `inspect_source` the
// current policy's and the clean check's; with `measure_size` the
// measurement's; the Candidate status's.
Result<pagination::ListPage<WorkspaceRetentionView>> list_workspace_retention_page(
    const repository::Repository& repo, bool inspect_source, bool measure_size,
    const pagination::ListPageRequest& request);

}  // namespace quorl::workspace
