// The decisions a semantic comparison makes from what it loaded, before and
// after the extraction: how the path entry changed, the byte comparison
// beside the analysis, whether the analysis applies at all, whether each
// side's text is UTF-8, and how an extraction failure reads in the
// document. Pure functions over the verified leaves; nothing here reads the
// store or fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "semantic/compare/comparison.hpp"
#include "semantic/compare/source_load.hpp"
#include "semantic/definitions/definition.hpp"

namespace quorl::semantic {

// The first rule that applies: absent, added, removed, type_changed,
// modified (object ids differ, whatever the flag), executable_changed,
// unchanged.
SemanticPathTransition path_transition(const std::optional<SemanticLeaf>& before,
                                       const std::optional<SemanticLeaf>& after);

// "common_affix_v1": not_applicable for no file on either side, differing
// kinds, a directory or a symbolic link; identity_only for a file above
// 4,194,304 bytes; exact_identity when the content is unchanged; otherwise
// the changed ranges between the longest common prefix and the longest
// common suffix that does not overlap it (an absent side counts as empty).
SemanticByteFallback byte_fallback(const std::optional<SemanticLeaf>& before, const std::optional<SemanticLeaf>& after,
                                   SemanticPathTransition transition);

// The two sides' file leaves (one may be absent), or why the definitions
// cannot be compared: both_paths_absent, type_changed, directory, symlink.
struct SemanticFileSides {
  const SemanticLeaf* before = nullptr;
  const SemanticLeaf* after = nullptr;
};
std::variant<SemanticFileSides, SemanticAnalysisReason> semantic_file_sides(const std::optional<SemanticLeaf>& before,
                                                                            const std::optional<SemanticLeaf>& after);

// The side's text: none without a leaf or retained bytes; the invalid_utf8
// diagnostic (longest valid prefix, length of the bad sequence or null when
// the text ends inside one) when the bytes are not UTF-8.
std::variant<std::optional<std::string_view>, InvalidUtf8Diagnostic> utf8_side(const SemanticLeaf* leaf,
                                                                              SemanticSourceSide side);

// `text` cut at the largest UTF-8 character boundary at or below 4,096
// bytes, with no marker; shorter texts whole.
std::string truncate_diagnostic(std::string_view text);

// The parse_failed diagnostic of a lexical or syntax error: its span placed
// in the whole source (null when it cannot be), line and column of its
// start (of the content offset when the span is invalid), the message cut.
ParseFailedDiagnostic parse_failed_diagnostic(const ParseFailed& failure, SemanticSourceSide side);

// Writes the status, reason and diagnostic of an extraction failure.
void apply_parse_failure(SemanticSourceComparison& document, const ParseFailure& failure);

}  // namespace quorl::semantic
