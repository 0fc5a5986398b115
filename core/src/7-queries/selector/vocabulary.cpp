/*
 * Maps the strings of a selector's lists onto enumerators through constant tables, and builds the
 * refusals that go with them. The parse functions share one exact-match lookup and differ in table
 * and label, except that Event types also depend on the selector version. The header's
 * parse_values calls such a parser once per text, after bounded_values has sorted the texts and
 * dropped repeats, and bounded_values takes its two list refusals from here. Nothing here holds
 * mutable state, so calls may come in any order.
 */
#include "selector/vocabulary.hpp"

#include <span>
#include <utility>

#include "base/text_format.hpp"

namespace quorl::selector {

namespace {

// One row of a vocabulary. The text is a view and owns nothing, so rows must be built from string
// literals, which live as long as the program.
template <class T>
struct Token {
  std::string_view text;
  T value;
};

// A linear scan that returns the first row whose text equals the token. The label goes only into
// the refusal, so "open" looked up as a Run status gives "unknown selector Run status token
// `open`". Callers spell out T because it cannot be deduced through the conversion from array to
// span.
template <class T>
Result<T> lookup(std::span<const Token<T>> vocabulary, std::string_view label, std::string_view token) {
  for (const Token<T>& entry : vocabulary)
    if (entry.text == token) return entry.value;
  return std::unexpected(
      error::Error::invalid_argument(format("unknown selector {} token `{}`", label, token)));
}

using ledger::CandidateStatus;
using ledger::ChangeStatus;
using ledger::RunStatus;
using history::EventType;
using history::RunMode;
using agent_query::AgentPathState;
using agent_query::AgentRelationKind;

// Within a table each text has its own enumerator. Repeats are dropped while values are still
// texts, so two texts for one enumerator would let a duplicate through to the parsed list.
constexpr Token<ChangeStatus> kChangeStatuses[] = {{"open", ChangeStatus::Open},
                                                   {"active", ChangeStatus::Active},
                                                   {"accepted", ChangeStatus::Accepted},
                                                   {"rejected", ChangeStatus::Rejected},
                                                   {"superseded", ChangeStatus::Superseded}};
// Shares "accepted", "rejected" and "superseded" with the Change statuses but maps them to another
// enum, which is why the tables are kept apart.
constexpr Token<CandidateStatus> kCandidateStatuses[] = {{"proposed", CandidateStatus::Proposed},
                                                         {"accepted", CandidateStatus::Accepted},
                                                         {"unselected", CandidateStatus::Unselected},
                                                         {"rejected", CandidateStatus::Rejected},
                                                         {"superseded", CandidateStatus::Superseded}};
constexpr Token<RunStatus> kRunStatuses[] = {
    {"active", RunStatus::Active}, {"completed", RunStatus::Completed}, {"failed", RunStatus::Failed}};
constexpr Token<RunMode> kRunModes[] = {{"normal", RunMode::Normal}, {"speculative", RunMode::Speculative}};
constexpr Token<AgentPathState> kPathStates[] = {{"present", AgentPathState::Present},
                                                 {"absent", AgentPathState::Absent},
                                                 {"added", AgentPathState::Added},
                                                 {"modified", AgentPathState::Modified},
                                                 {"type_changed", AgentPathState::TypeChanged},
                                                 {"executable_changed", AgentPathState::ExecutableChanged},
                                                 {"deleted", AgentPathState::Deleted},
                                                 {"unchanged", AgentPathState::Unchanged}};
// Every Event type a selector of any version names; tag_created is added
// under the version rule, and the OperationCommitted wrapper is no type.
constexpr Token<EventType> kEventTypes[] = {
    {"actor_registered", EventType::ActorRegistered},
    {"change_created", EventType::ChangeCreated},
    {"run_started", EventType::RunStarted},
    {"run_completed", EventType::RunCompleted},
    {"run_failed", EventType::RunFailed},
    {"lease_acquired", EventType::LeaseAcquired},
    {"lease_renewed", EventType::LeaseRenewed},
    {"lease_released", EventType::LeaseReleased},
    {"intent_reserved", EventType::IntentReserved},
    {"intent_released", EventType::IntentReleased},
    {"evidence_attached", EventType::EvidenceAttached},
    {"run_completed_candidate", EventType::RunCompletedCandidate},
    {"change_accepted", EventType::ChangeAccepted},
    {"change_rejected", EventType::ChangeRejected},
    {"change_superseded", EventType::ChangeSuperseded},
    {"capture_policy_set", EventType::CapturePolicySet},
    {"workspace_checkpoint_captured", EventType::WorkspaceCheckpointCaptured},
    {"workspace_path_restored", EventType::WorkspacePathRestored},
    {"rationale_attached", EventType::RationaleAttached},
    {"context_manifest_attached", EventType::ContextManifestAttached},
    {"change_selected", EventType::ChangeSelected},
    {"integration_run_started", EventType::IntegrationRunStarted},
    {"integration_applied", EventType::IntegrationApplied},
    {"integration_conflicts_resolved", EventType::IntegrationConflictsResolved},
    {"relation_declared", EventType::RelationDeclared},
};
// These tokens need no version, unlike "tag_created" among the Event types.
constexpr Token<AgentRelationKind> kRelations[] = {
    {"belongs_to_change", AgentRelationKind::BelongsToChange},
    {"performed_by", AgentRelationKind::PerformedBy},
    {"starts_from", AgentRelationKind::StartsFrom},
    {"produced", AgentRelationKind::Produced},
    {"validated_by", AgentRelationKind::ValidatedBy},
    {"selected_by", AgentRelationKind::SelectedBy},
    {"parent_of", AgentRelationKind::ParentOf},
    {"derived_from", AgentRelationKind::DerivedFrom},
    {"integrates", AgentRelationKind::Integrates},
    {"reverts", AgentRelationKind::Reverts},
    {"retry_of", AgentRelationKind::RetryOf},
    {"depends_on", AgentRelationKind::DependsOn},
    {"fixes_failure_from", AgentRelationKind::FixesFailureFrom},
};

}  // namespace

error::Error empty_list(std::string_view field) {
  return error::Error::invalid_argument(format("selector field `{}` must not be an empty array", field));
}

// The count is the length as written, so 65 values give "has 65 values; maximum is 64" even when
// some are equal.
error::Error too_many_values(std::string_view field, std::size_t count) {
  return error::Error::invalid_argument(
      format("selector field `{}` has {} values; maximum is {}", field, count, kMaxListValues));
}

Result<ledger::ChangeStatus> parse_change_status(std::string_view token) {
  return lookup<ChangeStatus>(kChangeStatuses, "Change status", token);
}
Result<ledger::CandidateStatus> parse_candidate_status(std::string_view token) {
  return lookup<CandidateStatus>(kCandidateStatuses, "Candidate status", token);
}
Result<ledger::RunStatus> parse_run_status(std::string_view token) {
  return lookup<RunStatus>(kRunStatuses, "Run status", token);
}
Result<history::RunMode> parse_run_mode(std::string_view token) {
  return lookup<RunMode>(kRunModes, "Run mode", token);
}
Result<agent_query::AgentPathState> parse_path_state(std::string_view token) {
  return lookup<AgentPathState>(kPathStates, "path state", token);
}
// The version rule is tested before the table. Under version 1 "tag_created" falls through to the
// lookup, finds no row and gets the ordinary unknown-token refusal. Because of the second
// parameter this cannot be handed to parse_values directly; a caller has to bind the version
// first.
Result<history::EventType> parse_event_type(std::string_view token, std::uint16_t version) {
  if (version > 1 && token == "tag_created") return EventType::TagCreated;
  return lookup<EventType>(kEventTypes, "Event type", token);
}
Result<agent_query::AgentRelationKind> parse_relation(std::string_view token) {
  return lookup<AgentRelationKind>(kRelations, "relation", token);
}

// Words the refusal as lookup does, but returns a bare Error, not a Result, because no visibility
// table exists here.
error::Error invalid_token(std::string_view token) {
  return error::Error::invalid_argument(format("unknown selector {} token `{}`", "visibility", token));
}

}  // namespace quorl::selector
