// Raw repository paths as Integration handles them: the exact bytes relative
// to the repository root, components joined by "/", never normalised, never
// required to be UTF-8. The rule and the joining are repo_path's; Integration
// keeps its own wording.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/repo_path.hpp"
#include "base/result.hpp"

namespace quorl::integration {

// The most components a raw path may have, and the longest component.
inline constexpr std::size_t kMaxRawPathComponents = 1025;
inline constexpr std::size_t kMaxRawComponentBytes = 255;

// No bound on the whole path; every component fault reads alike, and a leading
// "/" reads as a NUL does.
inline constexpr repo_path::Dialect kRawPathDialect{
    .limits = {.max_components = kMaxRawPathComponents, .max_component_bytes = kMaxRawComponentBytes},
    .wording = {.empty = "{} must not be empty",
                .absolute = "{} must be a NUL-free repository-relative raw path",
                .nul = "{} must be a NUL-free repository-relative raw path",
                .too_many_components = "{} has too many components",
                .empty_component = "{} contains an invalid raw component",
                .long_component = "{} contains an invalid raw component",
                .dot_component = "{} contains an invalid raw component",
                .reserved = "{} addresses reserved top-level `.quorl`"}};

// Checks `path`, naming it `label` in every InvalidArgument message. Rules in
// order: not empty; no leading "/" and no NUL anywhere; then, component by
// component, at most 1,025 components, none empty, ".", ".." or longer than
// 255 bytes, and a first component other than ".quorl".
Result<void> validate_raw_path(std::string_view path, std::string_view label);

// `name` below `parent`: the name itself under the empty parent, else
// parent + "/" + name.
std::string append_component(std::string_view parent, std::string_view name);

}  // namespace quorl::integration
