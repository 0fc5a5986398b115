// Discovery and opening of a repository, the receipt namespace opener and the
// checks shared with initialisation.
#include <sys/stat.h>

#include <cerrno>

#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "local_operation/storage.hpp"
#include "repository/repository.hpp"

namespace quorl::repository {

namespace {

using error::Error;

// Upper bound on the format file. The 61-byte format-14 marker fits within it.
constexpr std::uint64_t kMaxMarkerBytes = 64;

// Reads the marker: bounded by its size before the read and again while
// reading, so a marker that grows meanwhile is refused, never truncated.
Result<std::string> read_marker(const unix_fs::DirFd& control_dir, const std::string& marker_path) {
  // Opened relative to the control directory's handle; the path argument serves the error
  // messages.
  auto file = control_dir.open_regular(kFormatFileName);
  if (!file) return fail(Error::io("open repository format file", marker_path, file.error()));
  auto st = file->stat();
  if (!st) return fail(Error::io("inspect repository format file", marker_path, st.error()));
  const auto size = static_cast<std::uint64_t>(st->st_size);
  // A file of 64 bytes passes and one of 65 is refused here, before any content is read.
  if (size > kMaxMarkerBytes) {
    return fail(Error::invalid_repository(
        marker_path, quorl::format("format file is {} bytes; maximum is {}", size, kMaxMarkerBytes)));
  }
  // Asks for 65 bytes, one more than allowed: if the file grew after the size check, the extra
  // byte arrives and the next test refuses it.
  auto bytes = file->read_up_to(kMaxMarkerBytes + 1);
  if (!bytes) return fail(Error::io("read repository format file", marker_path, bytes.error()));
  if (bytes->size() > kMaxMarkerBytes) {
    return fail(Error::invalid_repository(marker_path, "format file grew beyond the supported limit while being read"));
  }
  return std::move(*bytes);
}

}  // namespace

// Walks from the start towards the file system root and opens the nearest directory holding
// `.quorl`. From `/a/b/c` it tries `/a/b/c`, `/a/b`, `/a` and `/`.
Result<Repository> Repository::discover(std::string start) {
  // Links are resolved first, so each step to a parent follows the real directory tree.
  auto canonical = canonicalize_path(start);
  if (!canonical) return fail(Error::io("canonicalize repository search path", start, canonical.error()));
  std::string dir = std::move(*canonical);
  // A search may start at a file, in which case it begins in the directory containing it.
  auto st = stat_path(dir);
  if (st && !S_ISDIR(st->st_mode)) dir = parent_path(dir);
  for (;;) {
    const std::string control = join_path(dir, kControlDirName);
    // Does not follow links. A `.quorl` that is a link or a file ends the search with an error
    // instead of being passed over in favour of a repository higher up.
    auto entry = lstat_path(control);
    if (entry) {
      if (S_ISDIR(entry->st_mode)) return open_root(std::move(dir));
      return fail(Error::invalid_repository(control, "control path must be a real directory"));
    }
    // Only a missing entry lets the search climb. An unreadable directory stops it, since a
    // repository there might otherwise be overlooked.
    if (!entry.error().is(ENOENT)) return fail(Error::io("inspect repository control path", control, entry.error()));
    dir = parent_path(dir);
    // An empty parent marks the top of the tree and ends the loop. The error names the path the
    // caller gave, not the last directory tried.
    if (dir.empty()) return fail(Error::repository_not_found(std::move(start)));
  }
}

// Unlike discover, looks at this one directory and does not climb to its parents.
Result<Repository> Repository::open(std::string_view path) {
  auto canonical = canonicalize_path(path);
  if (!canonical) return fail(Error::io("canonicalize repository root", std::string(path), canonical.error()));
  return open_root(std::move(*canonical));
}

// Stores `root` as given, so callers pass a canonical path. The control directory is opened
// through the root's handle, and the marker is parsed before the object store is opened because
// the store needs the format.
Result<Repository> Repository::open_root(std::string root) {
  auto root_dir = unix_fs::DirFd::open_ambient(root);
  if (!root_dir) return fail(Error::io("open repository root directory", root, root_dir.error()));
  std::string control_path = join_path(root, kControlDirName);
  auto control_dir = root_dir->open_dir(kControlDirName);
  if (!control_dir) {
    if (control_dir.error().is(ENOENT)) return fail(Error::repository_not_found(std::move(root)));
    return fail(Error::io("open repository control directory", control_path, control_dir.error()));
  }
  const std::string marker_path = join_path(control_path, kFormatFileName);
  const std::string marker = QUORL_TRY(read_marker(*control_dir, marker_path));
  ParsedFormat parsed = QUORL_TRY(parse_format(marker, marker_path));
  store::ObjectStore objects =
      QUORL_TRY(store::ObjectStore::from_control_dir(control_path, *control_dir, parsed.format));
  // The strings and handles are moved into the result, so this must stay after their last use
  // above. The repository then owns both directory handles.
  return Repository{
      .legacy_event_cutoff = parsed.legacy_event_cutoff,
      .root = std::move(root),
      .control_path = std::move(control_path),
      .objects = std::move(objects),
      .root_dir = std::move(*root_dir),
      .control_dir = std::move(*control_dir),
      .format = parsed.format,
  };
}

Result<std::optional<unix_fs::DirFd>> Repository::open_local_operations_directory(bool create) const {
  const local_operation::ControlDirectory control{
      .handle = control_dir, .path = control_path, .format = format, .is_capacity_migration = {}};
  return local_operation::open_local_operations_directory(control, create);
}

// Holds the marker's commitment against the legacy Events found: if it commits to 3 and the caller
// passes 2, the check fails. A marker without a cutoff makes no commitment, so any list passes.
Result<void> Repository::validate_legacy_event_cutoff(std::span<const id::ObjectId> legacy_event_ids) const {
  if (!legacy_event_cutoff) return ok();
  // The namespace qualifier is required: inside this method the plain name means the member
  // holding the marker's cutoff, not the function.
  const LegacyEventCutoff found = repository::legacy_event_cutoff(legacy_event_ids);
  if (found == *legacy_event_cutoff) return ok();
  return fail(Error::invalid_history(
      std::nullopt,
      quorl::format("format-11-or-later legacy Event cutoff mismatch: marker commits to {} Event(s) with digest "
                    "{}, but authority contains {} unwrapped legacy Event(s) with digest {}",
                    legacy_event_cutoff->event_count, id::encode_hex(legacy_event_cutoff->digest),
                    found.event_count, id::encode_hex(found.digest))));
}

Result<void> require_directory_mode(const unix_fs::DirFd& dir, std::string_view path,
                                    std::initializer_list<std::uint32_t> modes) {
  auto st = dir.stat();
  if (!st) return fail(Error::io("inspect initialization directory", std::string(path), st.error()));
  // The mask keeps the setuid, setgid and sticky bits as well as the permissions, so a directory
  // with mode 02755 does not match 0755.
  const std::uint32_t bits = st->st_mode & 07777;
  if (S_ISDIR(st->st_mode)) {
    for (std::uint32_t mode : modes) {
      if (bits == mode) return ok();
    }
  }
  return fail(Error::invalid_repository(std::string(path), "repository initialization directory has an invalid type or mode"));
}

}  // namespace quorl::repository
