// The restore journal: the whole intent of one Workspace path restore,
// written durably in the control directory's `tmp` before anything in the
// Workspace changes, so that a retry, the roll-forward and recovery finish
// an interrupted restore exactly. A published journal is never rewritten.
//
// Byte form (integers big-endian, identifiers as their raw 32-byte digests,
// the field fixing the kind, no gaps):
//
//   "QUORLRJ\0" | version u16 (1 or 2) | Workspace ID (16) | Run (32) |
//   Checkpoint (32) | Capture Policy (32) | request digest (32) |
//   v2 only: Actor (32) | key length u16 (1..256) | key | operation ID (32) |
//   path length u32 (1..4096) | path |
//   parent identity: device u64 | inode u64 | kind u8 (always 2) |
//   desired flag u8 [kind u8 | flags u8 (1 = executable) | object (32)] |
//   original flag u8 [device u64 | inode u64 | kind u8 | fingerprint (32)] |
//   staged flag u8 [device u64 | inode u64 | kind u8] |
//   source name flag u8 [length u16 (..255) | name] |
//   checksum (32)
//
// The checksum is BLAKE3 of "quorl:workspace-restore-journal:v1" (or ":v2",
// the version's), one zero byte and every byte before it. A file holds at
// most 8,192 bytes. Version 2 carries the retry authority (Actor, key,
// operation ID), version 1 none; this build writes only keyed journals, so
// version 1 is only ever read, and its operation ID is the legacy one.
//
// Invariants of a journal this module accepts or writes: the key, the Actor
// and the operation ID are all present or all absent, and the operation ID
// is the one the Actor and key derive; the path is a valid Capture Policy
// path; the parent identity is a directory; a desired entry is named by the
// path's last component, a Tree for a directory and a Blob otherwise.
// Whether the desired entry, the staged identity and the source name stand
// together is judged by validate_restore_journal_names, beside the names.
//
// The names of one restore in `tmp` share a token: the first 12 bytes, in
// lowercase hex, of BLAKE3 over "quorl:workspace-restore-staging:v1", one
// zero byte, the Workspace ID, the path length (u32), the path and the key.
//
//   restore-journal-<token>             the journal
//   restore-stage-<token>               the entry staged for the Workspace
//   restore-tombstone-<token>           the entry the restore replaced
//   restore-source-<token>-<32 hex>     the Checkpoint's entry, materialised
//   restore-journal-source-<32 hex>     a journal being written
//
// Everything in this file is pure computation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/digest.hpp"
#include "base/result.hpp"
#include "id/typed_id.hpp"
#include "idempotency/idempotency.hpp"
#include "object/object.hpp"
#include "workspace/ids.hpp"
#include "workspace/scan/fingerprint.hpp"

namespace quorl::workspace {

inline constexpr std::string_view kRestoreJournalMagic{"QUORLRJ\0", 8};
inline constexpr std::string_view kRestoreJournalDomainV1 = "quorl:workspace-restore-journal:v1";
inline constexpr std::string_view kRestoreJournalDomainV2 = "quorl:workspace-restore-journal:v2";
inline constexpr std::string_view kRestoreStagingDomain = "quorl:workspace-restore-staging:v1";
inline constexpr std::size_t kMaxRestoreJournalBytes = 8192;
inline constexpr std::size_t kRestoreChecksumBytes = 32;
inline constexpr std::size_t kMaxRestorePathBytes = 4096;
inline constexpr std::size_t kMaxRestoreKeyBytes = idempotency::kMaxKeyBytes;
inline constexpr std::size_t kMaxRestoreSourceNameBytes = 255;
// The permission bits of a journal and of its staging file.
inline constexpr std::uint32_t kRestoreJournalMode = 0600;

inline constexpr std::string_view kRestoreJournalPrefix = "restore-journal-";
inline constexpr std::string_view kRestoreStagePrefix = "restore-stage-";
inline constexpr std::string_view kRestoreTombstonePrefix = "restore-tombstone-";
inline constexpr std::string_view kRestoreSourcePrefix = "restore-source-";
inline constexpr std::string_view kRestoreJournalStagingPrefix = "restore-journal-source-";
inline constexpr std::size_t kRestoreTokenLength = 24;
inline constexpr std::size_t kRestoreRandomSuffixLength = 32;

// Who may retry a keyed restore: the Actor owning the key, the key, and the
// recovery operation ID they derive.
struct RestoreRetryAuthority {
  history::ActorId actor;
  std::string idempotency_key;
  WorkspaceRecoveryOperationId operation_id;

  friend bool operator==(const RestoreRetryAuthority&, const RestoreRetryAuthority&) = default;
};

// The entry that stood at the path when the journal was begun.
struct RestoreOriginalEntry {
  RestoreIdentity identity;
  digest::Digest fingerprint;

  friend bool operator==(const RestoreOriginalEntry&, const RestoreOriginalEntry&) = default;
};

struct RestoreJournal {
  WorkspaceId workspace_id;
  history::RunId run;
  id::ObjectId checkpoint;  // kind Checkpoint
  capture_policy::CapturePolicyId capture_policy;
  digest::Digest request_digest;
  // Present in version 2, absent in version 1.
  std::optional<RestoreRetryAuthority> authority;
  std::string path;  // Workspace-relative, raw bytes
  RestoreIdentity parent_identity;  // the directory holding the path
  // The Checkpoint's entry for the path; absent when the restore deletes it.
  std::optional<object::TreeEntry> desired_entry;
  std::optional<RestoreOriginalEntry> original_entry;
  std::optional<RestoreIdentity> staged_identity;
  std::optional<std::string> source_name;

  std::uint16_t version() const { return authority ? 2 : 1; }

  // The journal the bytes hold, or the first fault (texts exactly as below):
  //   "journal is truncated" (under 42 bytes);
  //   "unsupported Workspace restore journal version {}" (before the
  //     checksum and the magic);
  //   "checksum does not match journal bytes";
  //   "magic does not identify a Workspace restore journal";
  //   "journal is truncated while reading {field}";
  //   "restore idempotency key has an invalid length", "restore idempotency
  //     key is not UTF-8", the texts of validate_restore_idempotency_key,
  //     "restore operation ID does not match its Actor and idempotency key";
  //   "restore path exceeds its supported maximum", "invalid argument: {}"
  //     around the Capture Policy path rule's reason;
  //   "invalid Tree object: unknown entry kind code {}", "restore parent
  //     identity is not a directory";
  //   "invalid {field} flag {value}", "invalid desired entry flags {}", the
  //     message of a Tree entry refused;
  //   "restore source name exceeds one component";
  //   "journal has {} trailing bytes".
  static ReasonResult<RestoreJournal> decode(std::string_view bytes);

  // The ID that names this restore in the recovery views and errors: the
  // journal's own when keyed, else the legacy one its entry name derives.
  WorkspaceRecoveryOperationId recovery_operation_id(std::string_view journal_name) const;

  friend bool operator==(const RestoreJournal&, const RestoreJournal&) = default;
};

// What a keyed restore asks for, which its journal must match (see
// validate_restore_journal_request).
struct WorkspaceRestoreRequest {
  WorkspaceRecoveryOperationId operation_id;
  digest::Digest request_digest;
  WorkspaceId workspace_id;
  std::string idempotency_key;
  std::string path;
  history::ActorId actor;
  history::RunId run;
  id::ObjectId checkpoint;
  capture_policy::CapturePolicyId capture_policy;

  friend bool operator==(const WorkspaceRestoreRequest&, const WorkspaceRestoreRequest&) = default;
};

// The journal's bytes, checksum included: version 2 with a key, version 1
// without. InvalidWorkspace for the journal's Workspace "restore journal
// exceeds its supported size" when the bytes before the checksum exceed
// 8,160.
Result<std::string> encode_restore_journal(const RestoreJournal& journal);

// The restore family's key rule (idempotency/idempotency.hpp): "restore
// idempotency key must not be empty", "restore idempotency key is {} UTF-8
// bytes; maximum is 256", "restore idempotency key must not contain ASCII
// control characters" (a byte below 32, or 127).
ReasonResult<void> validate_restore_idempotency_key(std::string_view key);

// The three names of one restore that a retry finds again.
struct RestoreNames {
  std::string journal;
  std::string stage;
  std::string tombstone;

  friend bool operator==(const RestoreNames&, const RestoreNames&) = default;
};

// The token of the Workspace, path and key (24 lowercase hex digits).
std::string restore_token(const WorkspaceId& workspace, std::string_view path, std::string_view idempotency_key);
RestoreNames restore_names(const WorkspaceId& workspace, std::string_view path, std::string_view idempotency_key);
RestoreNames restore_names_from_token(std::string_view token);
// "restore-source-" token "-" and the 32 hex digits of `random`.
std::string restore_source_name(std::string_view token, const std::array<std::uint8_t, 16>& random);
// "restore-journal-source-" and the 32 hex digits of `random`.
std::string restore_journal_staging_name(const std::array<std::uint8_t, 16>& random);
// The token a journal name carries: the text after "restore-journal-", or
// nothing for a name of another form.
std::optional<std::string_view> restore_token_of_journal(std::string_view journal_name);

// True for exactly `length` characters of 0-9 and a-f.
bool is_lower_hex_of_length(std::string_view text, std::size_t length);

// InvalidWorkspace for the journal's Workspace:
//   "restore journal desired and staging fields are inconsistent" (the
//     desired entry, the staged identity and the source name not all
//     present or all absent);
//   "restore journal source name is outside its reserved namespace" (not
//     "restore-source-", the journal name's token and "-");
//   "restore journal source name is malformed" (the rest not 32 lowercase
//     hex digits).
Result<void> validate_restore_journal_names(const RestoreJournal& journal, std::string_view journal_name);

}  // namespace quorl::workspace
