// The checks every working-copy operation makes right before it relies on
// what it checked: canonical main is still the Event the caller expects; a
// reserved name is free; one named entry of a directory still holds
// exactly its expected Tree entry; a sync's retained record `next-record`
// is the file and the record the operation made; a sync journal agrees
// with canonical history.
//
// None of them changes, retries or repairs anything: each passes or fails.
// They run under the caller's control lock, but entries of the root, of
// `stage` and of `tomb` can still be changed by programs that take no
// lock, so every check reads its entry again and compares identities and
// contents rather than trusting an earlier look. SourceChanged always
// means another process replaced, changed or removed an entry between two
// looks; the caller stops and leaves the state as it found it, so that a
// retry or a recovery can decide again from what it then finds.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "id/id.hpp"
#include "ledger/views/canonical_main.hpp"
#include "ledger/views/coordination.hpp"
#include "object/object.hpp"
#include "unix_fs/unix_fs.hpp"
#include "working_copy/files.hpp"
#include "working_copy/formats.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::working_copy {

// The current canonical main when its update Event is `expected`;
// otherwise WorkingCopyMainConflict with `expected` and the current update
// Event (absent while main is unborn).
Result<ledger::CanonicalRefView> require_expected_main(const ledger::CanonicalMainSnapshot& main,
                                                       const id::ObjectId& expected);

// Success only when `dir` has no entry `name`, of any kind (a dangling
// link counts). InvalidWorkingCopy "reserved working-copy operation name
// already exists at {}" with `path`, the entry's path; Io "inspect reserved
// working-copy name" when the name cannot be inspected.
Result<void> require_name_absent(const unix_fs::DirFd& dir, std::string_view name, std::string_view path);

// Whether the entry `name` of `dir` (at `dir_path`) holds what it must:
// false when there is no such entry; true when it captures to exactly
// `expected` (a file or link by its content, a directory by its whole
// subtree). An entry where none is expected, one that differs, or one that
// vanishes while it is captured is SourceChanged at the entry's path.
Result<bool> require_named_entry(const repository::Repository& repo, const unix_fs::DirFd& dir, std::string_view name,
                                 std::string_view dir_path, const std::optional<object::TreeEntry>& expected);

// Success when the operation directory's `next-record` is the 0600 file of
// 107 bytes of identity `identity`, unchanged while it is read, still the
// entry of that name, and holding `expected`. Messages name it as
// "tmp/working-copy-sync-active/next-record" under `control_path`,
// whichever name the operation directory has by then.
Result<void> require_next_record(const unix_fs::DirFd& operation, const WorkingCopyRecord& expected,
                                 const FileIdentity& identity, std::string_view control_path);

// Whether a sync journal may be trusted against canonical history: neither
// Checkpoint holds a top-level ".git"; the after record names a main Event;
// a named operation's Actor is a stored Actor; both Checkpoints read in
// full; both records agree with `main`; and, when the before record names
// a main Event, the after Event comes strictly later in acceptance order.
Result<void> validate_journal_semantics(const repository::Repository& repo, const ledger::CanonicalMainSnapshot& main,
                                        const WorkingCopyJournal& journal);

}  // namespace quorl::working_copy
