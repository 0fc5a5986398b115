// What one agent query item carries, and the seed it is hydrated from.
//
// A seed names what matched in the frozen result set: an entity reference,
// or for a path query the path, the Checkpoint it was read in, the basis it
// was compared against and the state selection found. An item is a seed
// shown: its reference, its record (one variant per kind of entity), the
// label of the whole claim, the labels of single fields in the order they
// were added, and the typed relation edges the selector asked for (empty
// until the page's relations are attached).
//
// Every list an item copies from the data set is cut to its bound first
// (BoundedList, classification.hpp): the first elements in source order,
// with the source's length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "agent_query/classification.hpp"
#include "agent_query/entity_ref.hpp"
#include "agent_query/selector.hpp"
#include "diff/entry.hpp"
#include "history/common.hpp"
#include "history/event_type.hpp"
#include "history/timestamp.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/views/actor_change_run.hpp"
#include "ledger/views/candidate_evidence.hpp"
#include "ledger/views/coordination.hpp"
#include "ledger/views/event_views.hpp"
#include "ledger/views/selection.hpp"
#include "origin/query_path.hpp"

namespace quorl::agent_query {

// A path as one view shows it; `state` is what selection determined and
// hydration re-derives from the objects.
struct AgentPathSeed {
  origin::QueryPath path = origin::QueryPath::from_bytes("");
  AgentPathState state = AgentPathState::Absent;
  id::ObjectId checkpoint_id;
  std::optional<id::ObjectId> basis_checkpoint_id;
  // The Event that made `checkpoint_id` the viewed state: a `main` update,
  // an acceptance, or a Run's start or terminal Event.
  std::optional<id::ObjectId> supporting_event_id;

  bool operator==(const AgentPathSeed&) const = default;
};

using AgentQuerySeed = std::variant<AgentEntityRef, AgentPathSeed>;

struct AgentRunQueryView {
  ledger::RunView run;
  std::optional<AgentCandidateProjection> candidate;  // none when the Run never published one
  BoundedList<ledger::EvidenceView> exact_result_evidence;

  bool operator==(const AgentRunQueryView&) const = default;
};

struct AgentCandidateQueryView {
  AgentCandidateProjection candidate;
  BoundedList<ledger::EvidenceView> exact_result_evidence;

  bool operator==(const AgentCandidateQueryView&) const = default;
};

// An Event's view with the first of its parents, in stored order.
using AgentEventQueryView = ledger::BasicEventView<BoundedList>;

// A recorded list of an acceptance, bounded. Not SelectionFieldView over a
// BoundedList: its list is `values`, the name the query document gives it.
template <class T>
struct AgentSelectionFieldQueryView {
  ledger::SelectionFieldState state = ledger::SelectionFieldState::Recorded;
  BoundedList<T> values;  // recorded order
  std::optional<std::string> reason;

  bool operator==(const AgentSelectionFieldQueryView&) const = default;
};

// An acceptance's view with the first elements of each recorded list.
using AgentDecisionQueryView = ledger::BasicSelectionView<AgentSelectionFieldQueryView>;

struct AgentPathQueryView {
  origin::QueryPath path = origin::QueryPath::from_bytes("");
  id::ObjectId checkpoint_id;
  std::optional<id::ObjectId> basis_checkpoint_id;
  AgentPathState state = AgentPathState::Absent;
  std::optional<diff::EntryState> entry;   // none when the path has no entry in the Checkpoint
  std::optional<diff::DiffEntry> change;   // none without a basis or without a difference
  std::optional<id::ObjectId> supporting_event_id;

  bool operator==(const AgentPathQueryView&) const = default;
};

// One alternative per record kind: "change", "run", "checkpoint", "event",
// "candidate", "evidence", "decision", "path", "canonical".
using AgentQueryRecord =
    std::variant<ledger::ChangeView, AgentRunQueryView, AgentCheckpointRecord, AgentEventQueryView,
                 AgentCandidateQueryView, ledger::EvidenceView, AgentDecisionQueryView, AgentPathQueryView,
                 ledger::CanonicalRefView>;
std::string_view record_kind(const AgentQueryRecord& record);

// One typed edge between two entities.
struct AgentRelationV1 {
  AgentRelationKind relation = AgentRelationKind::BelongsToChange;
  AgentEntityRef from;
  AgentEntityRef to;
  ClaimClassification classification;

  bool operator==(const AgentRelationV1&) const = default;
};

struct AgentQueryItem {
  AgentEntityRef entity;
  AgentQueryRecord record;
  ClaimClassification classification;
  std::vector<FieldClassification> field_classifications;
  std::vector<AgentRelationV1> relations;

  bool operator==(const AgentQueryItem&) const = default;
};

// The work one query did.
struct AgentQueryUsage {
  std::uint64_t history_events_loaded = 0;
  std::uint64_t checkpoint_tree_entries_examined = 0;

  bool operator==(const AgentQueryUsage&) const = default;
};

}  // namespace quorl::agent_query
