// The named definitions of one side of a Rust source comparison: what one
// Checkpoint's version of a file defines, each with a key that names it on
// both sides, its kind, its byte ranges in the Blob and a syntax digest of
// its tokens.
//
// Invariants of a set `parse_definitions` returns:
//  * it is complete: an extraction either yields every definition of the
//    side or fails as a whole with one `ParseFailure` naming the side;
//  * keys order byte-wise (a proper prefix before its extensions), each
//    list keeps its definitions in extraction order (depth-first, source
//    order), and a key with several definitions keeps all of them;
//  * every key is at most `kMaximumDefinitionKeyBytes` bytes, the set holds
//    at most `kMaximumDefinitionsPerSide` definitions;
//  * every byte range is an absolute offset into the whole Blob text (any
//    byte-order mark and interpreter line included), nonempty, on UTF-8
//    character boundaries, and the name range lies inside the definition
//    range.
//
// A failure is a value about the analysed content (syntax, bounds, forms
// this reader keeps raw), never an error of the repository: the caller
// reports it inside a successful document.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "id/id.hpp"

namespace quorl::semantic {

// Bounds of one side, reported by the comparison document as its bounds.
inline constexpr std::uint64_t kMaximumDefinitionsPerSide = 10'000;
inline constexpr std::uint64_t kMaximumSyntaxNesting = 256;
inline constexpr std::uint64_t kMaximumExpressionRunTokens = 256;
inline constexpr std::uint64_t kMaximumDefinitionKeyBytes = 1'024;

enum class SemanticSourceSide : std::uint8_t { before, after };

// "before" or "after".
std::string_view as_str(SemanticSourceSide side);

// The code of each kind is its enumerator's value; its text is also the kind
// token inside keys.
enum class SemanticDefinitionKind : std::uint8_t {
  constant = 0,              // "const"
  enumeration = 1,           // "enum"
  extern_crate = 2,          // "extern_crate"
  function = 3,              // "function"
  macro = 4,                 // "macro" (a macro_rules item naming its macro)
  module = 5,                // "module"
  static_item = 6,           // "static"
  structure = 7,             // "struct"
  trait = 8,                 // "trait"
  trait_alias = 9,           // "trait_alias"
  type_alias = 10,           // "type"
  union_type = 11,           // "union"
  associated_const = 12,     // "associated_const"
  associated_function = 13,  // "associated_function"
  associated_type = 14,      // "associated_type"
};

std::string_view as_str(SemanticDefinitionKind kind);

// A half-open byte range [start, end) of the whole Blob text.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct InternalDefinition {
  std::string key;
  SemanticDefinitionKind kind = SemanticDefinitionKind::function;
  std::string syntax_digest;  // 64 lower-case hex digits
  id::ObjectId checkpoint_id{};
  id::ObjectId blob_id{};
  bool executable = false;
  ByteRange definition_byte_range;
  ByteRange name_byte_range;
  // Absent at module level; the enclosing impl block's header for members.
  std::optional<ByteRange> context_byte_range;
  friend bool operator==(const InternalDefinition&, const InternalDefinition&) = default;
};

// Key -> definitions with that key. `std::string`'s ordering compares bytes
// as unsigned values, so the map's order is the byte-wise key order.
using DefinitionSet = std::map<std::string, std::vector<InternalDefinition>>;

// What an impl block lends its members: the qualifier digest enters their
// keys, the header digest their syntax digests.
struct ImplSemanticContext {
  std::string qualifier_digest;  // 64 lower-case hex digits
  std::string header_digest;     // 64 lower-case hex digits
  ByteRange header_byte_range;
};

// A lexical or syntax error: the reader's message and span relative to the
// analysed text, with the whole source text and the content offset so that
// the caller can place it in the file.
struct ParseFailed {
  std::string message;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string source_text;
  std::uint64_t content_offset = 0;
  friend bool operator==(const ParseFailed&, const ParseFailed&) = default;
};
// More than kMaximumDefinitionsPerSide definitions, or definition keywords.
struct DefinitionLimit {
  friend bool operator==(const DefinitionLimit&, const DefinitionLimit&) = default;
};
// A depth measure above kMaximumSyntaxNesting.
struct NestingLimit {
  friend bool operator==(const NestingLimit&, const NestingLimit&) = default;
};
// A token run above kMaximumExpressionRunTokens.
struct ExpressionRunLimit {
  friend bool operator==(const ExpressionRunLimit&, const ExpressionRunLimit&) = default;
};
// A key longer than kMaximumDefinitionKeyBytes.
struct KeyLimit {
  friend bool operator==(const KeyLimit&, const KeyLimit&) = default;
};
// A source span the reader gave that cannot be placed in the text.
struct AnalyzerFailed {
  std::string message;
  friend bool operator==(const AnalyzerFailed&, const AnalyzerFailed&) = default;
};
// An item the reader keeps only as raw tokens (a well-formed form that is
// not stable Rust).
struct UnsupportedConstruct {
  enum class Construct : std::uint8_t { top_level_verbatim, impl_item_verbatim };
  Construct construct = Construct::top_level_verbatim;
  friend bool operator==(const UnsupportedConstruct&, const UnsupportedConstruct&) = default;
};

// "top_level_verbatim" or "impl_item_verbatim".
std::string_view as_str(UnsupportedConstruct::Construct construct);

using ParseFailureDetail = std::variant<ParseFailed, DefinitionLimit, NestingLimit, ExpressionRunLimit, KeyLimit,
                                        AnalyzerFailed, UnsupportedConstruct>;

struct ParseFailure {
  SemanticSourceSide side = SemanticSourceSide::before;
  ParseFailureDetail detail;
  friend bool operator==(const ParseFailure&, const ParseFailure&) = default;
};

template <class T>
using SideResult = std::expected<T, ParseFailure>;

// The side's entry in its Checkpoint's Tree.
struct SemanticTreeEntry {
  id::ObjectId blob_id{};
  bool executable = false;
};

// Every named definition of one side. `text` is the whole Blob, valid UTF-8
// of at most 4,194,304 bytes (the caller checks both). A missing text or
// entry (the path does not exist on that side) yields the empty set.
SideResult<DefinitionSet> parse_definitions(std::optional<std::string_view> text, const id::ObjectId& checkpoint_id,
                                            const std::optional<SemanticTreeEntry>& entry, SemanticSourceSide side);

// Definitions in the set, duplicates of a key included.
std::uint64_t definitions_len(const DefinitionSet& set);

}  // namespace quorl::semantic
