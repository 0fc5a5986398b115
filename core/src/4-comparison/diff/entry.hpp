// The three records every comparison of source states speaks in: the state
// of one path in a tree, the kind of change of one path, and one changed
// path; and the one rule that classifies a path's before and after states.
// Their JSON forms are written by the command line's renderers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "id/id.hpp"
#include "object/object.hpp"

namespace quorl::diff {

// What a path holds in one tree. `kind` is the entry kind's text ("file",
// "directory" or "symlink"); classification compares these texts.
struct EntryState {
  std::string kind;
  bool executable = false;
  id::ObjectId object_id;

  static EntryState from_entry(const object::TreeEntry& entry);

  friend bool operator==(const EntryState&, const EntryState&) = default;
};

enum class DiffKind : std::uint8_t {
  Added = 0,
  Removed = 1,
  Modified = 2,
  TypeChanged = 3,
  ExecutableChanged = 4,
};

// "added", "removed", "modified", "type_changed", "executable_changed".
std::string_view as_str(DiffKind kind);

// One changed path. Invariant: `before` is present exactly when `change` is
// not Added, `after` exactly when it is not Removed; two directories at one
// path never form an entry. `path` is raw repository path bytes.
struct DiffEntry {
  std::string path;
  DiffKind change = DiffKind::Added;
  std::optional<EntryState> before;
  std::optional<EntryState> after;

  friend bool operator==(const DiffEntry&, const DiffEntry&) = default;
};

// Classifies one path; none when nothing changed (or both are directories:
// their changes are reported on the paths below them).
std::optional<DiffEntry> diff_path_states(std::string_view path, std::optional<EntryState> before,
                                          std::optional<EntryState> after);

}  // namespace quorl::diff
