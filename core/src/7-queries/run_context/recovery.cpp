/*
 * Turns status views that are already loaded into advice: what local state needs repair and which
 * lifecycle steps are open. recovery_context and legal_transitions do not call each other and
 * share no state, but both read a Workspace view, the first to word a hint and the second to
 * derive blocking codes. A restore that is required or blocked therefore appears under the same
 * code in both results. The first takes its inputs by value and sorts, cuts and moves its own
 * copies, while the second only reads what it is given.
 */
#include "run_context/recovery.hpp"

#include <algorithm>
#include <string>
#include <tuple>

#include "ledger/views/integration.hpp"

namespace quorl::run_context {

using agent_query::ClaimClassification;
using workspace::WorkspaceRecoveryKind;
using workspace::WorkspaceRecoveryState;

namespace {

// Goes into each Workspace hint whatever the state; the part in angle brackets is literal text,
// and no operation ID is filled in.
constexpr std::string_view kWorkspaceInspect = "workspace recovery show <workspace-operation-id>";
// This code and the next are used by both workspace_hint and workspace_code, so sharing the
// constants keeps a hint and a blocking code spelled alike.
constexpr std::string_view kOperationRecoveryRequired = "OPERATION_RECOVERY_REQUIRED";
constexpr std::string_view kWorkspaceRecoveryBlocked = "WORKSPACE_RECOVERY_BLOCKED";

// Chooses by state first and by kind second, the kind mattering only for required and blocked. A
// required restore is the one case that gets the operation recovery code; a required capture
// record gets the same blocked hint as a blocked one. State none still yields a hint, which says
// that nothing needs doing.
RunRecoveryHint workspace_hint(const workspace::WorkspaceRecoveryView& view) {
  const auto hint = [](std::string_view code, std::string_view action) {
    return RunRecoveryHint{std::string(code), std::string(kWorkspaceInspect), std::string(action)};
  };
  constexpr std::string_view kStaleCapture = "inspect the stale Workspace capture record without changing authority";
  constexpr std::string_view kInspectRecord = "inspect the Workspace recovery record before taking action";
  // There is no default label: each listed state returns inside its case, and a value outside them
  // reaches the return after the switch, which gives the cautious inspect hint.
  switch (view.state) {
    case WorkspaceRecoveryState::none:
      return hint("WORKSPACE_RECOVERY_NONE", "no Workspace recovery action is required");
    case WorkspaceRecoveryState::published_cleanup:
      return hint("WORKSPACE_PUBLISHED_CLEANUP",
                  "finish cleanup for the already-published Workspace operation identity");
    case WorkspaceRecoveryState::required:
      if (view.kind == WorkspaceRecoveryKind::restore)
        return hint(kOperationRecoveryRequired,
                    "recover only the exact retained Workspace restore operation identity");
      if (view.kind == WorkspaceRecoveryKind::capture_record) return hint(kWorkspaceRecoveryBlocked, kStaleCapture);
      return hint(kWorkspaceRecoveryBlocked, kInspectRecord);
    case WorkspaceRecoveryState::blocked:
      if (view.kind == WorkspaceRecoveryKind::restore)
        return hint(kWorkspaceRecoveryBlocked, "inspect and resolve the exact invalid Workspace restore state");
      if (view.kind == WorkspaceRecoveryKind::capture_record) return hint(kWorkspaceRecoveryBlocked, kStaleCapture);
      return hint(kWorkspaceRecoveryBlocked, kInspectRecord);
  }
  return hint(kWorkspaceRecoveryBlocked, kInspectRecord);
}

// Shortens the list in place and reports what was cut. With 5 items and a limit of 3 this gives
// total 5, returned 3 and truncated true; with 3 items nothing is removed and truncated is false.
// The returned count is narrowed to 16 bits, so the limit must not exceed 65535.
template <class T>
RunContextListSummary cut(std::vector<T>& items, std::uint64_t limit) {
  RunContextListSummary summary;
  // Must be read before the resize, after which the original length is gone.
  summary.total = items.size();
  if (items.size() > limit) items.resize(static_cast<std::size_t>(limit));
  summary.returned = static_cast<std::uint16_t>(items.size());
  summary.truncated = summary.total > items.size();
  return summary;
}

// Only a restore pending or blocked stands in the way of ending the Run.
std::optional<std::string> workspace_code(const std::optional<workspace::WorkspaceRecoveryView>& workspace) {
  // A capture record yields no code here, even where workspace_hint reports it as blocked.
  if (!workspace || workspace->kind != WorkspaceRecoveryKind::restore) return std::nullopt;
  if (workspace->state == WorkspaceRecoveryState::required) return std::string(kOperationRecoveryRequired);
  if (workspace->state == WorkspaceRecoveryState::blocked) return std::string(kWorkspaceRecoveryBlocked);
  return std::nullopt;
}

// Planned and Conflicted hold back run.complete. legal_transitions does not apply these codes to
// run.fail, so neither state keeps a Run from being failed.
std::optional<std::string> integration_code(ledger::IntegrationState state) {
  if (state == ledger::IntegrationState::Planned) return "INTEGRATION_NOT_APPLIED";
  if (state == ledger::IntegrationState::Conflicted) return "INTEGRATION_CONFLICTS_UNRESOLVED";
  return std::nullopt;
}

// The text is chosen by exact name. "change.accept" has no branch of its own and relies on the
// last return, so a new transition added without a branch would silently carry the Candidate
// guard.
std::string_view guard_of(std::string_view transition) {
  if (transition == "run.start") return "Actor, Change, base Checkpoint, and current lifecycle are revalidated";
  if (transition == "run.complete") return "result ancestry and Integration readiness are revalidated";
  if (transition == "run.fail") return "terminal state and optional result ancestry are revalidated";
  if (transition == "integration.apply") return "Integration Plan and exact source availability are revalidated";
  if (transition == "conflict-resolution.resolve") return "complete exact fingerprint coverage is revalidated";
  return "Candidate set, selection declarations, and current main are revalidated";
}

}  // namespace

// An absent Workspace view adds no hint, while a present one adds exactly one, placed ahead of the
// working-copy hint. The counters are copied from the cut summaries, so the two cannot disagree.
Recovery recovery_context(std::optional<workspace::WorkspaceRecoveryView> workspace,
                          working_copy::WorkingCopyStatusView working_copy) {
  Recovery out;
  RunRecoveryContext& context = out.context;
  if (workspace) context.hints.push_back(workspace_hint(*workspace));
  if (working_copy.recovery_state != working_copy::WorkingCopyRecoveryState::None)
    context.hints.push_back(RunRecoveryHint{"WORKING_COPY_RECOVERY_REQUIRED", "working-copy status",
                                            "recover only the exact retained working-copy operation identity"});
  // Sorting has to come before the cut because the cut keeps the front of the list: the survivors
  // are the entries lowest by path and then by change, not those that happened to arrive first.
  // Entries equal on both keep their incoming order.
  std::stable_sort(working_copy.changes.begin(), working_copy.changes.end(),
                   [](const diff::DiffEntry& a, const diff::DiffEntry& b) {
                     return std::tie(a.path, a.change) < std::tie(b.path, b.change);
                   });
  // Device, inode and kind separate mounts that share a path, so arrival order decides which
  // survive the cut only when all four values agree.
  std::stable_sort(working_copy.foreign_mounts.begin(), working_copy.foreign_mounts.end(),
                   [](const working_copy::WorkingCopyForeignMount& a, const working_copy::WorkingCopyForeignMount& b) {
                     return std::tie(a.path, a.device, a.inode, a.kind) < std::tie(b.path, b.device, b.inode, b.kind);
                   });
  context.changes_summary = cut(working_copy.changes, kMaximumWorkingCopyChanges);
  context.foreign_mounts_summary = cut(working_copy.foreign_mounts, kMaximumForeignMounts);
  out.counters = RecoveryCounters{.working_copy_changes = context.changes_summary.total,
                                  .working_copy_changes_returned = context.changes_summary.returned,
                                  .foreign_mounts = context.foreign_mounts_summary.total,
                                  .foreign_mounts_returned = context.foreign_mounts_summary.returned};
  // The moves come last because the hint is built from workspace and the cuts work on the lists in
  // working_copy. What is stored is the shortened form, while the summaries keep the full totals.
  context.workspace = std::move(workspace);
  context.working_copy = std::move(working_copy);
  context.classification = ClaimClassification{.authority = agent_query::AuthorityClass::LocalOperational,
                                               .epistemic = agent_query::EpistemicClass::Observed,
                                               .supporting_event_ids = {},
                                               .supporting_object_ids = {},
                                               .algorithm = agent_query::DerivedAlgorithm{
                                                   "run_context_local_recovery_projection_bounded", 1}};
  context.coherent_with_history_snapshot = false;
  return out;
}

// Take an active Integration Run in state Planned whose Workspace has a required restore:
// run.complete is blocked by OPERATION_RECOVERY_REQUIRED and INTEGRATION_NOT_APPLIED, run.fail by
// the first alone, integration.apply is allowed and conflict-resolution.resolve is not applicable.
std::vector<RunLegalTransition> legal_transitions(const agent_query::AgentQueryData& data,
                                                  const RunContextSubject& subject,
                                                  const std::optional<workspace::WorkspaceRecoveryView>& workspace) {
  // Each entry cites this one Event as its support: the start of the Run or, when there is no Run
  // yet, the creation of the Change.
  const id::ObjectId witness = subject.run ? subject.run->started_event_id : subject.change.created_event_id;
  std::vector<RunLegalTransition> out;
  const auto add = [&](std::string_view transition, TransitionAvailability availability,
                       std::vector<std::string> codes) {
    out.push_back(RunLegalTransition{
        .transition = std::string(transition),
        .availability = availability,
        .blocking_codes = std::move(codes),
        .guards = {std::string(guard_of(transition))},
        .execution_revalidates_under_lock = true,
        .classification = ClaimClassification::derived(agent_query::EpistemicClass::Derived, {witness}, {},
                                                       "legal_transition_projection", 1)});
  };

  // Returning inside this branch lets the code below dereference subject.run. The Workspace view
  // is not consulted for run.start; only a terminal Change blocks it.
  if (!subject.run) {
    const ledger::ChangeStatus status = subject.change.status;
    const bool terminal = status == ledger::ChangeStatus::Accepted || status == ledger::ChangeStatus::Rejected ||
                          status == ledger::ChangeStatus::Superseded;
    if (terminal)
      add("run.start", TransitionAvailability::Blocked, {"CHANGE_ALREADY_TERMINAL"});
    else
      add("run.start", TransitionAvailability::Allowed, {});
    return out;
  }

  const ledger::RunView& run = *subject.run;
  const std::optional<std::string> workspace_blocker = workspace_code(workspace);
  const auto integration =
      std::find_if(data.integrations.begin(), data.integrations.end(),
                   [&](const ledger::IntegrationRunView& view) { return view.run.run_id == run.run_id; });
  const bool is_integration = integration != data.integrations.end();
  const std::optional<std::string> integration_blocker =
      is_integration ? integration_code(integration->state) : std::nullopt;
  const bool terminal = run.status != ledger::RunStatus::Active;

  // The Workspace code goes in first, so the list has a fixed order when both blockers are
  // present.
  std::vector<std::string> complete_codes;
  if (workspace_blocker) complete_codes.push_back(*workspace_blocker);
  if (integration_blocker) complete_codes.push_back(*integration_blocker);
  // Being terminal outranks the codes: a Run that is no longer Active gets NotApplicable whatever
  // the list holds. Otherwise a single code is enough to block.
  const auto availability = [&](const std::vector<std::string>& codes) {
    if (terminal) return TransitionAvailability::NotApplicable;
    return codes.empty() ? TransitionAvailability::Allowed : TransitionAvailability::Blocked;
  };
  add("run.complete", availability(complete_codes), complete_codes);
  std::vector<std::string> fail_codes;
  if (workspace_blocker) fail_codes.push_back(*workspace_blocker);
  add("run.fail", availability(fail_codes), fail_codes);
  if (is_integration) {
    // This step and the next test for different Integration states, so at most one of them is
    // allowed at a time.
    add("integration.apply",
        integration->state == ledger::IntegrationState::Planned ? TransitionAvailability::Allowed
                                                                : TransitionAvailability::NotApplicable,
        {});
    add("conflict-resolution.resolve",
        integration->state == ledger::IntegrationState::Conflicted ? TransitionAvailability::Allowed
                                                                   : TransitionAvailability::NotApplicable,
        {});
  }
  // Searching from the back finds the last Candidate listed for the Run, so an earlier Proposed
  // one is ignored once a later one has another status. candidates_by_run in relevance.cpp makes
  // the same choice.
  const auto candidate = std::find_if(data.candidates.rbegin(), data.candidates.rend(),
                                      [&](const ledger::CandidateView& view) { return view.run_id == run.run_id; });
  const bool proposed = candidate != data.candidates.rend() && candidate->status == ledger::CandidateStatus::Proposed;
  add("change.accept", proposed ? TransitionAvailability::Allowed : TransitionAvailability::NotApplicable, {});
  return out;
}

}  // namespace quorl::run_context
