// The identity of one keyed working-copy operation and the digests that bind
// it to one exact request.
//
// Attach and sync are keyed: the caller names an Actor and an idempotency
// key, and a retry with the same pair must find the same operation and be
// refused when it asks for something else. The pair derives the operation
// ID; the request digest, kept beside the ID in every receipt and journal,
// says what the operation was asked to do. Everything here is a pure
// function of its arguments: nothing reads a file or the clock.
//
// Every digest is BLAKE3 over a domain text, one zero byte, then the fields
// below in order, integers big-endian. An object identity "with its kind"
// contributes its one-byte kind code and its 32 digest bytes:
//
//   operation ID     "quorl:working-copy-operation:v1"
//                    Actor digest (32), key length (u32), key bytes
//   attach request   "quorl:working-copy-request:v1"
//                    01, Checkpoint with its kind (33), then 01 and the
//                    main Event with its kind (34) or 00 alone
//   sync request     "quorl:working-copy-request:v1"
//                    02, main Event with its kind (33)
//
// The byte after the zero separator of a request digest is the operation's
// kind code (1 attach, 2 sync), so an attach and a sync never share one.
//
// Idempotency key: the working-copy family's rule
// (idempotency/idempotency.hpp): 1 to 256 bytes of UTF-8 holding no ASCII
// control character (0x00 to 0x1F, 0x7F); any other character is allowed.
//
// Text form of an operation ID: "working-copy-operation:v1:b3:" and the 64
// lowercase hexadecimal digits of its digest, 93 characters in all. The
// parser accepts exactly that text.
#pragma once

#include <compare>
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

namespace quorl::working_copy {

// What a keyed operation does; the code is stored in receipts and begins
// every request digest.
enum class WorkingCopyOperationKind : std::uint8_t { Attach = 1, Sync = 2 };

inline constexpr std::string_view kOperationIdPrefix = "working-copy-operation:v1:b3:";
// The length of an operation ID's text form.
inline constexpr std::size_t kOperationIdTextLength = 93;

// Success when `key` may name a working-copy operation; otherwise
// INVALID_ARGUMENT with the first rule it breaks: empty, longer than 256
// bytes (its length and the maximum named), an ASCII control character, or
// bytes that are not UTF-8.
Result<void> validate_working_copy_idempotency_key(std::string_view key);

class WorkingCopyOperationId {
 public:
  // Validates `key`, then derives the ID; INVALID_ARGUMENT with the key
  // rule's message otherwise.
  static Result<WorkingCopyOperationId> for_actor_key(const history::ActorId& actor, std::string_view key);
  // The ID of a key that already passed validate_working_copy_idempotency_key.
  static WorkingCopyOperationId for_validated_key(const history::ActorId& actor, std::string_view key);
  // The ID whose digest was read from a receipt or journal.
  static WorkingCopyOperationId from_digest(const digest::Digest& digest) { return WorkingCopyOperationId(digest); }
  // The strict inverse of to_string(); INVALID_ARGUMENT otherwise.
  static Result<WorkingCopyOperationId> parse(std::string_view text);

  const digest::Digest& digest() const { return digest_; }
  // The 64 hex digits alone, as receipt names use them.
  std::string hex() const;
  // "working-copy-operation:v1:b3:" and the 64 hex digits: the form every
  // message and document shows.
  std::string to_string() const;

  friend auto operator<=>(const WorkingCopyOperationId&, const WorkingCopyOperationId&) = default;
  friend bool operator==(const WorkingCopyOperationId&, const WorkingCopyOperationId&) = default;

 private:
  explicit WorkingCopyOperationId(const digest::Digest& digest) : digest_(digest) {}
  digest::Digest digest_;
};

// The request digest of an attach to `checkpoint`, bound to the main Event
// `main_event` or to none: the record the attach will write.
digest::Digest attach_request_digest(const id::ObjectId& checkpoint, const std::optional<id::ObjectId>& main_event);
// The request digest of a sync to the canonical main Event `main_event`.
digest::Digest sync_request_digest(const id::ObjectId& main_event);

}  // namespace quorl::working_copy
