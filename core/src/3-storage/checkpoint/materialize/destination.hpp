// The destination of a materialisation: a new directory, named by a path
// outside the repository, whose parent is held open for the whole operation.
//
// The requested path becomes one canonical absolute destination (the
// canonical parent joined with the final component, which is never
// resolved). Apart from the canonicalisation of that parent and of the
// repository root, every step goes through unix_fs relative to the parent's
// handle. The parent is identified once by device and inode; the handle that
// is kept is opened without following any symbolic link and must be that
// very directory, so a directory or link swapped in on the way between the
// checks and the open is refused (SourceChanged, or Io when the open meets a
// link) instead of redirecting the write, into the repository or anywhere
// else. Before anything is published into the parent, the retained handle
// and a fresh opening of the parent path are compared with that identity
// again. Nothing here creates, removes or locks anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "error/error.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::checkpoint {

inline constexpr std::size_t kMaxDestinationComponentBytes = 255;

// The resolved destination. `destination` is `parent` + "/" + `name`; the
// parent is neither the canonical repository root nor below it; the device
// and inode are those of the directory `parent_dir` was opened on, and every
// later step creates, renames, inspects and syncs through that handle.
struct MaterializationTarget {
  std::string destination;
  std::string parent;
  std::string name;
  unix_fs::DirFd parent_dir;
  std::uint64_t parent_device = 0;
  std::uint64_t parent_inode = 0;
};

// A path's final name component and the path before it, taken as components
// are: repeated "/" collapse, and a trailing "/" and "." components after
// the first are ignored ("a/b/." is "b" in "a"). `parent` is empty for a
// bare name. None when the path names no final component: empty, "/", ".",
// or ending in "..".
struct DestinationParts {
  std::string parent;
  std::string name;
};
std::optional<DestinationParts> split_destination(std::string_view path);

// The first broken rule of a final component: 1 to 255 bytes, not "." or
// "..", no NUL and no "/".
ReasonResult<void> validate_destination_component_inner(std::string_view name);
// As above, as InvalidPath at `path`.
Result<void> validate_destination_component(std::string_view name, std::string_view path);

// The canonical absolute destination of `requested` (absolute, or relative
// to the current directory). The parent must exist and be a directory; it
// is opened only to be inspected. Refusals name the path as requested.
Result<std::string> canonical_destination_path(std::string_view requested);

// A destination that passed every check, with the identity of the parent
// directory that was checked.
struct CheckedDestination {
  std::string destination;
  std::string parent;
  std::string name;
  std::uint64_t parent_device = 0;
  std::uint64_t parent_inode = 0;
};

// The checks of a target without keeping a handle: the canonical path, the
// final component, and a parent outside the canonical repository root
// (UnsafeDestination "destination cannot be inside repository root").
Result<CheckedDestination> check_materialization_destination(const repository::Repository& repository,
                                                             std::string_view requested);
// Opens the checked parent by its canonical path without following any
// symbolic link and requires it to be the directory that was checked
// (SourceChanged at the parent otherwise).
Result<MaterializationTarget> open_materialization_target(CheckedDestination checked);
// The two steps above.
Result<MaterializationTarget> resolve_materialization_target(const repository::Repository& repository,
                                                             std::string_view requested);

// DestinationExists at the parent joined with `name` when any entry of that
// name exists in the target's parent (a dangling link included).
Result<void> require_materialization_name_absent(const MaterializationTarget& target, std::string_view name);

// Both the retained parent handle and the parent path opened afresh are
// still the recorded directory; SourceChanged at the parent otherwise.
Result<void> require_materialization_parent_identity(const MaterializationTarget& target);

// The directory `name` in `parent`, opened between two link-free status
// queries that must agree with the open handle; none when no entry of that
// name exists. `path` only names the entry in messages.
Result<std::optional<unix_fs::DirFd>> open_named_materialization_directory(const unix_fs::DirFd& parent,
                                                                           std::string_view name,
                                                                           std::string_view path);

// The failure to create one entry while a tree is written. Entries are
// created in a fresh directory under names unique as bytes, so an existing
// name means the file system folded two names together.
error::Error map_materialize_create_error(std::string_view path, error::OsError error);

// The first rule a destination read back from a receipt breaks: absolute,
// with a valid final component and a parent.
ReasonResult<void> validate_recorded_destination(std::string_view path);

}  // namespace quorl::checkpoint
