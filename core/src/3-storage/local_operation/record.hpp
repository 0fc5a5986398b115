// Local-operation receipts: the record of one local command kept for exact
// retry, its identifier, its request digest and its binary encoding.
//
// A receipt is keyed by the caller's idempotency key alone: the identifier is
// derived from the key, while the command family and the canonical request
// enter the request digest, so the same key reused by another command or with
// another request is recognised as a conflict. Records are local operational
// state; they never enter history.
//
// Encoding (integers big-endian):
//   "QUORLLOP" | version 1 | state | 0x0000 | operation id (32)
//   | F (u16) | K (u16) | Q (u32) | R (u32) | request digest (32)
//   | family (F) | key (K) | request (Q) | result (R) | checksum (32)
// The checksum covers every byte before it, so a record is exactly
// 120 + F + K + Q + R bytes, and `decode` accepts exactly what `encode` writes.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "base/digest.hpp"
#include "base/result.hpp"
#include "id/id.hpp"
#include "idempotency/idempotency.hpp"

namespace quorl::local_operation {

using digest::Digest;

inline constexpr std::size_t kMaxCommandFamilyBytes = 128;
inline constexpr std::size_t kMaxCanonicalRequestBytes = 1'048'576;
inline constexpr std::size_t kMaxExactResultBytes = 4'194'304;
// Everything but the four byte strings: the fixed header and the checksum.
inline constexpr std::size_t kRecordOverheadBytes = 120;
inline constexpr std::size_t kMaxRecordBytes = kRecordOverheadBytes + kMaxCommandFamilyBytes +
                                               idempotency::kMaxKeyBytes + kMaxCanonicalRequestBytes +
                                               kMaxExactResultBytes;
static_assert(kMaxRecordBytes == 5'243'384);

inline constexpr std::string_view kIdPrefix = "local-operation:v1:b3:";

// 64 lowercase hex digits, high nibble first.
using id::encode_hex;
// How identifier texts and record names word a refused digest.
inline constexpr id::HexReasons kHexReasons{"digest must contain exactly 64 lowercase hexadecimal digits",
                                            "digest must use lowercase hexadecimal digits"};

ReasonResult<void> validate_command_family_inner(std::string_view family);
// The local-operation family's key rule (idempotency/idempotency.hpp).
ReasonResult<void> validate_idempotency_key_inner(std::string_view key);

// The identifier of one operation: BLAKE3 of "quorl:local-operation-id:v1",
// 0x00, the key length (u16) and the key. Ordered by its 32 bytes.
class LocalOperationId {
 public:
  // InvalidArgument with the key rule's reason.
  static Result<LocalOperationId> for_key(std::string_view key);
  // The strict inverse of to_string(); InvalidArgument otherwise.
  static Result<LocalOperationId> parse(std::string_view text);
  static LocalOperationId from_bytes(const Digest& bytes) { return LocalOperationId(bytes); }

  const Digest& bytes() const { return bytes_; }
  // The 64 hex digits alone, as record file names use them.
  std::string hex() const { return encode_hex(bytes_); }
  // "local-operation:v1:b3:" and the 64 hex digits.
  std::string to_string() const;

  friend auto operator<=>(const LocalOperationId&, const LocalOperationId&) = default;
  friend bool operator==(const LocalOperationId&, const LocalOperationId&) = default;

 private:
  explicit LocalOperationId(const Digest& bytes) : bytes_(bytes) {}
  Digest bytes_;
};

// BLAKE3 of "quorl:local-operation-request:v1", 0x00, the family length
// (u16), the family, the request length (u32) and the request.
class LocalOperationRequestDigest {
 public:
  // InvalidArgument with the family rule's reason; PayloadTooLarge for a
  // request over 1 MiB.
  static Result<LocalOperationRequestDigest> for_request(std::string_view family,
                                                         std::string_view request);
  static LocalOperationRequestDigest from_bytes(const Digest& bytes) {
    return LocalOperationRequestDigest(bytes);
  }

  const Digest& bytes() const { return bytes_; }
  std::string digest_hex() const { return encode_hex(bytes_); }

  friend bool operator==(const LocalOperationRequestDigest&, const LocalOperationRequestDigest&) = default;

 private:
  explicit LocalOperationRequestDigest(const Digest& bytes) : bytes_(bytes) {}
  Digest bytes_;
};

enum class LocalOperationRecordState : std::uint8_t { Pending = 1, Completed = 2 };

// The token of work in progress: what prepare hands out and complete takes back.
struct LocalOperationPending {
  std::string command_family;
  std::string idempotency_key;
  std::string canonical_request;
  LocalOperationId operation_id;
  LocalOperationRequestDigest request_digest;

  friend bool operator==(const LocalOperationPending&, const LocalOperationPending&) = default;
};

// What a retry of a finished operation returns.
struct LocalOperationCompleted {
  std::string command_family;
  std::string idempotency_key;
  std::string canonical_request;
  LocalOperationId operation_id;
  LocalOperationRequestDigest request_digest;
  std::string exact_result;

  friend bool operator==(const LocalOperationCompleted&, const LocalOperationCompleted&) = default;
};

// One receipt. Built only by `pending`, `completed` and `decode`, so every
// record in hand satisfies `validate` and can be encoded.
class LocalOperationRecord {
 public:
  // Checks the family, then the key (InvalidArgument with the reason), then
  // the request size (PayloadTooLarge).
  static Result<LocalOperationRecord> pending(std::string_view family, std::string_view key,
                                              std::string_view request);
  // A completed copy of a pending record carrying `result`; identifier and
  // digest are kept, not recomputed.
  static Result<LocalOperationRecord> completed(const LocalOperationRecord& pending,
                                                std::string_view result);
  // The decoder of a whole record file's bytes; the first failed check's reason.
  static ReasonResult<LocalOperationRecord> decode(std::string_view bytes);

  // The first violated rule's reason.
  ReasonResult<void> validate() const;
  std::string encode() const;

  LocalOperationPending pending_view() const;
  LocalOperationCompleted completed_view() const;

  const std::string& command_family() const { return command_family_; }
  const std::string& idempotency_key() const { return idempotency_key_; }
  const std::string& canonical_request() const { return canonical_request_; }
  const std::string& exact_result() const { return exact_result_; }
  const LocalOperationId& operation_id() const { return operation_id_; }
  const LocalOperationRequestDigest& request_digest() const { return request_digest_; }
  LocalOperationRecordState state() const { return state_; }

  friend bool operator==(const LocalOperationRecord&, const LocalOperationRecord&) = default;

 private:
  LocalOperationRecord(std::string family, std::string key, std::string request, std::string result,
                       LocalOperationId id, LocalOperationRequestDigest digest,
                       LocalOperationRecordState state)
      : command_family_(std::move(family)),
        idempotency_key_(std::move(key)),
        canonical_request_(std::move(request)),
        exact_result_(std::move(result)),
        operation_id_(id),
        request_digest_(digest),
        state_(state) {}

  std::string command_family_;
  std::string idempotency_key_;
  std::string canonical_request_;
  std::string exact_result_;
  LocalOperationId operation_id_;
  LocalOperationRequestDigest request_digest_;
  LocalOperationRecordState state_;
};

// "pending-" or "completed-" and the identifier's 64 hex digits.
std::string record_name(LocalOperationRecordState state, const LocalOperationId& id);
// The state and identifier a record file name promises, or the reason the
// name is not a record name.
ReasonResult<std::pair<LocalOperationRecordState, LocalOperationId>> parse_record_name(
    std::string_view name);

}  // namespace quorl::local_operation
