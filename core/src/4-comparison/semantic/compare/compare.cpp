/*
 * Compares the named Rust definitions of one path in two checkpoints and gathers the result into
 * one document. Loader errors leave through QUORL_TRY and QUORL_CHECK with no document. Once the
 * document exists, each later obstacle is written into it as a status and a reason, and it is
 * returned early as a success. The steps run from cheap to costly: path kind, extension, size,
 * encoding, parsing, pairing. The helpers of outcome.cpp classify the leaves and translate
 * failures.
 */
#include "semantic/compare/compare.hpp"

#include <utility>
#include <variant>

#include "diff/path.hpp"
#include "error/error.hpp"
#include "semantic/compare/outcome.hpp"
#include "semantic/compare/pairing.hpp"
#include "semantic/compare/source_load.hpp"

namespace quorl::semantic {

namespace {

// An absent leaf gives no anchor. The byte range is set only when the leaf has a length, so a file
// of 120 bytes gets {0, 120} and an empty file gets {0, 0}.
std::optional<SemanticPathAnchor> path_anchor(const id::ObjectId& checkpoint_id, const std::optional<SemanticLeaf>& leaf) {
  if (!leaf) return std::nullopt;
  SemanticPathAnchor anchor{checkpoint_id, leaf->kind, leaf->executable, leaf->object_id, std::nullopt,
                            leaf->payload_verified};
  if (leaf->length) anchor.byte_range = SemanticByteRange{0, *leaf->length};
  return anchor;
}

// The match is case-sensitive: "lib.rs" passes and "lib.RS" does not.
bool has_rust_extension(std::string_view path) { return path.ends_with(".rs"); }

std::optional<SemanticTreeEntry> tree_entry(const SemanticLeaf* leaf) {
  if (leaf == nullptr) return std::nullopt;
  return SemanticTreeEntry{leaf->object_id, leaf->executable};
}

}  // namespace

Result<SemanticSourceComparison> compare_semantic_source(const repository::Repository& repo,
                                                         const id::ObjectId& before, const id::ObjectId& after,
                                                         std::string path, std::uint32_t page_offset,
                                                         std::uint16_t page_limit, SemanticLanguage language) {
  QUORL_CHECK(diff::validate_repository_path(path, diff::kExplainPathLabel));
  // A limit of 0 is refused like one that is too large, before any object is loaded.
  if (page_limit == 0 || page_limit > kMaximumSemanticPageLimit)
    return fail(error::Error::query_limit_exceeded("semantic_page_limit", page_limit, kMaximumSemanticPageLimit));

  SemanticSourceLoader loader(repo);
  const object::Checkpoint before_checkpoint = QUORL_TRY(loader.load_selected_checkpoint(before));
  const object::Checkpoint after_checkpoint = QUORL_TRY(loader.load_selected_checkpoint(after));
  QUORL_CHECK(loader.verify_direct_checkpoint_parents(before_checkpoint, after_checkpoint));
  std::optional<SemanticLeaf> before_leaf = QUORL_TRY(loader.resolve_path(before_checkpoint, path));
  std::optional<SemanticLeaf> after_leaf = QUORL_TRY(loader.resolve_path(after_checkpoint, path));
  // Both preflights come before the anchors are built, because path_anchor copies payload_verified
  // from the leaf as it stands at that moment.
  QUORL_CHECK(loader.preflight_leaf(before_leaf));
  QUORL_CHECK(loader.preflight_leaf(after_leaf));

  SemanticSourceComparison document;
  document.requested_language = language;
  document.before_checkpoint_id = before;
  document.after_checkpoint_id = after;
  document.before = path_anchor(before, before_leaf);
  document.after = path_anchor(after, after_leaf);
  document.transition = path_transition(before_leaf, after_leaf);
  // Computed ahead of every early return below, so no document leaves without its byte comparison.
  document.byte_fallback = byte_fallback(before_leaf, after_leaf, document.transition);
  document.page.offset = page_offset;
  document.page.limit = page_limit;
  // This copies the loader's counts. The source and definition counts are added to the copy later,
  // so moving this line down would overwrite them.
  document.usage = loader.usage();
  // From here on the path must be read from document.path, since the parameter has been moved
  // from.
  document.path = std::move(path);

  const auto sides = semantic_file_sides(before_leaf, after_leaf);
  if (const auto* reason = std::get_if<SemanticAnalysisReason>(&sides)) {
    // The status keeps its NotApplicable default here; only the reason is filled in.
    document.reason = *reason;
    return document;
  }
  // These pointers refer into before_leaf and after_leaf, and a null one means the path is absent
  // on that side.
  const auto [before_file, after_file] = std::get<SemanticFileSides>(sides);
  // Only Auto consults the extension. An explicit Rust request analyses a file of any name.
  if (language == SemanticLanguage::Auto && !has_rust_extension(document.path)) {
    document.status = SemanticAnalysisStatus::UnsupportedLanguage;
    document.reason = SemanticAnalysisReason::UnsupportedExtension;
    return document;
  }
  document.detected_language = SemanticLanguage::Rust;

  const std::uint64_t maximum_source = kSemanticSourceBounds.maximum_source_bytes_per_blob;
  const std::uint64_t before_length = before_file ? before_file->length.value_or(0) : 0;
  const std::uint64_t after_length = after_file ? after_file->length.value_or(0) : 0;
  // The bound is inclusive: 4,194,304 bytes are accepted and 4,194,305 are not.
  if (before_length > maximum_source || after_length > maximum_source) {
    document.status = SemanticAnalysisStatus::AnalysisLimit;
    document.reason = before_length > maximum_source ? SemanticAnalysisReason::BeforeSourceTooLarge
                                                     : SemanticAnalysisReason::AfterSourceTooLarge;
    return document;
  }
  document.usage.source_bytes_admitted = before_length + after_length;

  auto before_text = utf8_side(before_file, SemanticSourceSide::before);
  if (auto* bad = std::get_if<InvalidUtf8Diagnostic>(&before_text)) {
    document.status = SemanticAnalysisStatus::InvalidUtf8;
    document.reason = SemanticAnalysisReason::BeforeInvalidUtf8;
    document.diagnostic = *bad;
    return document;
  }
  auto after_text = utf8_side(after_file, SemanticSourceSide::after);
  if (auto* bad = std::get_if<InvalidUtf8Diagnostic>(&after_text)) {
    document.status = SemanticAnalysisStatus::InvalidUtf8;
    document.reason = SemanticAnalysisReason::AfterInvalidUtf8;
    document.diagnostic = *bad;
    return document;
  }

  auto before_set = parse_definitions(std::get<0>(before_text), before, tree_entry(before_file),
                                      SemanticSourceSide::before);
  if (!before_set) {
    apply_parse_failure(document, before_set.error());
    return document;
  }
  auto after_set =
      parse_definitions(std::get<0>(after_text), after, tree_entry(after_file), SemanticSourceSide::after);
  if (!after_set) {
    apply_parse_failure(document, after_set.error());
    return document;
  }
  document.usage.definitions_before = definitions_len(*before_set);
  document.usage.definitions_after = definitions_len(*after_set);

  // The sets are moved away here, so their sizes had to be recorded above.
  DefinitionComparison paired = compare_definitions(std::move(*before_set), std::move(*after_set));
  document.summary = paired.summary;
  document.status = paired.status;
  if (paired.status == SemanticAnalysisStatus::Ambiguous) document.reason = SemanticAnalysisReason::SemanticKeyAmbiguity;
  // Replaces the whole page, including the offset and limit stored earlier for the early returns.
  document.page = paginate(std::move(paired.changes), page_offset, page_limit);
  return document;
}

}  // namespace quorl::semantic
