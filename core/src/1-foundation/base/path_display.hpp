// The text a person reads for a path held as bytes, the one display of a
// repository path in every document and message that shows one.
//
// A path that is well-formed UTF-8 holding no unprintable code point
// (encoding::is_unprintable: control characters and bidirectional formatting
// marks) is its own text. Any other path is written byte by byte: "/" and
// printable ASCII as themselves, a backslash doubled, every other byte as
// "\x" and two lowercase hex digits. Lossless either way, and nothing that
// reorders or hides text ever reaches a screen raw.
#pragma once

#include <string>
#include <string_view>

namespace quorl::encoding {

std::string display_path_bytes(std::string_view bytes);

}  // namespace quorl::encoding
