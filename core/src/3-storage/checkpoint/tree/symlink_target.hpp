// The one rule for symbolic link targets, shared by capture, inspection,
// materialisation and the diff: 1 to 1,023 bytes, no NUL.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/result.hpp"

namespace quorl::checkpoint {

inline constexpr std::size_t kMaxSymlinkTargetBytes = 1023;

// InvalidTree "symbolic link target is empty or contains NUL", or
// "symbolic link target is {} bytes; supported maximum is {}" (length, 1023).
Result<void> validate_symlink_target(std::string_view target);

}  // namespace quorl::checkpoint
