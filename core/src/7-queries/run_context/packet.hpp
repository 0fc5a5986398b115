// The run context packet: one bounded, read-only answer to "where does this
// attempt stand?", computed from one frozen snapshot of history under the
// shared control lock, plus the local Workspace and working-copy state read
// under the same lock.
//
// A packet names its subject (an existing Run, or a prospective one given as
// Change, Actor and base Checkpoint), canonical `main`, how the base stands
// against `main`, the other attempts that bear on the subject, the active
// Leases and Intent Reservations of other Runs that overlap it, which
// lifecycle transitions are legal now, what local recovery is pending, and
// the bounds it ran under with the work it did.
//
// Invariants of every packet the entry points (query.hpp) return:
//   - every list is bounded: a RunContextBoundedList or a list summary says
//     how many existed ("total"), how many are shown ("returned") and
//     whether any were left out ("truncated" exactly when total > returned);
//   - every reported section carries a ClaimClassification, derived claims
//     naming their algorithm and version;
//   - the recovery section is local, non-authoritative state and says so:
//     "coherent_with_history_snapshot" is always false;
//   - nothing partial is returned: the first failure ends the call.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent_query/classification.hpp"
#include "agent_query/data.hpp"
#include "drift/report.hpp"
#include "history/timestamp.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "lease/lease.hpp"
#include "lease/scope.hpp"
#include "ledger/views/actor_change_run.hpp"
#include "ledger/views/candidate_evidence.hpp"
#include "ledger/views/coordination.hpp"
#include "working_copy/status.hpp"
#include "workspace/operations/recovery_view.hpp"

namespace quorl::run_context {

// Request bounds, checked before anything is read.
inline constexpr std::uint16_t kMaximumAttemptLimit = 100;
inline constexpr std::uint16_t kMaximumOverlapLimit = 200;
inline constexpr std::size_t kMaximumRequestEntries = 64;  // targets, path scopes, tags
inline constexpr std::size_t kMaximumTargetBytes = 1024;
inline constexpr std::size_t kMaximumTokenBytes = 64;  // a tag, the operation

// Fixed bounds of the evaluation, reported in every packet.
inline constexpr std::uint64_t kMaximumHistoryEvents = 100'000;
inline constexpr std::uint64_t kMaximumHistoryEventsV3 = 1'000'000;
inline constexpr std::uint64_t kMaximumCausalTips = 128;
inline constexpr std::uint64_t kMaximumCausalTipsV3 = 1'536;
inline constexpr std::uint64_t kMaximumDerivedAnchorsPerClass = 256;
inline constexpr std::uint64_t kMaximumEvidencePerAttempt = 16;
inline constexpr std::uint64_t kMaximumTotalEvidence = 32;
inline constexpr std::uint64_t kMaximumCandidateEvidenceIdsPerAttempt = 32;
inline constexpr std::uint64_t kMaximumRelevanceSupportingEvents = 5;
inline constexpr std::uint64_t kMaximumMatchingScopesPerOverlap = 16;
inline constexpr std::uint64_t kMaximumTargetsPerOverlap = 8;
inline constexpr std::uint64_t kMaximumPathScopesPerOverlap = 8;
inline constexpr std::uint64_t kMaximumTagsPerOverlap = 16;
inline constexpr std::uint64_t kMaximumWorkingCopyChanges = 128;
inline constexpr std::uint64_t kMaximumForeignMounts = 32;
inline constexpr std::uint64_t kMaximumWorkspaceCandidates = 4'096;
inline constexpr std::uint64_t kMaximumFilesystemEntries = 200'000;
inline constexpr std::uint64_t kMaximumAncestryVisits = 100'000;

inline constexpr std::string_view kWorkspaceCandidatesBound = "run_context_workspace_candidates";
inline constexpr std::string_view kFilesystemEntriesBound = "run_context_filesystem_entries";

// A Run that does not exist yet: who would start it, on which Change, from
// which base Checkpoint.
struct ProspectiveRun {
  history::ChangeId change_id;
  history::ActorId actor_id;
  id::ObjectId base_checkpoint_id;

  friend bool operator==(const ProspectiveRun&, const ProspectiveRun&) = default;
};

using SubjectRequest = std::variant<history::RunId, ProspectiveRun>;

// What the caller asks about, already parsed; the bounds are checked by the
// entry points.
struct RunContextRequest {
  std::vector<std::string> targets;
  std::vector<lease::LeaseScope> path_scopes;
  std::vector<std::string> tags;
  std::optional<std::string> operation;
  std::uint16_t attempt_limit = 20;
  std::uint16_t overlap_limit = 50;
  SubjectRequest subject;
};

// How versions 2 and 3 shape their relevant Runs.
struct ProjectionOptions {
  bool full_detail = false;
  bool expand_candidate = false;
  bool expand_evidence = false;

  friend bool operator==(const ProjectionOptions&, const ProjectionOptions&) = default;
};

// A list cut to a bound; `items` in source order.
template <class T>
struct RunContextBoundedList {
  std::vector<T> items;
  std::uint64_t total = 0;
  std::uint16_t returned = 0;
  bool truncated = false;

  friend bool operator==(const RunContextBoundedList&, const RunContextBoundedList&) = default;
};

// The first `limit` of `source`, counted.
template <class T>
RunContextBoundedList<T> bounded_list(const std::vector<T>& source, std::uint64_t limit) {
  RunContextBoundedList<T> out;
  out.total = source.size();
  const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(limit, source.size()));
  out.items.assign(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(kept));
  out.returned = static_cast<std::uint16_t>(kept);
  out.truncated = out.total > kept;
  return out;
}

enum class RunContextSubjectKind : std::uint8_t { ExistingRun = 0, ProspectiveRun = 1 };
// "existing_run", "prospective_run".
std::string_view as_str(RunContextSubjectKind kind);

struct RunContextSubject {
  RunContextSubjectKind kind = RunContextSubjectKind::ExistingRun;
  std::optional<ledger::RunView> run;  // absent for a prospective Run
  ledger::ChangeView change;
  ledger::ActorView actor;
  id::ObjectId base_checkpoint_id;

  friend bool operator==(const RunContextSubject&, const RunContextSubject&) = default;
};

// What the attempt touches, gathered from the request and, for an existing
// Run, from its own active Intent Reservations and Leases. Every list is
// sorted and distinct; `path_scopes` in scope order (exact before prefix,
// then path bytes).
struct ContextAnchors {
  std::vector<std::string> targets;
  std::vector<std::string> normalized_targets;
  std::vector<lease::LeaseScope> path_scopes;
  std::vector<std::string> tags;
  // Present when exactly one distinct operation was gathered.
  std::optional<std::string> operation;
  std::uint64_t operation_count = 0;

  friend bool operator==(const ContextAnchors&, const ContextAnchors&) = default;
};

struct RunContextMain {
  std::optional<ledger::CanonicalRefView> value;  // absent while `main` is unborn
  agent_query::ClaimClassification classification;

  friend bool operator==(const RunContextMain&, const RunContextMain&) = default;
};

enum class BaseStaleness : std::uint8_t { Unborn = 0, Current = 1, AncestorOfMain = 2, DescendantOfMain = 3, Diverged = 4 };
// "unborn", "current", "ancestor_of_main", "descendant_of_main", "diverged".
std::string_view as_str(BaseStaleness relation);
// "Unborn", "Current", "AncestorOfMain", "DescendantOfMain", "Diverged".
std::string_view display_name(BaseStaleness relation);

struct RunBaseState {
  BaseStaleness relation = BaseStaleness::Unborn;
  id::ObjectId base_checkpoint_id;
  std::optional<id::ObjectId> main_checkpoint_id;
  std::optional<std::uint64_t> canonical_transitions_behind;
  agent_query::ClaimClassification classification;

  friend bool operator==(const RunBaseState&, const RunBaseState&) = default;
};

// Why another Run bears on the subject; the flag of a reason is 1 << code.
enum class AttemptRelevanceReason : std::uint8_t {
  SameChange = 0,
  ExactTarget = 1,
  NormalizedTarget = 2,
  PathScopeOverlap = 3,
  SharedTag = 4,
};
// "same_change", "exact_target", "normalized_target", "path_scope_overlap",
// "shared_tag".
std::string_view as_str(AttemptRelevanceReason reason);

// The work of the relevance selection, reported in the usage section.
struct RelevanceCounters {
  std::uint64_t attempts_examined = 0;
  std::uint64_t attempt_matches = 0;
  std::uint64_t attempts_returned = 0;
  std::uint64_t evidence_matches = 0;
  std::uint64_t evidence_returned = 0;
  std::uint64_t candidate_evidence_id_matches = 0;
  std::uint64_t candidate_evidence_ids_returned = 0;

  friend bool operator==(const RelevanceCounters&, const RelevanceCounters&) = default;
};

struct RunContextAttemptView {
  ledger::RunView run;
  std::optional<agent_query::AgentCandidateProjection> candidate;
  RunContextBoundedList<ledger::EvidenceView> exact_result_evidence;

  friend bool operator==(const RunContextAttemptView&, const RunContextAttemptView&) = default;
};

struct RelevantAttempt {
  RunContextAttemptView attempt;
  std::vector<AttemptRelevanceReason> reasons;  // code order, never empty
  agent_query::ClaimClassification classification;

  friend bool operator==(const RelevantAttempt&, const RelevantAttempt&) = default;
};

struct RelevantAttemptList {
  std::vector<RelevantAttempt> attempts;
  agent_query::DerivedAlgorithm algorithm;
  std::uint64_t total_matches = 0;
  std::uint16_t returned = 0;
  bool truncated = false;
  RelevanceCounters counters;

  friend bool operator==(const RelevantAttemptList&, const RelevantAttemptList&) = default;
};

struct RelevantRun {
  ledger::RunSummaryView run;  // holds the whole view only under full detail
  RunContextBoundedList<agent_query::AgentCandidateProjection> candidate;
  RunContextBoundedList<ledger::EvidenceView> exact_result_evidence;
  std::vector<AttemptRelevanceReason> reasons;
  agent_query::ClaimClassification classification;

  friend bool operator==(const RelevantRun&, const RelevantRun&) = default;
};

struct RelevantRunList {
  std::vector<RelevantRun> runs;
  agent_query::DerivedAlgorithm algorithm;
  std::uint64_t total_matches = 0;
  std::uint16_t returned = 0;
  bool truncated = false;
  RelevanceCounters counters;

  friend bool operator==(const RelevantRunList&, const RelevantRunList&) = default;
};

enum class OverlapEvaluationState : std::uint8_t { Evaluated = 0, NotEvaluated = 1 };
// "evaluated", "not_evaluated".
std::string_view as_str(OverlapEvaluationState state);

struct RunLeaseOverlap {
  lease::LeaseId lease_id;
  history::ActorId actor_id;
  history::ChangeId change_id;
  history::RunId run_id;
  drift::PathScopeView scope;
  lease::LeaseMode mode = lease::LeaseMode::Advisory;
  ledger::LeaseStatus status = ledger::LeaseStatus::Active;
  history::Timestamp expires_at;
  id::ObjectId latest_event_id;
  RunContextBoundedList<drift::PathScopeView> matching_scopes;
  agent_query::ClaimClassification classification;

  friend bool operator==(const RunLeaseOverlap&, const RunLeaseOverlap&) = default;
};

struct RunIntentOverlap {
  intent::IntentReservationId intent_reservation_id;
  history::ActorId actor_id;
  history::ChangeId change_id;
  history::RunId run_id;
  std::string operation;
  std::string summary;
  RunContextBoundedList<ledger::IntentTargetView> targets;
  RunContextBoundedList<drift::PathScopeView> path_scopes;
  RunContextBoundedList<std::string> tags;
  ledger::IntentReservationStatus status = ledger::IntentReservationStatus::Active;
  id::ObjectId latest_event_id;
  std::vector<ledger::IntentOverlapReason> reasons;  // code order
  agent_query::ClaimClassification classification;

  friend bool operator==(const RunIntentOverlap&, const RunIntentOverlap&) = default;
};

struct RunCoordinationContext {
  history::Timestamp evaluated_at;
  std::uint16_t shared_limit = 0;
  std::uint64_t total_matches = 0;
  std::uint16_t returned = 0;
  bool truncated = false;
  OverlapEvaluationState lease_state = OverlapEvaluationState::NotEvaluated;
  std::vector<RunLeaseOverlap> lease_overlaps;
  std::uint64_t lease_total_matches = 0;
  OverlapEvaluationState intent_state = OverlapEvaluationState::NotEvaluated;
  std::vector<RunIntentOverlap> intent_overlaps;
  std::uint64_t intent_total_matches = 0;

  friend bool operator==(const RunCoordinationContext&, const RunCoordinationContext&) = default;
};

struct RunRecoveryHint {
  std::string code;
  std::string inspect;
  std::string action;

  friend bool operator==(const RunRecoveryHint&, const RunRecoveryHint&) = default;
};

struct RunContextListSummary {
  std::uint64_t total = 0;
  std::uint16_t returned = 0;
  bool truncated = false;

  friend bool operator==(const RunContextListSummary&, const RunContextListSummary&) = default;
};

struct RunRecoveryContext {
  std::optional<workspace::WorkspaceRecoveryView> workspace;
  working_copy::WorkingCopyStatusView working_copy;  // its lists cut to the bounds
  RunContextListSummary changes_summary;
  RunContextListSummary foreign_mounts_summary;
  std::vector<RunRecoveryHint> hints;
  agent_query::ClaimClassification classification;
  bool coherent_with_history_snapshot = false;

  friend bool operator==(const RunRecoveryContext&, const RunRecoveryContext&) = default;
};

enum class TransitionAvailability : std::uint8_t { Allowed = 0, Blocked = 1, NotApplicable = 2 };
// "allowed", "blocked", "not_applicable".
std::string_view as_str(TransitionAvailability availability);

struct RunLegalTransition {
  std::string transition;  // the command identity, "run.complete"
  TransitionAvailability availability = TransitionAvailability::NotApplicable;
  std::vector<std::string> blocking_codes;
  std::vector<std::string> guards;
  bool execution_revalidates_under_lock = true;
  agent_query::ClaimClassification classification;

  friend bool operator==(const RunLegalTransition&, const RunLegalTransition&) = default;
};

struct RunContextBounds {
  std::uint64_t maximum_history_events = kMaximumHistoryEvents;
  std::uint64_t maximum_causal_tips = kMaximumCausalTips;
  std::uint16_t requested_attempt_limit = 0;
  std::uint16_t maximum_attempt_limit = kMaximumAttemptLimit;
  std::uint16_t requested_shared_overlap_limit = 0;
  std::uint16_t maximum_shared_overlap_limit = kMaximumOverlapLimit;
  std::uint64_t maximum_derived_anchors_per_class = kMaximumDerivedAnchorsPerClass;
  std::uint64_t maximum_evidence_per_attempt = kMaximumEvidencePerAttempt;
  std::uint64_t maximum_total_evidence = kMaximumTotalEvidence;
  std::uint64_t maximum_candidate_evidence_ids_per_attempt = kMaximumCandidateEvidenceIdsPerAttempt;
  std::uint64_t maximum_relevance_supporting_events = kMaximumRelevanceSupportingEvents;
  std::uint64_t maximum_matching_scopes_per_overlap = kMaximumMatchingScopesPerOverlap;
  std::uint64_t maximum_targets_per_overlap = kMaximumTargetsPerOverlap;
  std::uint64_t maximum_path_scopes_per_overlap = kMaximumPathScopesPerOverlap;
  std::uint64_t maximum_tags_per_overlap = kMaximumTagsPerOverlap;
  std::uint64_t maximum_working_copy_changes = kMaximumWorkingCopyChanges;
  std::uint64_t maximum_foreign_mounts = kMaximumForeignMounts;
  std::uint64_t maximum_workspace_candidates = kMaximumWorkspaceCandidates;
  std::uint64_t maximum_filesystem_entries_examined = kMaximumFilesystemEntries;

  friend bool operator==(const RunContextBounds&, const RunContextBounds&) = default;
};

struct RunContextUsage {
  std::uint64_t history_events_loaded = 0;
  std::uint64_t causal_tips = 0;
  std::uint64_t operation_anchors = 0;
  std::uint64_t target_anchors = 0;
  std::uint64_t normalized_target_anchors = 0;
  std::uint64_t path_scope_anchors = 0;
  std::uint64_t tag_anchors = 0;
  RelevanceCounters relevance;
  std::uint64_t overlap_matches = 0;
  std::uint64_t overlaps_returned = 0;
  std::uint64_t lease_overlap_matches = 0;
  std::uint64_t lease_overlaps_returned = 0;
  std::uint64_t intent_overlap_matches = 0;
  std::uint64_t intent_overlaps_returned = 0;
  std::uint64_t workspace_candidates_examined = 0;
  std::uint64_t working_copy_changes = 0;
  std::uint64_t working_copy_changes_returned = 0;
  std::uint64_t foreign_mounts = 0;
  std::uint64_t foreign_mounts_returned = 0;
  std::uint64_t filesystem_entries_examined = 0;

  friend bool operator==(const RunContextUsage&, const RunContextUsage&) = default;
};

// The sections every version shares.
struct RunContextSections {
  agent_query::AgentQuerySnapshot snapshot;
  RunContextSubject subject;
  RunContextMain canonical_main;
  RunBaseState base_state;
  RunCoordinationContext coordination;
  std::vector<RunLegalTransition> legal_transitions;
  RunRecoveryContext recovery;
  RunContextBounds bounds;
  RunContextUsage usage;

  friend bool operator==(const RunContextSections&, const RunContextSections&) = default;
};

// Version 1: every other attempt with its whole Run record.
struct RunContextPacket {
  std::uint16_t packet_version = 1;
  RunContextSections sections;
  RelevantAttemptList relevant_attempts;

  friend bool operator==(const RunContextPacket&, const RunContextPacket&) = default;
};

// Versions 2 and 3: relevant Runs shaped by the projection options.
struct RunContextPacketV2 {
  std::uint16_t packet_version = 2;
  RunContextSections sections;
  RelevantRunList relevant_runs;
  ProjectionOptions projection;

  friend bool operator==(const RunContextPacketV2&, const RunContextPacketV2&) = default;
};

// Version 3 also says how much history its bounded load read.
struct RunContextPacketV3 {
  RunContextPacketV2 packet;
  agent_query::AgentQueryHistoryValidation history_validation;

  friend bool operator==(const RunContextPacketV3&, const RunContextPacketV3&) = default;
};

// Whether `sorted` (in ascending order) holds `value`.
inline bool sorted_contains(const std::vector<std::string>& sorted, const std::string& value) {
  return std::binary_search(sorted.begin(), sorted.end(), value);
}

}  // namespace quorl::run_context
