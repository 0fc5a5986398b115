// The command guide: one constant row per leaf command an agent may call,
// in the order `load` publishes them (104 rows, first `load`, last `fsck`).
//
// A row says how the command is written (a one-line synopsis starting with
// "quorl " and the command words), what it is for, whether it needs a
// repository, and how it behaves towards stored state. The behaviour is one
// of sixteen mutation profiles: every row of a profile carries that
// profile's six texts, copied from the one constant of the profile, so two
// rows of one profile cannot disagree.
//
// The table is the one source of three things: the command catalogue of the
// handoff document walks it in order (catalog.hpp), the mutation profiles
// section folds it by profile (mutation_profiles.hpp), and a success too
// large to print asks it what the caller may assume
// (output_limit_disposition). A row is found by its dotted name compared as
// bytes: no prefix, alias, case folding or other normalisation, so a group
// word ("workspace.recovery") or the shared envelope identity of the two
// compensation leaves ("operation.compensate") finds no row.
//
// Invariants, checked while compiling (command_guide.cpp): names are unique;
// every usage starts with "quorl "; the profile and repository-requirement
// counts are the published ones.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "output/envelope.hpp"

namespace quorl::load {

// How a command behaves towards stored state: the profile name and its six
// published texts. Serialised without the name, which is the key it is
// published under.
struct CommandBehavior {
  std::string_view profile;
  std::string_view writes;
  std::string_view state_class;
  std::string_view authority_effect;
  std::string_view idempotency;
  std::string_view key_scope;
  std::string_view operation_identity;

  friend constexpr bool operator==(const CommandBehavior&, const CommandBehavior&) = default;
};

enum class RepositoryRequirement : unsigned char {
  Required,     // the command discovers and opens a repository
  NotRequired,  // installed guidance: never looks for one
  TargetOnly,   // `init`: works on the directory it is pointed at
};

// "required", "not_required", "target_only".
std::string_view requirement_name(RepositoryRequirement requirement);

struct CommandGuideRow {
  std::string_view name;     // dotted leaf identity: "workspace.recovery.show"
  std::string_view usage;    // "quorl workspace recovery show <WORKSPACE_OPERATION>"
  std::string_view purpose;  // one or two sentences
  RepositoryRequirement repository_requirement = RepositoryRequirement::Required;
  CommandBehavior behavior;
};

inline constexpr std::size_t kCommandGuideRows = 104;

// The rows in published order.
std::span<const CommandGuideRow> command_guide();

// The row named exactly `name`, or nullptr.
const CommandGuideRow* find_command_guide_row(std::string_view name);

// The sixteen profiles in the order of their names as bytes.
std::span<const CommandBehavior> mutation_profile_behaviors();

// ---- derived-index reconciliation and the effective profile ----

inline constexpr std::string_view kReconcileBeforeQuery = "may_atomically_reconcile_disposable_index_before_query";
inline constexpr std::string_view kExplicitRebuild = "explicit_rebuild";
inline constexpr std::string_view kRebuildAfterVerification =
    "may_rebuild_disposable_index_after_authoritative_after_state_verification";
inline constexpr std::string_view kNoReconciliation = "none";

// Whether a read may first bring the disposable query index up to date:
// one of the four texts above, for any name (a name in no row: "none").
std::string_view derived_index_reconciliation(std::string_view name);

// The profile a catalogue entry names: the row's own, except that a
// read-only row that reconciles the index before querying reports
// "read_only_with_index_reconciliation" (published with the read-only texts).
inline constexpr std::string_view kReadOnlyWithIndexReconciliation = "read_only_with_index_reconciliation";
std::string_view effective_profile(const CommandGuideRow& row);

// ---- output-limit disposition ----

// What a caller may assume about the command whose success document was
// refused as too large, from its row's state class and idempotency:
// - a read, a key inspection or installed guidance changed nothing;
// - anything else may have completed; a retry must repeat the same key when
//   the key is required (also `object get`, whose key is required when it
//   writes a file); recovery goes through the named operation when the
//   command resumes an existing one.
// An identity in no row (a misspelling, the shared "operation.compensate")
// may have completed and needs its key: the safe answer, and the one both
// compensation leaves have.
cli::OutputLimitDisposition output_limit_disposition(std::string_view identity);

}  // namespace quorl::load
