// `diff`: compare two explicit Checkpoints path by path.
//
// BEFORE and AFTER are plain object identities of any kind; the diff core
// refuses one that is not a Checkpoint. Each --path is kept as the raw bytes
// of its argument, in command-line order with duplicates, empty and
// non-UTF-8 values included: judging a path is the diff core's work.
#pragma once

#include <string>
#include <vector>

#include "grammar/matches.hpp"
#include "grammar/tables.hpp"
#include "id/id.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level command `diff` (position 35 of the root).
extern const CommandSpec kDiffCommand;
}  // namespace grammar

struct DiffArguments {
  // The grammar table these arguments are read from.
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kDiffCommand;

  id::ObjectId before;
  id::ObjectId after;
  std::vector<std::string> path;  // raw bytes, in command-line order
  bool patch = false;

  // Reads `before`, `after`, `path`, then `patch`, from the matches of `diff`.
  static grammar::Read<DiffArguments> read(const grammar::Matches& diff);

  friend bool operator==(const DiffArguments&, const DiffArguments&) = default;
};

}  // namespace quorl::cli
