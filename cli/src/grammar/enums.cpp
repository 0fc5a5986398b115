#include "grammar/enums.hpp"

namespace quorl::cli {
namespace {

using history::EventType;

// By position of the token table.
constexpr EventType kEventTypes[] = {
    EventType::ActorRegistered,
    EventType::ChangeCreated,
    EventType::RunStarted,
    EventType::RunCompleted,
    EventType::RunCompletedCandidate,
    EventType::RunFailed,
    EventType::LeaseAcquired,
    EventType::LeaseRenewed,
    EventType::LeaseReleased,
    EventType::IntentReserved,
    EventType::IntentReleased,
    EventType::EvidenceAttached,
    EventType::ChangeAccepted,
    EventType::ChangeRejected,
    EventType::ChangeSuperseded,
    EventType::CapturePolicySet,
    EventType::WorkspaceCheckpointCaptured,
    EventType::WorkspacePathRestored,
    EventType::RationaleAttached,
    EventType::ContextManifestAttached,
    EventType::ChangeSelected,
    EventType::IntegrationRunStarted,
    EventType::IntegrationApplied,
    EventType::IntegrationConflictsResolved,
    EventType::RelationDeclared,
    EventType::TagCreated,
};
static_assert(std::size(kEventTypes) == std::size(kEventTypeArgumentTokens));

constexpr const grammar::EnumType* kAllEnums[] = {
    &kEnum<RunModeArgument>,
    &kEnum<EventTypeArgument>,
    &kEnum<LeaseModeArgument>,
    &kEnum<ListOrderArgument>,
    &kEnum<RunStatusArgument>,
    &kEnum<ListDetailArgument>,
    &kEnum<LeaseStatusArgument>,
    &kEnum<ChangeStatusArgument>,
    &kEnum<RelationKindArgument>,
    &kEnum<ListExpansionArgument>,
    &kEnum<RelationBasisArgument>,
    &kEnum<LeaseScopeKindArgument>,
    &kEnum<CandidateStatusArgument>,
    &kEnum<IndexBrowseKindArgument>,
    &kEnum<SourceEntryKindArgument>,
    &kEnum<IntegrationStateArgument>,
    &kEnum<SemanticLanguageArgument>,
    &kEnum<SourceAnchorSideArgument>,
    &kEnum<OperationGenerationArgument>,
    &kEnum<RunContextExpansionArgument>,
    &kEnum<IntegrationOperationArgument>,
    &kEnum<OperationRestoreTargetArgument>,
    &kEnum<WorkspaceRecoveryStateArgument>,
    &kEnum<WorkspaceStatusEntriesArgument>,
    &kEnum<IntentReservationStatusArgument>,
    &kEnum<LocalOperationRecoveryStateArgument>,
};

}  // namespace

std::span<const grammar::EnumType* const> all_enum_types() { return kAllEnums; }

history::EventType to_event_type(EventTypeArgument value) {
  return kEventTypes[static_cast<std::size_t>(value)];
}

std::string_view projection_name(ListExpansionArgument value) {
  switch (value) {
    case ListExpansionArgument::ObservedCandidates:
      return "observed_candidates";
    case ListExpansionArgument::EvaluatedCandidates:
      return "evaluated_candidates";
    default:
      return token(value);
  }
}

}  // namespace quorl::cli
