/*
 * Turns each precondition into a Result, so a caller can stop at the first one that fails. Main
 * and journal checks compare values already loaded against a canonical main snapshot, while the
 * entry checks look again at the file system through an open directory handle. A state that
 * differs from the expected one and a system call that fails give different errors. No check here
 * calls another or keeps anything between calls, so their order is the caller's to choose.
 */
#include "working_copy/guards.hpp"

#include <cerrno>
#include <string>
#include <utility>

#include "base/text_format.hpp"
#include "checkpoint/source/preview.hpp"
#include "checkpoint/tree/entries.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "error/error.hpp"
#include "repository/paths.hpp"
#include "repository/repository.hpp"
#include "working_copy/names.hpp"
#include "working_copy/storage.hpp"

namespace quorl::working_copy {

using error::Error;

Result<ledger::CanonicalRefView> require_expected_main(const ledger::CanonicalMainSnapshot& main,
                                                       const id::ObjectId& expected) {
  if (main.canonical_ref && main.canonical_ref->update_event_id == expected) return *main.canonical_ref;
  std::optional<id::ObjectId> actual;
  if (main.canonical_ref) actual = main.canonical_ref->update_event_id;
  return fail(Error::working_copy_main_conflict(expected, actual));
}

Result<void> require_name_absent(const unix_fs::DirFd& dir, std::string_view name, std::string_view path) {
  auto status = dir.lstat(name);
  // A successful lstat is the failing case here: it proves that something holds the name.
  if (status) return fail(invalid(format("reserved working-copy operation name already exists at {}",
                                         error::display_path(path))));
  // Only ENOENT proves absence. Another error, such as EACCES, leaves open whether the name is
  // taken, so it must not pass as free.
  if (status.error().is(ENOENT)) return ok();
  return fail(Error::io("inspect reserved working-copy name", std::string(path), status.error()));
}

Result<bool> require_named_entry(const repository::Repository& repo, const unix_fs::DirFd& dir, std::string_view name,
                                 std::string_view dir_path, const std::optional<object::TreeEntry>& expected) {
  const std::string path = repository::join_path(dir_path, name);
  auto status = dir.lstat(name);
  if (!status) {
    // Absence gives false even when `expected` is set, so a caller that needs the entry must test
    // the value and not just the success.
    if (status.error().is(ENOENT)) return false;
    return fail(Error::io("inspect working-copy entry", path, status.error()));
  }
  // Refused before the capture, so an unexpected directory is not read through, and `*expected`
  // below always has a value.
  if (!expected) return fail(Error::source_changed(path));
  const std::optional<object::TreeEntry> found =
      QUORL_TRY(checkpoint::preview_named_entry(repo, dir, name, dir_path));
  // An entry that vanished while it was captured changed as much as one
  // that now holds something else.
  if (!found || *found != *expected) return fail(Error::source_changed(path));
  return true;
}

Result<void> require_next_record(const unix_fs::DirFd& operation, const WorkingCopyRecord& expected,
                                 const FileIdentity& identity, std::string_view control_path) {
  // Serves error messages only; the file itself is opened through `operation`.
  const std::string path = repository::join_path(
      repository::join_path(repository::join_path(control_path, kTemporaryDirectoryName), kSyncActiveName),
      kNextRecordName);
  auto opened = operation.open_regular(kNextRecordName);
  if (!opened)
    return fail(open_failure(opened.error(), "open retained working-copy record", path,
                             format("cannot open retained working-copy record: {}", opened.error().to_string())));
  unix_fs::File file = std::move(*opened);
  QUORL_CHECK(require_file_mode_and_size(file, path, kRecordBytes));
  // This one stat is the baseline for both the identity comparison and the read that must find the
  // file unchanged.
  auto first = file.stat();
  if (!first)
    return fail(invalid(format("cannot inspect retained working-copy record: {}", first.error().to_string())));
  // Another file with the very same bytes fails here, before its content is read.
  if (FileIdentity::of(*first) != identity) return fail(Error::source_changed(path));
  const std::string bytes = QUORL_TRY(read_unchanged(
      file, *first, kRecordBytes,
      {"cannot read retained working-copy record: {}", "cannot reinspect retained working-copy record: {}"}, path));
  // An open handle keeps its file even after the name is given to another, so the name is checked
  // again once the bytes are in hand.
  QUORL_CHECK(require_entry_is_file(operation, kNextRecordName, file, "verify retained working-copy record", path));
  auto record = WorkingCopyRecord::decode(bytes);
  if (!record) return fail(invalid(std::move(record.error())));
  // Bytes that do not decode were reported as invalid above; a well-formed record with other
  // values counts as a changed source.
  if (*record != expected) return fail(Error::source_changed(path));
  return ok();
}

Result<void> validate_journal_semantics(const repository::Repository& repo, const ledger::CanonicalMainSnapshot& main,
                                        const WorkingCopyJournal& journal) {
  QUORL_CHECK(checkpoint::require_supported_source_checkpoint(repo, journal.before.applied_checkpoint));
  QUORL_CHECK(checkpoint::require_supported_source_checkpoint(repo, journal.after.applied_checkpoint));
  // Must precede the acceptance lookup below, which dereferences this Event without a test of its
  // own.
  if (!journal.after.applied_main_event)
    return fail(invalid("working-copy journal after state must name a canonical main Event"));
  if (journal.operation) QUORL_CHECK(require_stored_actor(repo, journal.operation->actor()));
  // The results are dropped: both Checkpoints are inspected only so that a failure to read them
  // stops the validation.
  QUORL_TRY(checkpoint::inspect_checkpoint(repo, journal.before.applied_checkpoint));
  QUORL_TRY(checkpoint::inspect_checkpoint(repo, journal.after.applied_checkpoint));
  QUORL_CHECK(validate_record_history(main.acceptance_checkpoints, journal.before));
  QUORL_CHECK(validate_record_history(main.acceptance_checkpoints, journal.after));

  // Without an earlier Event there is no position to advance from, so the order check does not
  // apply.
  if (!journal.before.applied_main_event) return ok();
  const auto before = main.acceptance_positions.find(*journal.before.applied_main_event);
  if (before == main.acceptance_positions.end())
    return fail(invalid("journal before Event has no canonical acceptance position"));
  const auto after = main.acceptance_positions.find(*journal.after.applied_main_event);
  if (after == main.acceptance_positions.end())
    return fail(invalid("journal after Event has no canonical acceptance position"));
  // Equal positions fail too: with before at 7, an after at 7 or 5 is refused and one at 8 passes.
  if (after->second <= before->second)
    return fail(invalid("working-copy journal does not advance canonical acceptance order"));
  return ok();
}

}  // namespace quorl::working_copy
