// `checkpoint create`, `checkpoint list`, `checkpoint show` and `checkpoint
// materialize`: snapshot the repository root or one retained Workspace, list
// the stored Checkpoints with the Workspace captures that produced them,
// inspect one Checkpoint, and reconstruct one into a new directory.
//
// Nothing ties --parent and --workspace of create together: the presence of
// --workspace alone chooses which capture is made.
//
// Every Checkpoint argument is a plain object identity: the grammar accepts
// an identity of any kind, and the core operations refuse one that does not
// name a Checkpoint. The destination of materialize is raw operating-system
// bytes, never empty; whether it exists is the core's question.
#pragma once

#include <optional>
#include <string>

#include "grammar/matches.hpp"
#include "grammar/tables.hpp"
#include "grammar/option_sets.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "workspace/ids.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level group `checkpoint` (position 34 of the root): create, list,
// show, materialize.
extern const CommandSpec kCheckpointCommand;
// Its subcommands.
extern const CommandSpec kCheckpointCreateCommand;
extern const CommandSpec kCheckpointListCommand;
extern const CommandSpec kCheckpointShowCommand;
extern const CommandSpec kCheckpointMaterializeCommand;
}  // namespace grammar

struct CheckpointCreateArguments {
  // The grammar table these arguments are read from.
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kCheckpointCreateCommand;

  std::optional<id::ObjectId> parent;  // any kind; no parent is inferred
  // Absent: capture the repository root.
  std::optional<workspace::WorkspaceId> workspace;
  // Repository-local for a root capture, Actor-scoped for a Workspace capture.
  std::string idempotency_key;

  // Reads `parent`, `workspace`, then `idempotency_key`, from the matches of
  // `checkpoint create`.
  static grammar::Read<CheckpointCreateArguments> read(const grammar::Matches& create);

  friend bool operator==(const CheckpointCreateArguments&, const CheckpointCreateArguments&) = default;
};

struct CheckpointListArguments {
  // The grammar table these arguments are read from.
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kCheckpointListCommand;

  // Only the Checkpoints this Run's Workspace captures produced.
  std::optional<history::RunId> run;
  PaginationArguments pagination;
  ListProjectionArguments projection;

  static grammar::Read<CheckpointListArguments> read(const grammar::Matches& list);
};

struct CheckpointShowArguments {
  // The grammar table these arguments are read from.
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kCheckpointShowCommand;

  id::ObjectId id;  // any kind

  static grammar::Read<CheckpointShowArguments> read(const grammar::Matches& show);

  friend bool operator==(const CheckpointShowArguments&, const CheckpointShowArguments&) = default;
};

struct CheckpointMaterializeArguments {
  // The grammar table these arguments are read from.
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kCheckpointMaterializeCommand;

  id::ObjectId id;          // any kind
  std::string destination;  // non-empty operating-system bytes
  std::string idempotency_key;

  // Reads `id`, `destination`, then `idempotency_key`, from the matches of
  // `checkpoint materialize`.
  static grammar::Read<CheckpointMaterializeArguments> read(const grammar::Matches& materialize);

  friend bool operator==(const CheckpointMaterializeArguments&, const CheckpointMaterializeArguments&) = default;
};

}  // namespace quorl::cli
