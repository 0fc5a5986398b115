// `object put`: the steps behind put_blob_idempotent (local_commands.hpp).
//
// Canonical request of family "object.put" (86 bytes for a Blob):
//   version 1 | u16 n | Blob identifier text (n) | u64 input length
// Recorded result (95 bytes for a Blob):
//   version 1 | u16 n | identifier text (n) | u64 canonical_bytes
//   | u64 stored_bytes | u8 deduplicated (0 or 1)
//
// First observation. `deduplicated` says whether the Blob was already stored
// when the receipt's work was first done. An attempt that finds the Blob
// absent leaves a note in the control directory's `tmp` before it stores
// anything, named after the operation; every later attempt that finds the
// note reports `deduplicated` false, so a retry after a crash reports what the
// first attempt saw, not the Blob that attempt left behind. The note is
// removed once the receipt is complete; a replay removes one left by an
// interruption after completion.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "id/id.hpp"
#include "local_commands/local_commands.hpp"
#include "local_operation/record.hpp"
#include "repository/repository.hpp"
#include "store/store.hpp"

namespace quorl::local_commands {

inline constexpr std::string_view kBlobPutResultLabel = "Blob-put result";
inline constexpr std::string_view kBlobPutNotePrefix = "object-put-absent-";

// The Blob the bytes become, before anything is stored: identity and
// canonical length; no stored size, not present.
store::StoredObject expected_blob(std::string_view bytes);

std::string encode_blob_put_request(const id::ObjectId& blob, std::uint64_t input_bytes);
std::string encode_blob_put_result(const store::StoredObject& stored);

// Stores the Blob (reused when present) and proves it holds exactly `bytes`.
// The answer's `already_present` is the store's, reduced to true or false.
Result<store::StoredObject> publish_or_verify_blob(const repository::Repository& repository, std::string_view bytes,
                                                   const store::StoredObject& expected);

// The stored Blob must be readable and hold exactly `bytes`: ObjectNotFound
// and the store's read errors pass through; a difference is ObjectCorrupt.
Result<void> verify_blob_bytes(const repository::Repository& repository, const store::StoredObject& expected,
                               std::string_view bytes);

// Records the result of `stored` and answers it. A completion refused
// because the receipt was completed meanwhile with other bytes answers that
// completion as a replay (OperationRecoveryRequired while still pending).
Result<BlobPutOutcome> complete_blob_put(const repository::Repository& repository,
                                         const local_operation::LocalOperationPending& pending,
                                         const store::StoredObject& stored, bool replayed);

// Decodes a completed receipt against the Blob its request names; a result
// that does not decode or does not match is InvalidRepository at the
// receipt's "local-operation/..." path.
Result<BlobPutOutcome> blob_put_outcome(const local_operation::LocalOperationCompleted& completed,
                                        const store::StoredObject& expected, bool replayed);

// The note's name: the prefix and the operation's 64 hex digits.
std::string blob_put_note_name(const local_operation::LocalOperationId& id);

// True when an attempt of this receipt found `blob` absent: the note exists,
// or the Blob is absent now and the note is made durable here.
Result<bool> record_first_observation(const repository::Repository& repository,
                                      const local_operation::LocalOperationId& id, const id::ObjectId& blob);

// Removes the note of a completed receipt, if any.
Result<void> remove_first_observation(const repository::Repository& repository,
                                      const local_operation::LocalOperationId& id);

}  // namespace quorl::local_commands
