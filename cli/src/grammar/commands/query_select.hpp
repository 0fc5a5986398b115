// `query select`: one strict, versioned selector evaluated over a frozen
// snapshot of history, one page at a time.
//
// --selector is the selector JSON text itself (a file name there is read as
// selector text and refused by the selector reader). --cursor is the opaque
// text a previous page returned. --limit is any unsigned 16-bit number,
// default 50: the query, not the grammar, refuses 0 and values above 100, so
// the refusal reads the same for every caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "grammar/arg_values.hpp"
#include "grammar/matches.hpp"
#include "grammar/tables.hpp"

namespace quorl::cli {

namespace grammar {
extern const CommandSpec kQuerySelectCommand;
}  // namespace grammar

struct QuerySelectArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kQuerySelectCommand;

  std::string selector;
  std::optional<std::string> cursor;
  std::uint16_t limit = 50;  // always read: the grammar defaults it

  static grammar::Read<QuerySelectArguments> read(const grammar::Matches& select);

  friend bool operator==(const QuerySelectArguments&, const QuerySelectArguments&) = default;
};

}  // namespace quorl::cli
