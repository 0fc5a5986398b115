// `query semantic-diff PATH --before BEFORE --at AFTER [--language auto|rust]
// [--offset OFFSET] [--limit LIMIT]`: the named Rust definitions of PATH
// compared between two Checkpoints, one page of changes at a time.
//
// PATH is kept as the raw bytes of its argument; judging it is the
// comparison's work. --language takes exactly `auto` or `rust` (default
// auto); --offset any unsigned 32-bit number (default 0); --limit lies in
// 1..=1000 (default 100), so 0 and 1001 are usage errors.
#pragma once

#include <cstdint>
#include <string>

#include "grammar/arg_values.hpp"
#include "grammar/enums.hpp"
#include "grammar/matches.hpp"
#include "grammar/tables.hpp"

namespace quorl::cli {

namespace grammar {
extern const CommandSpec kQuerySemanticDiffCommand;
}  // namespace grammar

struct QuerySemanticDiffArguments {
  // The grammar table these arguments are read from.
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kQuerySemanticDiffCommand;

  std::string path;  // raw bytes
  CheckpointId before;
  CheckpointId after;  // given as --at
  SemanticLanguageArgument language = SemanticLanguageArgument::Auto;  // always read: the grammar defaults it
  std::uint32_t offset = 0;                                           // always read: the grammar defaults it
  std::uint16_t limit = 100;                                          // always read: the grammar defaults it

  // Reads the fields in declaration order from the matches of `query semantic-diff`.
  static grammar::Read<QuerySemanticDiffArguments> read(const grammar::Matches& semantic_diff);

  friend bool operator==(const QuerySemanticDiffArguments&, const QuerySemanticDiffArguments&) = default;
};

}  // namespace quorl::cli
