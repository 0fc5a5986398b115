/*
 * Writes a selector as the one JSON text its digest covers. Control starts in compact_json, which
 * visits the entity variant to pick a filter overload; that overload writes its members through
 * the small list and optional helpers. The shared state is the writer, passed by reference, so the
 * order of the calls is the order of the output. Enum and entity names come from tables indexed by
 * position, which ties each table to the order of its declaration in the header.
 */
#include "agent_query/selector.hpp"

#include <span>

#include "base/json_writer_ordered.hpp"
#include "base/overloaded.hpp"

namespace quorl::agent_query {

namespace {

// Indexed by the enumerator's value, so the order here must follow CheckpointVisibility.
constexpr std::string_view kVisibilityNames[] = {"history_visible", "all_retained"};
// Same rule for AgentPathState: TypeChanged has value 4 and so takes the fifth text,
// "type_changed".
constexpr std::string_view kPathStateNames[] = {"present", "absent",  "added",   "modified",
                                                "type_changed", "executable_changed", "deleted", "unchanged"};
// The declared size rejects a surplus name at compile time, but a forgotten one would leave an
// empty text at the end. RetryOf, for example, has value 10 and reads "retry_of".
constexpr std::string_view kRelationNames[kAgentRelationKindCount] = {
    "belongs_to_change", "performed_by", "starts_from", "produced", "validated_by", "selected_by", "parent_of",
    "derived_from",      "integrates",   "reverts",     "retry_of", "depends_on",   "fixes_failure_from"};
constexpr std::string_view kEntityNames[] = {"changes",  "runs",      "checkpoints", "events",   "candidates",
                                             "evidence", "decisions", "paths",       "canonical"};
// Compares only the counts. Two swapped names would still compile and label both entities wrongly,
// so keep the order of the variant's alternatives.
static_assert(std::size(kEntityNames) == std::variant_size_v<AgentEntitySelector>);

// Each element through `write_one`, as one array.
template <class T, class F>
void list(json::OrderedWriter& out, std::string_view key, const std::vector<T>& values, F write_one) {
  // Elements are written as stored, with no sorting or removal of duplicates here. Equal selectors
  // give equal text only because the lists arrive already normalised.
  out.key(key).begin_array();
  for (const T& value : values) write_one(out, value);
  out.end_array();
}

template <class T>
void ids(json::OrderedWriter& out, std::string_view key, const std::vector<T>& values) {
  list(out, key, values, [](json::OrderedWriter& w, const T& v) { w.string(v.to_string()); });
}

// The unqualified as_str is looked up through the element type's own namespace, so one template
// serves the ledger statuses as well as the path states.
template <class T>
void tokens(json::OrderedWriter& out, std::string_view key, const std::vector<T>& values) {
  list(out, key, values, [](json::OrderedWriter& w, const T& v) { w.string(as_str(v)); });
}

void texts(json::OrderedWriter& out, std::string_view key, const std::vector<std::string>& values) {
  list(out, key, values, [](json::OrderedWriter& w, const std::string& v) { w.string(v); });
}

void optional_id(json::OrderedWriter& out, std::string_view key, const std::optional<id::ObjectId>& value) {
  out.key(key);
  if (value)
    out.string(value->to_string());
  else
    out.null();
}

void optional_path(json::OrderedWriter& out, std::string_view key, const std::optional<origin::QueryPath>& value) {
  out.key(key);
  if (!value) {
    out.null();
    return;
  }
  // Both forms enter the text, so two paths that share a display text still serialise differently
  // when their bytes differ.
  out.begin_object().key("display").string(value->display()).key("bytes_base64").string(value->bytes_base64());
  out.end_object();
}

// The order and spelling of the keys in these overloads are part of the digested text. Renaming,
// moving or adding a member changes the digest of selectors that are otherwise the same.
void filter(json::OrderedWriter& out, const ChangeSelectorV1& f) {
  ids(out, "change_ids", f.change_ids);
  ids(out, "creator_actor_ids", f.creator_actor_ids);
  tokens(out, "statuses", f.statuses);
}

void filter(json::OrderedWriter& out, const RunSelectorV1& f) {
  ids(out, "run_ids", f.run_ids);
  ids(out, "change_ids", f.change_ids);
  ids(out, "actor_ids", f.actor_ids);
  tokens(out, "statuses", f.statuses);
  list(out, "modes", f.modes, [](json::OrderedWriter& w, history::RunMode m) { w.string(history::as_str(m)); });
  tokens(out, "candidate_statuses", f.candidate_statuses);
  texts(out, "exact_evidence_types", f.exact_evidence_types);
  texts(out, "exact_evidence_results", f.exact_evidence_results);
  optional_path(out, "changed_path", f.changed_path);
}

void filter(json::OrderedWriter& out, const CheckpointSelectorV1& f) {
  ids(out, "checkpoint_ids", f.checkpoint_ids);
  ids(out, "run_ids", f.run_ids);
  // Visibility has no absent state, so a selector that leaves it at its default still writes
  // "history_visible".
  out.key("visibility").string(as_str(f.visibility));
  optional_id(out, "ancestor_of", f.ancestor_of);
  optional_id(out, "descendant_of", f.descendant_of);
  optional_path(out, "contains_path", f.contains_path);
}

void filter(json::OrderedWriter& out, const EventSelectorV1& f) {
  ids(out, "event_ids", f.event_ids);
  ids(out, "actor_ids", f.actor_ids);
  ids(out, "change_ids", f.change_ids);
  ids(out, "run_ids", f.run_ids);
  list(out, "event_types", f.event_types,
       [](json::OrderedWriter& w, history::EventType t) { w.string(history::as_str(t)); });
  optional_id(out, "ancestor_of", f.ancestor_of);
  optional_id(out, "descendant_of", f.descendant_of);
}

void filter(json::OrderedWriter& out, const CandidateSelectorV1& f) {
  ids(out, "run_ids", f.run_ids);
  ids(out, "change_ids", f.change_ids);
  ids(out, "actor_ids", f.actor_ids);
  tokens(out, "statuses", f.statuses);
  texts(out, "exact_evidence_types", f.exact_evidence_types);
  texts(out, "exact_evidence_results", f.exact_evidence_results);
  optional_path(out, "changed_path", f.changed_path);
}

void filter(json::OrderedWriter& out, const EvidenceSelectorV1& f) {
  ids(out, "evidence_ids", f.evidence_ids);
  ids(out, "producer_actor_ids", f.producer_actor_ids);
  ids(out, "change_ids", f.change_ids);
  ids(out, "run_ids", f.run_ids);
  ids(out, "checkpoint_ids", f.checkpoint_ids);
  texts(out, "evidence_types", f.evidence_types);
  texts(out, "results", f.results);
}

void filter(json::OrderedWriter& out, const DecisionSelectorV1& f) {
  ids(out, "acceptance_event_ids", f.acceptance_event_ids);
  ids(out, "change_ids", f.change_ids);
  ids(out, "candidate_run_ids", f.candidate_run_ids);
  ids(out, "decision_actor_ids", f.decision_actor_ids);
}

void filter(json::OrderedWriter& out, const PathSelectorV1& f) {
  // The path converts to a filled optional for this call, so it is written as an object and never
  // as null.
  optional_path(out, "path", f.path);
  // The kind tells the views apart, and only at_checkpoint and run add an id; main gives just
  // {"kind":"main"}. A new view alternative without a lambda here fails to compile.
  out.key("view").begin_object();
  std::visit(Overloaded{
                 [&](const PathViewAtCheckpoint& v) { out.key("kind").string("at_checkpoint").key("id").string(v.id.to_string()); },
                 [&](const PathViewMain&) { out.key("kind").string("main"); },
                 [&](const PathViewCanonicalHistory&) { out.key("kind").string("canonical_history"); },
                 [&](const PathViewRun& v) { out.key("kind").string("run").key("id").string(v.id.to_string()); },
             },
             f.view);
  out.end_object();
  tokens(out, "states", f.states);
}

void filter(json::OrderedWriter& out, const CanonicalSelectorV1& f) { out.key("history").boolean(f.history); }

}  // namespace

// The three lookups below do not check the index, so the value must be a declared enumerator.
std::string_view as_str(CheckpointVisibility visibility) { return kVisibilityNames[static_cast<std::size_t>(visibility)]; }
std::string_view as_str(AgentPathState state) { return kPathStateNames[static_cast<std::size_t>(state)]; }
std::string_view as_str(AgentRelationKind kind) { return kRelationNames[static_cast<std::size_t>(kind)]; }

std::string_view entity_name(const AgentEntitySelector& entity) { return kEntityNames[entity.index()]; }

// With version 1, a canonical entity whose history is false and no relations, the result is
// {"version":1,"entity":{"entity":"canonical","filter":{"history":false}},"relations":[]}.
std::string compact_json(const AgentSelectorV1& selector) {
  json::OrderedWriter out;
  out.begin_object().key("version").unsigned_integer(selector.version);
  out.key("entity").begin_object().key("entity").string(entity_name(selector.entity));
  out.key("filter").begin_object();
  // Overload resolution picks the writer by selector type, so a new entity needs its own filter
  // overload before this compiles.
  std::visit([&](const auto& f) { filter(out, f); }, selector.entity);
  out.end_object().end_object();
  out.key("relations").begin_array();
  for (AgentRelationKind kind : selector.relations) out.string(as_str(kind));
  out.end_array().end_object();
  return out.take();
}

}  // namespace quorl::agent_query
