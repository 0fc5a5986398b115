/*
 * Writes and reads the text form of a query cursor. Encoding digests the selector, packs the
 * causal cut into raw digest bytes, seals all values with an integrity digest and wraps the JSON
 * in URL-safe Base64; decoding undoes these steps and recomputes both digests before it returns a
 * cursor. Both directions share cursor_limits and cursor_integrity_digest, so a change to either
 * function affects cursors already handed out. The selector itself is not in the text, which is
 * why decoding needs the current one.
 */
#include "selector/cursor.hpp"

#include <utility>

#include "base/digest.hpp"
#include "base/encoding.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer_ordered.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "selector/document.hpp"

namespace quorl::selector {

namespace {

// Mixed in ahead of the values so that this digest cannot coincide with one made for another
// purpose over the same bytes. Changing it invalidates every cursor already issued.
constexpr std::string_view kIntegrityDomain = "quorl:query-cursor-integrity:v1";
// The step by which the joined digests are cut apart again; it has to equal the size of an
// ObjectId digest.
constexpr std::size_t kEventDigestBytes = 32;
constexpr std::uint32_t kNanosecondsPerSecond = 1'000'000'000;

error::Error too_many_tips(std::size_t count, std::size_t limit) {
  return error::Error::invalid_argument(format("query cursor has {} causal tips; maximum is {}", count, limit));
}

error::Error too_long(std::size_t length, std::size_t limit) {
  return error::Error::invalid_argument(format("query cursor has {} encoded bytes; maximum is {}", length, limit));
}

// The record as read from JSON: its digests, version and cut are still unchecked and must not be
// used before decode_cursor has compared them.
struct CursorWire {
  std::uint16_t version = 0;
  std::string selector_digest_hex;
  std::string causal_cut_event_digests_base64;
  std::string event_set_fingerprint;
  history::Timestamp evaluated_at;
  std::uint64_t offset = 0;
  std::string integrity_digest_hex;
};

// The position of a name here is the index that read_wire switches on, so both must be reordered
// together.
constexpr json::Field kWireFields[] = {{"version"},
                                       {"selector_digest_hex"},
                                       {"causal_cut_event_digests_base64"},
                                       {"event_set_fingerprint"},
                                       {"evaluated_at"},
                                       {"offset"},
                                       {"integrity_digest_hex"}};
constexpr json::Shape kWireShape{"struct CursorWireV1", kWireFields};
constexpr json::Field kTimestampFields[] = {{"seconds"}, {"nanoseconds"}};
constexpr json::Shape kTimestampShape{"struct Timestamp", kTimestampFields};

// Field 0 is the seconds, field 1 the nanoseconds.
json::Parsed<history::Timestamp> read_timestamp(json::Reader& reader) {
  history::Timestamp out;
  QUORL_CHECK(reader.read_struct(kTimestampShape, [&](std::size_t field, json::Reader& r) -> json::Parsed<void> {
    if (field == 0)
      out.seconds = QUORL_TRY(r.read_integer<std::int64_t>());
    else
      out.nanoseconds = QUORL_TRY(r.read_integer<std::uint32_t>());
    return {};
  }));
  // Keeps one spelling for each instant: 999,999,999 is accepted, while 1,000,000,000 would be
  // another way to write the next second.
  if (out.nanoseconds >= kNanosecondsPerSecond)
    return std::unexpected(reader.fault("Timestamp nanoseconds must be less than 1,000,000,000"));
  return out;
}

json::Parsed<CursorWire> read_wire(std::string_view text) {
  json::Reader reader(text);
  CursorWire wire;
  QUORL_CHECK(reader.read_struct(kWireShape, [&](std::size_t field, json::Reader& r) -> json::Parsed<void> {
    switch (field) {
      case 0: wire.version = QUORL_TRY(r.read_integer<std::uint16_t>()); break;
      case 1: wire.selector_digest_hex = QUORL_TRY(r.read_string("a string")); break;
      case 2: wire.causal_cut_event_digests_base64 = QUORL_TRY(r.read_string("a string")); break;
      case 3: wire.event_set_fingerprint = QUORL_TRY(r.read_string("a string")); break;
      case 4: wire.evaluated_at = QUORL_TRY(read_timestamp(r)); break;
      case 5: wire.offset = QUORL_TRY(r.read_integer<std::uint64_t>()); break;
      // Index 6, the last entry of kWireFields.
      default: wire.integrity_digest_hex = QUORL_TRY(r.read_string("a string")); break;
    }
    return {};
  }));
  // The record is handed on only after the reader has also accepted the end of the text.
  QUORL_CHECK(reader.finish());
  return wire;
}

}  // namespace

// The byte bounds leave room for a full cut. For version 2, 1536 tips of 32 bytes are 49,152
// bytes, 65,536 characters in the inner Base64 and about 87,382 in the outer one, which leaves
// some 10,900 of 98,304 for the other members.
CursorLimits cursor_limits(std::uint16_t selector_version) {
  if (selector_version == 2) return {1536, 98304};
  return {128, 16384};
}

std::string cursor_integrity_digest(std::uint16_t format_version, std::string_view selector_digest_hex,
                                    const std::vector<id::ObjectId>& causal_cut,
                                    std::string_view event_set_fingerprint, const history::Timestamp& evaluated_at,
                                    std::uint64_t offset) {
  digest::Hasher hasher = digest::Hasher::with_domain(kIntegrityDomain);
  hasher.u16(format_version);
  // The length goes in before the text so that neighbouring values cannot trade bytes: "ab" then
  // "c" hashes differently from "a" then "bc". Event digests have a fixed size, so their count is
  // enough.
  hasher.u64(selector_digest_hex.size()).update(selector_digest_hex);
  hasher.u64(causal_cut.size());
  for (const id::ObjectId& event : causal_cut) hasher.update(event.digest);
  hasher.u64(event_set_fingerprint.size()).update(event_set_fingerprint);
  // The cast keeps the two's complement bits, so times before the epoch hash distinctly: -1 goes
  // in as 2^64 - 1.
  hasher.u64(static_cast<std::uint64_t>(evaluated_at.seconds)).u32(evaluated_at.nanoseconds);
  hasher.u64(offset);
  return id::encode_hex(hasher.finish());
}

// The limits come from the cursor's own selector version, the same source decode_cursor uses, so
// the encoder does not issue a text that the decoder would refuse for its size.
Result<std::string> encode_cursor(const agent_query::AgentQueryCursor& cursor) {
  const std::string selector_hex = selector_digest(cursor.selector);
  const CursorLimits limits = cursor_limits(cursor.selector.version);
  const auto& cut = cursor.snapshot.causal_cut;
  if (cut.size() > limits.causal_tips) return std::unexpected(too_many_tips(cut.size(), limits.causal_tips));
  std::string digests;
  digests.reserve(cut.size() * kEventDigestBytes);
  for (const id::ObjectId& event : cut) {
    // Only the digest is written and decoding labels each one as an Event, so an identifier of
    // another kind would come back changed.
    if (event.kind != id::ObjectKind::Event)
      return std::unexpected(error::Error::invalid_argument(
          format("query cursor causal cut contains non-Event ID {}", event.to_string())));
    digests.append(reinterpret_cast<const char*>(event.digest.data()), event.digest.size());
  }
  // Computed over the cut's digests in the given order, not over their Base64 text; reordering the
  // cut yields a different digest.
  const std::string integrity =
      cursor_integrity_digest(kCursorFormatVersion, selector_hex, cut, cursor.snapshot.event_set_fingerprint,
                              cursor.snapshot.evaluated_at, cursor.offset);
  // Members follow the order of kWireFields. A new value has to be added here, in that table, in
  // read_wire and in the integrity digest, or it would be lost or left unprotected.
  json::OrderedWriter wire;
  wire.begin_object()
      .key("version")
      .unsigned_integer(kCursorFormatVersion)
      .key("selector_digest_hex")
      .string(selector_hex)
      .key("causal_cut_event_digests_base64")
      .string(encoding::base64_encode(digests))
      .key("event_set_fingerprint")
      .string(cursor.snapshot.event_set_fingerprint)
      .key("evaluated_at")
      .begin_object()
      .key("seconds")
      .signed_integer(cursor.snapshot.evaluated_at.seconds)
      .key("nanoseconds")
      .unsigned_integer(cursor.snapshot.evaluated_at.nanoseconds)
      .end_object()
      .key("offset")
      .unsigned_integer(cursor.offset)
      .key("integrity_digest_hex")
      .string(integrity)
      .end_object();
  std::string text = encoding::base64url_encode(wire.text());
  // Measured after encoding, because the decoder applies the bound to the encoded text.
  if (text.size() > limits.text_bytes) return std::unexpected(too_long(text.size(), limits.text_bytes));
  return text;
}

// An empty text decodes to no bytes and gives an empty cut, which is a success.
Result<std::vector<id::ObjectId>> decode_causal_cut(std::string_view text, std::uint16_t selector_version) {
  auto bytes = encoding::base64_decode(text);
  if (!bytes)
    return std::unexpected(error::Error::invalid_argument(
        format("query cursor causal cut is not canonical base64: {}", bytes.error())));
  // Encoding the bytes again refuses alternative spellings that the decoder might let through:
  // "AA==" and "AB==" both stand for one zero byte, but only the first is canonical.
  if (encoding::base64_encode(*bytes) != text)
    return std::unexpected(error::Error::invalid_argument("query cursor causal cut is not canonical base64"));
  // 96 bytes make three digests; 100 bytes would leave four over.
  if (bytes->size() % kEventDigestBytes != 0)
    return std::unexpected(error::Error::invalid_argument("query cursor causal cut has a partial Event digest"));
  const std::size_t count = bytes->size() / kEventDigestBytes;
  const std::size_t limit = cursor_limits(selector_version).causal_tips;
  if (count > limit) return std::unexpected(too_many_tips(count, limit));
  std::vector<id::ObjectId> cut;
  cut.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    id::ObjectId event{id::ObjectKind::Event, {}};
    std::copy_n(bytes->data() + i * kEventDigestBytes, kEventDigestBytes, reinterpret_cast<char*>(event.digest.data()));
    cut.push_back(event);
  }
  return cut;
}

Result<agent_query::AgentQueryCursor> decode_cursor(std::string_view text,
                                                    const agent_query::AgentSelectorV1& selector) {
  const CursorLimits limits = cursor_limits(selector.version);
  // Checked before any decoding, so an oversized text costs no more than this comparison.
  if (text.size() > limits.text_bytes) return std::unexpected(too_long(text.size(), limits.text_bytes));
  auto bytes = encoding::base64url_decode(text);
  if (!bytes)
    return std::unexpected(
        error::Error::invalid_argument(format("query cursor is not canonical base64url: {}", bytes.error())));
  if (encoding::base64url_encode(*bytes) != text)
    return std::unexpected(error::Error::invalid_argument("query cursor is not canonical base64url"));
  auto wire = read_wire(*bytes);
  if (!wire)
    return std::unexpected(
        error::Error::invalid_argument(format("invalid query cursor v1: {}", wire.error().message())));
  if (wire->version != kCursorFormatVersion)
    return std::unexpected(
        error::Error::invalid_argument(format("unsupported query cursor version {}", wire->version)));
  // Tested before the cut, so a cursor of another selector is reported as a mismatch even when its
  // cut would also break the current version's limit.
  if (wire->selector_digest_hex != selector_digest(selector))
    return std::unexpected(error::Error::query_cursor_mismatch());
  std::vector<id::ObjectId> cut = QUORL_TRY(decode_causal_cut(wire->causal_cut_event_digests_base64, selector.version));
  // Recomputed from the decoded values. The strings in `wire` are still needed here, so they may
  // be moved out only after this comparison.
  const std::string integrity = cursor_integrity_digest(kCursorFormatVersion, wire->selector_digest_hex, cut,
                                                        wire->event_set_fingerprint, wire->evaluated_at, wire->offset);
  if (integrity != wire->integrity_digest_hex)
    return std::unexpected(
        error::Error::query_cursor_invalid("cursor integrity digest does not match its frozen snapshot and offset"));
  // The selector returned is the caller's; the digest comparison above has shown that it is the
  // one the cursor was made for.
  return agent_query::AgentQueryCursor{
      selector,
      agent_query::AgentQuerySnapshot{std::move(cut), std::move(wire->event_set_fingerprint), wire->evaluated_at},
      wire->offset};
}

}  // namespace quorl::selector
