// repository::Repository: one opened repository.
//
// A repository is a root directory holding the control directory `.quorl`:
//
//   .quorl/format            the format marker (repository/format.hpp)
//   .quorl/objects           the object store
//   .quorl/tmp               staging files of every writer
//   .quorl/local-operations  the receipts of local commands (mode 0700)
//
// Opening verifies the control directory and the marker and opens the object
// store. The value carries directory handles rather than bare paths: every
// later file operation is made relative to the directories that were
// verified, never through a path that could since have been swapped. The
// value is a snapshot of what was verified at open time and holds no lock;
// operations that need consistency lock the control directory themselves and
// confirm it is still the one opened here. Copies share the handles.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "id/id.hpp"
#include "repository/format.hpp"
#include "repository/paths.hpp"
#include "store/store.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::repository {

struct RepositoryInitialization;

struct Repository {
  // Present exactly for formats 11 to 14.
  std::optional<LegacyEventCutoff> legacy_event_cutoff;
  // The root exactly as passed to open_root (canonical when reached through
  // discover or open).
  std::string root;
  // `root` joined with `.quorl`.
  std::string control_path;
  store::ObjectStore objects;
  unix_fs::DirFd root_dir;
  // Opened from root_dir without following links.
  unix_fs::DirFd control_dir;
  std::uint32_t format = 0;

  // Walks up from `start` (a directory, or a file whose directory is used) to
  // the first directory whose `.quorl` entry exists, and opens it there. The
  // first `.quorl` found ends the search, whatever it is: a broken control
  // path is reported, never skipped in favour of an outer repository.
  static Result<Repository> discover(std::string start);
  // Canonicalises `path` and opens the repository rooted exactly there.
  static Result<Repository> open(std::string_view path);
  // Opens the repository rooted at `root`, taken as is.
  static Result<Repository> open_root(std::string root);

  // Creates a format-14 repository at `root`, idempotently under `key`, and
  // offers `guide` (1 to 65,536 bytes) as the root's `QUORL.md`. Declared
  // here, defined with its types in repository/init.hpp.
  static Result<RepositoryInitialization> init_idempotent_with_guide(std::string root, std::string_view key,
                                                                     std::string_view guide);
  // As above; without a guide nothing is offered and no guide outcome is
  // reported.
  static Result<RepositoryInitialization> init_idempotent_internal(std::string root, std::string_view key,
                                                                   std::optional<std::string_view> guide);

  // The receipt namespace `local-operations`: absent is none unless `create`
  // asks to create it (mode 0700). The handle is a real, same-mount directory
  // of mode 0700 that is still the entry of that name.
  Result<std::optional<unix_fs::DirFd>> open_local_operations_directory(bool create) const;

  // Checks the IDs of the unwrapped legacy Events found in authority against
  // the marker's cutoff; formats without a cutoff pass. InvalidHistory on a
  // difference.
  Result<void> validate_legacy_event_cutoff(std::span<const id::ObjectId> legacy_event_ids) const;

  // The control path joined with `format`.
  std::string marker_path() const { return join_path(control_path, kFormatFileName); }
};

// InvalidRepository at `path` unless the open directory's permission bits
// are exactly one of `modes`.
Result<void> require_directory_mode(const unix_fs::DirFd& dir, std::string_view path,
                                    std::initializer_list<std::uint32_t> modes);

}  // namespace quorl::repository
