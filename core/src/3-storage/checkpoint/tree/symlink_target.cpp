/*
 * Checks a link target's bytes alone, without touching the filesystem, so a dangling target
 * passes.
 */
#include "checkpoint/tree/symlink_target.hpp"

#include "base/text_format.hpp"
#include "error/error.hpp"

namespace quorl::checkpoint {

Result<void> validate_symlink_target(std::string_view target) {
  // A NUL would cut the target short in symlink(2), which takes a C string.
  if (target.empty() || target.find('\0') != std::string_view::npos)
    return std::unexpected(error::Error::invalid_tree("symbolic link target is empty or contains NUL"));
  if (target.size() > kMaxSymlinkTargetBytes)
    return std::unexpected(error::Error::invalid_tree(format(
        "symbolic link target is {} bytes; supported maximum is {}", target.size(), kMaxSymlinkTargetBytes)));
  return {};
}

}  // namespace quorl::checkpoint
