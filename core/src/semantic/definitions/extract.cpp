/*
 * Returns an empty set when the text or the tree entry is absent, and otherwise an AnalyzerFailed
 * failure that carries the given side.
 */
#include "semantic/definitions/definition.hpp"

namespace quorl::semantic {

SideResult<DefinitionSet> parse_definitions(std::optional<std::string_view> text, const id::ObjectId&,
                                            const std::optional<SemanticTreeEntry>& entry, SemanticSourceSide side) {
  if (!text || !entry) return DefinitionSet{};
  return std::unexpected(ParseFailure{side, AnalyzerFailed{"Rust definition extraction is not built yet"}});
}

}  // namespace quorl::semantic
