/*
 * Supplies the parts from which a drift report is assembled: fixed text names for its enums, the
 * sharing of one detail budget among the kinds of detail, and the records for declared Leases and
 * Intent Reservations. The analysis first calls allocate_detail_budget with the full totals, then
 * builds declaration records only up to the shares it got. Nothing here keeps state between calls.
 */
#include "drift/report.hpp"

#include <algorithm>

namespace quorl::drift {

using agent_query::ClaimClassification;
using agent_query::EpistemicClass;

// The switch has no default, which lets a compiler warn when an enumerator is added without a
// name. The return after it serves values outside the enum; the other overloads follow the same
// pattern.
std::string_view as_str(RunCheckpointAssociation association) {
  switch (association) {
    case RunCheckpointAssociation::Base:
      return "base";
    case RunCheckpointAssociation::WorkspaceCapture:
      return "workspace_capture";
    case RunCheckpointAssociation::TerminalResult:
      return "terminal_result";
  }
  return "base";
}

std::string_view as_str(PathDeclarationCoverage coverage) {
  switch (coverage) {
    case PathDeclarationCoverage::IntentAndLease:
      return "intent_and_lease";
    case PathDeclarationCoverage::IntentOnly:
      return "intent_only";
    case PathDeclarationCoverage::LeaseOnly:
      return "lease_only";
    case PathDeclarationCoverage::None:
      return "none";
  }
  return "none";
}

std::string_view as_str(UnmatchedPathDeclarationKind kind) {
  switch (kind) {
    case UnmatchedPathDeclarationKind::IntentScope:
      return "intent_scope";
    case UnmatchedPathDeclarationKind::LeaseScope:
      return "lease_scope";
  }
  return "intent_scope";
}

std::string_view as_str(RunDriftDetailKind kind) {
  switch (kind) {
    case RunDriftDetailKind::ChangedPath:
      return "changed_path";
    case RunDriftDetailKind::UnmatchedPathDeclaration:
      return "unmatched_path_declaration";
    case RunDriftDetailKind::IntentDeclaration:
      return "intent_declaration";
    case RunDriftDetailKind::LeaseDeclaration:
      return "lease_declaration";
    case RunDriftDetailKind::LogicalTarget:
      return "logical_target";
  }
  return "changed_path";
}

std::string_view as_str(RunDriftContinuation continuation) {
  switch (continuation) {
    case RunDriftContinuation::CheckpointDiff:
      return "checkpoint_diff";
    case RunDriftContinuation::IntentList:
      return "intent_list";
    case RunDriftContinuation::LeaseList:
      return "lease_list";
  }
  return "checkpoint_diff";
}

// The argument is ignored: whatever the assessment, the name is the same.
std::string_view as_str(LogicalTargetAssessment) { return "not_path_comparable"; }

PathScopeView PathScopeView::from_scope(const lease::LeaseScope& scope) {
  return PathScopeView{scope.kind, origin::QueryPath::from_bytes(scope.path)};
}

// The narrowing holds for counts from allocate_detail_budget, whose sum is at most its 16-bit
// limit.
std::uint16_t DetailAllocations::total_returned() const {
  std::uint64_t sum = 0;
  for (const std::uint64_t count : counts) sum += count;
  return static_cast<std::uint16_t>(sum);
}

// Deals the budget out one item per kind in turn, so a large kind cannot crowd out a small one.
// Totals {5, 0, 2, 1, 0} with a limit of 6 give {1, 0, 1, 1, 0} after the first round, {2, 0, 2,
// 1, 0} after the second and {3, 0, 2, 1, 0} when the last item goes to the first kind.
DetailAllocations allocate_detail_budget(const std::array<std::uint64_t, kDetailKinds>& totals, std::uint16_t limit) {
  DetailAllocations out;
  std::uint16_t left = limit;
  while (left > 0) {
    bool gave = false;
    // `left` is tested here as well because it can reach 0 in the middle of a round; one more
    // decrement would wrap the unsigned value. Earlier kinds thus win the last items.
    for (std::size_t kind = 0; kind < kDetailKinds && left > 0; ++kind) {
      if (out.counts[kind] >= totals[kind]) continue;
      ++out.counts[kind];
      --left;
      gave = true;
    }
    // A full round without a gift means that all totals are met. Without this exit, a limit above
    // their sum would loop forever.
    if (!gave) break;
  }
  return out;
}

// The declaration rests on the acquisition Event alone, while the status may depend on a later
// one, hence two classifications.
DriftLeaseDeclaration lease_declaration(const ledger::LeaseView& lease) {
  return DriftLeaseDeclaration{
      .lease_id = lease.lease_id,
      .status = lease.status,
      .mode = lease.mode,
      .scope = PathScopeView::from_scope(lease.scope),
      .acquired_at = lease.acquired_at,
      .expires_at = lease.expires_at,
      .released_at = lease.released_at,
      .acquisition_event_id = lease.acquisition_event_id,
      .latest_event_id = lease.latest_event_id,
      .declaration_classification = ClaimClassification::authoritative(
          EpistemicClass::Declared, {lease.acquisition_event_id}, {lease.lease_id.id()}),
      // The constructor drops the latest Event when it is the acquisition.
      .state_classification =
          ClaimClassification::derived(EpistemicClass::Derived, {lease.acquisition_event_id, lease.latest_event_id},
                                       {lease.lease_id.id()}, "lease_state_at_snapshot", 1),
  };
}

DriftIntentDeclaration intent_declaration(const ledger::IntentReservationView& intent,
                                          const std::optional<id::ObjectId>& ending_event) {
  std::vector<PathScopeView> scopes;
  scopes.reserve(intent.path_scopes.size());
  for (const lease::LeaseScope& scope : intent.path_scopes) scopes.push_back(PathScopeView::from_scope(scope));
  std::vector<id::ObjectId> support{intent.reservation_event_id, intent.latest_event_id};
  // An Intent's end also depends on the Run's terminal Event, so that Event joins the support only
  // for status Ended and only if the caller has one. For other statuses it would cite an Event the
  // state does not rest on.
  if (intent.status == ledger::IntentReservationStatus::Ended && ending_event) support.push_back(*ending_event);
  return DriftIntentDeclaration{
      .intent_reservation_id = intent.intent_reservation_id,
      .status = intent.status,
      .operation = intent.operation,
      .summary = intent.summary,
      .path_scopes = std::move(scopes),
      .tags = intent.tags,
      .reservation_event_id = intent.reservation_event_id,
      .latest_event_id = intent.latest_event_id,
      .declaration_classification = ClaimClassification::authoritative(
          EpistemicClass::Declared, {intent.reservation_event_id}, {intent.intent_reservation_id.id()}),
      .state_classification =
          ClaimClassification::derived(EpistemicClass::Derived, std::move(support),
                                       {intent.intent_reservation_id.id()}, "intent_reservation_state_projection", 1),
  };
}

}  // namespace quorl::drift
