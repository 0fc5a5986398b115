// Shared between the ordinary namespace lock and the migration lock, which
// lock the same directory the same way and differ only in their texts and in
// the ordinary lock's format gate.
#pragma once

#include <optional>
#include <string_view>

#include "local_operation/storage.hpp"

namespace quorl::local_operation::detail {

struct LockTexts {
  std::string_view lock;          // IoError action of the flock
  std::string_view inspect;       // IoError action of the fstat after locking
  std::string_view changed_mode;  // InvalidRepository reason for a wrong mode
  std::string_view verify;        // IoError action of the re-identification
};

// Opens the namespace (creating it when asked), takes the exclusive flock and
// proves the locked directory is still `local-operations` with mode 0700.
Result<std::optional<LockedNamespace>> lock_root(const ControlDirectory& control, bool create,
                                                 const LockTexts& texts);

}  // namespace quorl::local_operation::detail
