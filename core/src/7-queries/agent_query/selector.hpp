// The normalised selector of an agent query: which entity to select, with
// which filters, and which typed relations to attach to each item.
//
// Invariants (kept by selector::convert_select and selector::parse_selector,
// the only builders of a selector from outside input): every filter list is
// sorted ascending with no repeated value (identifiers in identifier order;
// statuses, modes, Event types, path states and free texts in the byte order
// of their texts) and holds at most 64 values; an empty list imposes no
// restriction; the relation kinds are unique and in the byte order of their
// names. The selector digest is taken over a fixed compact form of this value,
// so any two documents that normalise to the same selector digest alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "evidence/evidence.hpp"
#include "history/common.hpp"
#include "history/event_type.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/replay/records.hpp"
#include "ledger/views/candidate_evidence.hpp"
#include "origin/query_path.hpp"

namespace quorl::agent_query {

enum class CheckpointVisibility : std::uint8_t { HistoryVisible, AllRetained };
std::string_view as_str(CheckpointVisibility visibility);

enum class AgentPathState : std::uint8_t {
  Present,
  Absent,
  Added,
  Modified,
  TypeChanged,
  ExecutableChanged,
  Deleted,
  Unchanged,
};
std::string_view as_str(AgentPathState state);

enum class AgentRelationKind : std::uint8_t {
  BelongsToChange,
  PerformedBy,
  StartsFrom,
  Produced,
  ValidatedBy,
  SelectedBy,
  ParentOf,
  DerivedFrom,
  Integrates,
  Reverts,
  RetryOf,
  DependsOn,
  FixesFailureFrom,
};
inline constexpr std::size_t kAgentRelationKindCount = 13;
std::string_view as_str(AgentRelationKind kind);

// The tree state a path query reads: one Checkpoint, canonical `main`, the
// accepted history of `main`, or one Run.
struct PathViewAtCheckpoint {
  id::ObjectId id;
  bool operator==(const PathViewAtCheckpoint&) const = default;
};
struct PathViewMain {
  bool operator==(const PathViewMain&) const = default;
};
struct PathViewCanonicalHistory {
  bool operator==(const PathViewCanonicalHistory&) const = default;
};
struct PathViewRun {
  history::RunId id;
  bool operator==(const PathViewRun&) const = default;
};
using PathQueryViewSelector = std::variant<PathViewAtCheckpoint, PathViewMain, PathViewCanonicalHistory, PathViewRun>;

struct ChangeSelectorV1 {
  std::vector<history::ChangeId> change_ids = {};
  std::vector<history::ActorId> creator_actor_ids = {};
  std::vector<ledger::ChangeStatus> statuses = {};
  bool operator==(const ChangeSelectorV1&) const = default;
};

struct RunSelectorV1 {
  std::vector<history::RunId> run_ids = {};
  std::vector<history::ChangeId> change_ids = {};
  std::vector<history::ActorId> actor_ids = {};
  std::vector<ledger::RunStatus> statuses = {};
  std::vector<history::RunMode> modes = {};
  std::vector<ledger::CandidateStatus> candidate_statuses = {};
  std::vector<std::string> exact_evidence_types = {};
  std::vector<std::string> exact_evidence_results = {};
  std::optional<origin::QueryPath> changed_path = std::nullopt;
  bool operator==(const RunSelectorV1&) const = default;
};

struct CheckpointSelectorV1 {
  std::vector<id::ObjectId> checkpoint_ids = {};
  std::vector<history::RunId> run_ids = {};
  CheckpointVisibility visibility = CheckpointVisibility::HistoryVisible;
  std::optional<id::ObjectId> ancestor_of = std::nullopt;
  std::optional<id::ObjectId> descendant_of = std::nullopt;
  std::optional<origin::QueryPath> contains_path = std::nullopt;
  bool operator==(const CheckpointSelectorV1&) const = default;
};

struct EventSelectorV1 {
  std::vector<id::ObjectId> event_ids = {};
  std::vector<history::ActorId> actor_ids = {};
  std::vector<history::ChangeId> change_ids = {};
  std::vector<history::RunId> run_ids = {};
  std::vector<history::EventType> event_types = {};
  std::optional<id::ObjectId> ancestor_of = std::nullopt;
  std::optional<id::ObjectId> descendant_of = std::nullopt;
  bool operator==(const EventSelectorV1&) const = default;
};

struct CandidateSelectorV1 {
  std::vector<history::RunId> run_ids = {};
  std::vector<history::ChangeId> change_ids = {};
  std::vector<history::ActorId> actor_ids = {};
  std::vector<ledger::CandidateStatus> statuses = {};
  std::vector<std::string> exact_evidence_types = {};
  std::vector<std::string> exact_evidence_results = {};
  std::optional<origin::QueryPath> changed_path = std::nullopt;
  bool operator==(const CandidateSelectorV1&) const = default;
};

struct EvidenceSelectorV1 {
  std::vector<evidence::EvidenceId> evidence_ids = {};
  std::vector<history::ActorId> producer_actor_ids = {};
  std::vector<history::ChangeId> change_ids = {};
  std::vector<history::RunId> run_ids = {};
  std::vector<id::ObjectId> checkpoint_ids = {};
  std::vector<std::string> evidence_types = {};
  std::vector<std::string> results = {};
  bool operator==(const EvidenceSelectorV1&) const = default;
};

struct DecisionSelectorV1 {
  std::vector<id::ObjectId> acceptance_event_ids = {};
  std::vector<history::ChangeId> change_ids = {};
  std::vector<history::RunId> candidate_run_ids = {};
  std::vector<history::ActorId> decision_actor_ids = {};
  bool operator==(const DecisionSelectorV1&) const = default;
};

struct PathSelectorV1 {
  origin::QueryPath path = origin::QueryPath::from_bytes("");
  PathQueryViewSelector view = PathViewMain{};
  std::vector<AgentPathState> states = {};
  bool operator==(const PathSelectorV1&) const = default;
};

struct CanonicalSelectorV1 {
  bool history = false;
  bool operator==(const CanonicalSelectorV1&) const = default;
};

// One alternative per entity, in the order of their entity names below.
using AgentEntitySelector =
    std::variant<ChangeSelectorV1, RunSelectorV1, CheckpointSelectorV1, EventSelectorV1, CandidateSelectorV1,
                 EvidenceSelectorV1, DecisionSelectorV1, PathSelectorV1, CanonicalSelectorV1>;

// "changes", "runs", "checkpoints", "events", "candidates", "evidence",
// "decisions", "paths", "canonical".
std::string_view entity_name(const AgentEntitySelector& entity);

struct AgentSelectorV1 {
  std::uint16_t version = 1;
  AgentEntitySelector entity;
  std::vector<AgentRelationKind> relations;
  bool operator==(const AgentSelectorV1&) const = default;
};

// The compact form the selector digest covers: no whitespace, members in
// declaration order, every filter member written (an empty list as [], an
// absent identifier or path as null).
std::string compact_json(const AgentSelectorV1& selector);

}  // namespace quorl::agent_query
