// `index browse` and `index rebuild`: read one bounded page of minimal rows
// straight from the query index, and rebuild the index from history.
//
// Every filter parses with every kind; which filters a kind accepts is the
// dispatcher's rule. --limit and --offset are this command's own (defaults
// 25 and 0, no --count), not the shared pagination set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "grammar/enums.hpp"
#include "grammar/matches.hpp"
#include "grammar/tables.hpp"
#include "id/typed_id.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level group `index` (position 32 of the root): browse, rebuild.
extern const CommandSpec kIndexCommand;
// Its subcommands.
extern const CommandSpec kIndexBrowseCommand;
extern const CommandSpec kIndexRebuildCommand;
}  // namespace grammar

struct IndexBrowseArguments {
  // The grammar table these arguments are read from.
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kIndexBrowseCommand;

  IndexBrowseKindArgument kind = IndexBrowseKindArgument::Change;
  std::optional<history::ChangeId> change;
  std::optional<history::RunId> run;
  std::optional<history::ActorId> actor;
  std::optional<EventTypeArgument> event_type;
  std::uint16_t limit = 25;  // always read: the grammar defaults it
  std::uint64_t offset = 0;  // always read: the grammar defaults it

  // Reads the fields in declaration order from the matches of `index browse`.
  static grammar::Read<IndexBrowseArguments> read(const grammar::Matches& browse);

  friend bool operator==(const IndexBrowseArguments&, const IndexBrowseArguments&) = default;
};

struct IndexRebuildArguments {
  // The grammar table these arguments are read from.
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kIndexRebuildCommand;

  std::string idempotency_key;

  static grammar::Read<IndexRebuildArguments> read(const grammar::Matches& rebuild);

  friend bool operator==(const IndexRebuildArguments&, const IndexRebuildArguments&) = default;
};

}  // namespace quorl::cli
