// The one shape of every query-index failure: INDEX_CORRUPT ("query index at
// {} is corrupt or cannot be rebuilt: {}") naming the control directory
// joined with "index.db", with a reason text. SQLite's own errors reach
// callers only as such a reason; its result codes are never exposed. Two
// kinds of failure are no fault of the index: a step that ran out of
// descriptors or memory (unix_fs::is_resource_exhaustion), and a write,
// sync or rename of a staged index that the storage refused (EIO, ENOSPC,
// EDQUOT, EROFS: unix_fs::is_storage_failure). Each is reported as the I/O
// failure it is, with its action and path, and nothing is repaired
// because of it: the repository's content is not in question, and a retry
// once the storage recovers may well succeed.
#pragma once

#include <string>
#include <string_view>

#include "error/error.hpp"

namespace quorl::ledger {

inline constexpr std::string_view kIndexFileName = "index.db";

// The control directory path joined with "index.db".
std::string index_path(std::string_view control_path);

// IndexCorrupt for the index of `control_path` with `reason`.
error::Error index_reason(std::string_view control_path, std::string reason);

// IndexCorrupt for the index of `control_path` whose reason is the display
// text of `cause`, whatever its variant. The SQLite layer's failures are
// index errors already (sqlite.hpp); this is for errors of other kinds.
error::Error index_error(std::string_view control_path, const error::Error& cause);

// A failure to install or verify the index as the one public index error: an
// IndexCorrupt error is returned unchanged, and so is an I/O failure of
// resource exhaustion or of the storage; any other becomes IndexCorrupt
// with its display text as the reason.
error::Error normalize_index_failure(std::string_view control_path, error::Error failure);

}  // namespace quorl::ledger
