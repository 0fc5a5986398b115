// Every name the working copy keeps in the control directory, and the names
// derived from an operation.
//
//   in                       name                               kind, mode
//   .quorl                   working-copy                       file 0600: the record, 107 bytes
//   .quorl                   working-copy-operations            directory 0700, made when first needed
//   working-copy-operations  attach-active                      file 0600: the attach journal, a
//                                                               529-byte receipt of kind attach
//   working-copy-operations  "receipt-" + 64 hex                file 0600: a finished operation's
//                                                               receipt, named by its operation ID
//   working-copy-operations  "receipt-pending-" + 32 hex        file 0600: a receipt or the attach
//                                                               journal before its rename
//   .quorl                   tmp                                the repository's temporary directory,
//                                                               never made here
//   tmp                      "working-copy-record-" + 32 hex    file 0600: a new record being staged;
//                                                               one a stopped process left is swept
//                                                               by the next exclusive history lock
//   tmp                      "working-copy-sync-prepare-" + 32 hex
//                                                               directory 0700: a sync being prepared
//   the prepared directory   exchange-probe                     file 0600 holding "operation"
//   tmp                      "working-copy-exchange-probe-" + 32 hex
//                                                               file 0600 holding "temporary"; the two
//                                                               probe files prove exchange renames
//   tmp                      working-copy-sync-active           directory 0700: the active sync, the
//                                                               prepared directory renamed
//   working-copy-sync-active stage                              directory 0700: staged top-level entries
//   working-copy-sync-active tomb                               directory 0700: root entries moved aside
//   working-copy-sync-active next-record                        file 0600: the record to install
//   working-copy-sync-active journal                            file 0600: the sync journal
//   tmp                      "working-copy-sync-cleanup-" + suffix
//                                                               directory 0700: a retired sync
//   tmp                      "working-copy-sync-cleanup-final-" + suffix
//                                                               file 0600: the retired sync's journal,
//                                                               moved out of it
//   tmp                      "working-copy-preserved-" + suffix
//                                                               directory 0700: top-level entries of a
//                                                               retired sync's tomb that could not be
//                                                               proven its own, kept whole for the user;
//                                                               never removed by the program
//
// Hexadecimal is lowercase. 32 hex is the form of 16 random bytes. The
// suffix of a retired sync is the operation directory's device and inode
// numbers, 16 zero-filled hex digits each, and the first 16 bytes of the
// cleanup-name digest in hex, joined by "-": both retired names of one
// operation carry the same suffix, so either finds the other.
//
// Cleanup-name digest: BLAKE3 over "quorl:working-copy-cleanup-name:v1", one
// zero byte, the operation directory's device and inode (u64 each, big
// endian), the after record's Checkpoint digest and, only when the after
// record names one, its main Event digest.
#pragma once

#include <string>
#include <string_view>

#include "base/digest.hpp"
#include "ledger/lock/staging_sweep.hpp"
#include "repository/paths.hpp"
#include "working_copy/formats.hpp"
#include "working_copy/identity.hpp"

namespace quorl::working_copy {

inline constexpr unsigned kFileMode = 0600;
inline constexpr unsigned kDirectoryMode = 0700;

// In the control directory.
inline constexpr std::string_view kRecordName = "working-copy";
inline constexpr std::string_view kOperationsDirectoryName = "working-copy-operations";
// The operations directory under the control directory `control_path`.
inline std::string operations_path(std::string_view control_path) {
  return repository::join_path(control_path, kOperationsDirectoryName);
}
// The repository's own temporary directory, which the working copy shares.
inline constexpr std::string_view kTemporaryDirectoryName = repository::kTmpDirName;

// In the operations directory.
inline constexpr std::string_view kAttachJournalName = "attach-active";
inline constexpr std::string_view kReceiptPrefix = "receipt-";
inline constexpr std::string_view kReceiptPendingPrefix = "receipt-pending-";

// In `tmp`.
inline constexpr std::string_view kRecordStagingPrefix = ledger::kWorkingCopyRecordStagingPrefix;
inline constexpr std::string_view kSyncPreparePrefix = "working-copy-sync-prepare-";
inline constexpr std::string_view kExchangeProbePrefix = "working-copy-exchange-probe-";
inline constexpr std::string_view kSyncActiveName = "working-copy-sync-active";
inline constexpr std::string_view kSyncCleanupPrefix = "working-copy-sync-cleanup-";
inline constexpr std::string_view kSyncCleanupFinalPrefix = "working-copy-sync-cleanup-final-";
inline constexpr std::string_view kPreservedPrefix = "working-copy-preserved-";

// In a sync's operation directory.
inline constexpr std::string_view kExchangeProbeName = "exchange-probe";
inline constexpr std::string_view kStageName = "stage";
inline constexpr std::string_view kTombName = "tomb";
inline constexpr std::string_view kNextRecordName = "next-record";
inline constexpr std::string_view kJournalName = "journal";

// What the two exchange-probe files hold: the one in the operation
// directory, and the one in `tmp`.
inline constexpr std::string_view kExchangeProbeOperationText = "operation";
inline constexpr std::string_view kExchangeProbeTemporaryText = "temporary";

// Stands for the operation of a version-1 journal, which names none.
inline constexpr std::string_view kLegacySyncLabel = "legacy-working-copy-sync";

// "receipt-" and the 64 hex digits of `operation`.
std::string operation_receipt_name(const WorkingCopyOperationId& operation);

// The cleanup-name digest of `journal` (above).
digest::Digest cleanup_name_digest(const WorkingCopyJournal& journal);

// `prefix` followed by the suffix of the operation `journal` describes; with
// kSyncCleanupPrefix 92 characters, with kSyncCleanupFinalPrefix 98.
std::string operation_name_with_prefix(std::string_view prefix, const WorkingCopyJournal& journal);

}  // namespace quorl::working_copy
