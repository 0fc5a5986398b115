/*
 * Stores a Blob under an idempotency key, so that a repeat with the same key and bytes gets the
 * recorded outcome. put_blob_idempotent derives the expected identity from the input, prepares the
 * receipt and branches: a completed receipt is checked against the retained Blob and decoded,
 * while a started or resumed one goes through observation, storage, completion and note removal,
 * in that order. The note carries the first attempt's finding across a crash, so it has to be on
 * disk before the Blob is stored and has to outlast the pending receipt. Fresh answers and replays
 * both pass through blob_put_outcome.
 */
#include "local_commands/blob_put.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <variant>

#include "base/canonical.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "local_commands/receipts.hpp"
#include "local_operation/lifecycle.hpp"
#include "repository/paths.hpp"

namespace quorl::local_commands {

using error::Error;
using local_operation::LocalOperationCompleted;
using local_operation::LocalOperationId;
using local_operation::LocalOperationPending;

namespace {

constexpr std::uint8_t kBlobPutVersion = 1;
// Notes are created empty and their content is never read; existence under the right name is the
// whole record.
constexpr std::uint32_t kNoteMode = 0600;

struct DecodedBlobPut {
  id::ObjectId id;
  std::uint64_t canonical_bytes = 0;
  std::uint64_t stored_bytes = 0;
  bool deduplicated = false;
};

// Reads the fields in the order encode_blob_put_result writes them. With a 75-byte identifier that
// is 1 + 2 + 75 + 8 + 8 + 1 = 95 bytes. The checks after the last read look at meaning, not
// layout.
Result<DecodedBlobPut> decode_blob_put_result(std::string_view bytes) {
  const std::string_view label = kBlobPutResultLabel;
  Cursor cursor(bytes);
  const std::uint8_t version = QUORL_TRY(cursor.read_u8(label));
  if (version != kBlobPutVersion) return fail(invalid_receipt(label, format("unsupported version {}", version)));
  DecodedBlobPut out{.id = QUORL_TRY(cursor.read_object_id(label))};
  out.canonical_bytes = QUORL_TRY(cursor.read_u64(label));
  out.stored_bytes = QUORL_TRY(cursor.read_u64(label));
  const std::uint8_t flag = QUORL_TRY(cursor.read_u8(label));
  // The encoder writes 0 or 1, so a 2 is a malformed record and must not be read as true.
  if (flag > 1) return fail(invalid_receipt(label, "deduplication flag is not zero or one"));
  out.deduplicated = flag == 1;
  QUORL_CHECK(cursor.finish(label));
  if (out.id.kind != id::ObjectKind::Blob)
    return fail(Error::invalid_argument("Blob-put result names a non-Blob object"));
  // Zero is the placeholder expected_blob puts in frame_length, so a result encoded from the
  // preview instead of the store's answer is refused here.
  if (out.stored_bytes == 0)
    return fail(Error::invalid_argument("Blob-put result has an impossible zero-byte stored frame"));
  return out;
}

struct NoteDirectory {
  unix_fs::DirFd dir;
  std::string path;
};

Result<NoteDirectory> open_note_directory(const repository::Repository& repository) {
  std::string path = repository::join_path(repository.control_path, repository::kTmpDirName);
  // Opened relative to the control directory's handle; the joined path serves error messages.
  auto dir = repository.control_dir.open_dir(repository::kTmpDirName);
  if (!dir) return fail(Error::io("open temporary object directory", path, std::move(dir).error()));
  return NoteDirectory{std::move(*dir), std::move(path)};
}

// Whether the note exists; anything but a regular file under its name is
// damage, never taken for a note.
Result<bool> note_exists(const NoteDirectory& tmp, std::string_view name) {
  const std::string path = repository::join_path(tmp.path, name);
  auto st = tmp.dir.lstat(name);
  if (!st) {
    // ENOENT alone means "no note". Taking another error for absence could make a retry report a
    // Blob as deduplicated that an earlier attempt of the same receipt had stored.
    if (st.error().is(ENOENT)) return false;
    return fail(Error::io("inspect Blob-put observation note at", path, std::move(st).error()));
  }
  if (!S_ISREG(st->st_mode))
    return fail(Error::invalid_repository(path, "Blob-put observation note is not a regular file"));
  return true;
}

// Syncing a file does not cover its directory entry, so both creating and removing a note end with
// this call.
Result<void> sync_note_directory(const NoteDirectory& tmp) {
  if (auto r = tmp.dir.sync(); !r)
    return fail(Error::io("sync Blob-put observation note in", tmp.path, std::move(r).error()));
  return ok();
}

}  // namespace

store::StoredObject expected_blob(std::string_view bytes) {
  return store::StoredObject{.canonical_length = bytes.size(),
                             .frame_length = 0,
                             .id = id::ObjectId::for_payload(id::ObjectKind::Blob, bytes),
                             .already_present = false};
}

std::string encode_blob_put_request(const id::ObjectId& blob, std::uint64_t input_bytes) {
  std::string out(1, static_cast<char>(kBlobPutVersion));
  push_object_id(out, blob);
  canonical::Writer tail;
  tail.u64(input_bytes);
  out.append(tail.data());
  return out;
}

// The flag is part of the recorded bytes, so two attempts that saw the same Blob in different
// states encode different results. complete_blob_put handles the conflict that follows.
std::string encode_blob_put_result(const store::StoredObject& stored) {
  std::string out(1, static_cast<char>(kBlobPutVersion));
  push_object_id(out, stored.id);
  canonical::Writer tail;
  tail.u64(stored.canonical_length).u64(stored.frame_length).u8(stored.already_present ? 1 : 0);
  out.append(tail.data());
  return out;
}

Result<store::StoredObject> publish_or_verify_blob(const repository::Repository& repository, std::string_view bytes,
                                                   const store::StoredObject& expected) {
  store::StoredObject stored = QUORL_TRY(repository.objects.put_canonical(id::ObjectKind::Blob, std::string(bytes)));
  // Compares the store's answer with the preview; the read-back below then compares the content
  // itself, which also covers a Blob that was there before this call.
  if (stored.id != expected.id || stored.canonical_length != expected.canonical_length)
    return fail(Error::invalid_repository(repository.objects.object_path(expected.id),
                                          "Blob publication returned a result different from its previewed identity"));
  QUORL_CHECK(verify_blob_bytes(repository, expected, bytes));
  return stored;
}

Result<void> verify_blob_bytes(const repository::Repository& repository, const store::StoredObject& expected,
                               std::string_view bytes) {
  const std::string payload = QUORL_TRY(repository.objects.canonical_payload(expected.id));
  if (payload != bytes || bytes.size() != expected.canonical_length)
    return fail(Error::object_corrupt(expected.id, "retained Blob bytes differ from the previewed retry target"));
  return ok();
}

Result<BlobPutOutcome> complete_blob_put(const repository::Repository& repository, const LocalOperationPending& pending,
                                         const store::StoredObject& stored, bool replayed) {
  const auto control = control_directory(repository);
  auto completed = local_operation::complete_local_operation(control, pending, encode_blob_put_result(stored));
  // The answer is decoded from the completion handed back, not assembled from `stored`, so a first
  // completion passes the same checks as a replay.
  if (completed) return blob_put_outcome(*completed, stored, replayed);
  if (completed.error().variant() != error::Variant::RepositoryIdempotencyKeyConflict)
    return fail(std::move(completed).error());
  // Completed meanwhile with other bytes, by a concurrent attempt that saw
  // the Blob in another state: its record is the answer.
  auto found = QUORL_TRY(prepare_again(control, pending));
  if (!found) return fail(recovery_required(pending.operation_id));
  // Replayed is true here whatever the caller passed, because the answer is another attempt's. For
  // example, if that attempt recorded flag 0 and this one tried to record 1, the caller gets
  // deduplicated false and replayed true.
  return blob_put_outcome(*found, stored, true);
}

Result<BlobPutOutcome> blob_put_outcome(const LocalOperationCompleted& completed, const store::StoredObject& expected,
                                        bool replayed) {
  // Checked before decoding, since the layout read below belongs to this family alone.
  if (completed.command_family != kObjectPutFamily)
    return fail(Error::repository_idempotency_key_conflict(completed.idempotency_key));
  const std::string path = receipt_path(completed.operation_id);
  // A decoding failure arrives as an invalid argument, but the bytes come from a stored receipt,
  // so it is reported again as repository damage with the receipt's path.
  auto decoded = decode_blob_put_result(completed.exact_result);
  if (!decoded)
    return fail(Error::invalid_repository(path, format("invalid Blob-put completion: {}", decoded.error().message())));
  // Only identity and canonical length are compared. A preview holds placeholders for the stored
  // size and the flag, so those two are taken from the record.
  if (decoded->id != expected.id || decoded->canonical_bytes != expected.canonical_length)
    return fail(Error::invalid_repository(path, "Blob-put result differs from its canonical request"));
  return BlobPutOutcome{.operation_id = completed.operation_id,
                        .request_digest = completed.request_digest,
                        .id = decoded->id,
                        .canonical_bytes = decoded->canonical_bytes,
                        .stored_bytes = decoded->stored_bytes,
                        .deduplicated = decoded->deduplicated,
                        .replayed = replayed};
}

std::string blob_put_note_name(const LocalOperationId& id) { return std::string(kBlobPutNotePrefix) + id.hex(); }

Result<bool> record_first_observation(const repository::Repository& repository, const LocalOperationId& id,
                                      const id::ObjectId& blob) {
  // The Blob is looked at before the note: an attempt writes its note before
  // it stores the Blob, so whoever sees a Blob that such an attempt stored
  // also sees its note.
  auto length = repository.objects.canonical_payload_length(blob);
  const bool absent = !length && length.error().variant() == error::Variant::ObjectNotFound;
  const NoteDirectory tmp = QUORL_TRY(open_note_directory(repository));
  const std::string name = blob_put_note_name(id);
  // An existing note outranks what the Blob looks like now: after a crash between storing and
  // completing, the Blob is present, yet the first attempt found it absent.
  if (QUORL_TRY(note_exists(tmp, name))) return true;
  // Present, or unreadable: the store reports a damaged Blob when it is put.
  if (!absent) return false;
  const std::string path = repository::join_path(tmp.path, name);
  auto note = tmp.dir.create_file(name, kNoteMode);
  if (!note) {
    // The name can appear between the check above and this create when two attempts run at once.
    // Losing that race is not an error, as both attempts saw the Blob absent.
    if (!note.error().already_exists())
      return fail(Error::io("create Blob-put observation note at", path, std::move(note).error()));
    QUORL_TRY(note_exists(tmp, name));  // a concurrent attempt made it: it must be a note
  } else if (auto r = note->sync(); !r) {
    return fail(Error::io("sync Blob-put observation note at", path, std::move(r).error()));
  }
  // Also runs when a concurrent attempt created the note, because that attempt may not have synced
  // the directory yet. The caller stores the Blob next, so the entry has to be durable before
  // returning.
  QUORL_CHECK(sync_note_directory(tmp));
  return true;
}

Result<void> remove_first_observation(const repository::Repository& repository, const LocalOperationId& id) {
  const NoteDirectory tmp = QUORL_TRY(open_note_directory(repository));
  const std::string name = blob_put_note_name(id);
  if (!QUORL_TRY(note_exists(tmp, name))) return ok();
  // A concurrent attempt may remove the note after the check above, so ENOENT counts as success.
  if (auto r = tmp.dir.unlink_file(name); !r && !r.error().is(ENOENT))
    return fail(
        Error::io("remove Blob-put observation note at", repository::join_path(tmp.path, name), std::move(r).error()));
  return sync_note_directory(tmp);
}

Result<BlobPutOutcome> put_blob_idempotent(const repository::Repository& repository, std::string_view key,
                                           std::string_view bytes) {
  QUORL_CHECK(require_local_command_format(repository));
  // Refused before hashing and before a receipt is prepared, so an oversized input does not use up
  // the key. An input of exactly the limit passes.
  if (bytes.size() > kMaxBlobInputBytes) return fail(Error::payload_too_large(bytes.size(), kMaxBlobInputBytes));
  const store::StoredObject expected = expected_blob(bytes);
  const std::string request = encode_blob_put_request(expected.id, expected.canonical_length);
  auto prepared = QUORL_TRY(
      local_operation::prepare_local_operation(control_directory(repository), kObjectPutFamily, key, request));

  if (auto* done = std::get_if<local_operation::Completed>(&prepared)) {
    // A recorded receipt is not enough for a replay: the Blob must still be readable and hold
    // these bytes, otherwise the call fails instead of repeating the old success.
    QUORL_CHECK(verify_blob_bytes(repository, expected, bytes));
    BlobPutOutcome outcome = QUORL_TRY(blob_put_outcome(done->completed, expected, true));
    QUORL_CHECK(remove_first_observation(repository, outcome.operation_id));
    return outcome;
  }
  const bool started = std::holds_alternative<local_operation::Started>(prepared);
  // Refers into `prepared`, which therefore must stay alive and unmoved until the last use of
  // `pending`. Completed was handled above, so what is not Started is Resumed.
  const LocalOperationPending& pending = started ? std::get<local_operation::Started>(prepared).pending
                                                 : std::get<local_operation::Resumed>(prepared).pending;
  // Storing again is harmless: a Blob already there is verified and reused.
  const bool first_saw_absent = QUORL_TRY(record_first_observation(repository, pending.operation_id, expected.id));
  // Must follow the observation, because once this has stored the Blob, its earlier absence can no
  // longer be seen.
  store::StoredObject stored = QUORL_TRY(publish_or_verify_blob(repository, bytes, expected));
  // Say the first attempt wrote its note, stored the Blob and crashed. The retry's store answers
  // already_present true, the note turns it back to false, and flag 0 is recorded.
  if (first_saw_absent) stored.already_present = false;
  BlobPutOutcome outcome = QUORL_TRY(complete_blob_put(repository, pending, stored, !started));
  // Comes after completion: if the note went first and a crash followed, the next attempt would
  // find a Blob without a note and record it as deduplicated. If the removal fails, the call fails
  // although the receipt is complete, and a repeat with the same key tries the removal again.
  QUORL_CHECK(remove_first_observation(repository, pending.operation_id));
  return outcome;
}

}  // namespace quorl::local_commands
