// `actor register` and `actor show`: bring an Actor identity into history and
// read one back.
//
// Which Actor types exist and how system, model and principal combine with a
// type is the core's question: the grammar takes every text as it is, the
// empty text included.
#pragma once

#include <optional>
#include <string>

#include "grammar/matches.hpp"
#include "grammar/tables.hpp"
#include "id/typed_id.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level group `actor` (position 10 of the root): register, show.
extern const CommandSpec kActorCommand;
extern const CommandSpec kActorRegisterCommand;
extern const CommandSpec kActorShowCommand;
}  // namespace grammar

struct ActorRegisterArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kActorRegisterCommand;

  std::string actor_type;  // --type
  std::string name;
  std::optional<std::string> system;
  std::optional<std::string> model;
  std::optional<std::string> principal;
  std::string idempotency_key;  // scoped to the repository

  static grammar::Read<ActorRegisterArguments> read(const grammar::Matches& reg);

  friend bool operator==(const ActorRegisterArguments&, const ActorRegisterArguments&) = default;
};

struct ActorShowArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kActorShowCommand;

  history::ActorId id;

  static grammar::Read<ActorShowArguments> read(const grammar::Matches& show);

  friend bool operator==(const ActorShowArguments&, const ActorShowArguments&) = default;
};

}  // namespace quorl::cli
