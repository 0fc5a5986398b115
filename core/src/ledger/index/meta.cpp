/*
 * Ties an index to one set of Events through its meta rows: the schema version, the Event count
 * and a fingerprint of the Event IDs. The fingerprint is a domain-separated digest of the IDs in
 * the order given, written out as hex, and event_set_facts computes the same digest over an
 * EventMap. write_meta_rows stores the three values as text and read_index_meta reads them back
 * one key at a time. browse_event_count then accepts them on form alone, without a snapshot to
 * compare with.
 */
#include "ledger/index/meta.hpp"

#include <algorithm>
#include <charconv>

#include "base/digest.hpp"
#include "ledger/index/schema.hpp"

namespace quorl::ledger {

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A decimal u64 with at most one leading "+"; nothing else.
std::optional<std::uint64_t> parse_browse_count(std::string_view text) {
  // std::from_chars takes no plus sign, so it is removed here. "+7" gives 7, while "++7" still
  // holds a sign and fails the digit test.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // All digits can still be too large: 18446744073709551616 is one past the u64 range and gives
  // none.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string event_set_fingerprint(std::span<const id::ObjectId> event_ids) {
  digest::Hasher hasher = digest::Hasher::with_domain(kEventSetFingerprintDomain);
  for (const id::ObjectId& event_id : event_ids) hasher.update(event_id.digest);
  return id::encode_hex(hasher.finish());
}

EventSetFacts event_set_facts(const EventMap& events, const id::ObjectId* left_out) {
  digest::Hasher all = digest::Hasher::with_domain(kEventSetFingerprintDomain);
  digest::Hasher without = digest::Hasher::with_domain(kEventSetFingerprintDomain);
  EventSetFacts facts;
  for (const auto& [event_id, event] : events) {
    all.update(event_id.digest);
    // A left_out ID that is not in the map excludes nothing, so both fingerprints come out equal.
    // With a null left_out, fingerprint_without keeps its default.
    if (left_out != nullptr && event_id != *left_out) without.update(event_id.digest);
    facts.parent_count += event.parents().size();
  }
  facts.fingerprint = id::encode_hex(all.finish());
  if (left_out != nullptr) facts.fingerprint_without = id::encode_hex(without.finish());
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
