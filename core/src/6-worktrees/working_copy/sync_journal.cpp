/*
 * Finds the one operation a previous sync left in the temporary directory, proves it against its
 * own journal and hands back the open handles. Loading narrows step by step: a single candidate
 * name, an exact set of entries, modes and sizes, a stable read of the journal, then the
 * identities that journal recorded. The pending final cleanup is loaded before the journal,
 * because the name it owns decides whether a retired directory without a journal is acceptable.
 * The yes-or-no queries are built on that combined load. A separate check repeats the directory
 * identity tests by name, for callers about to move entries.
 */
#include "working_copy/sync_journal.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>
#include <vector>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "repository/paths.hpp"
#include "repository/repository.hpp"
#include "working_copy/files.hpp"
#include "working_copy/names.hpp"
#include "working_copy/storage.hpp"

namespace quorl::working_copy {

using error::Error;

namespace {

// The final prefix is tested separately so that a final cleanup journal is not taken for a retired
// operation directory, even where its name also begins with the cleanup prefix.
bool is_candidate(std::string_view name) {
  return name == kSyncActiveName || (name.starts_with(kSyncCleanupPrefix) && !name.starts_with(kSyncCleanupFinalPrefix));
}

// The entry `name` of `parent` is a directory of identity `expected`.
Result<void> require_named_directory(const unix_fs::DirFd& parent, std::string_view name,
                                     const FileIdentity& expected, const std::string& path) {
  // The status is that of the entry itself, so a symbolic link fails the directory test below even
  // when it points at the expected directory.
  auto status = parent.lstat(name);
  if (!status) {
    // A missing name counts as a change since the identity was recorded; other errors say nothing
    // about the entry and stay Io.
    if (status.error().is(ENOENT)) return fail(Error::source_changed(path));
    return fail(Error::io("verify working-copy sync operation", path, status.error()));
  }
  if (!S_ISDIR(status->st_mode) || FileIdentity::of(*status) != expected) return fail(Error::source_changed(path));
  return ok();
}

// `text` is a format pattern whose placeholder receives the system error; `action` and `path` go
// to open_failure beside it.
Result<unix_fs::File> open_operation_file(const unix_fs::DirFd& operation, std::string_view name,
                                          std::string_view action, const std::string& path, std::string_view text) {
  auto opened = operation.open_regular(name);
  if (!opened) return fail(open_failure(opened.error(), action, path, format(text, opened.error().to_string())));
  return std::move(*opened);
}

}  // namespace

// Each stage relies on the one before, so the order matters: the listing decides which files are
// opened, the journal is decoded before any identity can be compared, and handles are returned
// only after the last comparison.
Result<std::optional<LoadedJournal>> load_journal_with_final(const repository::Repository& repo,
                                                             const unix_fs::DirFd& control,
                                                             std::optional<std::string_view> bound_name) {
  const std::string tmp_path = repository::join_path(repo.control_path, kTemporaryDirectoryName);
  const unix_fs::DirFd tmp = QUORL_TRY(open_temporary(repo.control_path, control));
  auto listed = tmp.list_names_bounded(kNoBound);
  if (!listed) return fail(Error::io("enumerate repository temporary directory", tmp_path, listed.error()));
  std::vector<std::string> candidates;
  for (std::string& name : *listed)
    if (is_candidate(name)) candidates.push_back(std::move(name));
  if (candidates.empty()) return std::optional<LoadedJournal>();
  // An active operation beside a retired one, or two retired ones, leaves no rule for which to
  // finish first, so nothing is chosen.
  if (candidates.size() > 1) return fail(invalid("multiple active or retired working-copy recovery operations exist"));

  const std::string& name = candidates.front();
  const bool retired = name != kSyncActiveName;
  const std::string path = repository::join_path(tmp_path, name);
  const auto in_operation = [&](std::string_view entry) { return repository::join_path(path, entry); };

  auto opened = tmp.open_dir_no_xdev(name);
  if (!opened)
    return fail(open_failure(opened.error(), "open working-copy sync operation", path,
                             format("cannot open sync operation without following links or mounts: {}",
                                    opened.error().to_string())));
  unix_fs::DirFd operation = std::move(*opened);
  QUORL_CHECK(require_directory_mode(operation, path));

  auto entries = operation.list_names_bounded(kNoBound);
  if (!entries) return fail(Error::io("enumerate working-copy sync operation", path, entries.error()));
  const bool has_journal = std::ranges::find(*entries, kJournalName) != entries->end();
  // Only a retired directory may lack its journal here. An active one without it falls through to
  // the entry check below and is refused there.
  if (retired && !has_journal) {
    // Its journal became the final cleanup journal, which owns what is left.
    if (bound_name && *bound_name == name) return std::optional<LoadedJournal>();
    return fail(invalid("journal-less cleanup operation is not bound to the final cleanup marker"));
  }
  // A complete listing is sorted by bytes, and so are these.
  const std::vector<std::string_view> expected = {kJournalName, kNextRecordName, kStageName, kTombName};
  // With `next-record` gone the other three must all remain. For example, journal, stage and tomb
  // pass with has_next_record false, while journal, next-record and stage match neither list and
  // are refused, as is any extra entry.
  const std::vector<std::string_view> displaced_lost = {kJournalName, kStageName, kTombName};
  const bool has_next_record = std::ranges::equal(*entries, expected);
  if (!has_next_record && !std::ranges::equal(*entries, displaced_lost))
    return fail(invalid("active sync operation has unexpected entries"));

  auto stage = operation.open_dir_no_xdev(kStageName);
  if (!stage) return fail(Error::io("open working-copy sync stage", in_operation(kStageName), stage.error()));
  auto tomb = operation.open_dir_no_xdev(kTombName);
  if (!tomb) return fail(Error::io("open working-copy sync tomb", in_operation(kTombName), tomb.error()));
  QUORL_CHECK(require_directory_mode(*stage, in_operation(kStageName)));
  QUORL_CHECK(require_directory_mode(*tomb, in_operation(kTombName)));

  const std::string record_path = in_operation(kNextRecordName);
  std::optional<unix_fs::File> next_record;
  if (has_next_record) {
    next_record = QUORL_TRY(open_operation_file(operation, kNextRecordName, "open next working-copy record",
                                                record_path, "cannot open next working-copy record: {}"));
    QUORL_CHECK(require_file_mode_and_size(*next_record, record_path, kRecordBytes));
  }

  const std::string journal_path = in_operation(kJournalName);
  unix_fs::File journal_file =
      QUORL_TRY(open_operation_file(operation, kJournalName, "open working-copy recovery journal", journal_path,
                                    "cannot open working-copy recovery journal: {}"));
  // Mode and size are checked before the read, whose length is taken from the file's own status.
  QUORL_CHECK(require_file_mode_and_sizes(journal_file, journal_path));
  auto first = journal_file.stat();
  if (!first) return fail(invalid(format("cannot inspect working-copy journal: {}", first.error().to_string())));
  const std::string bytes = QUORL_TRY(read_unchanged(
      journal_file, *first, static_cast<std::size_t>(first->st_size),
      {"cannot read working-copy journal: {}", "cannot reinspect working-copy journal: {}"}, journal_path));
  auto same = operation.entry_matches_file(kJournalName, journal_file);
  if (!same) return fail(Error::io("verify working-copy journal", path, same.error()));
  if (!*same) return fail(Error::source_changed(journal_path));

  auto journal = WorkingCopyJournal::decode(bytes);
  if (!journal) return fail(invalid(std::move(journal.error())));
  // A retired name is derived from the journal's content, so a directory carrying another
  // operation's journal is refused. The active name is fixed and has nothing to compare.
  if (retired && operation_name_with_prefix(kSyncCleanupPrefix, *journal) != name)
    return fail(invalid("retired working-copy operation name does not match its journal"));

  const WorkingCopyJournalFiles& files = journal->files;
  // The handles already open are compared, not fresh lookups. Including the root and the control
  // directory refuses an operation that was recorded for another working copy.
  QUORL_CHECK(require_identity(repo.root_dir, files.root, repo.root));
  QUORL_CHECK(require_identity(control, files.control, repo.control_path));
  QUORL_CHECK(require_identity(operation, files.operation, path));
  QUORL_CHECK(require_identity(*stage, files.stage, in_operation(kStageName)));
  QUORL_CHECK(require_identity(*tomb, files.tomb, in_operation(kTombName)));

  // Before the exchange the prepared record lies under `next-record`; after
  // it, the record the exchange displaced, or nothing when that was lost
  // while the record's side of the exchange was kept: the record is then
  // the prepared file.
  if (next_record) {
    auto record_status = next_record->stat();
    if (!record_status)
      return fail(invalid(format("cannot inspect next working-copy record: {}", record_status.error().to_string())));
    const FileIdentity record_identity = unix_fs::EntryId::of(*record_status);
    // Either identity is accepted, and the result does not say which matched. A caller that needs
    // to know whether the exchange happened must compare the file with the journal itself.
    if (record_identity != files.next_record && record_identity != files.record)
      return fail(Error::source_changed(record_path));
  } else {
    // A missing record passes this error check and is refused by the next one. If the control
    // directory still holds the old record, the exchange did not take place, so the absence of
    // `next-record` is unexplained and the operation is refused.
    auto record_status = control.lstat(kRecordName);
    if (!record_status && !record_status.error().is(ENOENT))
      return fail(Error::io("verify working-copy sync operation", repository::join_path(repo.control_path, kRecordName),
                            record_status.error()));
    if (!record_status || !S_ISREG(record_status->st_mode) ||
        unix_fs::EntryId::of(*record_status) != files.next_record)
      return fail(invalid("active sync operation has unexpected entries"));
  }

  return std::optional<LoadedJournal>(LoadedJournal{
      .name = name,
      .journal = std::move(*journal),
      .operation = std::move(operation),
      .stage = std::move(*stage),
      .tomb = std::move(*tomb),
      .next_record = std::move(next_record),
      .journal_file = std::move(journal_file),
      .retired = retired,
  });
}

// `bound` only views the name in `final_cleanup`, which must therefore stay unmoved until the
// journal load returns. A retired directory that gave up its journal to this cleanup loads as
// nothing, so the two do not conflict.
Result<LoadedRecovery> load_recovery(const repository::Repository& repo, const unix_fs::DirFd& control) {
  std::optional<LoadedFinalCleanup> final_cleanup = QUORL_TRY(load_final_cleanup(repo, control));
  std::optional<std::string_view> bound;
  if (final_cleanup) bound = final_cleanup->operation_name;
  std::optional<LoadedJournal> journal = QUORL_TRY(load_journal_with_final(repo, control, bound));
  if (journal && final_cleanup)
    return fail(invalid("multiple working-copy recovery generations are simultaneously active"));
  return LoadedRecovery{.journal = std::move(journal), .final_cleanup = std::move(final_cleanup)};
}

// A load failure is returned as an error, not as false, so damaged leftovers are not mistaken for
// a finished sync. The handles opened for the answer close on return.
Result<bool> sync_recovery_exists(const repository::Repository& repo, const unix_fs::DirFd& control) {
  const LoadedRecovery recovery = QUORL_TRY(load_recovery(repo, control));
  return recovery.journal.has_value() || recovery.final_cleanup.has_value();
}

Result<void> require_no_sync_recovery(const repository::Repository& repo, const unix_fs::DirFd& control) {
  if (QUORL_TRY(sync_recovery_exists(repo, control))) return fail(Error::working_copy_recovery_required());
  return ok();
}

// Works from the root downwards: the first two names are looked up afresh, and stage and tomb are
// then looked up through the held operation handle, which the second check has just tied to its
// name. The caller passes `name` because the loaded name does not follow a later rename.
Result<void> require_operation_in_place(const repository::Repository& repo, const LoadedJournal& operation,
                                        std::string_view name) {
  const WorkingCopyJournalFiles& files = operation.journal.files;
  QUORL_CHECK(require_named_directory(repo.root_dir, repository::kControlDirName, files.control, repo.control_path));
  const unix_fs::DirFd tmp = QUORL_TRY(open_temporary(repo.control_path, repo.control_dir));
  const std::string path =
      repository::join_path(repository::join_path(repo.control_path, kTemporaryDirectoryName), name);
  QUORL_CHECK(require_named_directory(tmp, name, files.operation, path));
  QUORL_CHECK(require_named_directory(operation.operation, kStageName, files.stage,
                                      repository::join_path(path, kStageName)));
  return require_named_directory(operation.operation, kTombName, files.tomb, repository::join_path(path, kTombName));
}

}  // namespace quorl::working_copy
