// The Rust tokeniser: source text to token trees (token.hpp).
//
// It reads the lexical grammar of Rust 2021: identifiers (XID, raw
// `r#name`), punctuation marks with their spacing, every literal form kept
// as its exact source text (numbers with suffixes, characters, bytes,
// strings, raw strings with up to 255 "#", byte strings, C strings), the
// lifetime `'a` as a joint quote mark and an identifier, and the delimiters
// ( ) [ ] { } as balanced groups. Whitespace and ordinary comments, nested
// block comments included, leave no token; doc comments become `doc`
// attributes. An identifier directly followed by a quote or "#" (the
// prefixes 2021 reserves) is read as separate tokens, as older editions do.
//
// The text handed in is what follows any byte-order mark or interpreter
// line: a leading U+FEFF is an unknown token here. Spans are byte offsets
// into it.
//
// Work and memory are linear in the text; nesting is tracked with an
// explicit stack, never by recursion, and refused beyond kMaximumNesting
// (groups, doc attributes inside groups, block comments) as a
// `nesting_limit` error. The first lexical fault ends tokenising with its
// message and span: ill-formed UTF-8, an unknown character, an unterminated
// comment or literal, a malformed escape or number, an unbalanced
// delimiter, a bare carriage return inside a literal or doc comment.
#pragma once

#include <string_view>

#include "semantic/rust/syntax_error.hpp"
#include "semantic/rust/token.hpp"

namespace quorl::semantic::rust {

// Texts of 4 GiB - 1 bytes or more are refused (spans are 32-bit).
SyntaxResult<TokenStream> tokenize(std::string_view text);

}  // namespace quorl::semantic::rust
