/*
 * Compares the device of each top-level root entry with the root's own device, collects those that
 * differ, and condenses them into a digest that a later scan can be checked against. The unbounded
 * scan, the repeated check and the budgeted scan all end in the same loop over a ready list of
 * names; they differ in how the names are listed and in what is done with the result. Listing
 * order passes unchanged into the mount list and from there into the digest. The last function
 * matches a target Checkpoint's root names against such a list.
 */
#include "working_copy/foreign_mounts.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "checkpoint/tree/entries.hpp"
#include "error/error.hpp"
#include "object/object.hpp"
#include "repository/paths.hpp"
#include "repository/repository.hpp"
#include "working_copy/files.hpp"

namespace quorl::working_copy {

using error::Error;

namespace {

// Compares by subtracting from the maximum, so the test itself cannot wrap: with a one below the
// maximum and b = 2, the room left is 1, 2 > 1 holds, and the maximum comes back instead of 0.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The root's names, sorted by raw bytes; with a bound, at most bound + 1 of
// them, so that an overflow shows in the count.
Result<std::vector<std::string>> list_root(const repository::Repository& repo, std::size_t bound) {
  auto names = repo.root_dir.list_names_bounded(bound);
  if (!names) return fail(Error::io("enumerate repository root", repo.root, names.error()));
  return std::move(*names);
}

}  // namespace

// These texts are hashed by foreign_mount_digest, so rewording one changes the digest of each list
// that holds a mount of that kind, and a digest kept from before no longer matches.
std::string_view foreign_mount_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "directory";
  if (S_ISREG(mode)) return "file";
  if (S_ISLNK(mode)) return "symlink";
  return "other";
}

nlohmann::json foreign_mount_json(const WorkingCopyForeignMount& mount) {
  return nlohmann::json{{"device", mount.device}, {"inode", mount.inode}, {"kind", mount.kind}};
}

digest::Digest foreign_mount_digest(std::span<const WorkingCopyForeignMount> mounts) {
  digest::Hasher hasher = digest::Hasher::with_domain(kForeignMountDomain);
  // The count is hashed even when it is 0, so an empty list has a definite digest too. The length
  // before each path and kind marks where the variable-length bytes end, which keeps neighbouring
  // fields from running into each other.
  hasher.u32(static_cast<std::uint32_t>(mounts.size()));
  for (const WorkingCopyForeignMount& mount : mounts) {
    hasher.u32(static_cast<std::uint32_t>(mount.path.size())).update(mount.path);
    hasher.u64(mount.device).u64(mount.inode);
    hasher.u32(static_cast<std::uint32_t>(mount.kind.size())).update(mount.kind);
  }
  return hasher.finish();
}

Result<ForeignMountScan> scan_foreign_mounts_with_names(const repository::Repository& repo,
                                                        std::vector<std::string> names) {
  auto root = repo.root_dir.stat();
  if (!root) return fail(Error::io("inspect repository root", repo.root, root.error()));
  ForeignMountScan scan;
  for (std::string& name : names) {
    if (name == repository::kControlDirName) continue;
    auto entry = repo.root_dir.lstat(name);
    // One entry that cannot be inspected fails the whole scan; no partial list is returned.
    if (!entry)
      return fail(Error::io("inspect repository root entry", repository::join_path(repo.root, name), entry.error()));
    if (entry->st_dev == root->st_dev) continue;
    // The set takes its copy before the next statement moves the string away; in the other order
    // it would store a moved-from name.
    scan.paths.insert(name);
    scan.mounts.push_back({std::move(name), std::string(foreign_mount_kind(entry->st_mode)),
                           static_cast<std::uint64_t>(entry->st_dev), static_cast<std::uint64_t>(entry->st_ino)});
  }
  return scan;
}

Result<ForeignMountScan> scan_foreign_mounts(const repository::Repository& repo) {
  return scan_foreign_mounts_with_names(repo, QUORL_TRY(list_root(repo, kNoBound)));
}

Result<ForeignMountScan> require_foreign_mounts(const repository::Repository& repo, const digest::Digest& expected) {
  ForeignMountScan scan = QUORL_TRY(scan_foreign_mounts(repo));
  // The digest covers path, device, inode and kind, so a different file system mounted under the
  // same name is noticed as well.
  if (foreign_mount_digest(scan.mounts) != expected) return fail(Error::source_changed(repo.root));
  return scan;
}

// The test guards an unsigned subtraction: used = 12 with maximum = 10 would otherwise wrap to a
// huge allowance. That state is reachable because charge() does not compare with the maximum.
std::uint64_t WorkingCopyFilesystemEntryBudget::remaining() const { return used > maximum ? 0 : maximum - used; }

void WorkingCopyFilesystemEntryBudget::charge(std::uint64_t entries) { used = saturating_add(used, entries); }

Result<ForeignMountScan> WorkingCopyFilesystemEntryBudget::scan_foreign_mounts(const repository::Repository& repo) {
  const std::uint64_t allowance = remaining();
  std::vector<std::string> names = QUORL_TRY(list_root(repo, static_cast<std::size_t>(allowance)));
  // The count is saved here because the names are moved into the scan before they are charged.
  const std::uint64_t listed = names.size();
  // With maximum 100 and used 90 the allowance is 10, and the listing stops at 11 names at most.
  // Eleven names fail here, reported as 101 against 100; exactly ten pass and bring used to 100. A
  // failure leaves used as it was.
  if (listed > allowance) return fail(Error::query_limit_exceeded(name, saturating_add(used, listed), maximum));
  ForeignMountScan scan = QUORL_TRY(scan_foreign_mounts_with_names(repo, std::move(names)));
  charge(listed);
  return scan;
}

Result<void> reject_target_mount_conflicts(const repository::Repository& repo, const id::ObjectId& target_checkpoint_id,
                                           std::span<const WorkingCopyForeignMount> mounts) {
  const std::vector<object::TreeEntry> root =
      QUORL_TRY(checkpoint::checkpoint_root_entries(repo, target_checkpoint_id));
  QUORL_CHECK(checkpoint::require_supported_root_entries(target_checkpoint_id, root));
  // The set holds views rather than copies, so `root` has to outlive it.
  std::set<std::string_view> names;
  for (const object::TreeEntry& entry : root) names.insert(entry.name());
  if (names.contains(repository::kControlDirName))
    return fail(invalid("target Checkpoint attempts to replace the repository control directory"));
  for (const WorkingCopyForeignMount& mount : mounts) {
    if (names.contains(mount.path))
      return fail(Error::working_copy_foreign_mount_conflict(mount.path, mount.device, target_checkpoint_id));
  }
  return ok();
}

}  // namespace quorl::working_copy
