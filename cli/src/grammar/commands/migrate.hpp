// `migrate`: bring the repository to the current repository format under a
// required repository-local retry key.
#pragma once

#include <string>

#include "grammar/matches.hpp"
#include "grammar/tables.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level command `migrate` (position 6 of the root).
extern const CommandSpec kMigrateCommand;
}  // namespace grammar

struct MigrateArguments {
  // The grammar table these arguments are read from.
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kMigrateCommand;

  std::string idempotency_key;  // valid UTF-8, possibly empty

  static grammar::Read<MigrateArguments> read(const grammar::Matches& migrate);

  friend bool operator==(const MigrateArguments&, const MigrateArguments&) = default;
};

}  // namespace quorl::cli
