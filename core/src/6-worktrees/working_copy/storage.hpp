// The working copy's record, its operation receipts and the attach journal,
// as files in the control directory:
//
//   .quorl/working-copy                              the record, 107 bytes
//   .quorl/working-copy-operations/                  made when first needed
//       receipt-<64 hex of the operation ID>         a finished operation
//       attach-active                                the attach journal
//
// Reading. A file is opened without following links, its mode and size are
// checked on the open handle, it is read, and its status is taken again:
// device, inode, mode, size and both change times must be what they were
// and exactly the expected bytes must have come back, and the name must
// still denote the open file. Only then are the bytes decoded. A change
// seen on the way is SourceChanged naming the file; nothing is retried.
// Entries are checked this way even under the control lock, because
// programs that take no lock can still replace them.
//
// Writing. A file is written whole under a random staging name, synced,
// and moved to its name by a rename that never replaces; the name is then
// proved to denote the written file and its directory synced. So a name
// only ever holds a whole, durable file: a crash leaves at worst a staging
// file, which nothing reads. The record is staged in `tmp`, a receipt in
// the operation directory beside its name. A receipt, once named, is never
// replaced: publishing an equal one again writes nothing, a different one
// for the same operation is refused.
//
// Every call runs under the control lock its entry point holds, exclusive
// for publication. Paths are for messages only; every step works on handles.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "id/id.hpp"
#include "ledger/lock/history_lock.hpp"
#include "ledger/views/canonical_main.hpp"
#include "unix_fs/unix_fs.hpp"
#include "working_copy/files.hpp"
#include "working_copy/formats.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::working_copy {

// The texts of the two failures of read_unchanged, each with one "{}" for
// the system error.
struct StableReadTexts {
  std::string_view read;
  std::string_view reinspect;
};

// The `size` bytes of a file just opened and checked, whose status was then
// `first`: read (at most one byte more), then the status taken again. Fewer
// or more bytes, or any of device, inode, mode, size and the two change
// times moved, is SourceChanged at `path`; a failed read or status is
// InvalidWorkingCopy with the text given, but a read that ran out of memory
// Io "read working-copy file" (open_failure).
Result<std::string> read_unchanged(unix_fs::File& file, const struct stat& first, std::size_t size,
                                   const StableReadTexts& texts, const std::string& path);

// The record as read: the file's identity, the open file and its contents.
struct LoadedRecord {
  FileIdentity identity;
  unix_fs::File file;
  WorkingCopyRecord record;
};

// A receipt or the attach journal as read, with its open file.
struct LoadedReceipt {
  WorkingCopyOperationReceipt receipt;
  unix_fs::File file;
};

// The record, or nothing when `working-copy` does not exist. A name that is
// no regular file or cannot be opened is InvalidWorkingCopy "cannot open
// record as a no-follow regular file: {}" (Io "open working-copy record"
// when descriptors or memory ran out); one that is not a 0600 file of
// 107 bytes "record must be a mode 0600 file of exactly 107 bytes"; bytes
// the decoder refuses, its detail.
Result<std::optional<LoadedRecord>> load_record(std::string_view control_path, const unix_fs::DirFd& control);

// Publishes `record` as a new `working-copy` through a staging file in
// `tmp`; an existing record is never replaced (Io "publish working-copy
// record").
Result<void> publish_initial_record(const repository::Repository& repo, const unix_fs::DirFd& control,
                                    const WorkingCopyRecord& record);

// The verified `working-copy-operations`: a directory of mode 0700 reached
// without following links or crossing mounts, still the entry of that
// name. Nothing when it is missing and `create` is false; made (0700) when
// it is missing and `create` is true. With `create`, the control directory
// is synced whether the directory was made now or found, so that a
// directory an interrupted call made and never synced is durable before
// anything is published in it.
Result<std::optional<unix_fs::DirFd>> open_operation_directory(std::string_view control_path,
                                                               const unix_fs::DirFd& control, bool create);

// The receipt-format file `name` of the operation directory, or nothing
// when it does not exist. It must be a 0600 file of 529 bytes that does not
// change while it is read, and must decode and validate.
Result<std::optional<LoadedReceipt>> load_operation_receipt_file(std::string_view control_path,
                                                                 const unix_fs::DirFd& operations,
                                                                 std::string_view name);

// The receipt of `operation`, or nothing when there is none (or no
// operation directory). InvalidWorkingCopy "working-copy operation receipt
// ID does not match its file name" for a file that holds another
// operation's receipt.
Result<std::optional<LoadedReceipt>> load_operation_receipt(std::string_view control_path,
                                                            const unix_fs::DirFd& control,
                                                            const WorkingCopyOperationId& operation);

// `attach-active`, or nothing. What it means is its callers' question.
Result<std::optional<LoadedReceipt>> load_attach_journal(std::string_view control_path,
                                                         const unix_fs::DirFd& control);

// Publishes `receipt` under the name of its operation ID. An equal receipt
// already there is kept (its directory synced again, nothing written); a
// different one is InvalidWorkingCopy "working-copy operation receipt
// changed for the same operation ID".
Result<void> publish_operation_receipt(const repository::Repository& repo, const unix_fs::DirFd& control,
                                       const WorkingCopyOperationReceipt& receipt);

// What each failed step of publish_operation_file is called.
struct OperationFileTexts {
  std::string_view write;           // writing the staged file
  std::string_view sync;            // syncing it
  std::string_view publish;         // the rename to its name
  std::string_view verify;          // proving the name denotes it
  std::string_view sync_directory;  // syncing the operation directory
};

// Writes `image` whole into a new "receipt-pending-" file of the operation
// directory `operations`, syncs it, renames it to `name` without replacing,
// proves the name denotes it and syncs the directory. Io with the step's
// text at the operation directory's path (a taken name is the rename's
// failure), SourceChanged at that path when the name denotes another file
// after the rename. A crash leaves at worst the staged file, which nothing
// reads.
Result<void> publish_operation_file(const repository::Repository& repo, const unix_fs::DirFd& operations,
                                    std::string_view name, std::string_view image, const OperationFileTexts& texts);

// Success when the object store holds `actor` as an Actor: ActorNotFound
// when it holds no such object, ObjectTypeMismatch for another kind, and
// other read failures unchanged.
Result<void> require_stored_actor(const repository::Repository& repo, const history::ActorId& actor);

// A record bound to a main Event must name an Event on canonical main's
// acceptance history whose target is the record's Checkpoint.
// `acceptance_checkpoints` maps each acceptance Event to its target
// (ledger::CanonicalMainSnapshot). InvalidWorkingCopy "recorded main Event
// is not on canonical acceptance history" or "recorded Checkpoint differs
// from its canonical main Event target".
Result<void> validate_record_history(const ledger::AcceptanceMap<id::ObjectId>& acceptance_checkpoints,
                                     const WorkingCopyRecord& record);

// Whether an existing receipt may be returned for a retried request: it
// validates; neither of its Checkpoints holds a top-level ".git"; its Actor
// is a stored Actor; both Checkpoints read in full; both records agree with
// canonical main's history, read under `lock`; and a sync that was not
// already applied moved strictly forward in acceptance order.
Result<void> validate_operation_receipt_history(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                                const WorkingCopyOperationReceipt& receipt);

}  // namespace quorl::working_copy
