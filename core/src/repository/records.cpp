/*
 * Encodes and decodes the two repository operation records, init and migration. Both begin with a
 * version byte and a length-prefixed root and end with a versioned event cutoff; between these,
 * init has one format number and migration two. The encoders append fields in the order the
 * decoders read them through a RepositoryOperationCursor, so a change to one side needs the same
 * change to the other. Decoding stops at the first failure and returns its reason.
 */
#include "repository/records.hpp"

#include <limits>

#include "base/text_format.hpp"
#include "error/error.hpp"

namespace quorl::repository {

namespace {

constexpr std::uint8_t kRecordVersion = 1;
// The length is written as a u32, so this is the longest root the field can state.
constexpr std::uint64_t kMaxRootBytes = std::numeric_limits<std::uint32_t>::max();

void put_u32(std::string& out, std::uint32_t v) {
  // The cast keeps the low eight bits of each shift: 258 is written as 00 00 01 02.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

void put_u64(std::string& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

// Takes 41 bytes: 1 for the version, 8 for the count and 32 for the digest.
void put_cutoff(std::string& out, const LegacyEventCutoff& cutoff) {
  out.push_back(static_cast<char>(kCutoffVersion));
  put_u64(out, cutoff.event_count);
  out.append(reinterpret_cast<const char*>(cutoff.digest.data()), cutoff.digest.size());
}

// Version byte and the length-prefixed root, or PayloadTooLarge.
Result<std::string> record_head(std::string_view root, std::size_t tail_bytes) {
  // Must come before the cast to u32 below, which would cut a longer size down to a false length.
  if (root.size() > kMaxRootBytes) return fail(error::Error::payload_too_large(root.size(), kMaxRootBytes));
  std::string out;
  // The 5 is the version byte and the four length bytes. `tail_bytes` affects the reservation
  // alone, not the record's content.
  out.reserve(5 + root.size() + tail_bytes);
  out.push_back(static_cast<char>(kRecordVersion));
  put_u32(out, static_cast<std::uint32_t>(root.size()));
  out.append(root);
  return out;
}

std::unexpected<std::string> reason(std::string text) { return std::unexpected(std::move(text)); }

// Reads count and digest after a cutoff version already checked, then
// requires the end of the record.
ReasonResult<LegacyEventCutoff> read_cutoff_tail(RepositoryOperationCursor& cursor) {
  LegacyEventCutoff cutoff;
  auto count = cursor.read_u64();
  if (!count) return std::unexpected(std::move(count).error());
  auto digest = cursor.read_digest();
  if (!digest) return std::unexpected(std::move(digest).error());
  // Refusing leftover bytes here means the cutoff has to stay the last field of both records.
  auto end = cursor.finish();
  if (!end) return std::unexpected(std::move(end).error());
  cutoff.event_count = *count;
  cutoff.digest = *digest;
  return cutoff;
}

}  // namespace

Result<std::string> encode_repository_init_record(std::string_view root, const RepositoryInitResult& result) {
  // 45 is 4 for the format and 41 for the cutoff; a 5-byte root gives 10 + 45 = 55 bytes in all.
  std::string out = QUORL_TRY(record_head(root, 45));
  put_u32(out, result.format);
  put_cutoff(out, result.legacy_event_cutoff);
  return out;
}

ReasonResult<RepositoryInitResult> decode_repository_init_result(std::string_view bytes,
                                                                 std::string_view expected_root) {
  RepositoryOperationCursor cursor(bytes);
  auto version = cursor.read_u8();
  if (!version) return std::unexpected(std::move(version).error());
  if (*version != kRecordVersion) return reason(quorl::format("unsupported repository-init result version {}", *version));
  auto root = cursor.read_length_prefixed_bytes();
  if (!root) return std::unexpected(std::move(root).error());
  // Compared byte for byte, so the caller must pass the root spelled as it was when encoded.
  if (*root != expected_root) return reason("repository-init result targets a different repository root");
  RepositoryInitResult result;
  auto format = cursor.read_u32();
  if (!format) return std::unexpected(std::move(format).error());
  result.format = *format;
  auto cutoff_version = cursor.read_u8();
  if (!cutoff_version) return std::unexpected(std::move(cutoff_version).error());
  // Settled before the tail is read, because read_cutoff_tail assumes this version's count and
  // digest.
  if (*cutoff_version != kCutoffVersion) return reason("repository-init result carries an unsupported cutoff version");
  auto cutoff = read_cutoff_tail(cursor);
  if (!cutoff) return std::unexpected(std::move(cutoff).error());
  result.legacy_event_cutoff = *cutoff;
  return result;
}

Result<std::string> encode_repository_migration_record(std::string_view root,
                                                       const RepositoryMigrationRecord& record) {
  // Two format numbers and the cutoff: 4 + 4 + 41.
  std::string out = QUORL_TRY(record_head(root, 49));
  put_u32(out, record.from_format);
  put_u32(out, record.to_format);
  put_cutoff(out, record.legacy_event_cutoff);
  return out;
}

// `label` appears in the reasons formed here; those that come from the cursor are returned without
// it.
ReasonResult<RepositoryMigrationRecord> decode_repository_migration_record(std::string_view bytes,
                                                                           std::string_view expected_root,
                                                                           std::string_view label) {
  RepositoryOperationCursor cursor(bytes);
  auto version = cursor.read_u8();
  if (!version) return std::unexpected(std::move(version).error());
  if (*version != kRecordVersion)
    return reason(quorl::format("unsupported repository-migration {} version {}", label, *version));
  auto root = cursor.read_length_prefixed_bytes();
  if (!root) return std::unexpected(std::move(root).error());
  if (*root != expected_root) return reason(quorl::format("repository-migration {} targets a different repository root", label));
  RepositoryMigrationRecord record;
  auto from = cursor.read_u32();
  if (!from) return std::unexpected(std::move(from).error());
  auto to = cursor.read_u32();
  if (!to) return std::unexpected(std::move(to).error());
  record.from_format = *from;
  record.to_format = *to;
  // Both numbers are read before either is judged, so the reason can show the whole transition.
  // Equal formats pass. Were the bounds 3 and 5, then 2 -> 4 and 4 -> 4 would pass, while 1 -> 2,
  // 5 -> 4 and 2 -> 6 would be refused.
  const bool target_ok = *to >= kFirstCutoffFormat && *to <= kCurrentFormat;
  if (!target_ok || *from == 0 || *from > *to) {
    return reason(quorl::format("repository-migration {} carries an invalid format transition {} -> {}", label,
                                *from, *to));
  }
  auto cutoff_version = cursor.read_u8();
  if (!cutoff_version) return std::unexpected(std::move(cutoff_version).error());
  if (*cutoff_version != kCutoffVersion)
    return reason(quorl::format("repository-migration {} carries an unsupported cutoff version", label));
  auto cutoff = read_cutoff_tail(cursor);
  if (!cutoff) return std::unexpected(std::move(cutoff).error());
  record.legacy_event_cutoff = *cutoff;
  return record;
}

}  // namespace quorl::repository
