// The bounds a side's Rust text must keep before its definitions are
// parsed and walked, so that parsing, the token encoding and the item walk
// stay within fixed depth and work.
//
// Two passes, each ending the side at the first bound it exceeds:
//  * the text scan reads the raw analysed text before tokenising: nested
//    block comments, runs of "&" and open delimiters (parentheses, brackets
//    and braces together) at most kMaximumSyntaxNesting deep, at most
//    kMaximumDefinitionsPerSide definition keywords (every occurrence outside
//    comments and literals, whatever its role);
//  * the token walk reads the token trees after tokenising: groups at most
//    kMaximumSyntaxNesting deep, `else if` chains at most as long, and at
//    most kMaximumExpressionRunTokens counted tokens between separators of
//    one token list.
// Neither pass fails for anything else: an unterminated comment or literal
// ends the scan and is left to the tokeniser to report. A value equal to
// its bound passes.
//
// Separators of a run: "," and ";", a brace group not followed by "," or
// ">" (the end of a block or an item body), and an attribute's bracket
// group (`#[..]`, `#![..]`, which doc comments become), so that a long run
// of doc comment lines counts as the separate items they describe.
#pragma once

#include <cstdint>
#include <string_view>

#include "semantic/definitions/definition.hpp"
#include "semantic/rust/token.hpp"

namespace quorl::semantic {

// The bytes dropped from the front of the Blob text before analysis: a
// byte-order mark and an interpreter line (up to, not including, its line
// feed).
std::uint64_t text_content_offset(std::string_view text);

// The text scan over the analysed text (the text after its content offset).
SideResult<void> scan_source_text(std::string_view analysed, SemanticSourceSide side);

// The token walk over every tree of `stream`.
SideResult<void> walk_source_tokens(const rust::TokenStream& stream, SemanticSourceSide side);

}  // namespace quorl::semantic
