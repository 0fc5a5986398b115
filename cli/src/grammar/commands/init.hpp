// `init`: create a new repository in a target directory.
//
// Both arguments are optional and the grammar gives neither a default: the
// target directory falls back to --repository or the current directory, and
// the retry key to the target's folder name, only after parsing, where the
// target is known. An empty PATH is refused; an empty key is a text like any
// other and is judged later by the key rules.
#pragma once

#include <optional>
#include <string>

#include "grammar/matches.hpp"
#include "grammar/tables.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level command `init` (position 5 of the root).
extern const CommandSpec kInitCommand;
}  // namespace grammar

struct InitArguments {
  // The grammar table these arguments are read from.
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kInitCommand;

  std::optional<std::string> path;             // non-empty operating-system bytes
  std::optional<std::string> idempotency_key;  // valid UTF-8, possibly empty

  // Reads `path`, then `idempotency_key`, from the matches of `init`.
  static grammar::Read<InitArguments> read(const grammar::Matches& init);

  friend bool operator==(const InitArguments&, const InitArguments&) = default;
};

}  // namespace quorl::cli
