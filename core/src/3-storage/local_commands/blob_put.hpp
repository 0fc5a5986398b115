// `object put`: the steps behind put_blob_idempotent (local_commands.hpp).
//
// Canonical request of family "object.put" (86 bytes for a Blob):
//   version 1 | u16 n | Blob identifier text (n) | u64 input length
// Recorded result (95 bytes for a Blob):
//   version 1 | u16 n | identifier text (n) | u64 canonical_bytes
//   | u64 stored_bytes | u8 deduplicated (0 or 1)
//
// Who wrote the Blob. `deduplicated` is false exactly when an attempt of
// this receipt gave the Blob its file, and the object store lets exactly one
// writer do that: the one whose staged file is linked under the object's
// name. So before an attempt's staged file is published, it is also linked
// into the operation's claim directory in the control directory's `tmp`,
//
//   tmp/object-put-absent-<64 hex>/     0700  one per operation
//     claim-<pid>-<16 hex>              a hard link of one attempt's staged
//                                       file: the same inode as the object
//                                       file, if that attempt published it
//
// and the claim is made durable first. Whether the Blob is this receipt's
// is then a comparison of identities, true across crashes and concurrent
// attempts alike: an attempt that lost the race to another writer, or that
// stopped before publishing, left a claim that matches nothing. A regular
// file under the directory's name is the note of an earlier version, which
// meant that an attempt found the Blob absent: it still means `deduplicated`
// false. Everything of the operation there is removed once the receipt is
// complete; a replay removes what an interruption after completion left.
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
// `before_publish` runs as the store's hook of that name.
Result<store::StoredObject> publish_or_verify_blob(const repository::Repository& repository, std::string_view bytes,
                                                   const store::StoredObject& expected,
                                                   const store::BeforePublish& before_publish = {});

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

// The claim directory's name: the prefix and the operation's 64 hex digits.
std::string blob_put_note_name(const local_operation::LocalOperationId& id);

// The hook that claims an attempt's staged file for the operation before
// the store publishes it.
store::BeforePublish claim_blob_publication(const repository::Repository& repository,
                                            const local_operation::LocalOperationId& id);

// True when the stored Blob's file is one an attempt of this operation
// claimed (or an earlier version's note says an attempt found it absent).
Result<bool> published_by_operation(const repository::Repository& repository,
                                    const local_operation::LocalOperationId& id, const id::ObjectId& blob);

// Removes the operation's claims and their directory, if any.
Result<void> remove_publication_claims(const repository::Repository& repository,
                                       const local_operation::LocalOperationId& id);

}  // namespace quorl::local_commands
