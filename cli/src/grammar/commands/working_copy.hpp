// `working-copy attach|status|sync|recover`: the repository-root working
// copy. `status` inspects it without publishing anything and has no options
// of its own; `attach` and `sync` are keyed by Actor and idempotency key;
// `recover` names the one operation it may finish.
//
// The grammar takes any text as a key: whether it is a valid working-copy
// key is the arm's first question when the command runs, before anything is
// touched. The expected `main` Event is optional for `attach` and required
// for `sync`, whose compare-and-swap guard is never optional.
#pragma once

#include <optional>
#include <string>

#include "grammar/arg_values.hpp"
#include "grammar/matches.hpp"
#include "grammar/tables.hpp"
#include "id/typed_id.hpp"
#include "working_copy/identity.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level group `working-copy` (position 7 of the root).
extern const CommandSpec kWorkingCopyCommand;
// Its subcommands.
extern const CommandSpec kWorkingCopyAttachCommand;
extern const CommandSpec kWorkingCopyStatusCommand;
extern const CommandSpec kWorkingCopySyncCommand;
extern const CommandSpec kWorkingCopyRecoverCommand;
}  // namespace grammar

struct WorkingCopyAttachArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kWorkingCopyAttachCommand;

  history::ActorId actor;
  std::string idempotency_key;
  CheckpointId checkpoint;
  // Absent: the baseline is bound to no main Event.
  std::optional<EventId> expected_main_event;

  static grammar::Read<WorkingCopyAttachArguments> read(const grammar::Matches& attach);

  friend bool operator==(const WorkingCopyAttachArguments&, const WorkingCopyAttachArguments&) = default;
};

struct WorkingCopyStatusArguments {
  // The grammar table these arguments are read from.
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kWorkingCopyStatusCommand;

  static grammar::Read<WorkingCopyStatusArguments> read(const grammar::Matches& status);

  friend bool operator==(const WorkingCopyStatusArguments&, const WorkingCopyStatusArguments&) = default;
};

struct WorkingCopySyncArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kWorkingCopySyncCommand;

  history::ActorId actor;
  std::string idempotency_key;
  EventId expected_main_event;

  static grammar::Read<WorkingCopySyncArguments> read(const grammar::Matches& sync);

  friend bool operator==(const WorkingCopySyncArguments&, const WorkingCopySyncArguments&) = default;
};

struct WorkingCopyRecoverArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kWorkingCopyRecoverCommand;

  working_copy::WorkingCopyOperationId expected_operation;

  static grammar::Read<WorkingCopyRecoverArguments> read(const grammar::Matches& recover);

  friend bool operator==(const WorkingCopyRecoverArguments&, const WorkingCopyRecoverArguments&) = default;
};

}  // namespace quorl::cli
