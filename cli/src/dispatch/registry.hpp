// The registry of commands: the thirty-six top-level commands in their fixed
// order, each slot holding its group of entries once the command is built.
//
// This is the one place a top-level command enters the program. These slots
// are handed to the root grammar, in slot order (command_line.hpp), and the
// entry finds the command of a parse here; a slot without a group is a
// command not built yet, unknown to the parser.
#pragma once

#include <iterator>
#include <span>
#include <string_view>

#include "dispatch/arms/actor.hpp"
#include "dispatch/arms/candidate.hpp"
#include "dispatch/arms/capabilities.hpp"
#include "dispatch/arms/capture_policy.hpp"
#include "dispatch/arms/change.hpp"
#include "dispatch/arms/checkpoint.hpp"
#include "dispatch/arms/conflict.hpp"
#include "dispatch/arms/context_manifest.hpp"
#include "dispatch/arms/diff.hpp"
#include "dispatch/arms/entry.hpp"
#include "dispatch/arms/evidence.hpp"
#include "dispatch/arms/explain.hpp"
#include "dispatch/arms/fsck.hpp"
#include "dispatch/arms/index.hpp"
#include "dispatch/arms/intent.hpp"
#include "dispatch/arms/init.hpp"
#include "dispatch/arms/integration.hpp"
#include "dispatch/arms/lease.hpp"
#include "dispatch/arms/lens.hpp"
#include "dispatch/arms/load.hpp"
#include "dispatch/arms/local_operation.hpp"
#include "dispatch/arms/log.hpp"
#include "dispatch/arms/migrate.hpp"
#include "dispatch/arms/object.hpp"
#include "dispatch/arms/query.hpp"
#include "dispatch/arms/relation.hpp"
#include "dispatch/arms/operation.hpp"
#include "dispatch/arms/rationale.hpp"
#include "dispatch/arms/run.hpp"
#include "dispatch/arms/schema.hpp"
#include "dispatch/arms/selection.hpp"
#include "dispatch/arms/tag.hpp"
#include "dispatch/arms/working_copy.hpp"
#include "dispatch/arms/workspace.hpp"
#include "grammar/matches.hpp"
#include "grammar/tables.hpp"

namespace quorl::cli {

struct CommandSlot {
  // Whether a slot is built is settled by the constructor that made it, not
  // by comparing the address with null: under -fno-delete-null-pointer-checks
  // (the sanitizer build) that comparison is no longer a constant expression.
  constexpr CommandSlot(std::string_view name, std::nullptr_t) : name(name), group(nullptr), built(false) {}
  constexpr CommandSlot(std::string_view name, const CommandGroup* group) : name(name), group(group), built(true) {}

  std::string_view name;
  const CommandGroup* group;  // nullptr until the command is built
  bool built;
};

// In registration order, which is also the order of the root's help: a
// command enters with the work that builds it by putting the address of its
// group into its slot.
inline constexpr CommandSlot kCommandSlots[] = {
    {"load", &kLoadGroup},
    {"capabilities", &kCapabilitiesGroup},
    {"lens", &kLensGroup},
    {"schema", &kSchemaGroup},
    {"init", &kInitGroup},
    {"migrate", &kMigrateGroup},
    {"working-copy", &kWorkingCopyGroup},
    {"operation", &kOperationGroup},
    {"local-operation", &kLocalOperationGroup},
    {"actor", &kActorGroup},
    {"change", &kChangeGroup},
    {"run", &kRunGroup},
    {"workspace", &kWorkspaceGroup},
    {"capture-policy", &kCapturePolicyGroup},
    {"lease", &kLeaseGroup},
    {"intent", &kIntentGroup},
    {"evidence", &kEvidenceGroup},
    {"rationale", &kRationaleGroup},
    {"context-manifest", &kContextManifestGroup},
    {"selection", &kSelectionGroup},
    {"candidate", &kCandidateGroup},
    {"relation", &kRelationGroup},
    {"tag", &kTagGroup},
    {"integration", &kIntegrationGroup},
    {"transplant", &kTransplantGroup},
    {"revert", &kRevertGroup},
    {"conflict-set", &kConflictSetGroup},
    {"conflict-resolution", &kConflictResolutionGroup},
    {"explain", &kExplainGroup},
    {"query", &kQueryGroup},
    {"log", &kLogGroup},
    {"index", &kIndexGroup},
    {"object", &kObjectGroup},
    {"checkpoint", &kCheckpointGroup},
    {"diff", &kDiffGroup},
    {"fsck", &kFsckGroup},
};
static_assert(std::size(kCommandSlots) == 36);

constexpr std::span<const CommandSlot> command_slots() { return kCommandSlots; }

// The entry whose grammar is `leaf`, or nullptr.
const CommandEntry* find_entry(const grammar::CommandSpec& leaf);

// The entry of the leaf a parse selected. A leaf without an entry is a
// defect of the registry and stops the process.
const CommandEntry& entry_of(const grammar::ParsedCommandLine& parsed);

}  // namespace quorl::cli
