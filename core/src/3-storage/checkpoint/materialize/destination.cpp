/*
 * Turns a requested path into a name inside a parent directory known by device and inode, then
 * proves at each later stage that this directory is still the one in use. Path text is split
 * first, then the parent is canonicalised, opened and inspected, and its identity travels from
 * CheckedDestination into MaterializationTarget. The checking step closes its handle, so the
 * opening step must compare identities before it keeps a new one. The two require functions
 * inspect an opened target and keep no state, so their answers hold only for the moment of the
 * call. The recorded-path check works on text alone.
 */
#include "checkpoint/materialize/destination.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/text_format.hpp"
#include "repository/paths.hpp"
#include "repository/repository.hpp"

namespace quorl::checkpoint {

using error::Error;

namespace {

// The end of `path`'s first `end` bytes once trailing separators and "."
// components are dropped, never going below `floor` (a leading "/" or a
// leading "." component, which are kept).
std::size_t trim_trailing(std::string_view path, std::size_t end, std::size_t floor) {
  // For "a/b/." with floor 0, end goes from 5 to 4 by dropping ".", then to 3 by dropping the "/",
  // and stops at "b". Both kinds of tail can alternate, so one pass over either would not be
  // enough.
  while (end > floor) {
    if (path[end - 1] == '/') {
      --end;
      continue;
    }
    // The byte at end - 1 is not a separator here, so the slash found is the one before the last
    // component.
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    if (start < floor || path.substr(start, end - start) != ".") break;
    end = start;
  }
  return end;
}

// A bare name such as "out" has an empty parent, which stands for the current directory; the file
// system calls need a path that says so.
std::string_view parent_or_current(std::string_view parent) { return parent.empty() ? "." : parent; }

// `status` comes from the opened handle, not from a second lookup of the path. The handle closes
// when the inspection returns, so only this identity outlives it.
struct InspectedParent {
  std::string canonical_parent;
  std::string name;
  struct stat status;
};

// Steps shared by canonical_destination_path and the checks of a target:
// split, canonicalise the parent, open it without links and inspect it.
Result<InspectedParent> inspect_destination_parent(std::string_view requested) {
  const std::string shown(requested);
  if (requested.empty()) return fail(Error::invalid_path(shown, "destination is empty"));
  auto parts = split_destination(requested);
  // "/", "." and "a/.." all end here, since none of them gives a name to create.
  if (!parts) return fail(Error::invalid_path(shown, "destination must name a directory"));
  if (parts->name == "." || parts->name == "..")
    return fail(Error::invalid_path(shown, "destination cannot end in `.` or `..`"));
  const std::string parent(parent_or_current(parts->parent));
  auto canonical = repository::canonicalize_path(parent);
  if (!canonical) return fail(Error::io("canonicalize destination parent", parent, std::move(canonical).error()));
  // The canonical path holds no link, so opening it without following any
  // gives the directory that path names, or fails.
  auto dir = unix_fs::DirFd::open_absolute(*canonical);
  if (!dir) return fail(Error::io("open destination parent", *canonical, std::move(dir).error()));
  auto status = dir->stat();
  if (!status) return fail(Error::io("inspect destination parent", *canonical, std::move(status).error()));
  if (!S_ISDIR(status->st_mode))
    return fail(Error::unsafe_destination(shown, "destination parent must be a real directory"));
  return InspectedParent{std::move(*canonical), std::move(parts->name), *status};
}

}  // namespace

std::optional<DestinationParts> split_destination(std::string_view path) {
  // A leading "." is kept so that "./a" splits into "." and "a"; with floor 0 it would be trimmed
  // away and the parent would come out empty.
  const bool leading_current = path == "." || path.starts_with("./");
  const std::size_t floor = path.starts_with('/') || leading_current ? 1 : 0;
  const std::size_t end = trim_trailing(path, path.size(), floor);
  // Nothing is left beyond the kept prefix: "///" trims to 1 with floor 1, and an empty path has 0
  // for both. Past this test end is at least 1, so end - 1 below cannot wrap.
  if (end <= floor) return std::nullopt;
  const std::size_t slash = path.rfind('/', end - 1);
  const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view name = path.substr(start, end - start);
  // Only a final ".." is refused. In "a/../b" it stays in the parent as "a/..", for the
  // canonicalisation to resolve.
  if (name == "..") return std::nullopt;
  return DestinationParts{std::string(path.substr(0, trim_trailing(path, start, floor))), std::string(name)};
}

// Answers bare text, so that a requested path and one read back from a receipt share the rules
// while each caller chooses its own kind of error.
ReasonResult<void> validate_destination_component_inner(std::string_view name) {
  if (name.empty() || name == "." || name == "..")
    return std::unexpected(std::string("destination final component is empty, `.` or `..`"));
  // The size counts bytes, not characters: 255 bytes pass and 256 are refused, so a name in a
  // multi-byte encoding reaches the limit with fewer characters.
  if (name.size() > kMaxDestinationComponentBytes)
    return std::unexpected(format("destination final component exceeds {} bytes", kMaxDestinationComponentBytes));
  if (name.find('\0') != std::string_view::npos || name.find('/') != std::string_view::npos)
    return std::unexpected(std::string("destination final component contains NUL or `/`"));
  return {};
}

Result<void> validate_destination_component(std::string_view name, std::string_view path) {
  auto valid = validate_destination_component_inner(name);
  if (!valid) return fail(Error::invalid_path(std::string(path), std::move(valid).error()));
  return ok();
}

// Judges neither the length of the name nor whether the path lies in a repository;
// check_materialization_destination adds both.
Result<std::string> canonical_destination_path(std::string_view requested) {
  InspectedParent inspected = QUORL_TRY(inspect_destination_parent(requested));
  return repository::join_path(inspected.canonical_parent, inspected.name);
}

Result<CheckedDestination> check_materialization_destination(const repository::Repository& repository,
                                                             std::string_view requested) {
  InspectedParent inspected = QUORL_TRY(inspect_destination_parent(requested));
  std::string destination = repository::join_path(inspected.canonical_parent, inspected.name);
  // From here on failures show the canonical destination, while those of the parent's inspection
  // show the path as requested or the parent.
  QUORL_CHECK(validate_destination_component(inspected.name, destination));
  // Both sides must be canonical for the comparison of text to mean anything: a root reached
  // through a link would otherwise not match a parent below it. With root "/r", the destination
  // "/r/x" is refused because its parent is the root itself.
  auto root = repository::canonicalize_path(repository.root);
  if (!root) return fail(Error::io("canonicalize repository root", repository.root, std::move(root).error()));
  // The control directory lies inside the root, so this refuses it too.
  if (repository::path_at_or_below(inspected.canonical_parent, *root))
    return fail(Error::unsafe_destination(std::move(destination), "destination cannot be inside repository root"));
  return CheckedDestination{.destination = std::move(destination),
                            .parent = std::move(inspected.canonical_parent),
                            .name = std::move(inspected.name),
                            .parent_device = static_cast<std::uint64_t>(inspected.status.st_dev),
                            .parent_inode = static_cast<std::uint64_t>(inspected.status.st_ino)};
}

Result<MaterializationTarget> open_materialization_target(CheckedDestination checked) {
  // This is a second opening, separate from the one that was inspected, so the path may name
  // another directory by now.
  auto dir = unix_fs::DirFd::open_absolute(checked.parent);
  if (!dir) return fail(Error::io("open destination parent", checked.parent, std::move(dir).error()));
  auto status = dir->stat();
  if (!status) return fail(Error::io("inspect destination parent", checked.parent, std::move(status).error()));
  // The path was judged by its text; only the directory it named then may
  // be kept, whatever has since been moved into its place.
  if (unix_fs::EntryId::of(*status) != unix_fs::EntryId{checked.parent_device, checked.parent_inode})
    return fail(Error::source_changed(std::move(checked.parent)));
  // From here the handle stays on this directory even if its path is renamed, while `parent`
  // remains the text used for messages and for reopening.
  return MaterializationTarget{.destination = std::move(checked.destination),
                               .parent = std::move(checked.parent),
                               .name = std::move(checked.name),
                               .parent_dir = std::move(*dir),
                               .parent_device = checked.parent_device,
                               .parent_inode = checked.parent_inode};
}

Result<MaterializationTarget> resolve_materialization_target(const repository::Repository& repository,
                                                             std::string_view requested) {
  CheckedDestination checked = QUORL_TRY(check_materialization_destination(repository, requested));
  return open_materialization_target(std::move(checked));
}

Result<void> require_materialization_name_absent(const MaterializationTarget& target, std::string_view name) {
  // The query does not follow links, so a link whose target is missing still counts as an existing
  // entry.
  auto status = target.parent_dir.lstat(name);
  if (status) return fail(Error::destination_exists(repository::join_path(target.parent, name)));
  // Only ENOENT proves absence. Any other failure, such as a denied permission, leaves the
  // question open and is reported instead of being taken for a free name.
  if (status.error().is(ENOENT)) return ok();
  return fail(Error::io("inspect materialization target", repository::join_path(target.parent, name),
                        std::move(status).error()));
}

// If the parent was renamed away and a new directory took its path, the retained handle still
// matches and only the fresh opening shows the difference. That is why both are compared with the
// recorded identity.
Result<void> require_materialization_parent_identity(const MaterializationTarget& target) {
  auto retained = target.parent_dir.stat();
  if (!retained)
    return fail(Error::io("inspect retained materialization parent", target.parent, std::move(retained).error()));
  auto reopened = unix_fs::DirFd::open_ambient(target.parent);
  if (!reopened) return fail(Error::io("reopen materialization parent", target.parent, std::move(reopened).error()));
  auto fresh = reopened->stat();
  if (!fresh) return fail(Error::io("reinspect materialization parent", target.parent, std::move(fresh).error()));
  const unix_fs::EntryId recorded{target.parent_device, target.parent_inode};
  if (unix_fs::EntryId::of(*retained) != recorded || unix_fs::EntryId::of(*fresh) != recorded)
    return fail(Error::source_changed(target.parent));
  return ok();
}

Result<std::optional<unix_fs::DirFd>> open_named_materialization_directory(const unix_fs::DirFd& parent,
                                                                           std::string_view name,
                                                                           std::string_view path) {
  const std::string shown(path);
  // A link to a directory is seen as a link here, and so is refused below as not being a
  // directory.
  auto before = parent.lstat(name);
  if (!before) {
    // Absence is a normal answer only at this first query. An entry that vanishes later makes the
    // opening or the second query fail.
    if (before.error().is(ENOENT)) return std::optional<unix_fs::DirFd>();
    return fail(Error::io("inspect materialization directory", shown, std::move(before).error()));
  }
  if (!S_ISDIR(before->st_mode))
    return fail(Error::invalid_path(shown, "materialization operation path is not a directory"));
  auto dir = parent.open_dir_no_xdev(name);
  if (!dir) return fail(Error::io("open materialization directory", shown, std::move(dir).error()));
  auto opened = dir->stat();
  if (!opened) return fail(Error::io("inspect open materialization directory", shown, std::move(opened).error()));
  auto after = parent.lstat(name);
  if (!after) return fail(Error::io("reinspect materialization directory", shown, std::move(after).error()));
  const unix_fs::EntryId named = unix_fs::EntryId::of(*before);
  // If the name stood for inode 7 and was replaced by inode 9 before the opening, `opened`
  // differs; if it was replaced afterwards, `after` does. Either way the handle is dropped and
  // closed.
  if (unix_fs::EntryId::of(*opened) != named || unix_fs::EntryId::of(*after) != named)
    return fail(Error::source_changed(shown));
  return std::optional<unix_fs::DirFd>(std::move(*dir));
}

// Only an "already exists" failure is read as a name collision, which holds just for entries made
// in a directory that began empty; other errors keep their system cause.
error::Error map_materialize_create_error(std::string_view path, error::OsError error) {
  if (error.already_exists())
    return Error::invalid_path(std::string(path), "destination filesystem has a case or normalization collision");
  return Error::io("create materialized entry", std::string(path), std::move(error));
}

ReasonResult<void> validate_recorded_destination(std::string_view path) {
  // A relative path would depend on the current directory of whichever process reads the receipt.
  if (!path.starts_with('/')) return std::unexpected(std::string("recorded materialization destination is not absolute"));
  // Splitting also drops a harmless tail, so "/a/b/" is judged as "b" in "/a". Nothing is opened,
  // and the directory need not exist.
  auto parts = split_destination(path);
  if (!parts) return std::unexpected(std::string("recorded materialization destination has no final component"));
  auto valid = validate_destination_component_inner(parts->name);
  if (!valid) return valid;
  // An absolute path with a final component always keeps "/" before it;
  // the rule stands for any other way of splitting a path.
  if (parts->parent.empty())
    return std::unexpected(std::string("recorded materialization destination has no parent"));
  return {};
}

}  // namespace quorl::checkpoint
