#include "ledger/index/meta.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "base/digest_streamed.hpp"
#include "base/thread_pool.hpp"
#include "ledger/index/schema.hpp"
#include "ledger/replay/snapshot.hpp"

namespace quorl::ledger {

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A decimal u64 with at most one leading "+"; nothing else.
std::optional<std::uint64_t> parse_browse_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string event_set_fingerprint(std::span<const id::ObjectId> event_ids) {
  digest::Hasher hasher = digest::Hasher::with_domain(kEventSetFingerprintDomain);
  for (const id::ObjectId& event_id : event_ids) hasher.update(event_id.digest);
  return id::encode_hex(hasher.finish());
}

namespace {

// The map is walked in this many runs of its key space side by side: a walk
// of a large map waits on memory node by node, and runs bounded by
// lower_bound on evenly spread digests (Event IDs are uniform) share that
// wait between threads. The runs put back in order are one walk.
constexpr std::size_t kFactRuns = 16;
// Below this many Events one walk is faster than starting threads.
constexpr std::size_t kRunsFromEvents = 8192;

struct FactRun {
  std::string digests;
  std::optional<std::size_t> left_at;
  std::uint64_t parents = 0;
};

void walk_run(EventMap::const_iterator from, EventMap::const_iterator to, const id::ObjectId* left_out,
              FactRun& run) {
  for (; from != to; ++from) {
    const auto& [event_id, event] = *from;
    if (left_out != nullptr && event_id == *left_out) run.left_at = run.digests.size();
    run.digests.append(reinterpret_cast<const char*>(event_id.digest.data()), event_id.digest.size());
    run.parents += event.parents().size();
  }
}

// The digests of the runs put back in order, handed to the hash a span at
// a time: where a span lies within one run, where it lies; across runs,
// copied together.
digest::PayloadSpans digests_of(const std::vector<FactRun>& runs, const std::vector<std::uint64_t>& starts) {
  return [&runs, &starts](std::uint64_t offset, std::size_t length, char* buffer) -> const char* {
    // The last run that starts at or before `offset` holds it: an empty run
    // starts where the next one does.
    auto r = static_cast<std::size_t>(std::ranges::upper_bound(starts, offset) - starts.begin()) - 1;
    const auto within = static_cast<std::size_t>(offset - starts[r]);
    if (length <= runs[r].digests.size() - within) return runs[r].digests.data() + within;
    for (std::size_t at = 0, from = within; at < length; ++r, from = 0) {
      const std::size_t taken = std::min(runs[r].digests.size() - from, length - at);
      std::memcpy(buffer + at, runs[r].digests.data() + from, taken);
      at += taken;
    }
    return buffer;
  };
}

}  // namespace

EventSetFacts event_set_facts(const EventMap& events, const id::ObjectId* left_out) {
  // The walk gathers the digests into a few contiguous runs, which the hash
  // reads where they lie, so that BLAKE3 hashes whole chunks side by side
  // (fed 32 bytes at a time it compresses one block at a time); the set
  // without `left_out` is the same runs with its 32 bytes taken out, the
  // digests before it hashed once for both.
  const std::size_t runs = events.size() < kRunsFromEvents ? 1 : kFactRuns;
  std::vector<EventMap::const_iterator> bounds{events.begin()};
  for (std::size_t r = 1; r < runs; ++r) {
    id::ObjectId split{id::ObjectKind::Event, {}};
    split.digest[0] = static_cast<std::uint8_t>(r * 256 / runs);
    bounds.push_back(events.lower_bound(split));
  }
  bounds.push_back(events.end());
  std::vector<FactRun> found(runs);
  thread_pool::run(runs, [&](std::size_t r) {
    found[r].digests.reserve(events.size() / runs * sizeof(id::Digest) * 2);
    walk_run(bounds[r], bounds[r + 1], left_out, found[r]);
  });

  std::vector<std::uint64_t> starts;
  starts.reserve(runs);
  std::uint64_t length = 0;
  std::optional<std::uint64_t> left_at;
  EventSetFacts facts;
  for (const FactRun& run : found) {
    if (run.left_at) left_at = length + *run.left_at;
    starts.push_back(length);
    length += run.digests.size();
    facts.parent_count += run.parents;
  }
  const digest::PayloadSpans spans = digests_of(found, starts);
  if (left_at) {
    const digest::CutDigests both =
        digest::domain_hash_streamed_with_cut(kEventSetFingerprintDomain, length, spans, *left_at, sizeof(id::Digest))
            .value();
    facts.fingerprint = id::encode_hex(both.whole);
    facts.fingerprint_without = id::encode_hex(both.cut);
    return facts;
  }
  facts.fingerprint = id::encode_hex(digest::domain_hash_streamed(kEventSetFingerprintDomain, length, spans).value());
  if (left_out != nullptr) facts.fingerprint_without = facts.fingerprint;
  return facts;
}

EventSetFacts event_set_facts(const LedgerSnapshot& snapshot, const id::ObjectId* left_out) {
  const EventIdList* kept = snapshot.kept_event_ids();
  const std::size_t events = snapshot.events.size();
  if (kept == nullptr || kept->size() != events || snapshot.causal_index().size() != events)
    return event_set_facts(snapshot.events, left_out);
  EventSetFacts facts;
  // Every parent of an indexed Event is indexed: its links are the rows.
  facts.parent_count = snapshot.causal_index().parent_links();
  // The snapshot's own, kept for the questions the write asks after the
  // index is written (the stamp's Events, the replay checkpoint): hashed
  // once, with the set without `left_out` when it is still to be taken.
  if (left_out != nullptr) facts.fingerprint_without = snapshot.event_set_fingerprint_without(*left_out);
  facts.fingerprint = snapshot.event_set_fingerprint();
  // A snapshot never replayed keeps none.
  if (facts.fingerprint.empty()) facts.fingerprint = event_id_set_fingerprint(*kept);
  return facts;
}

Result<void> write_meta_rows(index_writer::IndexInsertStatements& statements, std::uint64_t event_count,
                             std::string_view fingerprint) {
  const std::string count = std::to_string(event_count);
  QUORL_CHECK(statements.execute(kInsertMetaRows, {sql::Value::text(kIndexSchemaVersionText),
                                                    sql::Value::text(count), sql::Value::text(fingerprint)}));
  return {};
}

Result<std::string> read_meta(const sql::Connection& connection, std::string_view key) {
  sql::Statement select = QUORL_TRY(connection.prepare("SELECT value FROM meta WHERE key = ?1"));
  QUORL_CHECK(select.bind(1, sql::Value::text(key)));
  QUORL_CHECK(select.step_row());
  return select.text(0);
}

Result<IndexMeta> read_index_meta(const sql::Connection& connection) {
  IndexMeta meta;
  meta.schema_version = QUORL_TRY(read_meta(connection, kMetaSchemaVersion));
  meta.event_count = QUORL_TRY(read_meta(connection, kMetaEventCount));
  meta.event_set_fingerprint = QUORL_TRY(read_meta(connection, kMetaEventSetFingerprint));
  return meta;
}

std::optional<std::uint64_t> browse_event_count(const IndexMeta& meta) {
  const std::string_view fingerprint = meta.event_set_fingerprint;
  if (meta.schema_version != kIndexSchemaVersionText || fingerprint.size() != 64 ||
      !std::all_of(fingerprint.begin(), fingerprint.end(), is_hex_digit))
    return std::nullopt;
  return parse_browse_count(meta.event_count);
}

}  // namespace quorl::ledger
