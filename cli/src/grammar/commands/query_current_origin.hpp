// `query current-origin PATH` with one of --bytes, --lines or --hunk, and
// --alternative-limit: which accepted transition of current canonical `main`
// last changed a range of PATH, and the other attempts at its Change.
//
// PATH is kept as the raw bytes of its argument; judging it is the query's
// work. --bytes and --lines take "START:END" as a half-open range (the value
// parser refuses START >= END); --hunk takes any unsigned 64-bit index. The
// three exclude each other in the grammar, so two of them are a usage error;
// none of them is the arm's refusal, made once the repository is found.
// --alternative-limit lies in 1..16 and defaults to 8: 0 or 17 is a usage
// error, never a refusal of the query.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "grammar/arg_values.hpp"
#include "grammar/matches.hpp"
#include "grammar/tables.hpp"

namespace quorl::cli {

namespace grammar {
extern const CommandSpec kQueryCurrentOriginCommand;
}  // namespace grammar

struct QueryCurrentOriginArguments {
  // The grammar table these arguments are read from.
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kQueryCurrentOriginCommand;

  std::string path;  // raw bytes
  std::optional<HalfOpenRangeArgument> bytes;
  std::optional<HalfOpenRangeArgument> lines;
  std::optional<std::uint64_t> hunk;
  std::uint16_t alternative_limit = 8;  // always read: the grammar defaults it

  // Reads the fields in declaration order from the matches of `query current-origin`.
  static grammar::Read<QueryCurrentOriginArguments> read(const grammar::Matches& current_origin);

  friend bool operator==(const QueryCurrentOriginArguments&, const QueryCurrentOriginArguments&) = default;
};

}  // namespace quorl::cli
