/*
 * Turns the enumerations of the definition model into their fixed texts and counts the definitions
 * in a set. The functions are pure and share no state.
 */
#include "semantic/definitions/definition.hpp"

namespace quorl::semantic {

// The switch has no default label, so compilers can warn when an enumerator is added without a
// text. The final return serves only values outside the enumeration.
std::string_view as_str(SemanticSourceSide side) {
  switch (side) {
    case SemanticSourceSide::before: return "before";
    case SemanticSourceSide::after: return "after";
  }
  return "before";
}

// Several texts differ from the enumerator names, such as `structure` giving "struct". Since they
// also enter keys, changing one changes the keys built from it.
std::string_view as_str(SemanticDefinitionKind kind) {
  switch (kind) {
    case SemanticDefinitionKind::constant: return "const";
    case SemanticDefinitionKind::enumeration: return "enum";
    case SemanticDefinitionKind::extern_crate: return "extern_crate";
    case SemanticDefinitionKind::function: return "function";
    case SemanticDefinitionKind::macro: return "macro";
    case SemanticDefinitionKind::module: return "module";
    case SemanticDefinitionKind::static_item: return "static";
    case SemanticDefinitionKind::structure: return "struct";
    case SemanticDefinitionKind::trait: return "trait";
    case SemanticDefinitionKind::trait_alias: return "trait_alias";
    case SemanticDefinitionKind::type_alias: return "type";
    case SemanticDefinitionKind::union_type: return "union";
    case SemanticDefinitionKind::associated_const: return "associated_const";
    case SemanticDefinitionKind::associated_function: return "associated_function";
    case SemanticDefinitionKind::associated_type: return "associated_type";
  }
  return "const";
}

std::string_view as_str(UnsupportedConstruct::Construct construct) {
  switch (construct) {
    case UnsupportedConstruct::Construct::top_level_verbatim: return "top_level_verbatim";
    case UnsupportedConstruct::Construct::impl_item_verbatim: return "impl_item_verbatim";
  }
  return "top_level_verbatim";
}

// Sums the list sizes: two definitions under `f` and one under `g` give 3, where set.size() would
// give 2.
std::uint64_t definitions_len(const DefinitionSet& set) {
  std::uint64_t count = 0;
  for (const auto& [key, definitions] : set) count += definitions.size();
  return count;
}

}  // namespace quorl::semantic
