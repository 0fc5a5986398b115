// The machine document of a semantic source comparison and its one-line
// human summary.
//
// Every record is an object with exactly its members, an absent value
// written as null, never left out; identities as their text, enumerations
// as their lower-case tokens, byte ranges as {"start", "end"}, the path as
// {"bytes_base64", "display"}, a diagnostic as an object led by its "kind".
// The document is the comparison's object with "document_kind":
// "quorl.semantic_source_comparison" and "version": 1 added. None of these
// fails.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "semantic/compare/comparison.hpp"

namespace quorl::cli {

inline constexpr std::string_view kSemanticSourceComparisonDocumentKind = "quorl.semantic_source_comparison";

nlohmann::json semantic_source_comparison_json(const semantic::SemanticSourceComparison& comparison);

// The comparison's own object: the document without "document_kind" and
// "version".
nlohmann::json semantic_comparison_projection_json(const semantic::SemanticSourceComparison& comparison);

// "{status}: {returned} of {total} semantic change(s) for {path}", the
// status as its token and the path as display_repository_path shows it.
std::string display_semantic_source_comparison(const semantic::SemanticSourceComparison& comparison);

}  // namespace quorl::cli
