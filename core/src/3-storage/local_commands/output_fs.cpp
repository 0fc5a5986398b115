/*
 * Inspects, lists, creates and verifies entries, mostly by name relative to an open directory
 * descriptor. Functions returning IoResult hand back the bare system error for the caller to put
 * in context, while those returning Result wrap it themselves, and a `path` argument next to a
 * name serves only the error text. To check a file's content, open_exact_regular_file yields the
 * file with a status snapshot, which verify_file_bytes then holds the file to.
 */
#include "local_commands/output_fs.hpp"

#include <cerrno>

#include "unix_fs/status.hpp"

namespace quorl::local_commands {

using error::Error;

bool same_identity(const struct stat& status, std::uint64_t device, std::uint64_t inode) {
  return unix_fs::EntryId::of(status) == unix_fs::EntryId{device, inode};
}

unix_fs::IoResult<unix_fs::DirFd> open_absolute_directory(std::string_view path) {
  return unix_fs::DirFd::open_absolute(path);
}

// Climbs from `candidate` through parent directories, comparing device and inode rather than path
// text, so the spelling of a path does not matter. A directory counts as within itself. With
// /a/b/c and ancestor /a, the third comparison answers true.
unix_fs::IoResult<bool> directory_is_within(const unix_fs::DirFd& candidate, const unix_fs::DirFd& ancestor) {
  auto target = ancestor.stat();
  if (!target) return std::unexpected(std::move(target).error());
  unix_fs::DirFd current = candidate;
  auto here = current.stat();
  for (;;) {
    if (!here) return std::unexpected(std::move(here).error());
    if (unix_fs::same_identity(*here, *target)) return true;
    auto up = current.open_parent();
    if (!up) return std::unexpected(std::move(up).error());
    auto above = up->stat();
    if (!above) return std::unexpected(std::move(above).error());
    if (unix_fs::same_identity(*above, *here)) return false;  // the root is its own parent
    current = std::move(*up);
    here = above;
  }
}

Result<bool> entry_exists(const unix_fs::DirFd& dir, std::string_view name, std::string_view path) {
  auto st = dir.lstat(name);
  if (st) return true;
  // Only ENOENT means absent; another failure must not pass for a free name.
  if (st.error().is(ENOENT)) return false;
  return fail(Error::io("inspect local-command entry at", std::string(path), std::move(st).error()));
}

// Absence is a success holding an empty optional, so publish_object_output can tell a missing
// payload or target from a failed lookup.
unix_fs::IoResult<std::optional<struct stat>> lstat_optional(const unix_fs::DirFd& dir, std::string_view name) {
  auto st = dir.lstat(name);
  if (st) return std::optional<struct stat>(*st);
  if (st.error().is(ENOENT)) return std::optional<struct stat>();
  return std::unexpected(std::move(st).error());
}

unix_fs::IoResult<unix_fs::DirFd> open_directory_at(const unix_fs::DirFd& dir, std::string_view name) {
  return dir.open_dir(name);
}

Result<std::vector<std::string>> list_names(const unix_fs::DirFd& dir, std::string_view path) {
  auto names = dir.list_names_bounded(kListNamesBound);
  if (!names)
    return fail(Error::io("enumerate local-command directory at", std::string(path), std::move(names).error()));
  return std::move(*names);
}

// An open descriptor survives a rename or removal of its directory, so this asks whether the name
// still leads to it. A vanished name is false, not an error.
Result<bool> directory_name_matches_fd(const unix_fs::DirFd& parent, std::string_view name, const unix_fs::DirFd& dir) {
  auto own = dir.stat();
  if (!own)
    return fail(Error::io("inspect local-command directory identity", std::string(name), std::move(own).error()));
  auto entry = parent.lstat(name);
  if (!entry) {
    if (entry.error().is(ENOENT)) return false;
    return fail(Error::io("verify local-command directory identity", std::string(name), std::move(entry).error()));
  }
  return S_ISDIR(entry->st_mode) && unix_fs::same_identity(*entry, *own);
}

Result<unix_fs::File> create_regular_file(const unix_fs::DirFd& dir, std::string_view name, std::string_view path) {
  auto file = dir.create_file(name, 0600);
  if (!file) return fail(Error::io("create local-command file at", std::string(path), std::move(file).error()));
  return std::move(*file);
}

Result<OpenFile> open_exact_regular_file(const unix_fs::DirFd& dir, std::string_view name, std::string_view path) {
  auto file = dir.open_regular(name);
  // Running out of resources says nothing about the file, so it stays an I/O error; other open
  // failures, a missing name included, become SourceChanged.
  if (!file && unix_fs::is_resource_exhaustion(file.error()))
    return fail(Error::io("open local-command file at", std::string(path), std::move(file).error()));
  if (!file) return fail(Error::source_changed(std::string(path)));
  auto st = file->stat();
  if (!st) return fail(Error::io("inspect local-command file at", std::string(path), std::move(st).error()));
  // Compares the whole mode: 0640 is refused just as 0644 is.
  if (st->st_mode != (S_IFREG | 0600)) return fail(Error::source_changed(std::string(path)));
  return OpenFile{std::move(*file), *st};
}

Result<void> verify_file_bytes(unix_fs::File& file, const struct stat& status, std::string_view expected,
                               std::string_view path) {
  if (static_cast<std::uint64_t>(status.st_size) != expected.size())
    return fail(Error::source_changed(std::string(path)));
  // Asks for one byte too many to expose growth after the size check: for 10 expected bytes, a
  // file now holding 11 returns 11 and the comparison fails.
  auto bytes = file.read_up_to(expected.size() + 1);
  if (!bytes) return fail(Error::io("read local-command file at", std::string(path), std::move(bytes).error()));
  auto after = file.stat();
  if (!after) return fail(Error::io("reinspect local-command file at", std::string(path), std::move(after).error()));
  if (!unix_fs::same_status(status, *after) || *bytes != expected) return fail(Error::source_changed(std::string(path)));
  return ok();
}

}  // namespace quorl::local_commands
