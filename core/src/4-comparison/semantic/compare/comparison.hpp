// The records of a semantic source comparison: what `compare_semantic_source`
// (compare.hpp) returns for one path between two Checkpoints, and every
// record and enumeration inside it.
//
// Invariants of a comparison the driver returns:
//  * the byte fallback is always computed, independently of the analysis
//    status;
//  * `reason` is null exactly when the status is complete; `diagnostic` is
//    set only for invalid_utf8, parse_failed, analyzer_failed and
//    unsupported_construct;
//  * the summary is all zeros and the page empty ({offset and limit as
//    asked, total 0, returned 0, no next offset}) unless the status is
//    complete or ambiguous;
//  * every present path anchor has `payload_verified` true.
// Records are plain values; their JSON form (every member present, absent
// values null) is the command line's renderer's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "id/id.hpp"
#include "object/object.hpp"
#include "semantic/definitions/definition.hpp"

namespace quorl::semantic {

enum class SemanticLanguage : std::uint8_t { Auto, Rust };
enum class SemanticPathTransition : std::uint8_t {
  Absent,
  Added,
  Removed,
  Unchanged,
  Modified,
  ExecutableChanged,
  TypeChanged,
};
enum class SemanticFallbackStatus : std::uint8_t { ExactIdentity, ExactRanges, IdentityOnly, NotApplicable };
enum class SemanticFallbackReason : std::uint8_t { SourceTooLarge, Directory, Symlink, TypeChanged, BothPathsAbsent };
enum class SemanticDefinitionChangeKind : std::uint8_t { Added, Removed, Modified, Ambiguous };
enum class SemanticAnalysisStatus : std::uint8_t {
  Complete,
  Ambiguous,
  UnsupportedLanguage,
  InvalidUtf8,
  ParseFailed,
  AnalysisLimit,
  AnalyzerFailed,
  UnsupportedConstruct,
  NotApplicable,
};
enum class SemanticAnalysisReason : std::uint8_t {
  UnsupportedExtension,
  BeforeInvalidUtf8,
  AfterInvalidUtf8,
  BeforeParseFailed,
  AfterParseFailed,
  BeforeSourceTooLarge,
  AfterSourceTooLarge,
  BeforeDefinitionLimit,
  AfterDefinitionLimit,
  BeforeNestingLimit,
  AfterNestingLimit,
  BeforeExpressionRunLimit,
  AfterExpressionRunLimit,
  BeforeKeyLimit,
  AfterKeyLimit,
  BeforeAnalyzerFailed,
  AfterAnalyzerFailed,
  BeforeUnsupportedConstruct,
  AfterUnsupportedConstruct,
  Directory,
  Symlink,
  TypeChanged,
  BothPathsAbsent,
  SemanticKeyAmbiguity,
};

// The lower-case snake-case token of each value ("auto", "executable_changed",
// "before_key_limit", ...).
std::string_view as_str(SemanticLanguage value);
std::string_view as_str(SemanticPathTransition value);
std::string_view as_str(SemanticFallbackStatus value);
std::string_view as_str(SemanticFallbackReason value);
std::string_view as_str(SemanticDefinitionChangeKind value);
std::string_view as_str(SemanticAnalysisStatus value);
std::string_view as_str(SemanticAnalysisReason value);

// The one authority of the comparison.
inline constexpr std::string_view kSemanticAuthority = "derived";
inline constexpr std::string_view kSemanticProjection = "semantic_source_comparison";
inline constexpr std::uint16_t kSemanticProjectionVersion = 1;
inline constexpr std::string_view kByteFallbackAlgorithm = "common_affix_v1";

using SemanticByteRange = ByteRange;

struct SemanticToolIdentity {
  std::string_view name;
  std::uint16_t version = 0;
  friend bool operator==(const SemanticToolIdentity&, const SemanticToolIdentity&) = default;
};

struct SemanticParserIdentity {
  std::string_view name;
  std::uint16_t version = 0;
  std::string_view implementation;
  std::string_view implementation_version;
  friend bool operator==(const SemanticParserIdentity&, const SemanticParserIdentity&) = default;
};

// The reader in use and the extraction over it.
SemanticParserIdentity semantic_parser_identity();
inline constexpr SemanticToolIdentity kSemanticAnalyzer{"rust_named_definitions", 1};

// What the path names on one side.
struct SemanticPathAnchor {
  id::ObjectId checkpoint_id{};
  object::EntryKind entry_kind = object::EntryKind::File;
  bool executable = false;
  id::ObjectId object_id{};                    // the Blob, or the Tree of a directory
  std::optional<SemanticByteRange> byte_range;  // {0, length} for a file or symlink
  bool payload_verified = false;
  friend bool operator==(const SemanticPathAnchor&, const SemanticPathAnchor&) = default;
};

struct SemanticByteFallback {
  SemanticFallbackStatus status = SemanticFallbackStatus::NotApplicable;
  std::optional<SemanticFallbackReason> reason;
  // Set for exact_ranges only.
  std::optional<SemanticByteRange> before_changed_range;
  std::optional<SemanticByteRange> after_changed_range;
  std::optional<std::uint64_t> common_prefix_bytes;
  std::optional<std::uint64_t> common_suffix_bytes;
  friend bool operator==(const SemanticByteFallback&, const SemanticByteFallback&) = default;
};

// Where one definition lies.
struct SemanticDefinitionAnchor {
  id::ObjectId checkpoint_id{};
  id::ObjectId blob_id{};
  bool executable = false;
  SemanticByteRange definition_byte_range;
  SemanticByteRange name_byte_range;
  std::optional<SemanticByteRange> context_byte_range;
  friend bool operator==(const SemanticDefinitionAnchor&, const SemanticDefinitionAnchor&) = default;
};

struct SemanticDefinitionView {
  std::string key;
  SemanticDefinitionKind kind = SemanticDefinitionKind::function;
  std::string syntax_digest;
  SemanticDefinitionAnchor anchor;
  friend bool operator==(const SemanticDefinitionView&, const SemanticDefinitionView&) = default;
};

// The most anchors an ambiguous key lists per side.
inline constexpr std::uint64_t kMaximumAmbiguityAnchorsPerSide = 32;

struct SemanticAmbiguousDefinitions {
  std::uint64_t before_count = 0;
  std::uint64_t after_count = 0;
  std::vector<SemanticDefinitionAnchor> before_anchors;  // the first 32 in source order
  std::vector<SemanticDefinitionAnchor> after_anchors;
  bool anchors_complete = true;  // both counts at most 32
  std::uint64_t maximum_anchors_per_side = kMaximumAmbiguityAnchorsPerSide;
  friend bool operator==(const SemanticAmbiguousDefinitions&, const SemanticAmbiguousDefinitions&) = default;
};

// One changed key: added (after only), removed (before only), modified
// (both), or ambiguous (neither view, the ambiguity record instead).
struct SemanticDefinitionChange {
  std::string key;
  SemanticDefinitionChangeKind change = SemanticDefinitionChangeKind::Added;
  std::optional<SemanticDefinitionView> before;
  std::optional<SemanticDefinitionView> after;
  std::optional<SemanticAmbiguousDefinitions> ambiguity;
  friend bool operator==(const SemanticDefinitionChange&, const SemanticDefinitionChange&) = default;
};

struct SemanticDefinitionPage {
  std::uint64_t offset = 0;
  std::uint16_t limit = 0;
  std::uint64_t total = 0;
  std::uint16_t returned = 0;
  std::optional<std::uint64_t> next_offset;
  std::vector<SemanticDefinitionChange> items;
  friend bool operator==(const SemanticDefinitionPage&, const SemanticDefinitionPage&) = default;
};

struct InvalidUtf8Diagnostic {
  SemanticSourceSide side = SemanticSourceSide::before;
  std::uint64_t valid_up_to = 0;
  // Null when the text ends inside an incomplete sequence.
  std::optional<std::uint64_t> error_length;
  friend bool operator==(const InvalidUtf8Diagnostic&, const InvalidUtf8Diagnostic&) = default;
};
struct ParseFailedDiagnostic {
  SemanticSourceSide side = SemanticSourceSide::before;
  std::uint64_t line = 1;    // from 1
  std::uint64_t column = 0;  // characters from 0
  std::optional<SemanticByteRange> byte_range;
  std::string message;  // at most 4,096 bytes
  friend bool operator==(const ParseFailedDiagnostic&, const ParseFailedDiagnostic&) = default;
};
struct AnalyzerFailedDiagnostic {
  SemanticSourceSide side = SemanticSourceSide::before;
  std::string message;  // at most 4,096 bytes
  friend bool operator==(const AnalyzerFailedDiagnostic&, const AnalyzerFailedDiagnostic&) = default;
};
struct UnsupportedConstructDiagnostic {
  SemanticSourceSide side = SemanticSourceSide::before;
  UnsupportedConstruct::Construct construct = UnsupportedConstruct::Construct::top_level_verbatim;
  friend bool operator==(const UnsupportedConstructDiagnostic&, const UnsupportedConstructDiagnostic&) = default;
};
using SemanticDiagnostic =
    std::variant<InvalidUtf8Diagnostic, ParseFailedDiagnostic, AnalyzerFailedDiagnostic, UnsupportedConstructDiagnostic>;

// "invalid_utf8", "parse_failed", "analyzer_failed" or "unsupported_construct".
std::string_view diagnostic_kind(const SemanticDiagnostic& diagnostic);

struct SemanticDefinitionSummary {
  std::uint64_t definitions_before = 0;
  std::uint64_t definitions_after = 0;
  std::uint64_t unchanged_definitions = 0;
  std::uint64_t added_definitions = 0;
  std::uint64_t removed_definitions = 0;
  std::uint64_t modified_definitions = 0;
  std::uint64_t ambiguous_keys = 0;
  friend bool operator==(const SemanticDefinitionSummary&, const SemanticDefinitionSummary&) = default;
};

// The fixed limits, reported verbatim.
struct SemanticSourceBounds {
  std::uint64_t maximum_canonical_bytes_verified_per_blob = 67'108'864;
  std::uint64_t maximum_total_canonical_bytes_verified = 134'217'728;
  std::uint64_t maximum_source_bytes_per_blob = 4'194'304;
  std::uint64_t maximum_total_source_bytes = 8'388'608;
  std::uint64_t maximum_definitions_per_side = kMaximumDefinitionsPerSide;
  std::uint16_t maximum_syntax_nesting = static_cast<std::uint16_t>(kMaximumSyntaxNesting);
  std::uint64_t maximum_expression_run_tokens = kMaximumExpressionRunTokens;
  std::uint64_t maximum_definition_key_bytes = kMaximumDefinitionKeyBytes;
  std::uint16_t maximum_page_limit = 1'000;
  std::uint64_t maximum_path_tree_entries = 262'144;
  std::uint16_t maximum_checkpoint_parents = 64;
  std::uint64_t maximum_checkpoint_bytes_verified = 262'144;
  std::uint64_t maximum_ambiguity_anchors_per_side = kMaximumAmbiguityAnchorsPerSide;
  std::uint64_t maximum_parse_diagnostic_bytes = 4'096;
  friend bool operator==(const SemanticSourceBounds&, const SemanticSourceBounds&) = default;
};
inline constexpr SemanticSourceBounds kSemanticSourceBounds{};

// What one comparison consumed.
struct SemanticSourceUsage {
  std::uint64_t path_tree_entries_loaded = 0;
  std::uint16_t checkpoints_verified = 0;  // saturating
  std::uint64_t checkpoint_bytes_verified = 0;
  std::uint8_t blobs_verified = 0;  // saturating
  std::uint64_t canonical_blob_bytes_verified = 0;
  std::uint64_t source_bytes_admitted = 0;
  std::uint64_t definitions_before = 0;
  std::uint64_t definitions_after = 0;
  friend bool operator==(const SemanticSourceUsage&, const SemanticSourceUsage&) = default;
};

struct SemanticSourceComparison {
  std::uint16_t projection_version = kSemanticProjectionVersion;
  SemanticLanguage requested_language = SemanticLanguage::Auto;
  std::optional<SemanticLanguage> detected_language;
  SemanticParserIdentity parser = semantic_parser_identity();
  SemanticToolIdentity analyzer = kSemanticAnalyzer;
  id::ObjectId before_checkpoint_id{};
  id::ObjectId after_checkpoint_id{};
  std::string path;  // raw bytes; written as {"display", "bytes_base64"}
  std::optional<SemanticPathAnchor> before;
  std::optional<SemanticPathAnchor> after;
  SemanticPathTransition transition = SemanticPathTransition::Absent;
  SemanticByteFallback byte_fallback;
  SemanticAnalysisStatus status = SemanticAnalysisStatus::NotApplicable;
  std::optional<SemanticAnalysisReason> reason;
  std::optional<SemanticDiagnostic> diagnostic;
  SemanticDefinitionSummary summary;
  SemanticDefinitionPage page;
  SemanticSourceBounds bounds = kSemanticSourceBounds;
  SemanticSourceUsage usage;
  friend bool operator==(const SemanticSourceComparison&, const SemanticSourceComparison&) = default;
};

}  // namespace quorl::semantic
