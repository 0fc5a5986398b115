/*
 * Gathers the enumerated argument types into one list for checks that walk them, and maps list
 * expansions to the names used by summary projections.
 */
#include "grammar/enums.hpp"

namespace quorl::cli {
namespace {

// Kept by hand: an enumeration missing here still parses, but all_enum_types() does not report it.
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

// The span views a static array, so it stays valid for the whole program.
std::span<const grammar::EnumType* const> all_enum_types() { return kAllEnums; }

// Only these two tokens contain "-", which becomes "_"; Text, say, falls through to "text". A new
// hyphenated expansion needs its own case.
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
