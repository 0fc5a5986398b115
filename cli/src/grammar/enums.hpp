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

enum class EventTypeArgument : std::uint8_t {
  ActorRegistered,
  ChangeCreated,
  RunStarted,
  RunCompleted,
  RunCompletedCandidate,
  RunFailed,
  LeaseAcquired,
  LeaseRenewed,
  LeaseReleased,
  IntentReserved,
  IntentReleased,
  EvidenceAttached,
  ChangeAccepted,
  ChangeRejected,
  ChangeSuperseded,
  CapturePolicySet,
  WorkspaceCheckpointCaptured,
  WorkspacePathRestored,
  RationaleAttached,
  ContextManifestAttached,
  ChangeSelected,
  IntegrationRunStarted,
  IntegrationApplied,
  IntegrationConflictsResolved,
  RelationDeclared,
  TagCreated,
};
// Not in code order: run_completed_candidate (code 12) follows run_completed.
// The OperationCommitted wrapper has no token.
QUORL_CLI_ENUM_TOKENS(EventTypeArgument, "actor_registered", "change_created", "run_started", "run_completed",
                      "run_completed_candidate", "run_failed", "lease_acquired", "lease_renewed",
                      "lease_released", "intent_reserved", "intent_released", "evidence_attached",
                      "change_accepted", "change_rejected", "change_superseded", "capture_policy_set",
                      "workspace_checkpoint_captured", "workspace_path_restored", "rationale_attached",
                      "context_manifest_attached", "change_selected", "integration_run_started",
                      "integration_applied", "integration_conflicts_resolved", "relation_declared",
                      "tag_created")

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
history::EventType to_event_type(EventTypeArgument value);

// The name under which an expansion reaches a summary projection: the token,
// except "observed_candidates" and "evaluated_candidates".
std::string_view projection_name(ListExpansionArgument value);

}  // namespace quorl::cli
