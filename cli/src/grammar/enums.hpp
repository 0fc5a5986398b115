// The enumerated argument values: twenty-six closed vocabularies, one C++
// enumeration each, with its tokens in declaration order.
//
// The value with index i has the token kEnum<E>.tokens[i]; that order is the
// order in which text is compared, help lists the tokens and a refusal lists
// them. Matching is exact (no case folding, no prefixes); the parser refuses
// any other text with the list of tokens and, when one is close enough, a
// suggestion (grammar/parser.cpp). Tokens join words with "-", except the
// Event types and the recovery states, which are spelled with "_" as the
// system's documents spell them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "grammar/tables.hpp"
#include "history/event_type.hpp"

namespace quorl::cli {

// The token table of each enumeration; specialised below for all twenty-six.
template <class E>
inline constexpr grammar::EnumType kEnum{};

// The token of a value.
template <class E>
constexpr std::string_view token(E value) {
  return kEnum<E>.tokens[static_cast<std::size_t>(value)];
}

#define QUORL_CLI_ENUM_TOKENS(Type, ...)                               \
  inline constexpr std::string_view k##Type##Tokens[] = {__VA_ARGS__}; \
  template <>                                                          \
  inline constexpr grammar::EnumType kEnum<Type>{#Type, k##Type##Tokens};

enum class RunModeArgument : std::uint8_t { Normal, Speculative };
QUORL_CLI_ENUM_TOKENS(RunModeArgument, "normal", "speculative")

// The Event type filters: the value is the place of the type's token, as
// the Event type table gives it (history::EventTypeInfo::cli_position, not
// code order: run_completed_candidate follows run_completed), and the token
// is the type's name. The OperationCommitted wrapper has no token. The
// enumerators name the places for code that names a type; a type needs none
// to be parsed, listed or converted.
enum class EventTypeArgument : std::uint8_t {
  ActorRegistered = history::info(history::EventType::ActorRegistered).cli_position,
  ChangeCreated = history::info(history::EventType::ChangeCreated).cli_position,
  RunStarted = history::info(history::EventType::RunStarted).cli_position,
  RunCompleted = history::info(history::EventType::RunCompleted).cli_position,
  RunCompletedCandidate = history::info(history::EventType::RunCompletedCandidate).cli_position,
  RunFailed = history::info(history::EventType::RunFailed).cli_position,
  LeaseAcquired = history::info(history::EventType::LeaseAcquired).cli_position,
  LeaseRenewed = history::info(history::EventType::LeaseRenewed).cli_position,
  LeaseReleased = history::info(history::EventType::LeaseReleased).cli_position,
  IntentReserved = history::info(history::EventType::IntentReserved).cli_position,
  IntentReleased = history::info(history::EventType::IntentReleased).cli_position,
  EvidenceAttached = history::info(history::EventType::EvidenceAttached).cli_position,
  ChangeAccepted = history::info(history::EventType::ChangeAccepted).cli_position,
  ChangeRejected = history::info(history::EventType::ChangeRejected).cli_position,
  ChangeSuperseded = history::info(history::EventType::ChangeSuperseded).cli_position,
  CapturePolicySet = history::info(history::EventType::CapturePolicySet).cli_position,
  WorkspaceCheckpointCaptured = history::info(history::EventType::WorkspaceCheckpointCaptured).cli_position,
  WorkspacePathRestored = history::info(history::EventType::WorkspacePathRestored).cli_position,
  RationaleAttached = history::info(history::EventType::RationaleAttached).cli_position,
  ContextManifestAttached = history::info(history::EventType::ContextManifestAttached).cli_position,
  ChangeSelected = history::info(history::EventType::ChangeSelected).cli_position,
  IntegrationRunStarted = history::info(history::EventType::IntegrationRunStarted).cli_position,
  IntegrationApplied = history::info(history::EventType::IntegrationApplied).cli_position,
  IntegrationConflictsResolved = history::info(history::EventType::IntegrationConflictsResolved).cli_position,
  RelationDeclared = history::info(history::EventType::RelationDeclared).cli_position,
  TagCreated = history::info(history::EventType::TagCreated).cli_position,
};
inline constexpr std::array<std::string_view, history::kEventTypeCount> kEventTypeArgumentTokens = [] {
  std::array<std::string_view, history::kEventTypeCount> tokens{};
  for (std::size_t i = 0; i < tokens.size(); ++i) tokens[i] = history::as_str(history::kEventTypesByCliPosition[i]);
  return tokens;
}();
template <>
inline constexpr grammar::EnumType kEnum<EventTypeArgument>{"EventTypeArgument", kEventTypeArgumentTokens};

enum class LeaseModeArgument : std::uint8_t { Advisory, Exclusive };
QUORL_CLI_ENUM_TOKENS(LeaseModeArgument, "advisory", "exclusive")

enum class ListOrderArgument : std::uint8_t { OldestFirst, NewestFirst };
QUORL_CLI_ENUM_TOKENS(ListOrderArgument, "oldest-first", "newest-first")

enum class RunStatusArgument : std::uint8_t { Active, Completed, Failed };
QUORL_CLI_ENUM_TOKENS(RunStatusArgument, "active", "completed", "failed")

enum class ListDetailArgument : std::uint8_t { Full, Summary };
QUORL_CLI_ENUM_TOKENS(ListDetailArgument, "full", "summary")

enum class LeaseStatusArgument : std::uint8_t { Active, Released, Expired };
QUORL_CLI_ENUM_TOKENS(LeaseStatusArgument, "active", "released", "expired")

enum class ChangeStatusArgument : std::uint8_t { Open, Active, Accepted, Rejected, Superseded };
QUORL_CLI_ENUM_TOKENS(ChangeStatusArgument, "open", "active", "accepted", "rejected", "superseded")

enum class RelationKindArgument : std::uint8_t {
  RetryOf,
  DerivedFrom,
  DependsOn,
  FixesFailureFrom,
  Integrates,
  Reverts,
};
QUORL_CLI_ENUM_TOKENS(RelationKindArgument, "retry-of", "derived-from", "depends-on", "fixes-failure-from",
                      "integrates", "reverts")

enum class ListExpansionArgument : std::uint8_t {
  Text,
  Parents,
  Payload,
  Captures,
  Evidence,
  Command,
  Mutation,
  Entries,
  ObservedCandidates,
  EvaluatedCandidates,
  Criteria,
  Rationales,
  Run,
  Sources,
  Resolutions,
  Conflicts,
};
QUORL_CLI_ENUM_TOKENS(ListExpansionArgument, "text", "parents", "payload", "captures", "evidence", "command",
                      "mutation", "entries", "observed-candidates", "evaluated-candidates", "criteria",
                      "rationales", "run", "sources", "resolutions", "conflicts")

enum class RelationBasisArgument : std::uint8_t { Declared, IntegrationPlan };
QUORL_CLI_ENUM_TOKENS(RelationBasisArgument, "declared", "integration-plan")

enum class LeaseScopeKindArgument : std::uint8_t { Exact, Prefix };
QUORL_CLI_ENUM_TOKENS(LeaseScopeKindArgument, "exact", "prefix")

enum class CandidateStatusArgument : std::uint8_t {
  Proposed,
  Accepted,
  Unselected,
  Rejected,
  Superseded,
};
QUORL_CLI_ENUM_TOKENS(CandidateStatusArgument, "proposed", "accepted", "unselected", "rejected", "superseded")

enum class IndexBrowseKindArgument : std::uint8_t { Change, Run, Evidence, Selection, Event };
QUORL_CLI_ENUM_TOKENS(IndexBrowseKindArgument, "change", "run", "evidence", "selection", "event")

enum class SourceEntryKindArgument : std::uint8_t { File, Symlink };
QUORL_CLI_ENUM_TOKENS(SourceEntryKindArgument, "file", "symlink")

enum class IntegrationStateArgument : std::uint8_t {
  Planned,
  Ready,
  Conflicted,
  Resolved,
  Completed,
  Failed,
};
QUORL_CLI_ENUM_TOKENS(IntegrationStateArgument, "planned", "ready", "conflicted", "resolved", "completed",
                      "failed")

enum class SemanticLanguageArgument : std::uint8_t { Auto, Rust };
QUORL_CLI_ENUM_TOKENS(SemanticLanguageArgument, "auto", "rust")

enum class SourceAnchorSideArgument : std::uint8_t { Exact, Before, After };
QUORL_CLI_ENUM_TOKENS(SourceAnchorSideArgument, "exact", "before", "after")

enum class OperationGenerationArgument : std::uint8_t { Native, LegacyKeyed, LegacyUnkeyed };
QUORL_CLI_ENUM_TOKENS(OperationGenerationArgument, "native", "legacy-keyed", "legacy-unkeyed")

enum class RunContextExpansionArgument : std::uint8_t { Candidate, Evidence };
QUORL_CLI_ENUM_TOKENS(RunContextExpansionArgument, "candidate", "evidence")

enum class IntegrationOperationArgument : std::uint8_t { Integrate, Transplant, Revert };
QUORL_CLI_ENUM_TOKENS(IntegrationOperationArgument, "integrate", "transplant", "revert")

enum class OperationRestoreTargetArgument : std::uint8_t { After };
QUORL_CLI_ENUM_TOKENS(OperationRestoreTargetArgument, "after")

// The state "none" has no token here.
enum class WorkspaceRecoveryStateArgument : std::uint8_t { Required, PublishedCleanup, Blocked };
QUORL_CLI_ENUM_TOKENS(WorkspaceRecoveryStateArgument, "required", "published_cleanup", "blocked")

enum class WorkspaceStatusEntriesArgument : std::uint8_t {
  Changed,
  Tracked,
  Untracked,
  Excluded,
  All,
};
QUORL_CLI_ENUM_TOKENS(WorkspaceStatusEntriesArgument, "changed", "tracked", "untracked", "excluded", "all")

enum class IntentReservationStatusArgument : std::uint8_t { Active, Released, Ended };
QUORL_CLI_ENUM_TOKENS(IntentReservationStatusArgument, "active", "released", "ended")

enum class LocalOperationRecoveryStateArgument : std::uint8_t {
  None,
  Required,
  PublishedCleanup,
  Blocked,
};
QUORL_CLI_ENUM_TOKENS(LocalOperationRecoveryStateArgument, "none", "required", "published_cleanup", "blocked")

#undef QUORL_CLI_ENUM_TOKENS

// Every enumeration, for checks that walk them all.
std::span<const grammar::EnumType* const> all_enum_types();

// The Event type a filter token stands for.
constexpr history::EventType to_event_type(EventTypeArgument value) {
  return history::kEventTypesByCliPosition[static_cast<std::size_t>(value)];
}

// The name under which an expansion reaches a summary projection: the token,
// except "observed_candidates" and "evaluated_candidates".
std::string_view projection_name(ListExpansionArgument value);

}  // namespace quorl::cli
