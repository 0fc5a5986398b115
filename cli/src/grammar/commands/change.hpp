// `change create|show|list|reject|supersede`: the lifecycle of a Change as the
// command line gives it. Acceptance, which moves the canonical `main` state,
// is a command of its own and not built here.
//
// Texts (intent, reason, key) are kept byte for byte, without trimming; an
// empty reason parses and is refused by the core. Whether the named Change
// exists or may still be decided is the core's question.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "grammar/enums.hpp"
#include "grammar/matches.hpp"
#include "grammar/option_sets.hpp"
#include "grammar/tables.hpp"
#include "id/typed_id.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level group `change` (position 11 of the root).
extern const CommandSpec kChangeCommand;
extern const CommandSpec kChangeCreateCommand;
extern const CommandSpec kChangeShowCommand;
extern const CommandSpec kChangeListCommand;
extern const CommandSpec kChangeRejectCommand;
extern const CommandSpec kChangeSupersedeCommand;
}  // namespace grammar

struct ChangeCreateArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kChangeCreateCommand;

  history::ActorId actor;
  std::string intent;
  std::string idempotency_key;

  static grammar::Read<ChangeCreateArguments> read(const grammar::Matches& create);
};

struct ChangeShowArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kChangeShowCommand;

  history::ChangeId id;

  static grammar::Read<ChangeShowArguments> read(const grammar::Matches& show);
};

struct ChangeListArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kChangeListCommand;

  std::optional<ChangeStatusArgument> status;
  ListOrderArgument order = ListOrderArgument::OldestFirst;
  PaginationArguments pagination;
  ListProjectionArguments projection;

  static grammar::Read<ChangeListArguments> read(const grammar::Matches& list);
};

// A rejection, or with `by` a supersession by that Change.
struct ChangeDecisionArguments {
  history::ChangeId id;
  history::ActorId actor;
  std::optional<std::string> reason;
  std::string idempotency_key;
};

struct ChangeRejectArguments : ChangeDecisionArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kChangeRejectCommand;

  static grammar::Read<ChangeRejectArguments> read(const grammar::Matches& reject);
};

struct ChangeSupersedeArguments : ChangeDecisionArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kChangeSupersedeCommand;

  history::ChangeId by;

  static grammar::Read<ChangeSupersedeArguments> read(const grammar::Matches& supersede);
};

using ChangeCommand = std::variant<ChangeCreateArguments, ChangeShowArguments, ChangeListArguments,
                                   ChangeRejectArguments, ChangeSupersedeArguments>;

grammar::Read<ChangeCommand> read_change_command(const grammar::Matches& change);
grammar::Read<ChangeCommand> extract_change_command(const grammar::ParsedCommandLine& parsed);

}  // namespace quorl::cli
