// Repository paths: raw bytes relative to a Checkpoint's root Tree, "/"
// between components, never decoded as text. This is the one rule for
// accepting a path a caller hands in, and the one way to join a parent path
// and an entry name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quorl::diff {

inline constexpr std::size_t kMaxPathComponents = 1025;
inline constexpr std::size_t kMaxPathComponentBytes = 255;

// The labels that name a path in refusals: every caller's, and the path
// filters of the detailed diff.
inline constexpr std::string_view kExplainPathLabel = "Explain path";
inline constexpr std::string_view kDiffFilterLabel = "Diff filter";

// Accepts a non-empty, relative path without NUL, of 1 to 1,025 non-empty
// components of at most 255 bytes, none "." or "..", the first not ".quorl".
// Fails with InvalidArgument "{label} {reason}" for the first rule broken.
Result<void> validate_repository_path(std::string_view path, std::string_view label);

// InvalidArgument "{label} top-level `.quorl` is reserved".
error::Error invalid_repository_path(std::string_view label);

// `name` alone under an empty prefix, else prefix "/" name.
std::string append_component(std::string_view prefix, std::string_view name);

}  // namespace quorl::diff
