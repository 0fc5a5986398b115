/*
 * Turns a parsed select record into the query engine's selector type. convert_select visits the
 * variant, and overload resolution picks the convert function for the record it holds. That
 * overload moves the lists out of the record, sending identifiers and free text through
 * bounded_values and vocabulary tokens through parse_values, while path texts are decoded by the
 * path input itself. Nothing is kept between calls; a failing field returns its error at once and
 * the half-filled selector is dropped.
 */
#include "selector/convert.hpp"

#include <utility>

#include "base/overloaded.hpp"
#include "selector/vocabulary.hpp"

namespace quorl::selector {

namespace {

namespace aq = agent_query;

// An absent path is a success holding an empty optional, so callers can tell "no filter" from a
// path that failed to decode. into_query_path is callable on an rvalue only, hence the move out of
// the optional.
Result<std::optional<origin::QueryPath>> optional_path(std::optional<PathInput> input) {
  if (!input) return std::optional<origin::QueryPath>();
  return std::optional<origin::QueryPath>(QUORL_TRY(std::move(*input).into_query_path()));
}

// Omitting the token and writing "history_visible" give the same value, so both spellings end in
// the same normalised selector and the same selector digest. The comparison is exact:
// "All_retained" or an empty string is an invalid token.
Result<aq::CheckpointVisibility> visibility(const std::optional<std::string>& token) {
  if (!token || *token == "history_visible") return aq::CheckpointVisibility::HistoryVisible;
  if (*token == "all_retained") return aq::CheckpointVisibility::AllRetained;
  return std::unexpected(invalid_token(*token));
}

// Cannot fail, because the identifiers inside the view were parsed when the document was read.
// Each lambda spells out its return type since std::visit needs one common result type from all
// alternatives.
aq::PathQueryViewSelector view(const PathViewInput& input) {
  return std::visit(Overloaded{
                        [](const PathViewAt& v) -> aq::PathQueryViewSelector { return aq::PathViewAtCheckpoint{v.checkpoint_id}; },
                        [](const PathViewMain&) -> aq::PathQueryViewSelector { return aq::PathViewMain{}; },
                        [](const PathViewCanonicalHistory&) -> aq::PathQueryViewSelector { return aq::PathViewCanonicalHistory{}; },
                        [](const PathViewRun& v) -> aq::PathQueryViewSelector { return aq::PathViewRun{v.run_id}; },
                    },
                    input);
}

// The version parameter is left unnamed where it has no effect; it is there so that convert_select
// can call every overload in the same way.
Result<aq::AgentEntitySelector> convert(ChangeSelect s, std::uint16_t) {
  aq::ChangeSelectorV1 out;
  out.change_ids = QUORL_TRY(bounded_values(std::move(s.change_ids), "change_ids"));
  out.creator_actor_ids = QUORL_TRY(bounded_values(std::move(s.creator_actor_ids), "creator_actor_ids"));
  out.statuses = QUORL_TRY(parse_values(std::move(s.statuses), "statuses", parse_change_status));
  return out;
}

// Run and Candidate statuses are separate vocabularies with separate parsers, so a token valid in
// one list may be refused in the other.
Result<aq::AgentEntitySelector> convert(RunSelect s, std::uint16_t) {
  aq::RunSelectorV1 out;
  out.run_ids = QUORL_TRY(bounded_values(std::move(s.run_ids), "run_ids"));
  out.change_ids = QUORL_TRY(bounded_values(std::move(s.change_ids), "change_ids"));
  out.actor_ids = QUORL_TRY(bounded_values(std::move(s.actor_ids), "actor_ids"));
  out.statuses = QUORL_TRY(parse_values(std::move(s.statuses), "statuses", parse_run_status));
  out.modes = QUORL_TRY(parse_values(std::move(s.modes), "modes", parse_run_mode));
  out.candidate_statuses =
      QUORL_TRY(parse_values(std::move(s.candidate_statuses), "candidate_statuses", parse_candidate_status));
  // Evidence types and results are only bounded here; unlike the token lists above they are not
  // mapped onto an enumeration.
  out.exact_evidence_types = QUORL_TRY(bounded_values(std::move(s.exact_evidence_types), "exact_evidence_types"));
  out.exact_evidence_results =
      QUORL_TRY(bounded_values(std::move(s.exact_evidence_results), "exact_evidence_results"));
  out.changed_path = QUORL_TRY(optional_path(std::move(s.changed_path)));
  return out;
}

Result<aq::AgentEntitySelector> convert(CheckpointSelect s, std::uint16_t) {
  aq::CheckpointSelectorV1 out;
  out.checkpoint_ids = QUORL_TRY(bounded_values(std::move(s.checkpoint_ids), "checkpoint_ids"));
  out.run_ids = QUORL_TRY(bounded_values(std::move(s.run_ids), "run_ids"));
  out.visibility = QUORL_TRY(visibility(s.visibility));
  // Copied as parsed, absence included; this step does not look at the object kind of either
  // identifier.
  out.ancestor_of = s.ancestor_of;
  out.descendant_of = s.descendant_of;
  out.contains_path = QUORL_TRY(optional_path(std::move(s.contains_path)));
  return out;
}

// The one overload that reads the version, because the Event type vocabulary depends on it. The
// lambda binds the version since the parser passed to parse_values takes just the token.
Result<aq::AgentEntitySelector> convert(EventSelect s, std::uint16_t version) {
  aq::EventSelectorV1 out;
  out.event_ids = QUORL_TRY(bounded_values(std::move(s.event_ids), "event_ids"));
  out.actor_ids = QUORL_TRY(bounded_values(std::move(s.actor_ids), "actor_ids"));
  out.change_ids = QUORL_TRY(bounded_values(std::move(s.change_ids), "change_ids"));
  out.run_ids = QUORL_TRY(bounded_values(std::move(s.run_ids), "run_ids"));
  out.event_types = QUORL_TRY(parse_values(std::move(s.event_types), "event_types",
                                           [version](std::string_view t) { return parse_event_type(t, version); }));
  out.ancestor_of = s.ancestor_of;
  out.descendant_of = s.descendant_of;
  return out;
}

Result<aq::AgentEntitySelector> convert(CandidateSelect s, std::uint16_t) {
  aq::CandidateSelectorV1 out;
  out.run_ids = QUORL_TRY(bounded_values(std::move(s.run_ids), "run_ids"));
  out.change_ids = QUORL_TRY(bounded_values(std::move(s.change_ids), "change_ids"));
  out.actor_ids = QUORL_TRY(bounded_values(std::move(s.actor_ids), "actor_ids"));
  out.statuses = QUORL_TRY(parse_values(std::move(s.statuses), "statuses", parse_candidate_status));
  out.exact_evidence_types = QUORL_TRY(bounded_values(std::move(s.exact_evidence_types), "exact_evidence_types"));
  out.exact_evidence_results =
      QUORL_TRY(bounded_values(std::move(s.exact_evidence_results), "exact_evidence_results"));
  out.changed_path = QUORL_TRY(optional_path(std::move(s.changed_path)));
  return out;
}

Result<aq::AgentEntitySelector> convert(EvidenceSelect s, std::uint16_t) {
  aq::EvidenceSelectorV1 out;
  out.evidence_ids = QUORL_TRY(bounded_values(std::move(s.evidence_ids), "evidence_ids"));
  out.producer_actor_ids = QUORL_TRY(bounded_values(std::move(s.producer_actor_ids), "producer_actor_ids"));
  out.change_ids = QUORL_TRY(bounded_values(std::move(s.change_ids), "change_ids"));
  out.run_ids = QUORL_TRY(bounded_values(std::move(s.run_ids), "run_ids"));
  out.checkpoint_ids = QUORL_TRY(bounded_values(std::move(s.checkpoint_ids), "checkpoint_ids"));
  out.evidence_types = QUORL_TRY(bounded_values(std::move(s.evidence_types), "evidence_types"));
  out.results = QUORL_TRY(bounded_values(std::move(s.results), "results"));
  return out;
}

// Holds identifier lists alone, so a failure here can come only from bounded_values.
Result<aq::AgentEntitySelector> convert(DecisionSelect s, std::uint16_t) {
  aq::DecisionSelectorV1 out;
  out.acceptance_event_ids = QUORL_TRY(bounded_values(std::move(s.acceptance_event_ids), "acceptance_event_ids"));
  out.change_ids = QUORL_TRY(bounded_values(std::move(s.change_ids), "change_ids"));
  out.candidate_run_ids = QUORL_TRY(bounded_values(std::move(s.candidate_run_ids), "candidate_run_ids"));
  out.decision_actor_ids = QUORL_TRY(bounded_values(std::move(s.decision_actor_ids), "decision_actor_ids"));
  return out;
}

// The path is mandatory and decoded first: a selector with both a bad path and an unknown state
// reports the path.
Result<aq::AgentEntitySelector> convert(PathSelect s, std::uint16_t) {
  aq::PathSelectorV1 out;
  out.path = QUORL_TRY(std::move(s.path).into_query_path());
  out.view = view(s.view);
  out.states = QUORL_TRY(parse_values(std::move(s.states), "states", parse_path_state));
  return out;
}

// The name is matched exactly, so "Main" is refused. The history flag passes through unchanged.
Result<aq::AgentEntitySelector> convert(CanonicalSelect s, std::uint16_t) {
  if (s.name != "main") return std::unexpected(error::Error::invalid_argument("canonical selector name must be `main`"));
  return aq::CanonicalSelectorV1{s.history};
}

}  // namespace

// Moving the variant in makes `s` an rvalue of the held record, which is then moved into the
// by-value parameter without copying its lists. A new alternative of SelectInput without a convert
// overload fails to compile here.
Result<agent_query::AgentEntitySelector> convert_select(SelectInput select, std::uint16_t version) {
  return std::visit([version](auto&& s) { return convert(std::move(s), version); }, std::move(select));
}

}  // namespace quorl::selector
