// `run start|show|list|context|drift|complete|fail`: an Actor's attempt at a Change, from
// its explicit base Checkpoint to its one terminal Event.
//
// Whether the Change, Actor, Run and Checkpoints exist, whether the Run is
// still active and whether a result descends from the base are the core's
// questions. Texts are kept byte for byte; an empty reason parses.
#pragma once

#include <optional>
#include <string>

#include "grammar/arg_values.hpp"
#include "grammar/enums.hpp"
#include "grammar/matches.hpp"
#include "grammar/option_sets.hpp"
#include "grammar/tables.hpp"
#include "id/typed_id.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level group `run` (position 12 of the root).
extern const CommandSpec kRunCommand;
extern const CommandSpec kRunStartCommand;
extern const CommandSpec kRunShowCommand;
extern const CommandSpec kRunListCommand;
extern const CommandSpec kRunCompleteCommand;
extern const CommandSpec kRunFailCommand;
}  // namespace grammar

struct RunStartArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kRunStartCommand;

  history::ChangeId change;
  history::ActorId actor;
  CheckpointId base_checkpoint;
  RunModeArgument mode = RunModeArgument::Normal;
  std::string idempotency_key;

  static grammar::Read<RunStartArguments> read(const grammar::Matches& start);
};

struct RunShowArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kRunShowCommand;

  history::RunId id;

  static grammar::Read<RunShowArguments> read(const grammar::Matches& show);
};

struct RunListArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kRunListCommand;

  std::optional<history::ChangeId> change;
  std::optional<history::ActorId> actor;
  std::optional<RunStatusArgument> status;
  std::optional<RunModeArgument> mode;  // no default: absent means any mode
  ListOrderArgument order = ListOrderArgument::OldestFirst;
  PaginationArguments pagination;
  ListProjectionArguments projection;

  static grammar::Read<RunListArguments> read(const grammar::Matches& list);
};

struct RunCompleteArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kRunCompleteCommand;

  history::RunId id;
  CheckpointId checkpoint;
  bool candidate = false;
  std::string idempotency_key;

  static grammar::Read<RunCompleteArguments> read(const grammar::Matches& complete);
};

struct RunFailArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kRunFailCommand;

  history::RunId id;
  std::optional<CheckpointId> checkpoint;
  std::optional<std::string> reason;
  std::string idempotency_key;

  static grammar::Read<RunFailArguments> read(const grammar::Matches& fail);
};

}  // namespace quorl::cli
