// Raw repository paths as Integration handles them: the exact bytes relative
// to the repository root, components joined by "/", never normalised, never
// required to be UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quorl::integration {

// The most components a raw path may have, and the longest component.
inline constexpr std::size_t kMaxRawPathComponents = 1025;
inline constexpr std::size_t kMaxRawComponentBytes = 255;

// Checks `path`, naming it `label` in every InvalidArgument message. Rules in
// order: not empty; no leading "/" and no NUL anywhere; then, component by
// component, at most 1,025 components, none empty, ".", ".." or longer than
// 255 bytes, and a first component other than ".quorl".
Result<void> validate_raw_path(std::string_view path, std::string_view label);

// `name` below `parent`: the name itself under the empty parent, else
// parent + "/" + name.
std::string append_component(std::string_view parent, std::string_view name);

}  // namespace quorl::integration
