// `query origin PATH --before BEFORE --at AFTER` with one of --bytes, --lines
// or --hunk: where the bytes of a range of PATH at AFTER already existed at
// BEFORE.
//
// PATH is kept as the raw bytes of its argument; judging it is the
// projection's work. --bytes and --lines take "START:END" as a half-open
// range (the value parser refuses START >= END); --hunk takes any unsigned
// 64-bit index. The three exclude each other in the grammar, so two of them
// are a usage error; none of them is the arm's refusal, made once the
// repository is found, so that every caller reads the same message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "grammar/arg_values.hpp"
#include "grammar/matches.hpp"
#include "grammar/tables.hpp"

namespace quorl::cli {

namespace grammar {
extern const CommandSpec kQueryOriginCommand;
}  // namespace grammar

struct QueryOriginArguments {
  // The grammar table these arguments are read from.
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kQueryOriginCommand;

  std::string path;  // raw bytes
  CheckpointId before;
  CheckpointId after;  // given as --at
  std::optional<HalfOpenRangeArgument> bytes;
  std::optional<HalfOpenRangeArgument> lines;
  std::optional<std::uint64_t> hunk;

  // Reads the fields in declaration order from the matches of `query origin`.
  static grammar::Read<QueryOriginArguments> read(const grammar::Matches& origin);

  friend bool operator==(const QueryOriginArguments&, const QueryOriginArguments&) = default;
};

}  // namespace quorl::cli
