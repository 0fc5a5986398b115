// `checkpoint create`, `checkpoint show` and `checkpoint materialize`:
// snapshot the repository root, inspect one Checkpoint, and reconstruct one
// into a new directory.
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
#include "id/id.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level group `checkpoint` (position 34 of the root): create, show,
// materialize.
extern const CommandSpec kCheckpointCommand;
// Its subcommands.
extern const CommandSpec kCheckpointCreateCommand;
extern const CommandSpec kCheckpointShowCommand;
extern const CommandSpec kCheckpointMaterializeCommand;
}  // namespace grammar

struct CheckpointCreateArguments {
  // The grammar table these arguments are read from.
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kCheckpointCreateCommand;

  std::optional<id::ObjectId> parent;  // any kind; no parent is inferred
  std::string idempotency_key;         // repository-local for a root capture

  // Reads `parent`, then `idempotency_key`, from the matches of `checkpoint create`.
  static grammar::Read<CheckpointCreateArguments> read(const grammar::Matches& create);

  friend bool operator==(const CheckpointCreateArguments&, const CheckpointCreateArguments&) = default;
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
