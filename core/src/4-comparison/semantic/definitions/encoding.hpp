// The canonical byte encoding of Rust token trees and the digests taken
// over it.
//
// The encoding keeps what a token says and drops where it stands: every
// identifier (a raw one with its "r#"), punctuation mark with its spacing,
// literal as written and group delimiter enters it; spans, whitespace and
// ordinary comments never do. A doc comment enters as the `doc` attribute
// the tokeniser made of it. So reformatting or moving a definition keeps
// its digest, and editing a doc comment, a literal's suffix or a raw
// identifier changes it.
//
//   sequence := "S" tree* "s"
//   tree     := "I" u64(len) text             identifier
//             | "P" u32(char) u8(1 joint, 0 alone)
//             | "L" u64(len) text             literal
//             | "G" u8(delimiter code) sequence "g"
// Integers are big-endian. A sequence whose groups nest more than
// kMaximumSyntaxNesting levels below the starting depth is refused whole.
//
// A digest is BLAKE3 over its domain, one 0x00 byte, "c" (no context) or
// "C" "D" u64(len) context, then the encoding at depth 0, written as 64
// lower-case hex digits without a prefix.
//
// A token sequence may be made of several runs of sibling trees of one
// stream (an impl header gathers its attributes, the inner ones from inside
// its body, and its keyword, generics, paths and where clause): the runs
// are encoded one after the other as one sequence.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/digest.hpp"
#include "semantic/definitions/definition.hpp"
#include "semantic/rust/token.hpp"

namespace quorl::semantic {

inline constexpr std::string_view kDefinitionDigestDomain = "quorl:rust-named-definition-tokens:v1";
inline constexpr std::string_view kImplHeaderDigestDomain = "quorl:rust-impl-header-tokens:v1";
inline constexpr std::string_view kImplQualifierDigestDomain = "quorl:rust-impl-qualifier:v1";

// Appends the encoding of `runs` as one sequence at `depth` to `out`, or
// leaves `out` unchanged and returns false when a group lies deeper than
// kMaximumSyntaxNesting.
bool append_token_encoding(std::string& out, const rust::TokenStream& stream, std::span<const rust::TreeRange> runs,
                           std::uint64_t depth);

// Feeds the encoding of `runs` at `depth` into `hasher`; NestingLimit for
// `side` when it nests too deep (nothing is fed then).
SideResult<void> encode_token_stream(digest::Hasher& hasher, const rust::TokenStream& stream,
                                     std::span<const rust::TreeRange> runs, std::uint64_t depth,
                                     SemanticSourceSide side);

// The digest text of `runs` under `domain`, with or without `context`.
SideResult<std::string> canonical_token_digest(std::string_view domain, const rust::TokenStream& stream,
                                               std::span<const rust::TreeRange> runs,
                                               std::optional<std::string_view> context, SemanticSourceSide side);

// The impl qualifier digest: the trait path (without `for`) and whether the
// impl is negative for a trait impl, or inherent, and the self type.
// Generics, where clause and attributes do not enter it.
struct ImplQualifier {
  bool negative = false;
  std::optional<rust::TreeRange> trait_path;  // absent for an inherent impl
  rust::TreeRange self_type;
};
SideResult<std::string> impl_qualifier_digest(const rust::TokenStream& stream, const ImplQualifier& qualifier,
                                              SemanticSourceSide side);

}  // namespace quorl::semantic
