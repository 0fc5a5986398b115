/*
 * Publishes restore journals to the control directory's `tmp`, loads them back, and picks free
 * names for restore sources. Publication encodes the journal and decodes it again as a trial, then
 * works through a staging file whose open handle is compared with its name before and after the
 * rename. Loading does all its work on one open handle, with a status check on either side of the
 * read, and hands that handle on with the decoded journal. Both directions share the check that a
 * name still denotes an open file.
 */
#include "workspace/restore_journal/journal_file.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "unix_fs/os_path.hpp"
#include "unix_fs/status.hpp"
#include "workspace/directories.hpp"
#include "workspace/removal_format/removal_format.hpp"

namespace quorl::workspace {

using error::Error;

namespace {

std::string tmp_path(std::string_view control_path) { return unix_fs::join_path(control_path, kTemporaryName); }

// The staging file of a new journal, created exclusively under a fresh name.
Result<std::pair<std::string, unix_fs::File>> create_staging_file(const unix_fs::DirFd& tmp, const std::string& tmp_display) {
  // Each round draws new random bytes, and only EEXIST, a name already taken, leads to another
  // round; a different error of the creation is returned at once.
  for (int attempt = 0; attempt < kRestoreNameAttempts; ++attempt) {
    const std::string name = restore_journal_staging_name(QUORL_TRY(random_bytes(tmp_display)));
    auto created = tmp.create_file(name, kRestoreJournalMode);
    if (created) return std::pair{name, std::move(*created)};
    if (!created.error().is(EEXIST))
      return fail(Error::io("create Workspace restore journal staging file", tmp_display, std::move(created.error())));
  }
  return fail(Error::invalid_workspace(std::nullopt, "could not allocate a Workspace restore journal staging file"));
}

// `name` of `tmp` still denotes `file`.
Result<void> require_names_file(const unix_fs::DirFd& tmp, std::string_view name, const unix_fs::File& file,
                                std::string_view action, const std::string& display) {
  // A comparison that could not be made and one that came out unequal are different errors: the
  // first is Io under the caller's `action`, the second SourceChanged.
  auto same = tmp.entry_matches_file(name, file);
  if (!same) return fail(Error::io(action, display, std::move(same.error())));
  if (!*same) return fail(Error::source_changed(display));
  return {};
}

}  // namespace

Result<void> require_restore_name_absent(const unix_fs::DirFd& dir, std::string_view name, std::string_view display) {
  auto status = dir.lstat(name);
  // A successful lstat is the failure here, and ENOENT is the one error that means success.
  if (status) return fail(Error::source_changed(std::string(display)));
  if (status.error().is(ENOENT)) return {};
  return fail(Error::io("inspect Workspace restore reserved name", std::string(display), std::move(status.error())));
}

Result<void> publish_restore_journal(std::string_view control_path, const unix_fs::DirFd& tmp, std::string_view name,
                                     const RestoreJournal& journal) {
  const std::string tmp_display = tmp_path(control_path);
  const std::string display = workspace_temporary_entry_path(control_path, name);
  // An early answer before anything is encoded or written. It does not reserve the name: if an
  // entry appears after this, the no-replace rename below refuses it, and that is reported as Io
  // rather than SourceChanged.
  QUORL_CHECK(require_restore_name_absent(tmp, name, display));
  const std::string bytes = QUORL_TRY(encode_restore_journal(journal));
  // A journal that cannot be read back would stop every later command of
  // its Workspace: it is refused before anything is written.
  if (auto decoded = RestoreJournal::decode(bytes); !decoded)
    return fail(Error::invalid_workspace(journal.workspace_id, format("invalid restore journal: {}", decoded.error())));

  auto [staging, file] = QUORL_TRY(create_staging_file(tmp, tmp_display));
  if (auto written = file.write_all(bytes); !written)
    return fail(Error::io("write Workspace restore journal", display, std::move(written.error())));
  // The contents are synced before the rename; otherwise a crash could leave the journal name in
  // place with its bytes missing.
  if (auto synced = file.sync(); !synced)
    return fail(Error::io("sync Workspace restore journal", display, std::move(synced.error())));
  // The rename acts on a name, not on the open file, so the staging name is first shown to lead to
  // the bytes just written.
  QUORL_CHECK(require_names_file(tmp, staging, file, "verify Workspace restore journal", display));
  if (auto moved = tmp.rename_noreplace(staging, tmp, name); !moved)
    return fail(Error::io("publish Workspace restore journal", display, std::move(moved.error())));
  // Repeated because the staging name could have changed between the check above and the rename.
  // From here on a failure leaves the published name in place, so an error does not mean that no
  // journal exists.
  QUORL_CHECK(require_names_file(tmp, name, file, "verify published Workspace restore journal", display));
  // The new name is a change of the directory, which syncing the file does not make durable.
  if (auto synced = tmp.sync(); !synced)
    return fail(Error::io("sync published Workspace restore journal", tmp_display, std::move(synced.error())));
  return {};
}

Result<std::optional<LoadedRestoreJournal>> load_restore_journal(const unix_fs::DirFd& tmp,
                                                                 std::string_view control_path, std::string_view name,
                                                                 const WorkspaceId& workspace) {
  const std::string display = workspace_temporary_entry_path(control_path, name);
  const auto invalid = [&](std::string reason) { return fail(Error::invalid_workspace(workspace, std::move(reason))); };

  auto file = tmp.open_regular(name);
  if (!file && file.error().is(ENOENT)) return std::optional<LoadedRestoreJournal>();
  // Tested ahead of the general case below, which would report the same error as InvalidWorkspace.
  if (!file && unix_fs::is_resource_exhaustion(file.error()))
    return fail(Error::io("open Workspace restore journal", display, std::move(file.error())));
  if (!file) return invalid(format("cannot open restore journal as a no-follow regular file: {}", file.error().to_string()));

  auto first = file->stat();
  if (!first) return invalid(format("cannot inspect restore journal: {}", first.error().to_string()));
  // Only the nine permission bits are compared. The sign is tested before the cast to unsigned,
  // and the size before the read.
  if ((first->st_mode & 0777) != kRestoreJournalMode || first->st_size < 0 ||
      static_cast<std::uint64_t>(first->st_size) > kMaxRestoreJournalBytes)
    return invalid("restore journal has an invalid mode or size");
  // The bound is one byte above the maximum: a file of 8,192 bytes that has grown can yield 8,193,
  // which the length comparison below refuses.
  auto bytes = file->read_up_to(kMaxRestoreJournalBytes + 1, static_cast<std::size_t>(first->st_size));
  if (!bytes && unix_fs::is_resource_exhaustion(bytes.error()))
    return fail(Error::io("read Workspace restore journal", display, std::move(bytes.error())));
  if (!bytes) return invalid(format("cannot read restore journal: {}", bytes.error().to_string()));
  auto again = file->stat();
  if (!again) return invalid(format("cannot reinspect restore journal: {}", again.error().to_string()));
  if (!unix_fs::same_status(*first, *again) || bytes->size() != static_cast<std::uint64_t>(first->st_size))
    return fail(Error::source_changed(display));
  // Both change checks come before decoding, so bytes torn by a concurrent write are reported as
  // SourceChanged and not as an invalid journal.
  QUORL_CHECK(require_names_file(tmp, name, *file, "verify Workspace restore journal", display));

  auto journal = RestoreJournal::decode(*bytes);
  if (!journal) return invalid(format("invalid restore journal: {}", journal.error()));
  return std::optional<LoadedRestoreJournal>(LoadedRestoreJournal{std::move(*journal), std::move(*file)});
}

Result<std::string> allocate_restore_source_name(std::string_view control_path, const unix_fs::DirFd& tmp,
                                                 std::string_view journal_name) {
  const std::string tmp_display = tmp_path(control_path);
  const std::string_view token = restore_token_of_journal(journal_name).value_or(std::string_view());
  for (int attempt = 0; attempt < kRestoreNameAttempts; ++attempt) {
    const std::string name = restore_source_name(token, QUORL_TRY(random_bytes(tmp_display)));
    auto status = tmp.lstat(name);
    // The name is only seen to be free. Nothing is created or held here, so it stays free only
    // until someone creates it.
    if (!status && status.error().is(ENOENT)) return name;
    if (!status)
      return fail(Error::io("inspect Workspace restore source name", tmp_display, std::move(status.error())));
  }
  return fail(Error::invalid_workspace(std::nullopt, "could not allocate a private Workspace restore source name"));
}

}  // namespace quorl::workspace
