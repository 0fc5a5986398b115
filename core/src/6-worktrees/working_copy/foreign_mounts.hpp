// Foreign mounts: top-level entries of the repository root that belong to
// another file system than the root itself (a directory with something
// mounted on it, a file bind-mounted from elsewhere).
//
// The working copy leaves such entries out of the projection of the root and
// never writes where one sits. A scan finds them; its digest, kept by a sync
// journal, proves later that nothing was mounted, unmounted or replaced
// while an operation looked at the root; a target Checkpoint whose root
// names one is refused before anything is written.
//
// The rules a scan keeps:
//   - only top-level entries are examined, each by a status that does not
//     follow links, so a top-level symbolic link is never foreign and
//     nothing below the root is reached;
//   - an entry is foreign exactly when its device differs from the root's;
//   - the control directory `.quorl` is never examined nor reported, even
//     when it is itself a mount point;
//   - the list is in ascending byte order of names, the order of the root
//     listing it is made from.
// The caller holds the control-directory lock, which does not stop other
// processes from mounting: require_foreign_mounts is how a step that took
// time proves that the mounts it planned around are still the same.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/digest.hpp"
#include "base/result.hpp"
#include "id/id.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::working_copy {

inline constexpr std::string_view kForeignMountDomain = "quorl:working-copy-foreign-mounts:v1";

// One foreign top-level entry of the root.
struct WorkingCopyForeignMount {
  // The entry's name in the root: one component, raw bytes.
  std::string path;
  // "directory", "file", "symlink" or "other", from the entry's file type.
  std::string kind;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  friend bool operator==(const WorkingCopyForeignMount&, const WorkingCopyForeignMount&) = default;
};

// The kind text of a mode's file type: block and character devices, pipes
// and sockets are all "other".
std::string_view foreign_mount_kind(mode_t mode);

// The generic JSON form of a mount, for documents that embed it: exactly
// "device", "inode" and "kind"; the path is left out.
nlohmann::json foreign_mount_json(const WorkingCopyForeignMount& mount);

// BLAKE3 over kForeignMountDomain, one zero byte, the number of mounts
// (u32), then for each mount in list order: path length (u32), path bytes,
// device (u64), inode (u64), kind length (u32), kind bytes; big-endian.
digest::Digest foreign_mount_digest(std::span<const WorkingCopyForeignMount> mounts);

// What a scan found: the mounts, and the set of their names, which a
// projection of the root leaves out of its walk.
struct ForeignMountScan {
  std::vector<WorkingCopyForeignMount> mounts;
  std::set<std::string> paths;
};

// The scan over top-level names already listed, in their order: the root's
// device from its open handle (Io "inspect repository root"), then each name
// but ".quorl" by a status that does not follow links (Io "inspect
// repository root entry" at the root path joined with the name, also when
// the entry vanished since the listing).
Result<ForeignMountScan> scan_foreign_mounts_with_names(const repository::Repository& repo,
                                                        std::vector<std::string> names);

// Lists the whole root (Io "enumerate repository root") and scans it.
Result<ForeignMountScan> scan_foreign_mounts(const repository::Repository& repo);

// Scans the root again and requires the digest of the mounts found to be
// `expected`; SourceChanged at the root path otherwise. Returns the new scan.
Result<ForeignMountScan> require_foreign_mounts(const repository::Repository& repo, const digest::Digest& expected);

// A budget of file-system entries shared by the steps of one bounded query.
// It only grows; the caller owns it for the length of the query.
struct WorkingCopyFilesystemEntryBudget {
  // The bound's name, reported when it is exceeded.
  std::string name;
  std::uint64_t maximum = 0;
  std::uint64_t used = 0;

  // maximum - used, or 0 once used exceeds maximum.
  std::uint64_t remaining() const;
  // Adds `entries` to used, saturating.
  void charge(std::uint64_t entries);

  // Lists the root with the remaining allowance as bound and scans it. More
  // names than the allowance is QueryLimitExceeded naming the bound, used +
  // the names listed (saturating) and the maximum. Every listed name is
  // charged, the control directory included, and only after a successful
  // scan.
  Result<ForeignMountScan> scan_foreign_mounts(const repository::Repository& repo);
};

// Refuses a target Checkpoint that could not be written over this root:
// UnsupportedSourceCheckpoint when its root Tree holds ".git",
// InvalidWorkingCopy "target Checkpoint attempts to replace the repository
// control directory" when it holds ".quorl", and
// WorkingCopyForeignMountConflict for the first mount, in list order, whose
// name it holds (whatever the kinds). Read errors of the Checkpoint pass
// unchanged.
Result<void> reject_target_mount_conflicts(const repository::Repository& repo, const id::ObjectId& target_checkpoint_id,
                                           std::span<const WorkingCopyForeignMount> mounts);

}  // namespace quorl::working_copy
