/*
 * Compares the source at one path between two given objects by its semantics and renders the
 * comparison as JSON and text.
 */
#include "args/repository.hpp"
#include "dispatch/arms/query.hpp"
#include "error/error.hpp"
#include "grammar/input.hpp"
#include "render/semantic_json.hpp"
#include "semantic/compare/compare.hpp"

namespace quorl::cli {

namespace {

semantic::SemanticLanguage language_of(SemanticLanguageArgument language) {
  // There is no default label, so a compiler that checks enum switches can point out a newly added
  // language here.
  switch (language) {
    case SemanticLanguageArgument::Auto: return semantic::SemanticLanguage::Auto;
    case SemanticLanguageArgument::Rust: return semantic::SemanticLanguage::Rust;
  }
  // Reached just for a value outside the named enumerators; it is treated as Auto.
  return semantic::SemanticLanguage::Auto;
}

}  // namespace

ArmResult run_query_semantic_diff(const QuerySemanticDiffArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // Offset and limit are handed to the comparison itself, so what comes back is rendered as it is,
  // with no cutting of rows in this function.
  const auto comparison =
      QUORL_TRY(semantic::compare_semantic_source(repo, args.before.id(), args.after.id(), os_string_bytes(args.path),
                                                  args.offset, args.limit, language_of(args.language)));
  return Rendered{semantic_source_comparison_json(comparison),
                  HumanOutput::text(display_semantic_source_comparison(comparison))};
}

}  // namespace quorl::cli
