// The working copy's durable records: the record that says which Checkpoint
// the repository root holds, the receipt of a finished keyed operation (also
// the form of the attach journal) and the journal of a sync under way.
//
// Each is a fixed-size binary image: an eight-byte magic (seven ASCII letters
// and a zero byte), a big-endian u16 version, big-endian fields at fixed
// offsets, and a trailing 32-byte checksum, BLAKE3 over the format's domain,
// one zero byte and every byte before the checksum. Object identities are
// stored as their 32 digest bytes only; the field fixes the kind (Checkpoint,
// Event or Actor), which decoding restores. An optional Event takes 33 bytes:
// a presence byte (1 present, 0 absent) and the digest, all zero when absent.
//
// Record `working-copy`: exactly 107 bytes, domain
// "quorl:working-copy-record:v1".
//   offset  length  field
//        0       8  magic "QUORLWC" 00
//        8       2  version (1)
//       10      32  applied Checkpoint digest
//       42      33  applied main Event (optional Event)
//       75      32  checksum over bytes 0..74
//
// Operation-identity block: 354 bytes, at offset 11 of a receipt and at
// offset 284 of a version-2 journal.
//        0      32  operation ID digest
//       32      32  Actor digest
//       64       2  idempotency key length (1..256)
//       66     256  key bytes, zero after its length
//      322      32  request digest
//
// Operation receipt ("receipt-" + 64 hex, and `attach-active`): exactly 529
// bytes, domain "quorl:working-copy-operation-receipt:v1".
//        0       8  magic "QUORLWO" 00
//        8       2  version (1)
//       10       1  kind: 1 attach, 2 sync
//       11     354  operation-identity block
//      365       1  before record presence (0 or 1)
//      366      65  before record: Checkpoint digest, optional main Event
//                   (all 66 bytes from 365 zero when absent)
//      431      65  after record: Checkpoint digest, optional main Event
//      496       1  already-applied flag (0 or 1)
//      497      32  checksum over bytes 0..496
//
// Sync journal: 316 bytes as version 1 (domain
// "quorl:working-copy-journal:v1"), 670 bytes as version 2 (domain
// "quorl:working-copy-journal:v2"); only version 2 names its operation.
//        0       8  magic "QUORLWJ" 00
//        8       2  version (1 or 2)
//       10      65  before record: Checkpoint digest, optional main Event
//       75      65  after record: Checkpoint digest, optional main Event
//      140     112  seven file identities, device then inode, u64 each, in
//                   the order of WorkingCopyJournalFiles
//      252      32  foreign-mount digest
//      284     354  version 2 only: operation-identity block
//  284/638      32  checksum over every byte before it
//
// Trust rules. A decoder takes the bytes of a whole file and accepts only
// what its encoder writes: the length is judged before any field is read,
// then the magic, the version and the checksum, then each field in file
// order; the first rule broken is the answer, as a detail text that callers
// report as INVALID_WORKING_COPY unless they say otherwise. A receipt is
// accepted only when its operation ID is the one its Actor and key derive
// and its request digest is the one its after record derives; a journal only
// when its after record names a main Event and, in version 2, its request
// digest is that Event's sync request digest. Nothing here reads history or
// the file system: whether the Checkpoints and Events exist is the loader's
// question.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/digest.hpp"
#include "base/result.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "idempotency/idempotency.hpp"
#include "unix_fs/unix_fs.hpp"
#include "working_copy/identity.hpp"

namespace quorl::working_copy {

inline constexpr std::size_t kRecordBytes = 107;
inline constexpr std::size_t kReceiptBytes = 529;
inline constexpr std::size_t kJournalV1Bytes = 316;
inline constexpr std::size_t kJournalV2Bytes = 670;
inline constexpr std::size_t kOptionalEventBytes = 33;
// A Checkpoint digest and an optional main Event.
inline constexpr std::size_t kRecordBodyBytes = 65;
inline constexpr std::size_t kIdentityBlockBytes = 354;

inline constexpr std::string_view kRecordDomain = "quorl:working-copy-record:v1";
inline constexpr std::string_view kReceiptDomain = "quorl:working-copy-operation-receipt:v1";
inline constexpr std::string_view kJournalV1Domain = "quorl:working-copy-journal:v1";
inline constexpr std::string_view kJournalV2Domain = "quorl:working-copy-journal:v2";

// The Checkpoint the repository root holds. `applied_checkpoint` is of kind
// Checkpoint and `applied_main_event`, when present, of kind Event: the
// canonical main Event whose target the Checkpoint is. Equal when both
// fields are.
struct WorkingCopyRecord {
  id::ObjectId applied_checkpoint;
  std::optional<id::ObjectId> applied_main_event;

  // The 107-byte image.
  std::string encode() const;
  // The record of a whole record file, or the first rule it breaks.
  static ReasonResult<WorkingCopyRecord> decode(std::string_view bytes);

  friend bool operator==(const WorkingCopyRecord&, const WorkingCopyRecord&) = default;
};

// The optional Event of its 33 bytes: "absent Event must use a canonical
// all-zero digest" for presence 0 with a non-zero digest byte, "invalid
// optional Event presence byte {}" for a presence byte other than 0 and 1.
ReasonResult<std::optional<id::ObjectId>> decode_optional_event(std::string_view bytes);
// The record of a 65-byte body: a Checkpoint digest and an optional Event.
ReasonResult<WorkingCopyRecord> decode_working_copy_record(std::string_view bytes);

// Who asked for a keyed operation and what they asked: the operation ID, the
// Actor, the idempotency key held inline (its length and a 256-byte buffer,
// zero after the length) and the request digest. Every value in hand keeps
// the block's rules: a valid key whose Actor and bytes derive the operation
// ID. Equal when every field is, the key compared over its whole buffer.
class WorkingCopyOperationIdentity {
 public:
  using KeyBuffer = std::array<std::uint8_t, idempotency::kMaxKeyBytes>;

  // The identity of `key` for `actor` with `request_digest`; INVALID_ARGUMENT
  // with the key rule's message when the key is not valid.
  static Result<WorkingCopyOperationIdentity> make(const history::ActorId& actor, std::string_view key,
                                                   const digest::Digest& request_digest);
  // The identity of a 354-byte block, or the first rule it breaks.
  static ReasonResult<WorkingCopyOperationIdentity> decode(std::string_view block);

  const WorkingCopyOperationId& operation_id() const { return operation_id_; }
  const history::ActorId& actor() const { return actor_; }
  std::string_view key() const { return {reinterpret_cast<const char*>(key_buffer_.data()), key_length_}; }
  const KeyBuffer& key_buffer() const { return key_buffer_; }
  const digest::Digest& request_digest() const { return request_digest_; }

  friend bool operator==(const WorkingCopyOperationIdentity&, const WorkingCopyOperationIdentity&) = default;

 private:
  WorkingCopyOperationIdentity(const WorkingCopyOperationId& operation_id, const history::ActorId& actor,
                               std::string_view key, const digest::Digest& request_digest);

  WorkingCopyOperationId operation_id_;
  history::ActorId actor_;
  std::uint16_t key_length_ = 0;
  KeyBuffer key_buffer_{};
  digest::Digest request_digest_{};
};

// The receipt of a finished keyed operation, and the attach journal.
// `before` is the record found before the operation, `after` the record it
// produced or confirmed; `already_applied` says the root already was in the
// after state (an attach's already-attached, a sync's already-applied).
struct WorkingCopyOperationReceipt {
  WorkingCopyOperationKind kind;
  WorkingCopyOperationIdentity identity;
  std::optional<WorkingCopyRecord> before;
  WorkingCopyRecord after;
  bool already_applied = false;

  // The 529-byte image.
  std::string encode() const;
  // The receipt of a whole receipt file that passed validate(), or the first
  // rule it breaks.
  static ReasonResult<WorkingCopyOperationReceipt> decode(std::string_view bytes);
  // The rules that tie the fields together: for an attach, an already
  // attached receipt keeps an equal before record and a new one none; for a
  // sync, a before record, an after record naming a main Event and a flag
  // set exactly when the two records are equal; then the identity's request
  // digest must be the one the after record derives.
  ReasonResult<void> validate() const;

  friend bool operator==(const WorkingCopyOperationReceipt&, const WorkingCopyOperationReceipt&) = default;
};

// The seven file identities a sync journal keeps, in stored order: taken
// from the open handles when the operation was prepared, so that every later
// step recognises its entries by identity rather than by name.
struct WorkingCopyJournalFiles {
  unix_fs::EntryId root;        // the repository root directory
  unix_fs::EntryId control;     // the control directory `.quorl`
  unix_fs::EntryId record;      // `working-copy` when the sync began; `next-record` after the exchange
  unix_fs::EntryId operation;   // the operation directory, whatever its name
  unix_fs::EntryId stage;       // its `stage`
  unix_fs::EntryId tomb;        // its `tomb`
  unix_fs::EntryId next_record; // its `next-record`; the live `working-copy` after the exchange

  friend bool operator==(const WorkingCopyJournalFiles&, const WorkingCopyJournalFiles&) = default;
};

// The journal of one sync: the record when it began, the record it installs
// (always naming a main Event), the identities of its files, the digest of
// the root's foreign mounts and, from version 2 on, the operation it belongs
// to. Encoded as version 2 exactly when it names its operation.
struct WorkingCopyJournal {
  WorkingCopyRecord before;
  WorkingCopyRecord after;
  WorkingCopyJournalFiles files;
  digest::Digest foreign_mount_digest{};
  std::optional<WorkingCopyOperationIdentity> operation;

  // The 670-byte version-2 image when `operation` is present, otherwise the
  // 316-byte version-1 image.
  std::string encode() const;
  // The journal of a whole journal file, or the first rule it breaks.
  static ReasonResult<WorkingCopyJournal> decode(std::string_view bytes);

  friend bool operator==(const WorkingCopyJournal&, const WorkingCopyJournal&) = default;
};

}  // namespace quorl::working_copy
