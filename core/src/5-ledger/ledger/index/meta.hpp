// The meta rows of `index.db`: the three rows that bind a database to one
// exact set of Events.
//
//   key                      value (TEXT)
//   "schema_version"         "11"
//   "event_count"            the number of Events, decimal, no sign, no
//                            leading zeros ("0" for none)
//   "event_set_fingerprint"  event_set_fingerprint of their IDs: 64
//                            lower-case hexadecimal digits
//
// Readers compare each value with what they compute from authority as bytes:
// "011", "+1" or upper-case hexadecimal are stale. Only `index browse`, which
// compares nothing with authority, accepts the looser form of
// meta_has_browse_form.
//
// The Event set fingerprint is BLAKE3 (plain, 32 bytes) over the 24 bytes
// "quorl:index:event-set:v1", one zero byte, then the 32 digest bytes of each
// Event ID in the order given (callers give ascending order), with no count
// and no separator.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "id/id.hpp"
#include "ledger/index/build.hpp"
#include "ledger/index/sqlite.hpp"
#include "ledger/replay/causal_order.hpp"

namespace quorl::ledger {

class LedgerSnapshot;

inline constexpr std::string_view kMetaSchemaVersion = "schema_version";
inline constexpr std::string_view kMetaEventCount = "event_count";
inline constexpr std::string_view kMetaEventSetFingerprint = "event_set_fingerprint";

// The one statement that writes the three rows.
inline constexpr std::string_view kInsertMetaRows =
    "INSERT INTO meta(key, value) VALUES\n"
    "('schema_version', ?1), ('event_count', ?2), ('event_set_fingerprint', ?3)";

// The browse pages' refusal of meta rows of the wrong form.
inline constexpr std::string_view kBrowseNeedsRebuild =
    "bounded derived browse requires a usable current-schema index; run `quorl index rebuild` explicitly";

// The fingerprint of `event_ids`, hashed in the order given.
std::string event_set_fingerprint(std::span<const id::ObjectId> event_ids);

// What a write of the index needs of the Events of a snapshot, taken in one
// walk of the map: their fingerprint, the fingerprint of the same set
// without `left_out` (when given: the Events before an appended one), and
// the number of their parents (the rows of `event_parents`).
struct EventSetFacts {
  std::string fingerprint;
  std::string fingerprint_without;  // empty without `left_out`
  std::uint64_t parent_count = 0;
};
EventSetFacts event_set_facts(const EventMap& events, const id::ObjectId* left_out);
// The same of the Events of `snapshot`, taken from the keys it keeps
// (LedgerSnapshot::kept_event_ids) and the parent links of its causal
// index when both are of exactly its Events, without a walk; by the walk
// of its map otherwise.
EventSetFacts event_set_facts(const LedgerSnapshot& snapshot, const id::ObjectId* left_out);

// Writes the three rows for `event_count` Events of fingerprint `fingerprint`.
Result<void> write_meta_rows(index_writer::IndexInsertStatements& statements, std::uint64_t event_count,
                             std::string_view fingerprint);

// The value of the meta row `key`; a missing row is an index error.
Result<std::string> read_meta(const sql::Connection& connection, std::string_view key);

// The three values as stored, read in the order of the table above.
struct IndexMeta {
  std::string schema_version;
  std::string event_count;
  std::string event_set_fingerprint;
};
Result<IndexMeta> read_index_meta(const sql::Connection& connection);

// The event count of meta rows that have the form `index browse` requires,
// or none: the schema version exactly "11"; an event count of decimal digits
// with at most one leading "+", at most 18,446,744,073,709,551,615; a
// fingerprint of exactly 64 hexadecimal digits of either case.
std::optional<std::uint64_t> browse_event_count(const IndexMeta& meta);

}  // namespace quorl::ledger
