// The built-in orientation text that `init` offers as `QUORL.md` in a blank
// repository root, and its digest.
//
// One constant: `init` passes exactly these bytes, and `init`'s document
// reports their BLAKE3 digest as the expected content, so that a caller can
// tell whether a root's `QUORL.md` is still the text this program wrote.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/digest.hpp"

namespace quorl::guide {

// The version of the text, reported beside its digest.
inline constexpr std::uint32_t kRepositoryGuideDocumentVersion = 4;

// UTF-8, first line "# Working with QUORL", ending with one newline.
std::string_view repository_guide_text();

// Plain BLAKE3 of repository_guide_text().
digest::Digest digest();
// The same as 64 lowercase hexadecimal digits.
std::string digest_hex();

}  // namespace quorl::guide
