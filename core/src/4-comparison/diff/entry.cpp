/*
 * Turns the before and after state of one path into at most one change record, and gives each kind
 * of change its fixed word. A tree entry becomes an EntryState first, so classification works on
 * kind text, object identity and flag alone and reads no object.
 */
#include "diff/entry.hpp"

#include <utility>

namespace quorl::diff {

EntryState EntryState::from_entry(const object::TreeEntry& entry) {
  return EntryState{std::string(object::as_str(entry.kind())), entry.executable(), entry.object()};
}

std::string_view as_str(DiffKind kind) {
  switch (kind) {
    case DiffKind::Added:
      return "added";
    case DiffKind::Removed:
      return "removed";
    case DiffKind::Modified:
      return "modified";
    case DiffKind::TypeChanged:
      return "type_changed";
    case DiffKind::ExecutableChanged:
      return "executable_changed";
  }
  return "added";
}

std::optional<DiffEntry> diff_path_states(std::string_view path, std::optional<EntryState> before,
                                          std::optional<EntryState> after) {
  auto entry = [&](DiffKind change) {
    return DiffEntry{std::string(path), change, std::move(before), std::move(after)};
  };
  if (!before && !after) return std::nullopt;
  if (!before) return entry(DiffKind::Added);
  if (!after) return entry(DiffKind::Removed);
  if (before->kind != after->kind) return entry(DiffKind::TypeChanged);
  if (before->kind == "directory") return std::nullopt;
  // Content outranks the flag: a file whose object and executable flag both changed is Modified,
  // and the flag change shows only in the two states.
  if (before->object_id != after->object_id) return entry(DiffKind::Modified);
  if (before->executable != after->executable) return entry(DiffKind::ExecutableChanged);
  return std::nullopt;
}

}  // namespace quorl::diff
