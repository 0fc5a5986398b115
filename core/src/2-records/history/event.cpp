/*
 * Builds, encodes and decodes Events, the records that link to parent Events and carry a payload.
 * make() puts the parents into digest order, so callers may pass them in any order and still get
 * the same bytes and identity. The decoder is stricter and refuses unsorted parents before it
 * calls make(). The payload's type code is written first but its body last, so the decoder holds
 * the code until the other fields are read.
 */
#include "history/event.hpp"

#include <algorithm>

#include "base/canonical.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "history/reader.hpp"

namespace quorl::history {
namespace {

// Ignores the kind, which is enough because the parents it orders are all Events by the time it is
// used.
bool digest_less(const id::ObjectId& a, const id::ObjectId& b) { return a.digest < b.digest; }

// The wire rules of the payload's form: a wrapper's effect is judged as
// wrapped, every other payload as bare.
Result<void> check_wire_form(const EventPayload& payload) {
  if (const auto* wrapper = payload.get_if<OperationCommitted>())
    return wrapper->effect->validate_wire_extensions(/*wrapped=*/true);
  return payload.validate_wire_extensions(/*wrapped=*/false);
}

}  // namespace

Result<Event> Event::make(const Nonce& nonce, const Timestamp& timestamp, std::vector<id::ObjectId> parents,
                          EventPayload payload) {
  // A Timestamp is a plain pair; one the decoder refuses must not be written.
  QUORL_CHECK(Timestamp::make(timestamp.seconds, timestamp.nanoseconds));
  if (parents.size() > kMaxEventParents)
    return fail(error::Error::invalid_argument(
        format("Event has {} parents; maximum is {}", parents.size(), kMaxEventParents)));
  // Precedes the sort and the encoding, both of which look at the digest alone; a parent of
  // another kind would otherwise be written as if it were an Event.
  for (const id::ObjectId& parent : parents) {
    if (parent.kind != id::ObjectKind::Event)
      return fail(error::Error::object_type_mismatch(parent, id::ObjectKind::Event, parent.kind));
  }
  // Parents decoded from stored bytes come sorted already; a sort of them
  // would only take and free a buffer per Event, which a long history's
  // load does for every one.
  if (!std::is_sorted(parents.begin(), parents.end(), digest_less))
    std::stable_sort(parents.begin(), parents.end(), digest_less);
  // Comparing neighbours finds every duplicate only because the list is sorted: digests 5, 2, 5
  // become 2, 5, 5.
  if (std::adjacent_find(parents.begin(), parents.end()) != parents.end())
    return fail(error::Error::invalid_argument("duplicate parent Event"));
  QUORL_CHECK(payload.validate());
  QUORL_CHECK(check_wire_form(payload));
  return Event(nonce, timestamp, std::move(parents), std::move(payload));
}

std::string Event::encode_canonical() const {
  canonical::Writer out;
  out.u8(payload_.wire_code()).raw(nonce_);
  timestamp_.encode_into(out);
  // make() has already capped the count, and the decoder applies the same cap to this number.
  out.u32(static_cast<std::uint32_t>(parents_.size()));
  for (const id::ObjectId& parent : parents_) out.raw(parent.digest);
  payload_.encode_into(out);
  return std::move(out).take();
}

Result<Event> Event::decode_canonical(std::string_view bytes) {
  HistoryReader reader(bytes);
  const std::uint8_t wire_code = QUORL_TRY(reader.read_u8("Event type"));
  // The wrapper's code is handled apart from the ordinary event types; any other code must be
  // known, or decoding stops before the nonce.
  if (wire_code != kOperationCommittedWireCode) QUORL_CHECK(event_type_from_code(wire_code));
  const Nonce nonce = QUORL_TRY(reader.read_array<16>("Event nonce"));
  const Timestamp timestamp =
      QUORL_TRY(Timestamp::decode_from(reader, "Event timestamp seconds", "Event timestamp nanoseconds"));
  const std::uint32_t count = QUORL_TRY(reader.read_u32("Event parent count"));
  // Must come before reserve(), since the count is still an unverified number from the input and
  // could request a huge allocation.
  if (count > kMaxEventParents)
    return fail(invalid_encoding(format("Event has {} parents; maximum is {}", count, kMaxEventParents)));
  std::vector<id::ObjectId> parents;
  parents.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto digest = QUORL_TRY(reader.read_array<32>("Event parent digest"));
    parents.push_back(id::ObjectId{id::ObjectKind::Event, digest});
  }
  // Strict order rejects both disorder and duplicates. Without this loop make() would quietly sort
  // the parents, and the Event would encode to other bytes, and so another identity, than those it
  // was read from. Zero or one parent skips the loop.
  for (std::size_t i = 1; i < parents.size(); ++i) {
    if (!digest_less(parents[i - 1], parents[i]))
      return fail(invalid_encoding("Event parents are not strictly sorted by digest"));
  }
  // The code read at the start selects how the remaining bytes are parsed.
  auto payload = QUORL_TRY(EventPayload::decode_from(reader, wire_code));
  QUORL_CHECK(reader.finish("Event"));
  auto event = make(nonce, timestamp, std::move(parents), std::move(payload));
  // Timestamp and payload rules enforced by make() surface here as decoding failures.
  if (!event) return fail(wrap_decode_failure(event.error()));
  return event;
}

// Hashes the full encoding, parent digests included, so an Event's identity also depends on its
// ancestry.
id::ObjectId Event::id() const {
  return id::ObjectId::for_payload(id::ObjectKind::Event, encode_canonical());
}

}  // namespace quorl::history
