// `tag create|show|list`: immutable names of exact canonical states.
//
// The grammar takes any text as a name: whether it is a valid Tag name, and
// whether it is free, is the core's answer when the command runs. The
// expected `main` Event of `create` is required here, so the
// compare-and-swap guard of the write is never optional.
#pragma once

#include <string>

#include "grammar/arg_values.hpp"
#include "grammar/matches.hpp"
#include "grammar/option_sets.hpp"
#include "grammar/tables.hpp"
#include "id/typed_id.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level group `tag` (position 23 of the root): create, show, list.
extern const CommandSpec kTagCommand;
extern const CommandSpec kTagCreateCommand;
extern const CommandSpec kTagShowCommand;
extern const CommandSpec kTagListCommand;
}  // namespace grammar

struct TagCreateArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kTagCreateCommand;

  std::string name;
  history::ActorId actor;
  EventId expected_main_event;
  std::string idempotency_key;

  static grammar::Read<TagCreateArguments> read(const grammar::Matches& create);
};

struct TagShowArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kTagShowCommand;

  std::string name;

  static grammar::Read<TagShowArguments> read(const grammar::Matches& show);
};

struct TagListArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kTagListCommand;

  PaginationArguments pagination;

  static grammar::Read<TagListArguments> read(const grammar::Matches& list);
};

}  // namespace quorl::cli
