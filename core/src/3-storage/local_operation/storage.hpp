// The receipt namespace on disk: `local-operations` in the control directory.
//
// Two layouts share the namespace. Repository formats 11 to 13 keep records
// flat in `local-operations`; format 14 creates them in `v2/<two hex digits>`
// and still finds, resumes and completes flat records. One operation lives in
// exactly one layout. Every directory is a real directory of mode exactly
// 0700 and every record a regular file of mode exactly 0600.
//
// Invariants every operation here keeps:
//   - the caller holds the exclusive flock on `local-operations` for the
//     whole call (there is no shared mode);
//   - every directory is re-identified by device, inode and mode before and
//     after it is trusted, and every record file is compared before and after
//     it is read, because other writers need not follow this protocol;
//   - a record is written under a staging name in `tmp`, synced, linked under
//     its final name without replacement, re-read (and synced only when the
//     name holds another file than the one synced), and its directory
//     synced; the staging name is then removed without a sync of `tmp`
//     (one a power cut brings back is reclaimed like any abandoned staging
//     file); nothing published is ever replaced, and a pending record is
//     removed only once its completed record is durable.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/formats.hpp"
#include "base/result.hpp"
#include "local_operation/record.hpp"
#include "unix_fs/publish.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::local_operation {

inline constexpr std::string_view kNamespaceName = "local-operations";
inline constexpr std::string_view kShardRootName = "v2";
inline constexpr std::string_view kStagingDirName = "tmp";
inline constexpr std::uint32_t kFirstReceiptFormat = formats::kOperationCommitted;
inline constexpr std::uint32_t kShardedFormat = formats::kShardedReceipts;
inline constexpr std::uint32_t kDirectoryMode = 0700;
inline constexpr std::uint32_t kRecordMode = 0600;
// Operations the flat namespace of formats 11 to 13 may hold.
inline constexpr std::uint64_t kLegacyOperationBound = 65'536;

// What the receipt store needs of a repository: its control directory, the
// directory's path for messages, its format, and the recognition of the one
// request that may exceed the legacy bound (the local-receipt capacity
// migration; consulted only in formats 11 to 13, never when unset). The
// bound itself is kLegacyOperationBound for every repository; tests lower it
// to fill a legacy namespace with a handful of records.
struct ControlDirectory {
  unix_fs::DirFd handle;
  std::string path;
  std::uint32_t format = 0;
  std::function<bool(std::string_view request)> is_capacity_migration;
  std::uint64_t legacy_operation_bound = kLegacyOperationBound;

  // The control path joined with `local-operations`.
  std::string namespace_path() const;
};

// One step from a parent directory to a child the namespace trusts.
struct DirectoryStep {
  unix_fs::DirFd parent;
  std::string name;
  unix_fs::DirFd dir;
};

// A directory of the namespace under the caller's lock: the root, "v2" or a
// shard. Copies share the handles; the lock lives while the root's handle is
// open in any copy.
struct LockedNamespace {
  std::string path;
  std::vector<DirectoryStep> chain;  // from the control directory down
  unix_fs::DirFd dir;
};

// The two record names of one identifier present in one directory.
struct RecordNames {
  std::optional<std::string> pending;
  std::optional<std::string> completed;

  bool any() const { return pending || completed; }
};

struct LocatedRecords {
  LockedNamespace directory;
  RecordNames names;
};

// A decoded and verified record with the file it was read from, kept open so
// that later steps can prove the same file is still under that name.
struct LoadedRecord {
  LocalOperationRecord record;
  std::string name;
  unix_fs::File file;
};

enum class PublishKind : std::uint8_t { Published, Existing };

struct PublishOutcome {
  PublishKind kind;
  LoadedRecord loaded;
};

// A record being written: a private file of the file layer's publication
// protocol in the control directory's `tmp`.
using StagingFile = unix_fs::PrivateFile;

// The directory `dir` path, a "/" and the name bytes, for messages.
std::string join_raw(std::string_view dir, std::string_view name);

// Opens `local-operations` beneath the control directory (same mount, no
// links), creating it with mode 0700 when asked; absent and not created is
// none. This is what the repository's namespace opener does.
Result<std::optional<unix_fs::DirFd>> open_local_operations_directory(const ControlDirectory& control,
                                                                      bool create);

// Opens and locks the namespace root; formats up to 10 are refused with
// RepositoryUpgradeRequired. Absent and not created is none.
Result<std::optional<LockedNamespace>> lock_namespace(const ControlDirectory& control, bool create);

// Re-identifies every step of the chain: mode 0700 directories that are still
// the entries their parents name.
Result<void> verify_record_directory(const LockedNamespace& dir);

// Opens the child "v2" or a shard (no links, same mount), creating it with
// mode 0700 when asked; absent and not created is none.
Result<std::optional<LockedNamespace>> open_record_directory(const LockedNamespace& parent,
                                                             std::string_view name, bool create);

// The identifier's shard in format 14 (creating "v2" and the shard when
// asked); a "v2" below format 14 is refused.
Result<std::optional<LockedNamespace>> shard_directory(const ControlDirectory& control,
                                                       const LockedNamespace& root,
                                                       const LocalOperationId& id, bool create);

Result<RecordNames> record_names_for(const LockedNamespace& dir, const LocalOperationId& id);

// Where the identifier's records are: the flat root or its shard, never both.
Result<std::optional<LocatedRecords>> locate_records(const ControlDirectory& control,
                                                     const LockedNamespace& root,
                                                     const LocalOperationId& id);

// Loads one record file and proves it is what its name promises.
Result<LoadedRecord> load_record_file(const LockedNamespace& dir, std::string_view name,
                                      LocalOperationRecordState expected_state,
                                      const LocalOperationId& expected_id);
// The same read-only load for a walk of the namespace, which proves `dir`
// in place once it has opened it and again once it has read every record
// listed in it, instead of around each record: a directory moved or replaced
// while the walk reads it is reported by that proof, at the end of the
// directory rather than at the next record.
Result<LoadedRecord> load_listed_record_file(const LockedNamespace& dir, std::string_view name,
                                             LocalOperationRecordState expected_state,
                                             const LocalOperationId& expected_id);

Result<std::optional<LoadedRecord>> load_pending_for(const LocatedRecords& located,
                                                     const LocalOperationId& id);

// Same identifier and key (else the store is damaged), then the same family,
// digest and request (else IdempotencyKeyConflict).
Result<void> require_same_request(const ControlDirectory& control, const LocalOperationRecord& stored,
                                  const LocalOperationRecord& requested);

// Publishes `record` in `target` without replacing anything. An existing
// record under its name is loaded and answered instead. The record is
// written to a staging file in `tmp` first; whatever fails once that file
// exists, the file is removed and the first failure reported.
Result<PublishOutcome> publish_record(const ControlDirectory& control, const LockedNamespace& target,
                                      const LocalOperationRecord& record);

Result<StagingFile> create_staging_file(const unix_fs::DirFd& tmp, std::string_view tmp_path);
// Removes from the control directory's `tmp`, best effort and a bounded
// number per call, what failed or crashed writers left: every staging record
// of the receipt store (the caller holds the namespace's exclusive lock, so
// none is being written), and the store's and initialisation's temporary
// files whose writers no longer run. Called as each keyed command prepares,
// so that the next command leaves nothing of an earlier one.
void reclaim_abandoned_staging(const ControlDirectory& control);
Result<void> remove_staging_file(const unix_fs::DirFd& tmp, std::string_view tmp_path,
                                 const StagingFile& staging);

// What a removal of a pending record is called in errors.
struct PendingRemovalTexts {
  std::string_view remove;
  std::string_view sync;
};
inline constexpr PendingRemovalTexts kCompletedCleanupTexts{"remove completed local-operation pending record",
                                                            "sync completed local-operation cleanup"};

// Removes the pending record of an operation whose completed record is
// published (or that is withdrawn, with its own texts), provided the name
// still denotes the very file that was loaded.
Result<void> remove_pending(const LockedNamespace& dir, const LoadedRecord& pending,
                            const PendingRemovalTexts& texts = kCompletedCleanupTexts);

}  // namespace quorl::local_operation
