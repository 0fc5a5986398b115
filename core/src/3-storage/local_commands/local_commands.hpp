// The receipt-backed local commands `object put` and `object get` to a file.
//
// Neither writes an Event. Each is keyed by the caller's idempotency key
// through a local-operation receipt (local_operation.hpp): the first call
// with a key does the work and records its exact result; a retry with the
// same key and the same request returns that result as a replay, and a retry
// after an interruption at any step finishes the work from what it finds on
// disk. The same key with another request, or first used by another command,
// is IdempotencyKeyConflict.
//
//   put_blob_idempotent            stores caller bytes as a Blob
//   get_object_to_path_idempotent  writes one object's canonical bytes to a
//                                  new file, never replacing anything
//
// The command line reads the input of `object put` itself (bounded, without
// blocking on a FIFO) and hands the bytes over; writing an object to
// standard output needs no receipt and is not here.
//
// The building blocks, for tests and for whoever needs one step:
//   local_commands/receipts.hpp       what both commands share about receipts,
//                                     and the readers of recorded bytes
//   local_commands/blob_put.hpp       object put: request, result, steps
//   local_commands/output_fs.hpp      file primitives relative to open directories
//   local_commands/output_records.hpp output resolution, object-get request and result
//   local_commands/output_stage.hpp   the staging directory and its journal
//   local_commands/object_get.hpp     object get: recovery decisions and outcome
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/formats.hpp"
#include "base/result.hpp"
#include "id/id.hpp"
#include "local_operation/record.hpp"
#include "repository/repository.hpp"

namespace quorl::local_commands {

inline constexpr std::string_view kObjectPutFamily = "object.put";
inline constexpr std::string_view kObjectGetFamily = "object.get";
// The first repository format with local-operation receipts.
inline constexpr std::uint32_t kFirstLocalCommandFormat = formats::kOperationCommitted;
// The most bytes `object put` stores (64 MiB, the largest Blob); one more is
// PayloadTooLarge.
inline constexpr std::uint64_t kMaxBlobInputBytes = id::kMaxBlobCanonicalLength;
// The mode every published output file has, and that results record.
inline constexpr std::uint32_t kOutputFileMode = 0600;

// The answer of `object put`.
struct BlobPutOutcome {
  local_operation::LocalOperationId operation_id;
  local_operation::LocalOperationRequestDigest request_digest;
  id::ObjectId id;                    // the Blob
  std::uint64_t canonical_bytes = 0;  // equal to the number of input bytes
  std::uint64_t stored_bytes = 0;     // size of the stored object file, frame included
  // The Blob was already stored when this receipt's work was first done. A
  // retry after an interruption reports what the first attempt saw, not the
  // Blob that attempt left behind.
  bool deduplicated = false;
  // False only when this call started the receipt and completed it.
  bool replayed = false;

  friend bool operator==(const BlobPutOutcome&, const BlobPutOutcome&) = default;
};

// Stores `bytes` as a Blob under the receipt of `key` (family "object.put").
// Refuses formats before 11 (RepositoryUpgradeRequired) and more than
// `max_input_bytes` (PayloadTooLarge) before any receipt exists; the command
// always allows kMaxBlobInputBytes, tests less. A replay first re-reads the
// Blob: one removed or altered since fails (ObjectNotFound, ObjectCorrupt)
// rather than answer what the store no longer backs.
Result<BlobPutOutcome> put_blob_idempotent(const repository::Repository& repository, std::string_view key,
                                           std::string_view bytes, std::uint64_t max_input_bytes = kMaxBlobInputBytes);

// The answer of `object get` to a file: the recorded result and the receipt.
struct ObjectGetOutcome {
  local_operation::LocalOperationId operation_id;
  local_operation::LocalOperationRequestDigest request_digest;
  id::ObjectId id;
  std::uint64_t canonical_bytes = 0;  // bytes written
  std::string output;                 // canonical parent joined with the file name
  std::uint64_t file_device = 0;      // identity of the published output file
  std::uint64_t file_inode = 0;
  std::uint64_t stage_device = 0;  // identity of the staging directory it came from
  std::uint64_t stage_inode = 0;
  std::uint32_t mode = kOutputFileMode;
  // False only when this call started the receipt and completed it itself.
  bool replayed = false;

  friend bool operator==(const ObjectGetOutcome&, const ObjectGetOutcome&) = default;
};

// Writes the canonical payload of `object` (any kind) to the new file
// `output` (the path exactly as the caller gave it) under the receipt of
// `key` (family "object.get"). The file is staged beside the output and
// moved into place without replacing anything, so the output name shows
// nothing or the whole payload. Refused: an output that already exists
// (DestinationExists, no receipt made), one inside the control directory
// however it is reached (UnsafeDestination), a name that is not one bounded
// component or uses the reserved ".quorl-object-get-" prefix (InvalidPath).
Result<ObjectGetOutcome> get_object_to_path_idempotent(const repository::Repository& repository, std::string_view key,
                                                       const id::ObjectId& object, std::string_view output);

}  // namespace quorl::local_commands
