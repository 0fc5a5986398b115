// The select part of a selector document as the reader takes it in: one of
// nine kinds, each a record of its members, with identifiers parsed and
// everything else kept as written. Shape and identifier syntax are checked
// here; bounds, order, tokens and paths are judged by convert_select.
//
// An optional member is absent when left out or null, and absent differs
// from an empty list (which the conversion refuses). Each record's fields are
// in the declaration order that binds the array form ([kind, field...]), the
// expectation of an unknown key and the order missing members are reported.
//
// The select value is read in two steps, like any internally tagged value:
// its "kind" as the reader meets it (so a bad or repeated kind is reported
// where it stands), the other members buffered; the kind's own reader then
// judges the buffered members, and its faults carry the position just after
// the select value.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json_reader.hpp"
#include "base/result.hpp"
#include "evidence/evidence.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "origin/query_path.hpp"

namespace quorl::selector {

// A repository path as raw bytes in canonical standard Base64.
struct PathInput {
  std::string bytes_base64;

  // The path of the decoded bytes; InvalidArgument "path bytes_base64 is not
  // canonical base64: {}" for any text but the one padded encoding of some
  // bytes. The empty text is the empty path.
  Result<origin::QueryPath> into_query_path() &&;
};

struct PathViewAt {
  id::ObjectId checkpoint_id;
};
struct PathViewMain {};
struct PathViewCanonicalHistory {};
struct PathViewRun {
  history::RunId run_id;
};
using PathViewInput = std::variant<PathViewAt, PathViewMain, PathViewCanonicalHistory, PathViewRun>;

template <class T>
using OptionalList = std::optional<std::vector<T>>;
using OptionalTexts = OptionalList<std::string>;

struct ChangeSelect {
  OptionalList<history::ChangeId> change_ids;
  OptionalList<history::ActorId> creator_actor_ids;
  OptionalTexts statuses;
};
struct RunSelect {
  OptionalList<history::RunId> run_ids;
  OptionalList<history::ChangeId> change_ids;
  OptionalList<history::ActorId> actor_ids;
  OptionalTexts statuses;
  OptionalTexts modes;
  OptionalTexts candidate_statuses;
  OptionalTexts exact_evidence_types;
  OptionalTexts exact_evidence_results;
  std::optional<PathInput> changed_path;
};
struct CheckpointSelect {
  OptionalList<id::ObjectId> checkpoint_ids;
  OptionalList<history::RunId> run_ids;
  std::optional<std::string> visibility;
  std::optional<id::ObjectId> ancestor_of;
  std::optional<id::ObjectId> descendant_of;
  std::optional<PathInput> contains_path;
};
struct EventSelect {
  OptionalList<id::ObjectId> event_ids;
  OptionalList<history::ActorId> actor_ids;
  OptionalList<history::ChangeId> change_ids;
  OptionalList<history::RunId> run_ids;
  OptionalTexts event_types;
  std::optional<id::ObjectId> ancestor_of;
  std::optional<id::ObjectId> descendant_of;
};
struct CandidateSelect {
  OptionalList<history::RunId> run_ids;
  OptionalList<history::ChangeId> change_ids;
  OptionalList<history::ActorId> actor_ids;
  OptionalTexts statuses;
  OptionalTexts exact_evidence_types;
  OptionalTexts exact_evidence_results;
  std::optional<PathInput> changed_path;
};
struct EvidenceSelect {
  OptionalList<evidence::EvidenceId> evidence_ids;
  OptionalList<history::ActorId> producer_actor_ids;
  OptionalList<history::ChangeId> change_ids;
  OptionalList<history::RunId> run_ids;
  OptionalList<id::ObjectId> checkpoint_ids;
  OptionalTexts evidence_types;
  OptionalTexts results;
};
struct DecisionSelect {
  OptionalList<id::ObjectId> acceptance_event_ids;
  OptionalList<history::ChangeId> change_ids;
  OptionalList<history::RunId> candidate_run_ids;
  OptionalList<history::ActorId> decision_actor_ids;
};
struct PathSelect {
  PathInput path;
  PathViewInput view;
  OptionalTexts states;
};
struct CanonicalSelect {
  std::string name;
  bool history = false;
};

// The nine kinds in declaration order: "change", "run", "checkpoint",
// "event", "candidate", "evidence", "decision", "path", "canonical".
using SelectInput = std::variant<ChangeSelect, RunSelect, CheckpointSelect, EventSelect, CandidateSelect,
                                 EvidenceSelect, DecisionSelect, PathSelect, CanonicalSelect>;

// Reads one select value (an object tagged by "kind", or an array whose
// first element is the kind) from where `reader` stands; the reader's
// faults, positioned.
json::Parsed<SelectInput> read_select(json::Reader& reader);

}  // namespace quorl::selector
