/*
 * Turns working-copy records, operation receipts and sync journals into fixed-size byte images and
 * back. Encoders append fields in file order to one writer, then hash what was written and append
 * the sum; decoders run the same order in reverse roles, checking length, magic, version and
 * checksum before they interpret a field. The 65-byte record body and the identity block are
 * shared pieces, so a change to either moves offsets in several formats at once. Receipts and
 * journals get a further check that their fields agree with each other, since a matching checksum
 * says nothing about that.
 */
#include "working_copy/formats.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/canonical.hpp"
#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"

namespace quorl::working_copy {

namespace {

using namespace std::string_view_literals;

// The sv suffix keeps the written zero byte, so each magic is 8 bytes long. A view built from a
// plain character pointer would stop before the zero and have 7, shifting the fields after it.
constexpr std::string_view kRecordMagic = "QUORLWC\0"sv;
constexpr std::string_view kReceiptMagic = "QUORLWO\0"sv;
constexpr std::string_view kJournalMagic = "QUORLWJ\0"sv;
constexpr std::uint16_t kRecordVersion = 1;
constexpr std::uint16_t kReceiptVersion = 1;
constexpr std::size_t kChecksumBytes = 32;
// Where the operation-identity block sits in a receipt and a version-2
// journal.
constexpr std::size_t kReceiptIdentityOffset = 11;
// Sum of what precedes the block: 8 magic + 2 version + 2 × 65 record bodies + 7 × 16 file
// identities + 32 mount digest = 284.
constexpr std::size_t kJournalIdentityOffset = 284;
// Adds up to 11 + 354 + 1 + 130 + 1 + 32 = 529. The asserts tie the size constants to one another;
// the order and width of the actual writes are fixed only by the encode and decode functions,
// which have to change together.
static_assert(kReceiptIdentityOffset + kIdentityBlockBytes + 1 + 2 * kRecordBodyBytes + 1 + kChecksumBytes ==
              kReceiptBytes);
static_assert(kJournalIdentityOffset + kChecksumBytes == kJournalV1Bytes);
static_assert(kJournalIdentityOffset + kIdentityBlockBytes + kChecksumBytes == kJournalV2Bytes);

// Every decoder fixes the length before it reads a field, so the reader's
// own refusals (a read past the end) cannot happen.

std::unexpected<std::string> refuse(std::string reason) { return std::unexpected(std::move(reason)); }

bool all_zero(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

// Copies without a length check, so the caller must pass at least 32 bytes. Longer input is fine
// and the rest is ignored: the record body decoder hands over all 65 bytes and gets the first 32.
digest::Digest digest_at(std::string_view bytes) {
  digest::Digest out;
  std::memcpy(out.data(), bytes.data(), out.size());
  return out;
}

// True when the last 32 bytes are the checksum of everything before them.
bool checksum_matches(std::string_view domain, std::string_view bytes) {
  // The subtraction would wrap for input shorter than 32 bytes, so callers settle the length
  // first. For a 107-byte record it gives 75, and the sum is read from offset 75.
  const std::size_t covered = bytes.size() - kChecksumBytes;
  return digest::domain_hash(domain, bytes.substr(0, covered)) == digest_at(bytes.substr(covered));
}

// The hash is taken before the sum is appended, because the sum does not cover itself. The writer
// is used up by the call.
std::string with_checksum(std::string_view domain, canonical::Writer&& out) {
  const digest::Digest sum = digest::domain_hash(domain, out.data());
  out.raw(sum);
  return std::move(out).take();
}

// An absent Event still writes a full digest of zeros, so the field keeps its 33 bytes and later
// offsets do not move.
void put_optional_event(canonical::Writer& out, const std::optional<id::ObjectId>& event) {
  out.presence(event.has_value()).raw(event ? event->digest : digest::Digest{});
}

void put_record_body(canonical::Writer& out, const WorkingCopyRecord& record) {
  out.raw(record.applied_checkpoint.digest);
  put_optional_event(out, record.applied_main_event);
}

// Writes the whole key buffer rather than key(), so the block has the same size for each key: 32 +
// 32 + 2 + 256 + 32 = 354. The length field is what lets a decoder tell key bytes from padding.
void put_identity(canonical::Writer& out, const WorkingCopyOperationIdentity& identity) {
  out.raw(identity.operation_id().digest())
      .raw(identity.actor().digest())
      .u16(static_cast<std::uint16_t>(identity.key().size()))
      .raw(identity.key_buffer())
      .raw(identity.request_digest());
}

// The order here must be the one WorkingCopyJournal::decode reads in. If only one side were
// reordered, the checksum would still match and the identities would come back attached to the
// wrong files.
void put_identities(canonical::Writer& out, const WorkingCopyJournalFiles& files) {
  for (const unix_fs::EntryId* file :
       {&files.root, &files.control, &files.record, &files.operation, &files.stage, &files.tomb, &files.next_record}) {
    out.u64(file->device).u64(file->inode);
  }
}

}  // namespace

// ---- Records ----

ReasonResult<std::optional<id::ObjectId>> decode_optional_event(std::string_view bytes) {
  if (bytes.size() != kOptionalEventBytes) return refuse(format("expected {} optional Event bytes", kOptionalEventBytes));
  const auto presence = static_cast<std::uint8_t>(bytes[0]);
  const std::string_view digest = bytes.substr(1);
  if (presence == 1) return id::ObjectId{id::ObjectKind::Event, digest_at(digest)};
  if (presence != 0) return refuse(format("invalid optional Event presence byte {}", unsigned{presence}));
  // Refusing stray bytes behind an absent Event leaves exactly one encoding for "no Event", so
  // equal values have equal bytes.
  if (!all_zero(digest)) return refuse("absent Event must use a canonical all-zero digest");
  return std::nullopt;
}

ReasonResult<WorkingCopyRecord> decode_working_copy_record(std::string_view bytes) {
  if (bytes.size() != kRecordBodyBytes) {
    return refuse(format("expected {} working-copy record body bytes", kRecordBodyBytes));
  }
  const id::ObjectId checkpoint{id::ObjectKind::Checkpoint, digest_at(bytes)};
  // Dropping the 32 Checkpoint bytes from a 65-byte body leaves the 33 that the Event decoder
  // demands.
  return WorkingCopyRecord{checkpoint, QUORL_TRY(decode_optional_event(bytes.substr(32)))};
}

std::string WorkingCopyRecord::encode() const {
  canonical::Writer out;
  out.reserve(kRecordBytes);
  out.raw(kRecordMagic).u16(kRecordVersion);
  put_record_body(out, *this);
  return with_checksum(kRecordDomain, std::move(out));
}

ReasonResult<WorkingCopyRecord> WorkingCopyRecord::decode(std::string_view bytes) {
  if (bytes.size() != kRecordBytes) return refuse(format("expected {} record bytes", kRecordBytes));
  canonical::ReasonReader in(bytes, canonical::kBareInvalidArgument);
  if (QUORL_TRY(in.read_exact(kRecordMagic.size(), "magic")) != kRecordMagic) {
    return refuse("working-copy record magic is invalid");
  }
  const std::uint16_t version = QUORL_TRY(in.read_u16("version"));
  // Judged before the checksum, so an image with another version number is reported as unsupported
  // rather than as damaged.
  if (version != kRecordVersion) return refuse(format("unsupported working-copy record version {}", version));
  if (!checksum_matches(kRecordDomain, bytes)) return refuse("working-copy record checksum does not match");
  // The reader stands at offset 10 after magic and version, and this takes bytes 10 to 74. The
  // stored checksum is not read through it; checksum_matches has already looked at the full image.
  return decode_working_copy_record(QUORL_TRY(in.read_exact(kRecordBodyBytes, "record")));
}

// ---- Operation identities ----

WorkingCopyOperationIdentity::WorkingCopyOperationIdentity(const WorkingCopyOperationId& operation_id,
                                                           const history::ActorId& actor, std::string_view key,
                                                           const digest::Digest& request_digest)
    : operation_id_(operation_id),
      actor_(actor),
      key_length_(static_cast<std::uint16_t>(key.size())),
      request_digest_(request_digest) {
  // The copy has no bound of its own: the key must already be known to fit the buffer. Both
  // callers see to that, make() by deriving the operation ID first and decode() by validating the
  // key. Bytes after the key keep the zeros of the member initializer, which the encoded padding
  // and the defaulted equality rely on.
  std::memcpy(key_buffer_.data(), key.data(), key.size());
}

Result<WorkingCopyOperationIdentity> WorkingCopyOperationIdentity::make(const history::ActorId& actor,
                                                                         std::string_view key,
                                                                         const digest::Digest& request_digest) {
  // This step can refuse the key, so it has to come before the constructor, which copies the key
  // unchecked.
  const WorkingCopyOperationId operation_id = QUORL_TRY(WorkingCopyOperationId::for_actor_key(actor, key));
  return WorkingCopyOperationIdentity(operation_id, actor, key, request_digest);
}

ReasonResult<WorkingCopyOperationIdentity> WorkingCopyOperationIdentity::decode(std::string_view block) {
  if (block.size() != kIdentityBlockBytes) {
    return refuse(format("expected {} working-copy operation identity bytes", kIdentityBlockBytes));
  }
  canonical::ReasonReader in(block, canonical::kBareInvalidArgument);
  const digest::Digest stored_id = QUORL_TRY(in.read_digest("operation ID"));
  const auto actor = history::ActorId::from_digest(QUORL_TRY(in.read_digest("Actor")));
  const std::uint16_t length = QUORL_TRY(in.read_u16("idempotency key length"));
  const std::string_view buffer = QUORL_TRY(in.read_exact(idempotency::kMaxKeyBytes, "idempotency key"));
  const digest::Digest request_digest = QUORL_TRY(in.read_digest("request digest"));
  // Must precede the two substr calls below: a stored length of 300 would put the start past the
  // 256-byte buffer, and substr would throw. A length of 256 is allowed and leaves empty padding,
  // which counts as all zero.
  if (length > idempotency::kMaxKeyBytes) return refuse("working-copy idempotency key length exceeds its maximum");
  if (!all_zero(buffer.substr(length))) return refuse("working-copy idempotency key padding is not canonical");
  const std::string_view key = buffer.substr(0, length);
  if (!encoding::utf8_valid(key)) return refuse("working-copy idempotency key is not UTF-8");
  if (auto valid = validate_working_copy_idempotency_key(key); !valid) return refuse(valid.error().message());
  // The stored ID is only compared, while the identity is built from the derived one. Deriving
  // without another key check is allowed here because the key has just been validated.
  const WorkingCopyOperationId derived = WorkingCopyOperationId::for_validated_key(actor, key);
  if (derived.digest() != stored_id) return refuse("working-copy operation ID does not match its Actor and key");
  return WorkingCopyOperationIdentity(derived, actor, key, request_digest);
}

// ---- Receipts ----

std::string WorkingCopyOperationReceipt::encode() const {
  // Writes the fields as they stand; validate() runs in decode, not here.
  canonical::Writer out;
  out.reserve(kReceiptBytes);
  out.raw(kReceiptMagic).u16(kReceiptVersion).u8(static_cast<std::uint8_t>(kind));
  put_identity(out, identity);
  out.presence(before.has_value());
  if (before) {
    put_record_body(out, *before);
  } else {
    // Filler for an absent record: the after record starts at offset 431 whether or not a before
    // record exists.
    out.raw(std::string(kRecordBodyBytes, '\0'));
  }
  put_record_body(out, after);
  out.presence(already_applied);
  return with_checksum(kReceiptDomain, std::move(out));
}

ReasonResult<WorkingCopyOperationReceipt> WorkingCopyOperationReceipt::decode(std::string_view bytes) {
  if (bytes.size() != kReceiptBytes) {
    return refuse(format("expected {} working-copy operation receipt bytes", kReceiptBytes));
  }
  canonical::ReasonReader in(bytes, canonical::kBareInvalidArgument);
  if (QUORL_TRY(in.read_exact(kReceiptMagic.size(), "magic")) != kReceiptMagic) {
    return refuse("working-copy operation receipt magic is invalid");
  }
  const std::uint16_t version = QUORL_TRY(in.read_u16("version"));
  if (version != kReceiptVersion) {
    return refuse(format("unsupported working-copy operation receipt version {}", version));
  }
  if (!checksum_matches(kReceiptDomain, bytes)) return refuse("working-copy operation receipt checksum does not match");
  const std::uint8_t kind = QUORL_TRY(in.read_u8("kind"));
  // Both known values are tested while the kind is still a plain byte, so the cast to the enum
  // further down yields a named enumerator.
  if (kind != static_cast<std::uint8_t>(WorkingCopyOperationKind::Attach) &&
      kind != static_cast<std::uint8_t>(WorkingCopyOperationKind::Sync)) {
    return refuse(format("unknown working-copy operation kind {}", unsigned{kind}));
  }
  auto identity = QUORL_TRY(WorkingCopyOperationIdentity::decode(QUORL_TRY(in.read_exact(kIdentityBlockBytes, "identity"))));
  const std::uint8_t before_presence = QUORL_TRY(in.read_u8("before record presence"));
  const std::string_view before_body = QUORL_TRY(in.read_exact(kRecordBodyBytes, "before record"));
  std::optional<WorkingCopyRecord> before;
  if (before_presence == 1) {
    before = QUORL_TRY(decode_working_copy_record(before_body));
  } else if (before_presence != 0) {
    // Three cases are kept apart: 1 decodes the body, 0 requires 65 zero bytes, and other values
    // are refused. Leftover bytes behind a 0 are an error, not ignored.
    return refuse(format("working-copy before record presence is {}; expected 0 or 1", unsigned{before_presence}));
  } else if (!all_zero(before_body)) {
    return refuse("absent working-copy before record must use canonical zero bytes");
  }
  const WorkingCopyRecord after = QUORL_TRY(decode_working_copy_record(QUORL_TRY(in.read_exact(kRecordBodyBytes, "after record"))));
  const std::uint8_t flag = QUORL_TRY(in.read_u8("already-applied flag"));
  if (flag > 1) return refuse(format("working-copy already-applied flag is {}; expected 0 or 1", unsigned{flag}));
  WorkingCopyOperationReceipt receipt{static_cast<WorkingCopyOperationKind>(kind), std::move(identity),
                                      std::move(before), after, flag == 1};
  // Runs last because it compares fields with each other and needs the complete value.
  QUORL_CHECK(receipt.validate());
  return receipt;
}

ReasonResult<void> WorkingCopyOperationReceipt::validate() const {
  // A kind no decoder produces; a value built by hand can still hold one.
  if (kind != WorkingCopyOperationKind::Attach && kind != WorkingCopyOperationKind::Sync) {
    return refuse(format("unknown working-copy operation kind {}", unsigned{static_cast<std::uint8_t>(kind)}));
  }
  digest::Digest expected{};
  switch (kind) {
    case WorkingCopyOperationKind::Attach:
      // Compares an optional with a plain record. An empty optional is unequal to each record, so
      // this one test also refuses an already-attached receipt that has no before record.
      if (already_applied && before != after) {
        return refuse("already-attached receipt must have identical before and after records");
      }
      if (!already_applied && before) return refuse("new attach receipt must have no before record");
      expected = attach_request_digest(after.applied_checkpoint, after.applied_main_event);
      break;
    case WorkingCopyOperationKind::Sync:
      // This check and the next one come before the places that dereference the two optionals: the
      // equality test just below and the request digest after it.
      if (!before) return refuse("sync receipt must retain its before record");
      if (!after.applied_main_event) return refuse("sync receipt after state must name a main Event");
      // Works in both directions: equal records with the flag unset are refused, and so are
      // differing records with the flag set.
      if (already_applied != (*before == after)) {
        return refuse("sync receipt already-applied flag must exactly match record equality");
      }
      expected = sync_request_digest(*after.applied_main_event);
      break;
  }
  // The request is not stored as such. Its digest is recomputed from the after record, so a
  // receipt whose after state was exchanged for another no longer fits its identity.
  if (identity.request_digest() != expected) {
    return refuse("working-copy operation request digest does not match its retained request");
  }
  return {};
}

// ---- Sync journals ----

std::string WorkingCopyJournal::encode() const {
  canonical::Writer out;
  // Whether `operation` is present decides the reserved size, the version number, the identity
  // block and the checksum domain. The four choices have to agree, or decode refuses the image.
  out.reserve(operation ? kJournalV2Bytes : kJournalV1Bytes);
  out.raw(kJournalMagic).u16(operation ? 2 : 1);
  put_record_body(out, before);
  put_record_body(out, after);
  put_identities(out, files);
  out.raw(foreign_mount_digest);
  if (operation) put_identity(out, *operation);
  return with_checksum(operation ? kJournalV2Domain : kJournalV1Domain, std::move(out));
}

ReasonResult<WorkingCopyJournal> WorkingCopyJournal::decode(std::string_view bytes) {
  // Either length passes at this point because the version has not been read yet; the two are
  // matched to each other further down.
  if (bytes.size() != kJournalV1Bytes && bytes.size() != kJournalV2Bytes) {
    return refuse(format("expected {} or {} journal bytes", kJournalV1Bytes, kJournalV2Bytes));
  }
  canonical::ReasonReader in(bytes, canonical::kBareInvalidArgument);
  if (QUORL_TRY(in.read_exact(kJournalMagic.size(), "magic")) != kJournalMagic) {
    return refuse("working-copy journal magic is invalid");
  }
  const std::uint16_t version = QUORL_TRY(in.read_u16("version"));
  if (version != 1 && version != 2) return refuse(format("unsupported working-copy journal version {}", version));
  // Protects the reads that follow. A 316-byte image claiming version 2 would have only 32 bytes
  // left at offset 284, where the identity block needs 354.
  if (bytes.size() != (version == 1 ? kJournalV1Bytes : kJournalV2Bytes)) {
    return refuse("working-copy journal version and length disagree");
  }
  // Each version hashes under its own domain, so the version decides which sum is expected.
  if (!checksum_matches(version == 1 ? kJournalV1Domain : kJournalV2Domain, bytes)) {
    return refuse("working-copy journal checksum does not match");
  }
  WorkingCopyJournal journal;
  journal.before = QUORL_TRY(decode_working_copy_record(QUORL_TRY(in.read_exact(kRecordBodyBytes, "before record"))));
  journal.after = QUORL_TRY(decode_working_copy_record(QUORL_TRY(in.read_exact(kRecordBodyBytes, "after record"))));
  // Seven pairs of u64 fill offsets 140 to 251, in the order put_identities writes them.
  for (unix_fs::EntryId* file : {&journal.files.root, &journal.files.control, &journal.files.record,
                                 &journal.files.operation, &journal.files.stage, &journal.files.tomb,
                                 &journal.files.next_record}) {
    file->device = QUORL_TRY(in.read_u64("device"));
    file->inode = QUORL_TRY(in.read_u64("inode"));
  }
  journal.foreign_mount_digest = QUORL_TRY(in.read_digest("foreign-mount digest"));
  // A version-1 image leaves `operation` empty, so encoding the decoded journal again produces
  // version 1.
  if (version == 2) {
    journal.operation =
        QUORL_TRY(WorkingCopyOperationIdentity::decode(QUORL_TRY(in.read_exact(kIdentityBlockBytes, "identity"))));
  }
  // Has to come before the comparison below, which dereferences this Event. The before record
  // carries no such demand: a sync may start from a record without a main Event.
  if (!journal.after.applied_main_event) {
    return refuse("working-copy journal after state must name a canonical main Event");
  }
  // Ties the operation to the journal's target: the digest the identity carries must be the one
  // derived from the after record's Event. Version 1 has no identity, so the test is skipped
  // there.
  if (journal.operation &&
      journal.operation->request_digest() != sync_request_digest(*journal.after.applied_main_event)) {
    return refuse("working-copy journal operation request digest does not match its target Event");
  }
  return journal;
}

}  // namespace quorl::working_copy
