// Machine documents of path-level differences: the state of a path in one
// tree, one changed path, and the path list of a diff's filters.
//
// A changed path's path is raw bytes and is written as a path object
// {"bytes_base64", "display"}; the change kind as its fixed text ("added",
// "removed", "modified", "type_changed", "executable_changed"). An absent
// state is null. None of these fails.
#pragma once

#include <optional>
#include <span>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "diff/entry.hpp"

namespace quorl::cli {

// {"executable", "kind": "file", "directory" or "symlink", "object_id"}.
nlohmann::json entry_state_json(const diff::EntryState& state);

// {"after", "before", "change"}: a changed path without its path, for
// documents that write the path beside it themselves.
nlohmann::json diff_change_json(const diff::DiffEntry& entry);

// {"after", "before", "change", "path": the path object}.
nlohmann::json diff_entry_json(const diff::DiffEntry& entry);

// One path object per path, in the given order.
nlohmann::json path_list_json(std::span<const std::string> paths);

}  // namespace quorl::cli
