// What a query item or a relation edge is about: one of ten kinds of
// entity, each named by an identifier (a path by a Checkpoint and the raw
// bytes of a repository path), and the membership tests by which the
// Evidence and decision filters keep views.
//
// References order by kind first, in the order of `Kind`; within a kind by
// identifier (kind code, then digest bytes unsigned), a path reference by
// its Checkpoint, then by its raw path bytes compared unsigned, a proper
// prefix first. Two references are equal exactly when kind and value are:
// a Run and the Candidate it published are different references. Relation
// edges are listed in this order.
//
// An empty filter list imposes nothing; a view passes a filter when it
// passes every non-empty list, identifiers matched by kind and digest and
// texts byte for byte.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent_query/selector.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/views/candidate_evidence.hpp"
#include "ledger/views/selection.hpp"

namespace quorl::agent_query {

struct ActorRef {
  history::ActorId id;
};
struct ChangeRef {
  history::ChangeId id;
};
struct RunRef {
  history::RunId id;
};
struct CheckpointRef {
  id::ObjectId id;
};
struct EventRef {
  id::ObjectId id;
};
// The Run that published the Candidate.
struct CandidateRef {
  history::RunId id;
};
struct EvidenceRef {
  evidence::EvidenceId id;
};
struct DecisionRef {
  id::ObjectId id;
};
// A repository path, as raw bytes, read at a Checkpoint.
struct PathRef {
  id::ObjectId checkpoint_id;
  std::string path;
};
struct CanonicalMainRef {
  id::ObjectId id;
};

class AgentEntityRef {
 public:
  using Value = std::variant<ActorRef, ChangeRef, RunRef, CheckpointRef, EventRef, CandidateRef, EvidenceRef,
                             DecisionRef, PathRef, CanonicalMainRef>;

  template <class T>
    requires std::constructible_from<Value, T&&>
  AgentEntityRef(T&& value) : value_(std::forward<T>(value)) {}

  const Value& value() const { return value_; }
  // The position of the kind: actor 0, change 1, ... canonical_main 9.
  std::size_t code() const { return value_.index(); }
  // "actor", "change", "run", "checkpoint", "event", "candidate",
  // "evidence", "decision", "path", "canonical_main".
  std::string_view entity() const;

  friend std::strong_ordering operator<=>(const AgentEntityRef& a, const AgentEntityRef& b);
  friend bool operator==(const AgentEntityRef& a, const AgentEntityRef& b) {
    return (a <=> b) == std::strong_ordering::equal;
  }

 private:
  Value value_;
};

// The filters of the normalised selector (selector.hpp), the lists tested in
// declaration order; the first that fails rejects.
bool evidence_selected(const EvidenceSelectorV1& selector, const ledger::EvidenceView& view);
bool decision_selected(const DecisionSelectorV1& selector, const ledger::SelectionDecisionView& view);

}  // namespace quorl::agent_query
