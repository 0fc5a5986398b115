/*
 * Builds a run context packet in one templated evaluation that the three versions share: check the
 * request, take the lock, load history, then derive each section from that one load. A version
 * supplies the load kind and a callback that selects the other attempts, and wraps the resulting
 * Evaluation in its own packet type. Later steps consume earlier results by move, so much of the
 * statement order matters. QUORL_TRY and QUORL_CHECK pass a failure straight to the caller, before
 * any packet exists.
 */
#include "run_context/query.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include "agent_query/load.hpp"
#include "base/formats.hpp"
#include "error/error.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "ledger/lock/history_lock.hpp"
#include "repository/repository.hpp"
#include "run_context/base_state.hpp"
#include "run_context/coordination.hpp"
#include "run_context/load.hpp"
#include "run_context/recovery.hpp"
#include "run_context/relevance.hpp"
#include "run_context/subject.hpp"
#include "working_copy/status.hpp"
#include "workspace/recovery/listing.hpp"

namespace quorl::run_context {

using agent_query::AgentQueryData;
using agent_query::ClaimClassification;
using error::Error;

namespace {

// Selects the loader as well as the causal tip limit and the event limit reported in the bounds.
enum class Load : std::uint8_t { Full, Bounded };

// What one evaluation found, beside the other attempts it reports.
template <class Relevant>
struct Evaluation {
  RunContextSections sections;
  Relevant relevant;
  // Copied from the loaded data under either load; version 3 reads it, while versions 1 and 2
  // leave it behind.
  std::optional<agent_query::AgentQueryHistoryValidation> history_validation;
};

RunContextMain main_section(const AgentQueryData& data) {
  RunContextMain out;
  out.value = data.main_ref;
  // With no main ref, `value` is empty and the classification stays default-constructed, since
  // there is no update event to cite as support.
  if (data.main_ref)
    out.classification = ClaimClassification::derived(agent_query::EpistemicClass::Decided,
                                                      {data.main_ref->update_event_id}, {},
                                                      "event_sourced_main_projection", 1);
  return out;
}

// The recovery of the first Workspace, by Workspace ID, that names `run`.
std::optional<workspace::WorkspaceRecoveryView> recovery_of(std::vector<workspace::WorkspaceRecoveryView> views,
                                                            const history::RunId& run) {
  // Sorting makes the choice independent of listing order when several Workspaces name the same
  // Run. Views with equal IDs keep their listed order.
  std::stable_sort(views.begin(), views.end(),
                   [](const workspace::WorkspaceRecoveryView& a, const workspace::WorkspaceRecoveryView& b) {
                     return a.workspace_id < b.workspace_id;
                   });
  // The explicit move is needed because `view` refers to a vector element, which a plain return
  // would copy. The vector is this function's own parameter, so emptying an element is harmless.
  for (workspace::WorkspaceRecoveryView& view : views)
    if (view.run_id == run) return std::move(view);
  return std::nullopt;
}

// `Relevant` is the list type the callback returns. It needs a `counters` member, because the
// usage section below copies it.
template <class Relevant, class Report>
Result<Evaluation<Relevant>> evaluate_run_context(const repository::Repository& repo, const RunContextRequest& request,
                                                 Load load, Report report) {
  QUORL_CHECK(validate_run_context_request(request));
  if (repo.format < formats::kHistory)
    return fail(Error::repository_upgrade_required(repo.format, formats::kHistory));
  // The same lock object is handed to the history load, the Workspace listing and the working-copy
  // status, so all three read under one hold. It has to stay in scope across them.
  const ledger::HistoryLock lock = QUORL_TRY(ledger::lock_repository_control_with(repo, false));

  std::pair<AgentQueryData, ledger::LedgerSnapshot> loaded =
      load == Load::Full ? QUORL_TRY(agent_query::load_agent_query_data_current_with_history_locked(
                               repo, lock, {}, agent_query::EventViews::Checked))
                         : QUORL_TRY(load_run_context_data_v3_locked(repo, lock, request.subject));
  // A reference into the pair's first half. It stays valid when the second half is moved out
  // further down.
  const AgentQueryData& data = loaded.first;
  const std::uint64_t maximum_tips = load == Load::Full ? kMaximumCausalTips : kMaximumCausalTipsV3;
  // The tip count is known once the load is done, so the check sits here, ahead of any derivation.
  // The limit is inclusive: under the full load 128 tips pass and 129 fail.
  if (data.snapshot.causal_cut.size() > maximum_tips)
    return fail(Error::query_limit_exceeded("snapshot_causal_tips", data.snapshot.causal_cut.size(), maximum_tips));

  RunContextSubject subject = QUORL_TRY(resolve_subject(data, request.subject));
  const ContextAnchors anchors = QUORL_TRY(context_anchors(data, subject, request));
  // Relevance and coordination take the same subject and anchors but separate limits, so a long
  // list of attempts uses up none of the overlap allowance.
  Relevant relevant = report(data, subject, anchors, request.attempt_limit);
  Coordination coordination = coordination_context(data, subject, anchors, request.overlap_limit);

  std::optional<workspace::WorkspaceRecoveryView> workspace;
  std::uint64_t workspace_candidates = 0;
  // A prospective Run has no Run ID for a Workspace to name, so the listing is skipped,
  // `workspace` stays empty and the usage reports 0 candidates.
  if (subject.run) {
    // Moves the ledger snapshot from the load into the form the listing takes, so recoveries are
    // judged against the same history as the other sections. `loaded.second` must not be read
    // after this.
    const ledger::LockedHistorySnapshot history{std::move(loaded.second)};
    auto [views, examined] = QUORL_TRY(workspace::list_workspace_recoveries_with_limit_locked(
        repo, lock, history,
        workspace::WorkspaceCandidateBound{kMaximumWorkspaceCandidates, std::string(kWorkspaceCandidatesBound)}));
    // An existing Run that no listed Workspace names also ends with an empty `workspace`; that is
    // not an error.
    workspace = recovery_of(std::move(views), subject.run->run_id);
    workspace_candidates = examined;
  }
  // Runs for both subject kinds, and is given canonical main from the loaded data rather than a
  // fresh read.
  working_copy::BoundedWorkingCopyStatus status = QUORL_TRY(working_copy::working_copy_status_bounded_locked(
      repo, lock, data.canonical_main, kMaximumFilesystemEntries, kFilesystemEntriesBound));

  // Has to precede recovery_context, which takes `workspace` by move; swapped, the transitions
  // would be worked out from a moved-from view.
  std::vector<RunLegalTransition> transitions = legal_transitions(data, subject, workspace);
  Recovery recovery = recovery_context(std::move(workspace), std::move(status.view));
  RunContextMain main = main_section(data);
  RunBaseState base = QUORL_TRY(base_state(data, subject.base_checkpoint_id));

  RunContextBounds bounds;
  // These two limits depend on the load, so they replace the member defaults, which describe the
  // full load. Bounds not assigned here keep their defaults from packet.hpp.
  bounds.maximum_history_events = load == Load::Full ? kMaximumHistoryEvents : kMaximumHistoryEventsV3;
  bounds.maximum_causal_tips = maximum_tips;
  bounds.requested_attempt_limit = request.attempt_limit;
  bounds.requested_shared_overlap_limit = request.overlap_limit;

  RunContextUsage usage;
  usage.history_events_loaded = data.retained_event_count;
  usage.causal_tips = data.snapshot.causal_cut.size();
  // Uses the count, not the optional operation: two distinct operations leave `anchors.operation`
  // empty yet report 2 here.
  usage.operation_anchors = anchors.operation_count;
  usage.target_anchors = anchors.targets.size();
  usage.normalized_target_anchors = anchors.normalized_targets.size();
  usage.path_scope_anchors = anchors.path_scopes.size();
  usage.tag_anchors = anchors.tags.size();
  // The counters are copied before `relevant` is moved into the result.
  usage.relevance = relevant.counters;
  usage.overlap_matches = coordination.counters.overlap_matches;
  usage.overlaps_returned = coordination.counters.overlaps_returned;
  usage.lease_overlap_matches = coordination.counters.lease_overlap_matches;
  usage.lease_overlaps_returned = coordination.counters.lease_overlaps_returned;
  usage.intent_overlap_matches = coordination.counters.intent_overlap_matches;
  usage.intent_overlaps_returned = coordination.counters.intent_overlaps_returned;
  usage.workspace_candidates_examined = workspace_candidates;
  usage.working_copy_changes = recovery.counters.working_copy_changes;
  usage.working_copy_changes_returned = recovery.counters.working_copy_changes_returned;
  usage.foreign_mounts = recovery.counters.foreign_mounts;
  usage.foreign_mounts_returned = recovery.counters.foreign_mounts_returned;
  // Still readable although `status.view` was moved out above, since the entry count is a separate
  // member.
  usage.filesystem_entries_examined = status.entries_examined;

  // The moves come last because the base state and the usage read `subject`, `relevant` and
  // `coordination` first. The snapshot and history validation are copied, as `data` is a const
  // reference.
  return Evaluation<Relevant>{
      .sections = RunContextSections{.snapshot = data.snapshot,
                                     .subject = std::move(subject),
                                     .canonical_main = std::move(main),
                                     .base_state = std::move(base),
                                     .coordination = std::move(coordination.context),
                                     .legal_transitions = std::move(transitions),
                                     .recovery = std::move(recovery.context),
                                     .bounds = bounds,
                                     .usage = usage},
      .relevant = std::move(relevant),
      .history_validation = data.history_validation};
}

}  // namespace

// Works on the request alone. The list sizes are checked before the loops over their entries, so
// each loop sees at most 64 strings.
Result<void> validate_run_context_request(const RunContextRequest& request) {
  const auto exceeded = [](std::string_view bound, std::uint64_t value, std::uint64_t maximum) {
    return fail(Error::query_limit_exceeded(bound, value, maximum));
  };
  // Zero is refused through the same error as an excess, so the reported value can be 0 beside a
  // maximum of 100.
  if (request.attempt_limit == 0 || request.attempt_limit > kMaximumAttemptLimit)
    return exceeded("attempt_limit", request.attempt_limit, kMaximumAttemptLimit);
  if (request.overlap_limit == 0 || request.overlap_limit > kMaximumOverlapLimit)
    return exceeded("overlap_limit", request.overlap_limit, kMaximumOverlapLimit);
  if (request.targets.size() > kMaximumRequestEntries)
    return exceeded("targets", request.targets.size(), kMaximumRequestEntries);
  if (request.path_scopes.size() > kMaximumRequestEntries)
    return exceeded("path_scopes", request.path_scopes.size(), kMaximumRequestEntries);
  if (request.tags.size() > kMaximumRequestEntries) return exceeded("tags", request.tags.size(), kMaximumRequestEntries);
  if (request.operation && request.operation->size() > kMaximumTokenBytes)
    return exceeded("operation_bytes", request.operation->size(), kMaximumTokenBytes);
  // Lengths are in bytes, not characters, and the limit is inclusive: 1,024 bytes pass, 1,025
  // fail. Empty targets are accepted here.
  for (const std::string& target : request.targets)
    if (target.size() > kMaximumTargetBytes) return exceeded("target_bytes", target.size(), kMaximumTargetBytes);
  for (const std::string& tag : request.tags)
    if (tag.size() > kMaximumTokenBytes) return exceeded("tag_bytes", tag.size(), kMaximumTokenBytes);
  return {};
}

Result<RunContextPacket> query_run_context(const repository::Repository& repo, const RunContextRequest& request) {
  Evaluation<RelevantAttemptList> evaluation = QUORL_TRY(evaluate_run_context<RelevantAttemptList>(
      repo, request, Load::Full,
      [](const AgentQueryData& data, const RunContextSubject& subject, const ContextAnchors& anchors,
         std::uint16_t limit) { return relevant_attempts(data, subject, anchors, limit); }));
  return RunContextPacket{1, std::move(evaluation.sections), std::move(evaluation.relevant)};
}

namespace {

Result<Evaluation<RelevantRunList>> evaluate_v2(const repository::Repository& repo, const RunContextRequest& request,
                                                const ProjectionOptions& options, Load load) {
  // Capturing `options` by reference is sound because the callback runs inside this call and is
  // not stored.
  return evaluate_run_context<RelevantRunList>(
      repo, request, load,
      [&options](const AgentQueryData& data, const RunContextSubject& subject, const ContextAnchors& anchors,
                 std::uint16_t limit) { return relevant_runs(data, subject, anchors, limit, options); });
}

}  // namespace

Result<RunContextPacketV2> query_run_context_v2(const repository::Repository& repo, const RunContextRequest& request,
                                                const ProjectionOptions& options) {
  Evaluation<RelevantRunList> evaluation = QUORL_TRY(evaluate_v2(repo, request, options, Load::Full));
  // The options are copied into the packet, so a reader can tell which projection shaped its Runs.
  return RunContextPacketV2{2, std::move(evaluation.sections), std::move(evaluation.relevant), options};
}

Result<RunContextPacketV3> query_run_context_v3(const repository::Repository& repo, const RunContextRequest& request,
                                                const ProjectionOptions& options) {
  Evaluation<RelevantRunList> evaluation = QUORL_TRY(evaluate_v2(repo, request, options, Load::Bounded));
  // The bounded load always reports what it read.
  agent_query::AgentQueryHistoryValidation validation = evaluation.history_validation.value_or(
      agent_query::AgentQueryHistoryValidation{});
  // The inner packet is the version 2 type, so its number is set to 3 explicitly in place of the
  // default 2.
  return RunContextPacketV3{
      RunContextPacketV2{3, std::move(evaluation.sections), std::move(evaluation.relevant), options},
      std::move(validation)};
}

}  // namespace quorl::run_context
