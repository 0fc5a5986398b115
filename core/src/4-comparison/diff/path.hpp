// Repository paths as the diff takes them from callers: raw bytes relative to
// a Checkpoint's root Tree, "/" between components, never decoded as text.
// The rule and the joining are repo_path's (its default dialect); these are
// the names the diff and its callers use for them.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quorl::diff {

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
