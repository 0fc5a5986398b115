// The records of the ledger snapshot: one per family of history, each built
// by the replay rule of its Event types and read by every query, view and
// check above the replay. Plain values; field names are the ones callers and
// documents use.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/digest.hpp"
#include "base/pair_hash.hpp"
#include "evidence/evidence.hpp"
#include "history/actor.hpp"
#include "history/change.hpp"
#include "history/envelope.hpp"
#include "history/event_type.hpp"
#include "history/payload_records.hpp"
#include "history/run.hpp"
#include "history/timestamp.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "integration/plan.hpp"
#include "ledger/replay/actor_mutations.hpp"
#include "intent/intent.hpp"
#include "lease/lease.hpp"
#include "provenance/context_manifest.hpp"
#include "provenance/rationale.hpp"
#include "provenance/selection_decision.hpp"
#include "relation/relation.hpp"
#include "workspace/ids.hpp"

namespace quorl::ledger {

struct ActorRecord {
  history::Actor actor;
  id::ObjectId registration_event_id;
  history::Timestamp registered_at;

  friend bool operator==(const ActorRecord&, const ActorRecord&) = default;
};

// The wire and view codes of a Change's state; open and active are derived
// by the views for undecided Changes and never stored in a decision.
enum class ChangeStatus : std::uint8_t { Open = 0, Active = 1, Accepted = 2, Rejected = 3, Superseded = 4 };

// The status as documents and messages write it: "open", "active", ...
constexpr std::string_view as_str(ChangeStatus status) {
  constexpr std::string_view kNames[] = {"open", "active", "accepted", "rejected", "superseded"};
  return kNames[static_cast<std::uint8_t>(status)];
}

struct ChangeDecisionRecord {
  std::optional<std::string> reason;
  history::Timestamp decided_at;
  ChangeStatus status = ChangeStatus::Accepted;
  id::ObjectId decision_event_id;
  history::ActorId decided_by;
  std::optional<history::RunId> accepted_run_id;
  std::optional<history::ChangeId> successor_change_id;

  friend bool operator==(const ChangeDecisionRecord&, const ChangeDecisionRecord&) = default;
};

struct ChangeRecord {
  history::Change change;
  id::ObjectId created_event_id;
  history::Timestamp created_at;
  std::vector<history::RunId> run_ids;  // ascending, no repeats
  std::optional<ChangeDecisionRecord> decision;

  friend bool operator==(const ChangeRecord&, const ChangeRecord&) = default;
};

// Active (0) is what an absent terminal part means; it is never stored.
enum class RunStatus : std::uint8_t { Active = 0, Completed = 1, Failed = 2 };

// The status as documents and messages write it: "active", "completed", "failed".
constexpr std::string_view as_str(RunStatus status) {
  constexpr std::string_view kNames[] = {"active", "completed", "failed"};
  return kNames[static_cast<std::uint8_t>(status)];
}

struct RunTerminal {
  RunStatus status = RunStatus::Completed;
  bool candidate = false;
  id::ObjectId terminal_event_id;
  history::Timestamp finished_at;
  std::optional<id::ObjectId> result_checkpoint_id;  // always present when completed
  std::optional<std::string> reason;                 // failures only

  friend bool operator==(const RunTerminal&, const RunTerminal&) = default;
};

struct RunRecord {
  history::Run run;
  id::ObjectId started_event_id;
  history::Timestamp started_at;
  std::optional<RunTerminal> terminal;

  // Completed as a Candidate.
  bool is_candidate() const { return terminal && terminal->status == RunStatus::Completed && terminal->candidate; }

  friend bool operator==(const RunRecord&, const RunRecord&) = default;
};

struct LeaseRecord {
  lease::Lease lease;
  std::vector<id::ObjectId> renewal_event_ids;  // replay order
  std::optional<id::ObjectId> released_event_id;
  std::optional<history::Timestamp> released_at;
  history::Timestamp acquired_at;
  history::Timestamp expires_at;  // the initial expiry, replaced by each renewal
  id::ObjectId acquired_event_id;
  id::ObjectId latest_event_id;  // acquisition, then each renewal, then the release

  friend bool operator==(const LeaseRecord&, const LeaseRecord&) = default;
};

struct IntentReservationRecord {
  intent::IntentReservation reservation;
  id::ObjectId reserved_event_id;
  history::Timestamp reserved_at;
  std::optional<id::ObjectId> released_event_id;
  std::optional<history::Timestamp> released_at;

  friend bool operator==(const IntentReservationRecord&, const IntentReservationRecord&) = default;
};

struct EvidenceRecord {
  evidence::Evidence evidence;
  id::ObjectId attached_event_id;
  history::Timestamp attached_at;

  friend bool operator==(const EvidenceRecord&, const EvidenceRecord&) = default;
};

struct RationaleRecord {
  provenance::Rationale rationale;
  history::MutationEnvelopeV1 mutation;
  history::Timestamp attached_at;
  id::ObjectId attachment_event_id;

  friend bool operator==(const RationaleRecord&, const RationaleRecord&) = default;
};

struct ContextManifestRecord {
  provenance::ContextManifest context_manifest;
  history::MutationEnvelopeV1 mutation;
  history::Timestamp attached_at;
  id::ObjectId attachment_event_id;

  friend bool operator==(const ContextManifestRecord&, const ContextManifestRecord&) = default;
};

// Keyed by the ID of the change_selected Event.
struct SelectionRecord {
  provenance::SelectionDecision selection_decision;
  history::Timestamp accepted_at;

  friend bool operator==(const SelectionRecord&, const SelectionRecord&) = default;
};

// Canonical `main`: the Event that last moved it and what it points at.
struct CanonicalMain {
  history::Timestamp updated_at;
  id::ObjectId main_event_id;
  id::ObjectId target_checkpoint_id;
  history::ChangeId change_id;
  history::RunId run_id;
  history::ActorId actor_id;

  friend bool operator==(const CanonicalMain&, const CanonicalMain&) = default;
};

struct IntegrationApplicationRecord {
  history::MutationEnvelopeV1 mutation;
  history::Timestamp applied_at;
  // Exactly one of the two is present.
  std::optional<id::ObjectId> result_checkpoint_id;
  std::optional<integration::ConflictSetId> conflict_set_id;
  id::ObjectId event_id;
  history::ActorId actor_id;

  friend bool operator==(const IntegrationApplicationRecord&, const IntegrationApplicationRecord&) = default;
};

struct IntegrationResolutionView {
  std::vector<integration::ConflictResolutionId> conflict_resolution_ids;  // payload order
  history::MutationEnvelopeV1 mutation;
  history::Timestamp resolved_at;
  id::ObjectId event_id;
  integration::ConflictSetId conflict_set_id;
  id::ObjectId result_checkpoint_id;

  // The resolving Actor: replay admits only Conflict Resolutions of the
  // mutation's own Actor.
  const history::ActorId& actor_id() const { return mutation.actor(); }

  friend bool operator==(const IntegrationResolutionView&, const IntegrationResolutionView&) = default;
};

struct IntegrationRecord {
  integration::IntegrationPlan plan;
  history::MutationEnvelopeV1 mutation;
  std::optional<IntegrationApplicationRecord> application;
  std::optional<IntegrationResolutionView> resolution;
  history::Timestamp started_at;
  integration::IntegrationPlanId integration_plan_id;
  id::ObjectId start_event_id;

  friend bool operator==(const IntegrationRecord&, const IntegrationRecord&) = default;
};

enum class RelationBasis : std::uint8_t { Declared = 1, IntegrationPlan = 2 };

// The key of the relation map: kind code, then the subject and the
// antecedent, each ordered Change before Run, then by identity.
struct RelationKey {
  relation::RelationKind kind;
  relation::RelationEndpoint subject;
  relation::RelationEndpoint antecedent;

  friend std::strong_ordering operator<=>(const RelationKey& a, const RelationKey& b);
  friend bool operator==(const RelationKey&, const RelationKey&) = default;
};

struct RelationView {
  relation::RelationKind kind;
  relation::RelationEndpoint subject;
  relation::RelationEndpoint antecedent;
  RelationBasis basis = RelationBasis::Declared;
  id::ObjectId basis_event_id;
  history::Timestamp recorded_at;
  std::optional<history::ActorId> declaring_actor_id;
  std::optional<integration::IntegrationPlanId> integration_plan_id;
  std::uint32_t source_position = 0;

  friend bool operator==(const RelationView&, const RelationView&) = default;
};

struct TagView {
  std::string name;
  id::ObjectId tag_event_id;
  history::Timestamp created_at;
  history::ActorId declaring_actor_id;
  id::ObjectId target_main_event_id;
  id::ObjectId target_checkpoint_id;

  friend bool operator==(const TagView&, const TagView&) = default;
};

// One Workspace capture recorded in history.
struct CheckpointCaptureView {
  id::ObjectId capture_event_id;
  history::Timestamp captured_at;
  history::ActorId actor_id;
  history::ChangeId change_id;
  history::RunId run_id;
  workspace::WorkspaceId workspace_id;
  id::ObjectId checkpoint_id;
  id::ObjectId parent_checkpoint_id;
  capture_policy::CapturePolicyId capture_policy_id;
  history::CaptureRecordStats stats;
  history::MutationEnvelopeV1 mutation;

  friend bool operator==(const CheckpointCaptureView&, const CheckpointCaptureView&) = default;
};

// One Workspace path restore recorded in history.
struct WorkspaceRestoreView {
  id::ObjectId restore_event_id;
  history::Timestamp restored_at;
  history::ActorId actor_id;
  history::ChangeId change_id;
  history::RunId run_id;
  workspace::WorkspaceId workspace_id;
  id::ObjectId source_checkpoint_id;
  std::optional<capture_policy::CapturePolicyId> capture_policy_id;  // absent for legacy restores
  std::string path;                                                  // raw repository path bytes
  std::optional<history::RestoredPathEntry> restored_entry;
  history::MutationEnvelopeV1 mutation;

  friend bool operator==(const WorkspaceRestoreView&, const WorkspaceRestoreView&) = default;
};

// The latest Workspace Event, as its mutation names it.
struct WorkspaceMutationSummary {
  history::EventType event_type = history::EventType::CapturePolicySet;
  history::Timestamp recorded_at;
  history::MutationEnvelopeV1 mutation;

  friend bool operator==(const WorkspaceMutationSummary&, const WorkspaceMutationSummary&) = default;
};

struct WorkspaceHistoryRecord {
  history::RunId run_id;
  std::optional<capture_policy::CapturePolicyId> capture_policy_id;
  id::ObjectId latest_event_id;
  WorkspaceMutationSummary latest_mutation;
  std::optional<CheckpointCaptureView> latest_capture;

  friend bool operator==(const WorkspaceHistoryRecord&, const WorkspaceHistoryRecord&) = default;
};

}  // namespace quorl::ledger
