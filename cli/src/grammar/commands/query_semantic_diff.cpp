/*
 * Declares the arguments of query semantic-diff and turns their matches into a
 * QuerySemanticDiffArguments, which names one path, two Checkpoints and one page of changes.
 */
#include "grammar/commands/query_semantic_diff.hpp"

#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace query_semantic_diff_tables {

// The bounds match the types the reader asks for: 0xFFFF'FFFF is the largest 32-bit offset, and
// 1000 fits the 16-bit limit. Raising either bound past its type needs a wider field as well. With
// --offset 200 --limit 100 the first 200 changes are skipped and at most 100 follow.
constexpr ArgSpec kSemanticDiffArgs[] = {
    positional("path", "PATH", os_string_value()).as_required(),
    option("before", "before", "BEFORE", typed<CheckpointId>()).as_required(),
    option("after", "at", "AFTER", typed<CheckpointId>()).as_required(),
    option("language", "language", "LANGUAGE", enum_value(kEnum<SemanticLanguageArgument>)).with_default("auto"),
    option("offset", "offset", "OFFSET", unsigned_value(0, 0xFFFF'FFFF))
        .with_default("0")
        .with_help("Skip this many deterministic semantic changes"),
    option("limit", "limit", "LIMIT", unsigned_value(1, 1'000)).with_default("100"),
};
constexpr ArgSet kSemanticDiffSets[] = {{"SemanticDiff", kSemanticDiffArgs}};

}  // namespace query_semantic_diff_tables

constinit const CommandSpec kQuerySemanticDiffCommand{
    .name = "semantic-diff",
    .about = "Compare named Rust definitions while retaining exact immutable source anchors",
    .arg_sets = query_semantic_diff_tables::kSemanticDiffSets,
};

}  // namespace grammar

grammar::Read<QuerySemanticDiffArguments> QuerySemanticDiffArguments::read(const grammar::Matches& semantic_diff) {
  auto path = QUORL_TRY(semantic_diff.required<std::string>("path"));
  const auto before = QUORL_TRY(semantic_diff.required<CheckpointId>("before"));
  const auto after = QUORL_TRY(semantic_diff.required<CheckpointId>("after"));
  // language, offset and limit are read as required because their defaults stand in for an absent
  // option. The same defaults are repeated in the struct, so a change belongs in both places.
  const auto language = QUORL_TRY(semantic_diff.required<SemanticLanguageArgument>("language"));
  const auto offset = QUORL_TRY(semantic_diff.required<std::uint32_t>("offset"));
  const auto limit = QUORL_TRY(semantic_diff.required<std::uint16_t>("limit"));
  return QuerySemanticDiffArguments{std::move(path), before, after, language, offset, limit};
}

}  // namespace quorl::cli
