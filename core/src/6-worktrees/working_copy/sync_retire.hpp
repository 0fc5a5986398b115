// Retiring a sync once its receipt is published: the operation directory is
// proved to hold exactly what a finished resume leaves, renamed to its
// cleanup name, its journal moved out to the final cleanup name, and the
// final cleanup run (cleanup.hpp), which removes the tomb, the displaced
// record, the directory and the moved journal. Also the whole road from
// publication to that end, which sync and recovery share.
//
//   tmp/working-copy-sync-active/                  published, exchanged
//     journal, next-record (the before record), stage (empty), tomb (exactly
//     the displaced entries)
//   -> tmp/working-copy-sync-cleanup-<suffix>/     retiring (still loadable)
//   -> tmp/working-copy-sync-cleanup-final-<suffix> (the journal) beside the
//      journal-less directory                      the final cleanup owns it
//
// Each rename is checked on both sides first and synced after, the directory
// that received the entry first. The residue is proved before the first
// rename and again under the cleanup name, so a run stopped anywhere leaves a
// state that loading accepts (sync_journal.hpp, cleanup.hpp) and that the
// next run continues from: a retired directory skips its rename, a moved
// journal is the final cleanup's. A residue that is not exactly the expected
// one stops retiring before any rename of it.
//
// One thread, under the caller's exclusive control lock. Paths are for
// messages only: the operation is named as the control directory's `tmp`
// joined with the directory's current name.
#pragma once

#include "base/result.hpp"
#include "ledger/lock/history_lock.hpp"
#include "working_copy/formats.hpp"
#include "working_copy/sync_journal.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::working_copy {

// Reading only, success when `operation` holds exactly what a finished resume
// leaves: the record is the after state of the identity the prepared
// `next-record` had (WorkingCopyNotAttached without one, SourceChanged at the
// record otherwise); `next-record` the before record of the record's old
// identity; the directory exactly `journal`, `next-record`, `stage` and
// `tomb` (InvalidWorkingCopy "retired working-copy operation has unexpected
// entries"), each still the held one; `stage` empty ("published working-copy
// stage is not empty"); `tomb` exactly the displaced names but those that
// recovery moved whole into the operation's preserved directory ("published
// working-copy tomb does not match displaced target entries"), each holding
// its displaced entry.
Result<void> validate_retirable_residue(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                        const LoadedJournal& operation);

// Retires `operation` and finishes its final cleanup: on success the
// operation and its journal are gone. Refuses, before any rename, a residue
// that validate_retirable_residue refuses, and InvalidWorkingCopy "retired
// working-copy operation does not match its journal name" for a retired
// directory under another name than its journal derives.
Result<void> retire_sync_operation(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                   const LoadedJournal& operation);

// The whole road of a published operation, as a sync and its recovery take
// it: resumed (sync_resume.hpp), `receipt` published, retired. Then the
// root's stat cache is written from the walk that proved the root before
// the exchange, describing the after record; a resume that found the
// exchange made walked nothing and writes none. The failures of each step,
// which leave the cache as it was.
Result<void> finish_sync_operation(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                   const LoadedJournal& operation, const WorkingCopyOperationReceipt& receipt);

}  // namespace quorl::working_copy
