// `local-operation list` and `local-operation show`: inspect the repository's
// non-authoritative retry receipts.
//
// The list does not take the shared pagination set: its own --limit defaults
// to 100 and accepts the whole u16 range (any tighter bound is the
// dispatcher's), and its --offset conflicts with --after, whichever comes
// first, since a page starts either at a position or after a receipt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "grammar/enums.hpp"
#include "grammar/matches.hpp"
#include "grammar/tables.hpp"
#include "local_operation/record.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level group `local-operation` (position 9 of the root): list, show.
extern const CommandSpec kLocalOperationCommand;
// Its subcommands.
extern const CommandSpec kLocalOperationListCommand;
extern const CommandSpec kLocalOperationShowCommand;
}  // namespace grammar

struct LocalOperationListArguments {
  // The grammar table these arguments are read from.
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kLocalOperationListCommand;

  std::optional<std::string> command_family;
  std::optional<LocalOperationRecoveryStateArgument> state;
  std::optional<local_operation::LocalOperationId> after;
  std::uint16_t limit = 0;  // always read: the grammar defaults it to 100
  std::optional<std::uint64_t> offset;
  bool count = false;

  // Reads command_family, state, after, limit, offset, count, in that order,
  // from the matches of `local-operation list`.
  static grammar::Read<LocalOperationListArguments> read(const grammar::Matches& list);

  friend bool operator==(const LocalOperationListArguments&, const LocalOperationListArguments&) = default;
};

struct LocalOperationShowArguments {
  // The grammar table these arguments are read from.
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kLocalOperationShowCommand;

  local_operation::LocalOperationId id;

  static grammar::Read<LocalOperationShowArguments> read(const grammar::Matches& show);

  friend bool operator==(const LocalOperationShowArguments&, const LocalOperationShowArguments&) = default;
};

}  // namespace quorl::cli
