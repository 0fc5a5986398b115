/*
 * Turns the comparison's enumerations into their text tokens, and names the parser and the kind of
 * a diagnostic. The as_str overloads share one pattern: a switch with one case per enumerator and
 * no default, followed by a return for values outside the enumeration. The returned views refer to
 * string literals, so they stay valid after the argument is gone. Some tokens occur in several
 * enumerations, so a token identifies a value only together with the field it came from.
 */
#include "semantic/compare/comparison.hpp"

#include "base/overloaded.hpp"
#include "semantic/rust/parser_identity.hpp"

namespace quorl::semantic {

// Without a default label, compilers that check enumeration switches can warn when a new
// enumerator has no case here. The same holds for the overloads below.
std::string_view as_str(SemanticLanguage value) {
  switch (value) {
    case SemanticLanguage::Auto: return "auto";
    case SemanticLanguage::Rust: return "rust";
  }
  // Reached only by a value that is no enumerator, such as one cast from an integer. It must stay,
  // because the function would otherwise end without returning a value.
  return "auto";
}

// These tokens mirror the outcomes of path_transition in outcome.cpp, where executable_changed
// means that kind and object id are equal and only the executable flag differs.
std::string_view as_str(SemanticPathTransition value) {
  switch (value) {
    case SemanticPathTransition::Absent: return "absent";
    case SemanticPathTransition::Added: return "added";
    case SemanticPathTransition::Removed: return "removed";
    case SemanticPathTransition::Unchanged: return "unchanged";
    case SemanticPathTransition::Modified: return "modified";
    case SemanticPathTransition::ExecutableChanged: return "executable_changed";
    case SemanticPathTransition::TypeChanged: return "type_changed";
  }
  return "absent";
}

// byte_fallback gives exact_ranges the changed ranges and affix lengths, while identity_only and
// not_applicable come with a reason instead.
std::string_view as_str(SemanticFallbackStatus value) {
  switch (value) {
    case SemanticFallbackStatus::ExactIdentity: return "exact_identity";
    case SemanticFallbackStatus::ExactRanges: return "exact_ranges";
    case SemanticFallbackStatus::IdentityOnly: return "identity_only";
    case SemanticFallbackStatus::NotApplicable: return "not_applicable";
  }
  return "not_applicable";
}

// The size token names no side, as one file over the limit is enough to give up the ranges. The
// analysis reasons do tell the two sides apart.
std::string_view as_str(SemanticFallbackReason value) {
  switch (value) {
    case SemanticFallbackReason::SourceTooLarge: return "source_too_large";
    case SemanticFallbackReason::Directory: return "directory";
    case SemanticFallbackReason::Symlink: return "symlink";
    case SemanticFallbackReason::TypeChanged: return "type_changed";
    case SemanticFallbackReason::BothPathsAbsent: return "both_paths_absent";
  }
  return "both_paths_absent";
}

std::string_view as_str(SemanticDefinitionChangeKind value) {
  switch (value) {
    case SemanticDefinitionChangeKind::Added: return "added";
    case SemanticDefinitionChangeKind::Removed: return "removed";
    case SemanticDefinitionChangeKind::Modified: return "modified";
    case SemanticDefinitionChangeKind::Ambiguous: return "ambiguous";
  }
  return "ambiguous";
}

// The token ambiguous is shared with the change kind: there it describes one key, here the whole
// analysis.
std::string_view as_str(SemanticAnalysisStatus value) {
  switch (value) {
    case SemanticAnalysisStatus::Complete: return "complete";
    case SemanticAnalysisStatus::Ambiguous: return "ambiguous";
    case SemanticAnalysisStatus::UnsupportedLanguage: return "unsupported_language";
    case SemanticAnalysisStatus::InvalidUtf8: return "invalid_utf8";
    case SemanticAnalysisStatus::ParseFailed: return "parse_failed";
    case SemanticAnalysisStatus::AnalysisLimit: return "analysis_limit";
    case SemanticAnalysisStatus::AnalyzerFailed: return "analyzer_failed";
    case SemanticAnalysisStatus::UnsupportedConstruct: return "unsupported_construct";
    case SemanticAnalysisStatus::NotApplicable: return "not_applicable";
  }
  return "not_applicable";
}

// Most reasons come in before and after pairs, and the side that failed picks one. The reasons
// without a prefix describe the path as a whole or the pairing of keys, so they have no side.
std::string_view as_str(SemanticAnalysisReason value) {
  switch (value) {
    case SemanticAnalysisReason::UnsupportedExtension: return "unsupported_extension";
    case SemanticAnalysisReason::BeforeInvalidUtf8: return "before_invalid_utf8";
    case SemanticAnalysisReason::AfterInvalidUtf8: return "after_invalid_utf8";
    case SemanticAnalysisReason::BeforeParseFailed: return "before_parse_failed";
    case SemanticAnalysisReason::AfterParseFailed: return "after_parse_failed";
    case SemanticAnalysisReason::BeforeSourceTooLarge: return "before_source_too_large";
    case SemanticAnalysisReason::AfterSourceTooLarge: return "after_source_too_large";
    case SemanticAnalysisReason::BeforeDefinitionLimit: return "before_definition_limit";
    case SemanticAnalysisReason::AfterDefinitionLimit: return "after_definition_limit";
    case SemanticAnalysisReason::BeforeNestingLimit: return "before_nesting_limit";
    case SemanticAnalysisReason::AfterNestingLimit: return "after_nesting_limit";
    case SemanticAnalysisReason::BeforeExpressionRunLimit: return "before_expression_run_limit";
    case SemanticAnalysisReason::AfterExpressionRunLimit: return "after_expression_run_limit";
    case SemanticAnalysisReason::BeforeKeyLimit: return "before_key_limit";
    case SemanticAnalysisReason::AfterKeyLimit: return "after_key_limit";
    case SemanticAnalysisReason::BeforeAnalyzerFailed: return "before_analyzer_failed";
    case SemanticAnalysisReason::AfterAnalyzerFailed: return "after_analyzer_failed";
    case SemanticAnalysisReason::BeforeUnsupportedConstruct: return "before_unsupported_construct";
    case SemanticAnalysisReason::AfterUnsupportedConstruct: return "after_unsupported_construct";
    case SemanticAnalysisReason::Directory: return "directory";
    case SemanticAnalysisReason::Symlink: return "symlink";
    case SemanticAnalysisReason::TypeChanged: return "type_changed";
    case SemanticAnalysisReason::BothPathsAbsent: return "both_paths_absent";
    case SemanticAnalysisReason::SemanticKeyAmbiguity: return "semantic_key_ambiguity";
  }
  return "semantic_key_ambiguity";
}

// The initializer is positional, so the constants must keep the member order: name, version,
// implementation, implementation version. SemanticSourceComparison calls this as a default member
// initializer, which is how a new document gets its parser identity.
SemanticParserIdentity semantic_parser_identity() {
  return SemanticParserIdentity{rust::kParserLanguage, rust::kParserVersion, rust::kParserImplementation,
                                rust::kParserImplementationVersion};
}

// The alternative held by the variant decides the token, so no separate tag can disagree with it.
// Each lambda builds a string_view because std::visit needs one common return type. A new
// alternative without a lambda of its own would not compile. The tokens equal those of the
// analysis statuses that carry a diagnostic.
std::string_view diagnostic_kind(const SemanticDiagnostic& diagnostic) {
  return std::visit(Overloaded{
                        [](const InvalidUtf8Diagnostic&) { return std::string_view("invalid_utf8"); },
                        [](const ParseFailedDiagnostic&) { return std::string_view("parse_failed"); },
                        [](const AnalyzerFailedDiagnostic&) { return std::string_view("analyzer_failed"); },
                        [](const UnsupportedConstructDiagnostic&) { return std::string_view("unsupported_construct"); },
                    },
                    diagnostic);
}

}  // namespace quorl::semantic
