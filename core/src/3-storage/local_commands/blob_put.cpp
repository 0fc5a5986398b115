/*
 * Stores a Blob under an idempotency key, so that repeating the request returns the recorded
 * result. The bytes are identified first, the operation is prepared under its key, and the Blob is
 * then published, read back and compared before the receipt is completed. Just before publication
 * a hook links the staged file into a claim directory named after the operation, which lets a
 * later or concurrent attempt recognise a Blob this operation put there itself. The order matters:
 * claim, publish, complete the receipt, and only then remove the claims, since until the receipt
 * exists they are the record of who published.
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
#include "unix_fs/publish.hpp"

namespace quorl::local_commands {

using error::Error;
using local_operation::LocalOperationCompleted;
using local_operation::LocalOperationId;
using local_operation::LocalOperationPending;

namespace {

// Leads both the request and the result encoding; the decoder refuses a result that starts with
// any other value.
constexpr std::uint8_t kBlobPutVersion = 1;
constexpr std::uint32_t kClaimsMode = 0700;
constexpr std::string_view kClaimPrefix = "claim-";
// Attempts of one operation that got as far as publishing: a few at most,
// each leaving one claim; a directory holding more is listed no further.
constexpr std::size_t kMaxClaims = 4096;

struct DecodedBlobPut {
  id::ObjectId id;
  std::uint64_t canonical_bytes = 0;
  std::uint64_t stored_bytes = 0;
  bool deduplicated = false;
};

// Takes the fields in the order encode_blob_put_result writes them: version, object identity,
// canonical length, stored length, flag. The two functions must change together, and with them the
// version, or receipts already on disk would be misread.
Result<DecodedBlobPut> decode_blob_put_result(std::string_view bytes) {
  const std::string_view label = kBlobPutResultLabel;
  Cursor cursor(bytes);
  const std::uint8_t version = QUORL_TRY(cursor.read_u8(label));
  if (version != kBlobPutVersion) return fail(invalid_receipt(label, format("unsupported version {}", version)));
  DecodedBlobPut out{.id = QUORL_TRY(cursor.read_object_id(label))};
  out.canonical_bytes = QUORL_TRY(cursor.read_u64(label));
  out.stored_bytes = QUORL_TRY(cursor.read_u64(label));
  const std::uint8_t flag = QUORL_TRY(cursor.read_u8(label));
  // A flag of 2 is refused as damage, not taken for true.
  if (flag > 1) return fail(invalid_receipt(label, "deduplication flag is not zero or one"));
  out.deduplicated = flag == 1;
  QUORL_CHECK(cursor.finish(label));
  if (out.id.kind != id::ObjectKind::Blob)
    return fail(Error::invalid_argument("Blob-put result names a non-Blob object"));
  // Only the stored frame must be non-zero; canonical_bytes may be 0, as for an empty Blob.
  if (out.stored_bytes == 0)
    return fail(Error::invalid_argument("Blob-put result has an impossible zero-byte stored frame"));
  return out;
}

// The open directory does the work; `path` only names the place in error messages.
struct NoteDirectory {
  unix_fs::DirFd dir;
  std::string path;
};

Result<NoteDirectory> open_note_directory(const repository::Repository& repository) {
  std::string path = repository::join_path(repository.control_path, repository::kTmpDirName);
  auto dir = repository.control_dir.open_dir(repository::kTmpDirName);
  if (!dir) return fail(Error::io("open temporary object directory", path, std::move(dir).error()));
  return NoteDirectory{std::move(*dir), std::move(path)};
}

enum class Note : std::uint8_t { Absent, Legacy, Claims };

// What bears the operation's note name: nothing, an earlier version's note
// (a regular file), or the claim directory. Anything else is damage, never
// taken for either.
Result<Note> note_kind(const NoteDirectory& tmp, std::string_view name) {
  const std::string path = repository::join_path(tmp.path, name);
  // lstat does not follow a symbolic link, so a link under this name is reported as damage even
  // when it points to a file or directory.
  auto st = tmp.dir.lstat(name);
  if (!st) {
    if (st.error().is(ENOENT)) return Note::Absent;
    return fail(Error::io("inspect Blob-put observation note at", path, std::move(st).error()));
  }
  if (S_ISREG(st->st_mode)) return Note::Legacy;
  if (S_ISDIR(st->st_mode)) return Note::Claims;
  return fail(Error::invalid_repository(path, "Blob-put observation note is not a regular file or directory"));
}

// Makes a name just added to or removed from the temporary directory survive a crash; syncing the
// entry itself would not cover its name.
Result<void> sync_note_directory(const NoteDirectory& tmp) {
  if (auto r = tmp.dir.sync(); !r)
    return fail(Error::io("sync Blob-put observation note in", tmp.path, std::move(r).error()));
  return ok();
}

// The claim directory, made (and made durable) when missing; none when it
// was removed as soon as it was there (a concurrent attempt completed the
// receipt and cleaned up).
Result<std::optional<unix_fs::DirFd>> open_claims(const NoteDirectory& tmp, std::string_view name) {
  const std::string path = repository::join_path(tmp.path, name);
  // Creating first and opening only when the name exists leaves no gap between a check and the
  // creation in which another attempt could slip in.
  auto made = tmp.dir.create_dir(name, kClaimsMode);
  if (made) {
    QUORL_CHECK(sync_note_directory(tmp));
    return std::optional(std::move(*made));
  }
  if (made.error().is(ENOENT)) return std::optional<unix_fs::DirFd>();
  if (!made.error().already_exists())
    return fail(Error::io("create Blob-put observation note at", path, std::move(made).error()));
  auto opened = tmp.dir.open_dir(name);
  // The directory existed a moment ago and is gone now. Returning none lets the caller start over
  // instead of failing the put.
  if (!opened && opened.error().is(ENOENT)) return std::optional<unix_fs::DirFd>();
  if (!opened) return fail(Error::io("open Blob-put observation note at", path, std::move(opened).error()));
  return std::optional(std::move(*opened));
}

// Links `staged` into the claim directory under a fresh name, durably.
// False when the directory was removed meanwhile: a concurrent attempt
// completed the receipt and cleaned up.
Result<bool> add_claim(const unix_fs::DirFd& claims, const std::string& path, const unix_fs::File& staged) {
  for (int attempt = 0; attempt < unix_fs::kPrivateNameAttempts; ++attempt) {
    // The claim is another link to the staged file, so it shares that file's identity, which
    // published_by_operation later compares. Only a name already taken leads to another round with
    // a new name; the other outcomes return.
    auto linked = unix_fs::DirFd::publish_open_file_noreplace(staged, claims, unix_fs::temporary_name(kClaimPrefix));
    if (linked) {
      // The claim must be durable before the Blob is published. Otherwise a crash could leave the
      // Blob in place with nothing to show that this operation put it there.
      if (auto r = claims.sync(); !r) return fail(Error::io("sync Blob-put observation note at", path, std::move(r).error()));
      return true;
    }
    if (linked.error().is(ENOENT)) return false;
    if (!linked.error().already_exists())
      return fail(Error::io("claim Blob publication at", path, std::move(linked).error()));
  }
  return fail(Error::invalid_repository(path, "could not allocate a unique Blob-put claim"));
}

// Times a claim is tried again in a claim directory made afresh.
constexpr int kClaimAttempts = 8;

}  // namespace

// What can be known from the bytes alone. Later checks compare only `id` and `canonical_length`;
// the frame length and whether the Blob was present are learned from the store.
store::StoredObject expected_blob(std::string_view bytes) {
  return store::StoredObject{.canonical_length = bytes.size(),
                             .frame_length = 0,
                             .id = id::ObjectId::for_payload(id::ObjectKind::Blob, bytes),
                             .already_present = false};
}

// Layout: version byte, object identity, then the input length. Other bytes give another identity
// and so another request under the same key.
std::string encode_blob_put_request(const id::ObjectId& blob, std::uint64_t input_bytes) {
  std::string out(1, static_cast<char>(kBlobPutVersion));
  push_object_id(out, blob);
  canonical::Writer tail;
  tail.u64(input_bytes);
  out.append(tail.data());
  return out;
}

// already_present becomes the receipt's deduplication flag, so the caller must have settled it
// before encoding.
std::string encode_blob_put_result(const store::StoredObject& stored) {
  std::string out(1, static_cast<char>(kBlobPutVersion));
  push_object_id(out, stored.id);
  canonical::Writer tail;
  tail.u64(stored.canonical_length).u64(stored.frame_length).u8(stored.already_present ? 1 : 0);
  out.append(tail.data());
  return out;
}

Result<store::StoredObject> publish_or_verify_blob(const repository::Repository& repository, std::string_view bytes,
                                                   const store::StoredObject& expected,
                                                   const store::BeforePublish& before_publish) {
  store::StoredObject stored =
      QUORL_TRY(repository.objects.put_canonical(id::ObjectKind::Blob, std::string(bytes), before_publish));
  // frame_length and already_present are left out of the comparison, because the preview cannot
  // know them.
  if (stored.id != expected.id || stored.canonical_length != expected.canonical_length)
    return fail(Error::invalid_repository(repository.objects.object_path(expected.id),
                                          "Blob publication returned a result different from its previewed identity"));
  // The Blob is read back whether it was just written or found present, so no receipt is completed
  // for bytes that were not compared with the input.
  QUORL_CHECK(verify_blob_bytes(repository, expected, bytes));
  return stored;
}

Result<void> verify_blob_bytes(const repository::Repository& repository, const store::StoredObject& expected,
                               std::string_view bytes) {
  // Compares the whole content read back under the expected identity, so a missing or unreadable
  // Blob fails here as well as a differing one.
  const std::string payload = QUORL_TRY(repository.objects.canonical_payload(expected.id));
  if (payload != bytes || bytes.size() != expected.canonical_length)
    return fail(Error::object_corrupt(expected.id, "retained Blob bytes differ from the previewed retry target"));
  return ok();
}

Result<BlobPutOutcome> complete_blob_put(const repository::Repository& repository, const LocalOperationPending& pending,
                                         const store::StoredObject& stored, bool replayed) {
  const auto control = control_directory(repository);
  auto completed = local_operation::complete_local_operation(control, pending, encode_blob_put_result(stored));
  // The answer is decoded from the completed record, not built from `stored`, so a first answer
  // and its replay take the same route.
  if (completed) return blob_put_outcome(*completed, stored, replayed);
  // Only a key conflict can mean that another attempt finished first. Two attempts may encode
  // different flags, one with 0 as publisher and one with 1 for a Blob it found, and then their
  // result bytes differ although the request is the same.
  if (completed.error().variant() != error::Variant::RepositoryIdempotencyKeyConflict)
    return fail(std::move(completed).error());
  // Completed meanwhile with other bytes, by a concurrent attempt that saw
  // the Blob in another state: its record is the answer.
  auto found = QUORL_TRY(prepare_again(control, pending));
  // No completed record turned up after the conflict, so there is no answer to hand out and the
  // operation is reported as needing recovery.
  if (!found) return fail(recovery_required(pending.operation_id));
  // Replayed whatever the caller passed, since the answer is another attempt's record.
  return blob_put_outcome(*found, stored, true);
}

Result<BlobPutOutcome> blob_put_outcome(const LocalOperationCompleted& completed, const store::StoredObject& expected,
                                        bool replayed) {
  // A key already used by a different command family is a conflict, and its result must not be
  // decoded as a Blob put.
  if (completed.command_family != kObjectPutFamily)
    return fail(Error::repository_idempotency_key_conflict(completed.idempotency_key));
  const std::string path = receipt_path(completed.operation_id);
  auto decoded = decode_blob_put_result(completed.exact_result);
  if (!decoded)
    return fail(Error::invalid_repository(path, format("invalid Blob-put completion: {}", decoded.error().message())));
  // The record must agree with the identity and length computed from the present input. Stored
  // size and deduplication flag are taken from the record unchecked against `expected`, so a
  // replay repeats the first answer.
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

// Depends on the operation identity alone, so each attempt of one operation arrives at the same
// name.
std::string blob_put_note_name(const LocalOperationId& id) { return std::string(kBlobPutNotePrefix) + id.hex(); }

// The returned hook holds the repository by reference and must not outlive it; the note name is
// computed now and kept by value.
store::BeforePublish claim_blob_publication(const repository::Repository& repository, const LocalOperationId& id) {
  return [&repository, name = blob_put_note_name(id)](const unix_fs::File& staged) -> Result<void> {
    const NoteDirectory tmp = QUORL_TRY(open_note_directory(repository));
    // An earlier version's note already says an attempt found the Blob absent.
    if (QUORL_TRY(note_kind(tmp, name)) == Note::Legacy) return ok();
    const std::string path = repository::join_path(tmp.path, name);
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
      // Reopened in each round: no directory, or a claim that found it removed, both mean that a
      // concurrent cleanup won, and the next round makes a new one.
      const std::optional<unix_fs::DirFd> claims = QUORL_TRY(open_claims(tmp, name));
      if (claims && QUORL_TRY(add_claim(*claims, path, staged))) return ok();
    }
    // Other failures have already returned, so repeated removal of the directory is the one way to
    // get here, and ENOENT describes it.
    return fail(Error::io("claim Blob publication at", path, error::OsError::from_errno(ENOENT)));
  };
}

// Tells whether the Blob file in the store is one that an attempt of this operation staged.
// Sharing the content is not enough, since another writer can publish the same bytes; the file
// itself must match a claim.
Result<bool> published_by_operation(const repository::Repository& repository, const LocalOperationId& id,
                                    const id::ObjectId& blob) {
  const NoteDirectory tmp = QUORL_TRY(open_note_directory(repository));
  const std::string name = blob_put_note_name(id);
  const std::string path = repository::join_path(tmp.path, name);
  switch (QUORL_TRY(note_kind(tmp, name))) {
    case Note::Absent: return false;
    case Note::Legacy: return true;
    case Note::Claims: break;
  }
  // Without a stored file there is nothing for a claim to match.
  const std::optional<unix_fs::EntryId> stored = QUORL_TRY(repository.objects.object_file_identity(blob));
  if (!stored) return false;
  auto claims = tmp.dir.open_dir(name);
  // Removed meanwhile by a concurrent attempt that completed the receipt:
  // its record is the answer.
  if (!claims && claims.error().is(ENOENT)) return false;
  if (!claims) return fail(Error::io("open Blob-put observation note at", path, std::move(claims).error()));
  auto names = claims->list_names_bounded(kMaxClaims);
  if (!names && names.error().is(ENOENT)) return false;
  if (!names) return fail(Error::io("enumerate Blob-put observation note at", path, std::move(names).error()));
  for (const std::string& claim : *names) {
    auto status = claims->lstat(claim);
    // Another attempt's cleanup may unlink claims during this loop; one that vanished is passed
    // over.
    if (!status && status.error().is(ENOENT)) continue;
    if (!status) return fail(Error::io("inspect Blob-put claim in", path, std::move(status).error()));
    // Say an attempt claims file X, publishes it and stops before its receipt. The retry finds the
    // Blob present, matches X here, and records it as not deduplicated, as the first attempt would
    // have. Had another writer published file Y, claim X would not match and the flag would stay
    // set. As long as the claim links to X, the file system cannot give X's identity to a new
    // file.
    if (unix_fs::EntryId::of(*status) == *stored) return true;
  }
  return false;
}

// To be called only once the receipt is complete: with the claims gone, a resumed attempt would
// take its own Blob for someone else's. Finding nothing, or losing a race to another cleanup,
// counts as success.
Result<void> remove_publication_claims(const repository::Repository& repository, const LocalOperationId& id) {
  const NoteDirectory tmp = QUORL_TRY(open_note_directory(repository));
  const std::string name = blob_put_note_name(id);
  const std::string path = repository::join_path(tmp.path, name);
  const Note note = QUORL_TRY(note_kind(tmp, name));
  if (note == Note::Absent) return ok();
  if (note == Note::Claims) {
    auto claims = tmp.dir.open_dir(name);
    if (!claims && claims.error().is(ENOENT)) return ok();
    if (!claims) return fail(Error::io("open Blob-put observation note at", path, std::move(claims).error()));
    auto names = claims->list_names_bounded(kMaxClaims);
    if (!names && names.error().is(ENOENT)) return ok();
    if (!names) return fail(Error::io("enumerate Blob-put observation note at", path, std::move(names).error()));
    for (const std::string& claim : *names) {
      // The claims go first because a directory can be removed only when empty. ENOENT means
      // another cleanup unlinked this one already.
      if (auto r = claims->unlink_file(claim); !r && !r.error().is(ENOENT))
        return fail(Error::io("remove Blob-put claim in", path, std::move(r).error()));
    }
  }
  auto removed = note == Note::Claims ? tmp.dir.unlink_dir(name) : tmp.dir.unlink_file(name);
  // ENOTEMPTY: a concurrent attempt claimed meanwhile; it removes what it
  // leaves once it has the receipt's answer.
  if (!removed && !removed.error().is(ENOENT) && !removed.error().is(ENOTEMPTY))
    return fail(Error::io("remove Blob-put observation note at", path, std::move(removed).error()));
  // Makes the removal durable, so the note does not come back after a crash.
  return sync_note_directory(tmp);
}

Result<BlobPutOutcome> put_blob_idempotent(const repository::Repository& repository, std::string_view key,
                                           std::string_view bytes, std::uint64_t max_input_bytes) {
  QUORL_CHECK(require_local_command_format(repository));
  // Checked before the bytes are hashed or an operation is prepared, so an oversized input leaves
  // no pending record behind. An input of exactly the maximum passes.
  if (bytes.size() > max_input_bytes) return fail(Error::payload_too_large(bytes.size(), max_input_bytes));
  const store::StoredObject expected = expected_blob(bytes);
  const std::string request = encode_blob_put_request(expected.id, expected.canonical_length);
  auto prepared = QUORL_TRY(
      local_operation::prepare_local_operation(control_directory(repository), kObjectPutFamily, key, request));

  if (auto* done = std::get_if<local_operation::Completed>(&prepared)) {
    // A finished receipt does not replace the Blob itself: it must still be readable with the same
    // bytes, and it is not stored again here.
    QUORL_CHECK(verify_blob_bytes(repository, expected, bytes));
    BlobPutOutcome outcome = QUORL_TRY(blob_put_outcome(done->completed, expected, true));
    // Clears what an attempt left when it completed the receipt but stopped before its own
    // cleanup.
    QUORL_CHECK(remove_publication_claims(repository, outcome.operation_id));
    return outcome;
  }
  // Anything not started here was resumed from an earlier attempt, and its outcome is reported as
  // replayed even if this call does the publishing.
  const bool started = std::holds_alternative<local_operation::Started>(prepared);
  // Refers into `prepared`, which therefore has to stay in place until the end of the function.
  const LocalOperationPending& pending = started ? std::get<local_operation::Started>(prepared).pending
                                                 : std::get<local_operation::Resumed>(prepared).pending;
  // Storing again is harmless: a Blob already there is verified and reused.
  store::StoredObject stored = QUORL_TRY(
      publish_or_verify_blob(repository, bytes, expected, claim_blob_publication(repository, pending.operation_id)));
  // Found stored, or published first by another writer: it is still this
  // receipt's when an earlier or concurrent attempt of it published it.
  if (stored.already_present)
    stored.already_present = !QUORL_TRY(published_by_operation(repository, pending.operation_id, expected.id));
  BlobPutOutcome outcome = QUORL_TRY(complete_blob_put(repository, pending, stored, !started));
  // If this fails the call returns an error although the receipt is already recorded; a repeat
  // with the same key takes the completed branch above and tries the removal again.
  QUORL_CHECK(remove_publication_claims(repository, pending.operation_id));
  return outcome;
}

}  // namespace quorl::local_commands
