// The identity of this Rust source reader, as documents, schemas and the
// load guide name it: the language it reads, its package name, its full
// version text and its major version. One place, so that every reader of
// the identity names the same parser; a change in what the reader accepts
// or how it prints spans changes the version here.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorl::semantic::rust {

inline constexpr std::string_view kParserLanguage = "rust";
inline constexpr std::string_view kParserImplementation = "quorl-rust-syntax";
inline constexpr std::string_view kParserImplementationVersion = "3.0.0";
// The major number of kParserImplementationVersion.
inline constexpr std::uint16_t kParserVersion = 3;

}  // namespace quorl::semantic::rust
