// The --resolution declarations of `conflict-resolution resolve` judged
// against the Integration Run they resolve: one declaration per Conflict of
// the Conflict Set the Run's application produced, each completed with the
// exact entry it selects, in the order given.
//
// Invariants:
//   - Nothing is written, and the first failure stops the judgement: no
//     declaration after it is examined.
//   - The checks run in a fixed order, so a command line with several faults
//     always reports the same one: the Run has a Conflict Set; every text
//     reads as a declaration; their number equals the number of Conflicts
//     (before any fingerprint is looked at); then, declaration by
//     declaration, a repeated fingerprint, a fingerprint outside the Set,
//     fields the method does not take, and the method's own requirement.
//   - Every failure of this judgement is InvalidArgument; the failures of
//     the shows it reads and of building an exact entry pass unchanged.
//   - The resolution mutation checks the declarations again under its lock;
//     this judgement only answers a caller's mistakes before it is taken.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "args/json_arguments.hpp"
#include "base/result.hpp"
#include "integration/conflict.hpp"
#include "integration/entry.hpp"
#include "integration/ids.hpp"
#include "ledger/mutations/conflict_resolution.hpp"
#include "ledger/views/integration.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::cli {

// The Conflict Set the application of `run` produced; InvalidArgument
// "Integration Run {} has no Conflict Set to resolve" when the Run is not
// applied or its application was clean.
Result<integration::ConflictSetId> conflict_set_to_resolve(const ledger::IntegrationRunView& run);

// The entry a reused Conflict Resolution recorded, absent when it recorded
// none; its failure (the Resolution cannot be shown) passes unchanged.
using ReusedResolutionEntry =
    std::function<Result<std::optional<integration::ExactEntry>>(const integration::ConflictResolutionId&)>;

// Fails with "{method} resolution does not accept {field}" for the first
// field, in the order source_run_id, resolved_entry, reused_resolution_id,
// that `declaration` carries but its method does not allow.
Result<void> require_absent_resolution_fields(const ConflictResolutionArgument& declaration,
                                              bool source_run_id_allowed, bool resolved_entry_allowed,
                                              bool reused_resolution_id_allowed);

// The texts read (parse_conflict_resolution_argument) and judged against
// `conflicts`, the records of the Conflict Set `set`:
//   "Conflict Set {} requires exactly {} resolution declarations, received {}";
//   "duplicate resolution for Conflict {}";
//   "fingerprint {} does not belong to Conflict Set {}";
//   the field refusals of require_absent_resolution_fields;
//   "source resolution for Conflict {} requires source_run_id",
//   "Candidate {} is not a source of Conflict {}";
//   "reuse resolution for Conflict {} requires reused_resolution_id".
// current takes the record's destination entry, source the named source's
// result entry, custom the declared entry (ExactEntry::make) or none, reuse
// the reused Resolution's entry.
Result<std::vector<ledger::ConflictResolutionSpec>> judge_conflict_resolution_arguments(
    const integration::ConflictSetId& set, std::span<const integration::ConflictRecord> conflicts,
    std::span<const std::string> texts, const ReusedResolutionEntry& reused_entry);

// The whole judgement over what the ledger shows: the Integration Run
// (show_integration_run), the Conflict Set of its application
// (show_conflict_set), and per "reuse" declaration the reused Resolution
// (show_conflict_resolution); each show's failure passes unchanged.
Result<std::vector<ledger::ConflictResolutionSpec>> parse_conflict_resolution_arguments(
    const repository::Repository& repo, const history::RunId& run, std::span<const std::string> texts);

}  // namespace quorl::cli
