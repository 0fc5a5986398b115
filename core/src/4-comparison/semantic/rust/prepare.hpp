// Where the tokeniser's text starts in a Rust source file: after a
// byte-order mark and after an interpreter line ("#!" on the first line
// that does not open an inner attribute such as `#![allow(x)]`).
//
// The content offset is what a caller adds to every span of the tokens of
// `text.substr(content_offset(text))` to place them in the whole file. An
// interpreter line is dropped up to, not including, its line feed; without
// a line feed the whole rest of the text goes. Whether "#!" opens an
// attribute is decided by what follows it once whitespace (Unicode
// White_Space, U+200E, U+200F) and ordinary comments are skipped: a "["
// makes it an attribute; anything else, a doc comment, an unclosed comment
// or the end of the text makes the line an interpreter line.
//
// Never fails and reads any bytes; ill-formed UTF-8 simply ends the skip.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorl::semantic::rust {

std::size_t content_offset(std::string_view text);

}  // namespace quorl::semantic::rust
