// history::Event: one authoritative fact of history, an immutable object of
// kind event whose parents are earlier Events, so that all Events form a
// causal graph.
//
// An Event holds a nonce (making otherwise equal facts distinct objects), a
// Timestamp, its parents and its payload; its type is the payload's semantic
// type. Invariants of every value, which make() and decode_canonical() alike
// establish: at most 1,024 parents, all of kind event, strictly ascending by
// digest; a payload that passes EventPayload::validate() and the wire rules
// of its form (a wrapper's effect as wrapped, any other payload as bare).
//
// Canonical bytes (integers big-endian):
//   u8 wire type code (25 for the OperationCommitted wrapper, else the type
//   code); 16-byte nonce; i64 seconds; u32 nanoseconds; u32 parent count;
//   32 bytes per parent digest; then the payload bytes (event_payload.hpp),
//   which end the buffer.
// Identity: BLAKE3 over "quorl:event:v1", one zero byte and those bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "history/common.hpp"
#include "history/event_payload.hpp"
#include "history/event_type.hpp"
#include "history/timestamp.hpp"
#include "id/id.hpp"

namespace quorl::history {

inline constexpr std::size_t kMaxEventParents = 1024;

class Event {
 public:
  // Checks, stopping at the first failure: the Timestamp; the parent count
  // (InvalidArgument "Event has {n} parents; maximum is 1024"); each parent's
  // kind in the order given (ObjectTypeMismatch); sorts the parents by digest
  // and refuses a repeat (InvalidArgument "duplicate parent Event"); then
  // EventPayload::validate() and the wire rules, whose failures are returned
  // unchanged. Parents may come in any order.
  static Result<Event> make(const Nonce& nonce, const Timestamp& timestamp, std::vector<id::ObjectId> parents,
                            EventPayload payload);

  std::string encode_canonical() const;
  // Accepts only the bytes encode_canonical writes. Every failure is
  // UnsupportedObjectFormat "invalid history object: {}"; a failure of
  // make() is shown inside it with its complete message.
  static Result<Event> decode_canonical(std::string_view bytes);
  // Computed from the encoding on every call; nothing is cached.
  id::ObjectId id() const;

  // The semantic type: for an OperationCommitted payload, its effect's.
  EventType event_type() const { return payload_.event_type(); }
  const Nonce& nonce() const { return nonce_; }
  const Timestamp& timestamp() const { return timestamp_; }
  // Strictly ascending by digest.
  const std::vector<id::ObjectId>& parents() const { return parents_; }
  const EventPayload& payload() const { return payload_; }

  friend bool operator==(const Event&, const Event&) = default;

 private:
  Event(const Nonce& nonce, const Timestamp& timestamp, std::vector<id::ObjectId> parents,
        EventPayload payload)
      : nonce_(nonce), timestamp_(timestamp), parents_(std::move(parents)), payload_(std::move(payload)) {}

  Nonce nonce_;
  Timestamp timestamp_;
  std::vector<id::ObjectId> parents_;
  EventPayload payload_;
};

}  // namespace quorl::history
