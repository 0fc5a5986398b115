// The drift report of one Run: what the Run declared (its Intent
// Reservations and Leases), which paths it actually changed between its base
// and an associated Checkpoint, and how the two line up; plus the bounded
// list every detail list of the report uses, the split of the caller's one
// detail limit over the five lists, and the builders of the declaration
// records.
//
// Invariants of a report:
//   - every list is a BoundedDriftDetails: "total" is exact whatever was cut,
//     "truncated" is true exactly when total > returned, and a continuation
//     is kept only on a truncated list;
//   - the returned items of the five detail lists together never exceed the
//     caller's detail limit (allocate_detail_budget);
//   - every claim carries a ClaimClassification built by its two
//     constructors, so its identifier lists are ascending without repeats;
//   - "advisory_only" is always true and "policy_verdict" always absent: a
//     drift report is an observation, never a decision.
//
// Nothing here reads or fails; the analysis itself is query.hpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_query/classification.hpp"
#include "agent_query/data.hpp"
#include "diff/entry.hpp"
#include "history/timestamp.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "lease/lease.hpp"
#include "lease/scope.hpp"
#include "ledger/views/actor_change_run.hpp"
#include "ledger/views/coordination.hpp"
#include "origin/query_path.hpp"

namespace quorl::drift {

// The constant bounds of the analysis; the report repeats them.
inline constexpr std::uint64_t kMaximumHistoryEvents = 100'000;
inline constexpr std::uint64_t kMaximumCausalTips = 128;
inline constexpr std::uint64_t kMaximumChangedPaths = 100'000;
inline constexpr std::uint64_t kMaximumTreeEntries = 200'000;
inline constexpr std::uint64_t kMaximumComparisonWork = 4'000'000;
inline constexpr std::uint16_t kDefaultDetailLimit = 100;
inline constexpr std::uint16_t kMaximumDetailLimit = 1'000;
inline constexpr std::uint16_t kMaximumMatchingIdsPerPath = 64;

inline constexpr std::string_view kDetailLimitBound = "detail_limit";
inline constexpr std::string_view kCausalTipsBound = "snapshot_causal_tips";
inline constexpr std::string_view kChangedPathsBound = "run_drift_changed_paths";
inline constexpr std::string_view kTreeEntriesBound = "run_drift_tree_entries";
inline constexpr std::string_view kComparisonWorkBound = "run_drift_comparison_work";

inline constexpr std::string_view kLogicalTargetReason =
    "logical Intent targets are opaque declarations, not repository paths";

// How the observed Checkpoint belongs to the Run: "base", "workspace_capture",
// "terminal_result".
enum class RunCheckpointAssociation : std::uint8_t { Base, WorkspaceCapture, TerminalResult };
// "intent_and_lease", "intent_only", "lease_only", "none".
enum class PathDeclarationCoverage : std::uint8_t { IntentAndLease, IntentOnly, LeaseOnly, None };
// "intent_scope", "lease_scope".
enum class UnmatchedPathDeclarationKind : std::uint8_t { IntentScope, LeaseScope };
// The five detail lists, in the order the detail budget visits them:
// "changed_path", "unmatched_path_declaration", "intent_declaration",
// "lease_declaration", "logical_target".
enum class RunDriftDetailKind : std::uint8_t {
  ChangedPath,
  UnmatchedPathDeclaration,
  IntentDeclaration,
  LeaseDeclaration,
  LogicalTarget,
};
inline constexpr std::size_t kDetailKinds = 5;
// Where the complete set behind a truncated list is found: "checkpoint_diff",
// "intent_list", "lease_list".
enum class RunDriftContinuation : std::uint8_t { CheckpointDiff, IntentList, LeaseList };
// "not_path_comparable", the only assessment a logical target gets.
enum class LogicalTargetAssessment : std::uint8_t { NotPathComparable };

std::string_view as_str(RunCheckpointAssociation association);
std::string_view as_str(PathDeclarationCoverage coverage);
std::string_view as_str(UnmatchedPathDeclarationKind kind);
std::string_view as_str(RunDriftDetailKind kind);
std::string_view as_str(RunDriftContinuation continuation);
std::string_view as_str(LogicalTargetAssessment assessment);

// A list cut to a bound. Built only through make().
template <class T>
struct BoundedDriftDetails {
  std::uint64_t total = 0;
  std::uint16_t returned = 0;
  bool truncated = false;
  std::vector<RunDriftContinuation> continuation;  // empty unless truncated
  std::vector<T> items;                            // in the caller's order

  // `items` are what is kept of `total`; the continuation is stored only
  // when something was cut. Lists are capped at 1,000 (or 64) items, so the
  // count always fits.
  static BoundedDriftDetails make(std::uint64_t total, std::vector<T> items,
                                  std::vector<RunDriftContinuation> continuation) {
    BoundedDriftDetails out;
    out.total = total;
    out.returned = static_cast<std::uint16_t>(items.size());
    out.truncated = total > out.returned;
    if (out.truncated) out.continuation = std::move(continuation);
    out.items = std::move(items);
    return out;
  }

  friend bool operator==(const BoundedDriftDetails&, const BoundedDriftDetails&) = default;
};

// One declared path scope: its kind and its path (the empty prefix is the
// whole repository).
struct PathScopeView {
  lease::LeaseScopeKind kind = lease::LeaseScopeKind::Exact;
  origin::QueryPath path = origin::QueryPath::from_bytes("");

  static PathScopeView from_scope(const lease::LeaseScope& scope);

  friend bool operator==(const PathScopeView&, const PathScopeView&) = default;
};

struct RunDriftObservation {
  id::ObjectId checkpoint_id;
  RunCheckpointAssociation association = RunCheckpointAssociation::Base;
  std::optional<id::ObjectId> association_event_id;
  std::optional<history::Timestamp> observed_at;
  agent_query::ClaimClassification classification;

  friend bool operator==(const RunDriftObservation&, const RunDriftObservation&) = default;
};

struct RunDriftPath {
  origin::QueryPath path = origin::QueryPath::from_bytes("");
  diff::DiffKind change = diff::DiffKind::Added;
  std::optional<diff::EntryState> before;
  std::optional<diff::EntryState> after;
  BoundedDriftDetails<intent::IntentReservationId> matching_intent_reservation_ids;
  BoundedDriftDetails<lease::LeaseId> matching_lease_ids;
  PathDeclarationCoverage coverage = PathDeclarationCoverage::None;
  agent_query::ClaimClassification classification;
  // "before", "after", "change", "matching_intent_reservation_ids",
  // "matching_lease_ids", "coverage", in this order.
  std::vector<agent_query::FieldClassification> field_classifications;

  friend bool operator==(const RunDriftPath&, const RunDriftPath&) = default;
};

struct DriftIntentDeclaration {
  intent::IntentReservationId intent_reservation_id;
  ledger::IntentReservationStatus status = ledger::IntentReservationStatus::Active;
  std::string operation;
  std::string summary;
  std::vector<PathScopeView> path_scopes;  // declared order
  std::vector<std::string> tags;
  id::ObjectId reservation_event_id;
  id::ObjectId latest_event_id;
  agent_query::ClaimClassification declaration_classification;
  agent_query::ClaimClassification state_classification;

  friend bool operator==(const DriftIntentDeclaration&, const DriftIntentDeclaration&) = default;
};

struct DriftLeaseDeclaration {
  lease::LeaseId lease_id;
  ledger::LeaseStatus status = ledger::LeaseStatus::Active;
  lease::LeaseMode mode = lease::LeaseMode::Advisory;
  PathScopeView scope;
  history::Timestamp acquired_at;
  history::Timestamp expires_at;
  std::optional<history::Timestamp> released_at;
  id::ObjectId acquisition_event_id;
  id::ObjectId latest_event_id;
  agent_query::ClaimClassification declaration_classification;
  agent_query::ClaimClassification state_classification;

  friend bool operator==(const DriftLeaseDeclaration&, const DriftLeaseDeclaration&) = default;
};

struct DriftLogicalTarget {
  intent::IntentReservationId intent_reservation_id;
  ledger::IntentTargetView target;
  LogicalTargetAssessment assessment = LogicalTargetAssessment::NotPathComparable;
  std::string reason{kLogicalTargetReason};
  agent_query::ClaimClassification declaration_classification;
  agent_query::ClaimClassification assessment_classification;

  friend bool operator==(const DriftLogicalTarget&, const DriftLogicalTarget&) = default;
};

struct UnmatchedPathDeclaration {
  UnmatchedPathDeclarationKind kind = UnmatchedPathDeclarationKind::IntentScope;
  id::ObjectId declaration_id;
  PathScopeView scope;
  agent_query::ClaimClassification classification;

  friend bool operator==(const UnmatchedPathDeclaration&, const UnmatchedPathDeclaration&) = default;
};

struct RunDriftSummary {
  std::uint64_t changed_paths = 0;
  std::uint64_t changed_with_intent_scope = 0;
  std::uint64_t changed_with_lease_scope = 0;
  std::uint64_t changed_without_path_declaration = 0;
  std::uint64_t unmatched_intent_scopes = 0;
  std::uint64_t unmatched_lease_scopes = 0;
  std::uint64_t opaque_logical_targets_not_compared = 0;

  friend bool operator==(const RunDriftSummary&, const RunDriftSummary&) = default;
};

// The constants above, as the report states them.
struct RunDriftBounds {
  std::uint64_t maximum_history_events = kMaximumHistoryEvents;
  std::uint64_t maximum_causal_tips = kMaximumCausalTips;
  std::uint64_t maximum_changed_paths_examined = kMaximumChangedPaths;
  std::uint64_t maximum_tree_entries_examined = kMaximumTreeEntries;
  std::uint64_t maximum_comparison_work = kMaximumComparisonWork;
  std::uint16_t default_detail_limit = kDefaultDetailLimit;
  std::uint16_t maximum_detail_limit = kMaximumDetailLimit;
  std::uint16_t maximum_matching_ids_per_path = kMaximumMatchingIdsPerPath;
  std::array<RunDriftDetailKind, kDetailKinds> detail_allocation_order{
      RunDriftDetailKind::ChangedPath, RunDriftDetailKind::UnmatchedPathDeclaration,
      RunDriftDetailKind::IntentDeclaration, RunDriftDetailKind::LeaseDeclaration,
      RunDriftDetailKind::LogicalTarget};

  friend bool operator==(const RunDriftBounds&, const RunDriftBounds&) = default;
};

struct RunDriftUsage {
  std::uint64_t history_events_loaded = 0;
  std::uint64_t causal_tips = 0;
  std::uint64_t changed_paths_examined = 0;
  std::uint64_t tree_entries_examined = 0;
  std::uint64_t path_declarations_examined = 0;
  std::uint64_t comparison_work = 0;
  std::uint64_t logical_targets_examined = 0;
  std::uint64_t matching_intent_ids_returned = 0;
  std::uint64_t matching_lease_ids_returned = 0;
  std::uint16_t requested_detail_limit = 0;
  std::uint16_t detail_items_returned = 0;
  std::uint16_t detail_budget_remaining = 0;

  friend bool operator==(const RunDriftUsage&, const RunDriftUsage&) = default;
};

struct RunDriftReport {
  std::uint16_t report_version = 1;
  agent_query::AgentQuerySnapshot snapshot;
  ledger::RunView run;
  std::optional<RunDriftObservation> observation;
  BoundedDriftDetails<DriftIntentDeclaration> intent_declarations;
  BoundedDriftDetails<DriftLeaseDeclaration> lease_declarations;
  BoundedDriftDetails<RunDriftPath> changed_paths;
  BoundedDriftDetails<UnmatchedPathDeclaration> unmatched_path_declarations;
  BoundedDriftDetails<DriftLogicalTarget> logical_targets;
  RunDriftSummary summary;
  RunDriftBounds bounds;
  RunDriftUsage usage;
  bool advisory_only = true;
  std::optional<bool> policy_verdict;

  friend bool operator==(const RunDriftReport&, const RunDriftReport&) = default;
};

// One count per detail list, in allocation order.
struct DetailAllocations {
  std::array<std::uint64_t, kDetailKinds> counts{};

  std::uint64_t of(RunDriftDetailKind kind) const { return counts[static_cast<std::size_t>(kind)]; }
  // The sum; it never exceeds the limit the split was given, so it fits.
  std::uint16_t total_returned() const;

  friend bool operator==(const DetailAllocations&, const DetailAllocations&) = default;
};

// Splits `limit` over the five lists whose sizes are `totals` (allocation
// order): passes over the lists in order, each list below its total taking
// one more item, until the limit is spent (even mid-pass) or a pass gives
// nothing. 7 over 10, 1, 3, 0, 5 gives 2, 1, 2, 0, 2.
DetailAllocations allocate_detail_budget(const std::array<std::uint64_t, kDetailKinds>& totals, std::uint16_t limit);

DriftLeaseDeclaration lease_declaration(const ledger::LeaseView& lease);
// `ending_event` is the terminal Event of the reservation's Run, passed for
// an ended reservation whose Run has one.
DriftIntentDeclaration intent_declaration(const ledger::IntentReservationView& intent,
                                          const std::optional<id::ObjectId>& ending_event);

}  // namespace quorl::drift
