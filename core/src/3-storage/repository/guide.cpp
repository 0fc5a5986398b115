/*
 * Moves the repository guide from a pending file in the control directory's tmp to QUORL.md in the
 * root, without replacing a file found there. The pending copy is staged first, or kept if an
 * earlier attempt left one; finish_initialization_with_guide later reads it, classifies what the
 * root holds, and then renames the copy or drops it. Without a pending copy, the root alone
 * decides the outcome. Concurrent retries are expected, so a lost race leads back to classifying
 * QUORL.md, and removals check that the name still denotes the file that was opened.
 */
#include "repository/guide.hpp"

#include <cerrno>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "repository/exact_file.hpp"
#include "repository/init.hpp"
#include "repository/repository.hpp"
#include "unix_fs/status.hpp"

namespace quorl::repository {

namespace {

using error::Error;

// The pending guide could not be opened: a resource ran out, or what bears
// its name is not the regular file initialisation writes.
Error pending_open_error(const std::string& path, const error::OsError& e) {
  if (unix_fs::is_resource_exhaustion(e)) return Error::io("open pending repository guide", path, e);
  return Error::invalid_repository(
      path, quorl::format("repository guide pending file is not a regular no-follow file: {}", e.to_string()));
}

// The pending guide's bytes, or none when its name vanished while it was
// read: another process retrying the same key has published it meanwhile.
Result<std::optional<std::string>> read_pending_unless_vanished(const unix_fs::DirFd& tmp,
                                                                std::string_view pending_path,
                                                                unix_fs::File& file) {
  const std::string path(pending_path);
  auto before = file.stat();
  if (!before) return fail(Error::io("inspect pending repository guide", path, before.error()));
  if ((before->st_mode & 07777) != kGuideMode)
    return fail(Error::invalid_repository(path, "repository guide pending file has an invalid mode"));
  // The extra byte makes an oversized file visible: it yields kMaxGuideBytes + 1 bytes and fails
  // the size check at the end, instead of passing as a truncated guide.
  auto bytes = file.read_up_to(kMaxGuideBytes + 1);
  if (!bytes) return fail(Error::io("read pending repository guide", path, bytes.error()));
  auto after = file.stat();
  if (!after) return fail(Error::io("reinspect pending repository guide", path, after.error()));
  // A rename by a concurrent retry changes neither value, so that case gets past this test and is
  // recognised by the name check below. A difference here means that the content was touched.
  if (after->st_size != before->st_size || after->st_mtim.tv_sec != before->st_mtim.tv_sec ||
      after->st_mtim.tv_nsec != before->st_mtim.tv_nsec)
    return fail(Error::source_changed(path));
  auto still_named = tmp.entry_matches_file(kPendingGuideName, file);
  // Only a missing name gives the empty result; a name that now denotes another file is
  // SourceChanged. detail::read_unchanged would turn the missing name into an I/O error, which
  // would stop a retry that can still finish.
  if (!still_named && still_named.error().is(ENOENT)) return std::optional<std::string>();
  if (!still_named) return fail(Error::io("verify pending repository guide", path, still_named.error()));
  if (!*still_named) return fail(Error::source_changed(path));
  if (bytes->empty() || bytes->size() > kMaxGuideBytes) {
    return fail(Error::invalid_repository(
        path, quorl::format("repository guide pending file must contain between 1 and {} bytes", kMaxGuideBytes)));
  }
  return std::optional<std::string>(std::move(*bytes));
}

// The root's `QUORL.md` classified against `guide`; absent is "skipped_nonblank".
Result<RepositoryGuideOutcome> classify_or_skipped(const Repository& repository, std::string_view guide) {
  auto existing = QUORL_TRY(classify_existing_repository_guide(repository, guide));
  if (existing) return *existing;
  return RepositoryGuideOutcome{RepositoryGuideStatus::SkippedNonblank, std::nullopt};
}

// A `QUORL.md` appeared before ours could be published: report it and drop
// the pending copy if it is still ours.
Result<RepositoryGuideOutcome> defer_to_existing(const Repository& repository, const unix_fs::DirFd& tmp,
                                                 std::string_view tmp_path, const unix_fs::File& pending,
                                                 std::string_view guide, const std::string& guide_path) {
  auto existing = QUORL_TRY(classify_existing_repository_guide(repository, guide));
  // The rename reported the name taken or the pending file gone, yet the root has no QUORL.md now.
  // The two observations do not fit together, so no outcome is reported.
  if (!existing) return fail(Error::source_changed(guide_path));
  // Removal comes after the classification, so a failure to classify leaves the pending copy for a
  // retry. If a concurrent retry has already moved the copy, this succeeds without doing anything.
  QUORL_CHECK(remove_named_file_if_same(tmp, tmp_path, pending));
  return *existing;
}

// Renames the pending guide to `QUORL.md` without replacing anything and
// proves the published file holds the pending bytes.
Result<RepositoryGuideOutcome> publish_pending(const Repository& repository, const unix_fs::DirFd& tmp,
                                               std::string_view tmp_path, const unix_fs::File& pending,
                                               std::string_view pending_bytes, std::string_view guide) {
  const std::string guide_path = join_path(repository.root, kGuideFileName);
  auto renamed = tmp.rename_noreplace(kPendingGuideName, repository.root_dir, kGuideFileName);
  if (!renamed) {
    // Taken by someone else's file, or the pending guide already moved by a
    // concurrent retry of the same key: either way `QUORL.md` now decides.
    if (renamed.error().is(EEXIST) || renamed.error().is(ENOENT))
      return defer_to_existing(repository, tmp, tmp_path, pending, guide, guide_path);
    return fail(Error::io("publish repository guide", guide_path, renamed.error()));
  }
  // The new name is made durable before the removal of the old one: a power
  // cut between the two syncs must leave the guide under one name at least,
  // never under none.
  if (auto s = repository.root_dir.sync(); !s)
    return fail(Error::io("sync repository root after guide publication", repository.root, s.error()));
  if (auto s = tmp.sync(); !s)
    return fail(Error::io("sync repository temporary directory after guide publication", std::string(tmp_path), s.error()));
  // The rename worked by name, so this confirms that the entry now in the root is the very file
  // whose bytes were read.
  auto same = repository.root_dir.entry_matches_file(kGuideFileName, pending);
  if (!same) return fail(Error::io("verify published repository guide", guide_path, same.error()));
  if (!*same) return fail(Error::source_changed(guide_path));
  const digest::Digest expected = digest::Hasher().update(pending_bytes).finish();
  // The comparison is with the pending bytes, not with `guide`, because a copy kept from an
  // earlier attempt may differ. If the pending file holds "A" and `guide` is "B", QUORL.md rightly
  // holds "A"; comparing with "B" would give PreservedExisting and fail the publication.
  auto published = QUORL_TRY(classify_existing_repository_guide(repository, pending_bytes));
  // A missing digest also compares unequal to `expected`, so it is refused here as well.
  if (!published || published->status != RepositoryGuideStatus::ExistingExact || published->digest != expected)
    return fail(Error::source_changed(guide_path));
  return RepositoryGuideOutcome{RepositoryGuideStatus::Created, expected};
}

Result<RepositoryGuideOutcome> finish_guide(const Repository& repository, std::string_view guide) {
  const std::string tmp_path = join_path(repository.control_path, kTmpDirName);
  const std::string pending_path = join_path(tmp_path, kPendingGuideName);
  auto tmp = repository.control_dir.open_dir(kTmpDirName);
  if (!tmp) return fail(Error::io("open repository temporary directory for guide publication", tmp_path, tmp.error()));
  auto pending = tmp->open_regular(kPendingGuideName);
  // A retry that follows a completed publication ends here, and so reports the file as existing
  // rather than created.
  if (!pending && pending.error().is(ENOENT)) return classify_or_skipped(repository, guide);
  if (!pending) return fail(pending_open_error(pending_path, pending.error()));
  auto bytes = QUORL_TRY(read_pending_unless_vanished(*tmp, pending_path, *pending));
  if (!bytes) return classify_or_skipped(repository, guide);
  auto existing = QUORL_TRY(classify_existing_repository_guide(repository, guide));
  // A guide already in the root wins whether or not it matches, and the pending copy is dropped.
  // If one appears only after this check, the non-replacing rename in publish_pending fails and
  // leads to the same result.
  if (existing) {
    QUORL_CHECK(remove_named_file_if_same(*tmp, tmp_path, *pending));
    return *existing;
  }
  return publish_pending(repository, *tmp, tmp_path, *pending, *bytes, guide);
}

}  // namespace

std::string_view to_string(RepositoryGuideStatus status) {
  switch (status) {
    case RepositoryGuideStatus::Created: return "created";
    case RepositoryGuideStatus::ExistingExact: return "existing_exact";
    case RepositoryGuideStatus::PreservedExisting: return "preserved_existing";
    case RepositoryGuideStatus::SkippedNonblank: return "skipped_nonblank";
  }
  // Reached only by a value that matches none of the cases above.
  return "skipped_nonblank";
}

Result<bool> root_contains_only_init_staging(const unix_fs::DirFd& root, std::string_view root_path,
                                             std::string_view staging_name) {
  auto names = root.list_names_bounded(1);
  if (!names) return fail(Error::io("enumerate repository root before guide publication", std::string(root_path), names.error()));
  // An empty listing gives false too: the staging name itself has to be there.
  return names->size() == 1 && (*names)[0] == staging_name;
}

Result<void> preserve_or_publish_pending_repository_guide(const unix_fs::DirFd& tmp, std::string_view tmp_path,
                                                          std::string_view guide) {
  const std::string pending_path = join_path(tmp_path, kPendingGuideName);
  auto pending = tmp.open_regular(kPendingGuideName);
  if (pending) {
    // The bytes are discarded; the call is made for its checks of mode, size and stability. They
    // are not compared with `guide`, so a valid copy from an earlier attempt stays even when its
    // text differs. A name that vanishes during the read is an error here.
    QUORL_TRY(read_pending_repository_guide(tmp, pending_path, *pending));
    return ok();
  }
  // `tmp` is both the staging directory and the target, so the pending name appears only once its
  // content is complete and synced.
  if (pending.error().is(ENOENT))
    return publish_exact_init_file(tmp, tmp_path, tmp, tmp_path, kPendingGuideName, guide, kGuideMode);
  return fail(pending_open_error(pending_path, pending.error()));
}

Result<void> remove_pending_repository_guide(const unix_fs::DirFd& staging, std::string_view staging_path) {
  const std::string tmp_path = join_path(staging_path, kTmpDirName);
  auto tmp = staging.open_dir(kTmpDirName);
  // A missing tmp directory is an error, whereas a missing pending file inside it counts as
  // already removed.
  if (!tmp) return fail(Error::io("open repository temporary directory for guide cleanup", tmp_path, tmp.error()));
  return remove_named_file_if_present(*tmp, tmp_path);
}

Result<void> remove_named_file_if_present(const unix_fs::DirFd& dir, std::string_view dir_path) {
  auto file = dir.open_regular(kPendingGuideName);
  if (!file && file.error().is(ENOENT)) return ok();
  if (!file)
    return fail(pending_open_error(join_path(dir_path, kPendingGuideName), file.error()));
  // The file stays open during the removal, so its inode number cannot be reused by a new file and
  // the identity comparison stays meaningful.
  return remove_named_file_if_same(dir, dir_path, *file);
}

// Acts on the pending guide's name in `dir`, whatever `file` is, so `file` has to be one opened
// from that name.
Result<void> remove_named_file_if_same(const unix_fs::DirFd& dir, std::string_view dir_path,
                                       const unix_fs::File& file) {
  const std::string path = join_path(dir_path, kPendingGuideName);
  auto entry = dir.lstat(kPendingGuideName);
  // A name that is already gone is the wanted end state, which lets cleanup be repeated or run
  // beside another retry.
  if (!entry && entry.error().is(ENOENT)) return ok();
  if (!entry) return fail(Error::io("verify repository initialization cleanup file", path, entry.error()));
  auto opened = file.stat();
  if (!opened) return fail(Error::io("verify repository initialization cleanup file", path, opened.error()));
  // The entry comes from lstat, so a symbolic link put under the name is seen as a link and
  // refused, even if it leads to the same file.
  if (!S_ISREG(entry->st_mode) || !unix_fs::same_identity(*entry, *opened))
    return fail(Error::source_changed(path));
  if (auto u = dir.unlink_file(kPendingGuideName); !u)
    return fail(Error::io("remove repository initialization cleanup file", path, u.error()));
  if (auto s = dir.sync(); !s)
    return fail(Error::io("sync repository initialization cleanup", std::string(dir_path), s.error()));
  return ok();
}

Result<std::string> read_pending_repository_guide(const unix_fs::DirFd& tmp, std::string_view pending_path,
                                                  unix_fs::File& file) {
  auto bytes = QUORL_TRY(read_pending_unless_vanished(tmp, pending_path, file));
  if (!bytes) {
    // The empty result no longer carries the OS error, so ENOENT is built anew for callers that
    // need the file to stay in place.
    return fail(Error::io("verify pending repository guide", std::string(pending_path),
                          error::OsError::from_errno(ENOENT)));
  }
  return std::move(*bytes);
}

Result<std::optional<RepositoryGuideOutcome>> classify_existing_repository_guide(const Repository& repository,
                                                                                 std::string_view guide) {
  using Found = std::optional<RepositoryGuideOutcome>;
  const std::string path = join_path(repository.root, kGuideFileName);
  const unix_fs::DirFd& root = repository.root_dir;
  auto entry = root.lstat(kGuideFileName);
  if (!entry && entry.error().is(ENOENT)) return Found();
  if (!entry) return fail(Error::io("inspect repository guide", path, entry.error()));
  // A directory or a symbolic link under the name is left alone and never opened, so the outcome
  // has no digest.
  if (!S_ISREG(entry->st_mode)) return Found(RepositoryGuideOutcome{RepositoryGuideStatus::PreservedExisting, std::nullopt});
  auto file = root.open_regular(kGuideFileName);
  // The file may vanish between the lstat and the open; that counts as absent, just as if the
  // lstat had missed it.
  if (!file && file.error().is(ENOENT)) return Found();
  if (!file) return fail(Error::io("open existing repository guide without following links", path, file.error()));
  auto before = file->stat();
  if (!before) return fail(Error::io("inspect existing repository guide", path, before.error()));
  // As with the pending guide, one byte above the limit is enough to tell that a file is too
  // large. Unlike there, an oversized or empty file is no error, because it belongs to whoever put
  // it there.
  const std::string bytes = QUORL_TRY(detail::read_unchanged(
      root, kGuideFileName, *file, *before, kMaxGuideBytes + 1, path,
      {"read existing repository guide", "reinspect existing repository guide", "verify existing repository guide"}));
  RepositoryGuideOutcome found;
  found.status = bytes == guide ? RepositoryGuideStatus::ExistingExact : RepositoryGuideStatus::PreservedExisting;
  // Beyond the limit `bytes` is only a prefix, and its digest would not be that of the file. A
  // file of exactly kMaxGuideBytes gets a digest, one a byte longer does not. The earlier size can
  // be used because read_unchanged has confirmed it.
  if (static_cast<std::uint64_t>(before->st_size) <= kMaxGuideBytes) found.digest = digest::Hasher().update(bytes).finish();
  return Found(found);
}

Result<RepositoryInitialization> finish_initialization_with_guide(RepositoryInitOperationOutcome outcome,
                                                                  std::optional<std::string_view> guide) {
  // Without a guide nothing is looked up, so neither a pending copy nor an existing QUORL.md
  // affects the result.
  if (!guide) return RepositoryInitialization{std::move(outcome), std::nullopt};
  // This has to run before `outcome` is moved, since it works on the repository inside it. If it
  // fails, the caller receives the guide's error in place of the initialization outcome.
  RepositoryGuideOutcome guide_outcome = QUORL_TRY(finish_guide(outcome.repository, *guide));
  return RepositoryInitialization{std::move(outcome), guide_outcome};
}

}  // namespace quorl::repository
