/*
 * Turns repository initialisation and migration outcomes into byte records and back. Both encoders
 * begin with record_head, add their format numbers and close with put_cutoff. Both decoders walk
 * one cursor through the same order, checking version, root and cutoff version as each is reached,
 * and finish in read_cutoff_tail. A change to the order or width of a field must therefore be made
 * on both sides.
 */
#include "repository/records.hpp"

#include <limits>

#include "base/text_format.hpp"
#include "error/error.hpp"

namespace quorl::repository {

namespace {

constexpr std::uint8_t kRecordVersion = 1;
// The root's length is stored as a u32, so a longer root could not be described by its own prefix.
constexpr std::uint64_t kMaxRootBytes = std::numeric_limits<std::uint32_t>::max();

constexpr canonical::Dialect kRecordDialect{
    .variant = canonical::Dialect::Variant::InvalidArgument,
    .wrap = "{}",
    .wording = {.truncated = kRecordTruncated,
                .length_overflows = kRecordLengthOverflow,
                .trailing_bytes = kRecordTrailingBytes},
};

// Adds 41 bytes: 1 for the version, 8 for the count and 32 for the digest, which has a fixed size
// and so needs no length before it.
void put_cutoff(canonical::Writer& out, const LegacyEventCutoff& cutoff) {
  out.u8(kCutoffVersion).u64(cutoff.event_count).raw(cutoff.digest);
}

// Version byte and the length-prefixed root, or PayloadTooLarge.
Result<canonical::Writer> record_head(std::string_view root, std::size_t tail_bytes) {
  if (root.size() > kMaxRootBytes) return fail(error::Error::payload_too_large(root.size(), kMaxRootBytes));
  canonical::Writer out;
  // The 5 covers the version byte and the u32 length. A 10-byte root in an init record reserves 5
  // + 10 + 45 = 60 bytes.
  out.reserve(5 + root.size() + tail_bytes);
  out.u8(kRecordVersion).bytes(root);
  return out;
}

// The unexpected value converts to a ReasonResult of whichever type the calling decoder returns.
std::unexpected<std::string> reason(std::string text) { return std::unexpected(std::move(text)); }

// Reads count and digest after a cutoff version already checked, then
// requires the end of the record.
ReasonResult<LegacyEventCutoff> read_cutoff_tail(RepositoryOperationCursor& cursor) {
  LegacyEventCutoff cutoff;
  cutoff.event_count = QUORL_TRY(cursor.read_u64());
  cutoff.digest = QUORL_TRY(cursor.read_digest());
  QUORL_CHECK(cursor.finish());
  return cutoff;
}

}  // namespace

RepositoryOperationCursor::RepositoryOperationCursor(std::string_view bytes) : canonical::ReasonReader(bytes, kRecordDialect) {}

Result<std::string> encode_repository_init_record(std::string_view root, const RepositoryInitResult& result) {
  // The tail is 4 bytes of format plus the 41 of the cutoff.
  canonical::Writer out = QUORL_TRY(record_head(root, 45));
  out.u32(result.format);
  put_cutoff(out, result.legacy_event_cutoff);
  return std::move(out).take();
}

ReasonResult<RepositoryInitResult> decode_repository_init_result(std::string_view bytes,
                                                                 std::string_view expected_root) {
  RepositoryOperationCursor cursor(bytes);
  const std::uint8_t version = QUORL_TRY(cursor.read_u8());
  // Checked before anything else is read, since the layout of the remaining bytes depends on it.
  if (version != kRecordVersion) return reason(quorl::format("unsupported repository-init result version {}", version));
  if (QUORL_TRY(cursor.read_length_prefixed_bytes()) != expected_root)
    return reason("repository-init result targets a different repository root");
  RepositoryInitResult result;
  result.format = QUORL_TRY(cursor.read_u32());
  // Read here rather than in read_cutoff_tail so that the reason can name the kind of record.
  if (QUORL_TRY(cursor.read_u8()) != kCutoffVersion)
    return reason("repository-init result carries an unsupported cutoff version");
  result.legacy_event_cutoff = QUORL_TRY(read_cutoff_tail(cursor));
  return result;
}

Result<std::string> encode_repository_migration_record(std::string_view root,
                                                       const RepositoryMigrationRecord& record) {
  // Two u32 formats and the cutoff: 4 + 4 + 41.
  canonical::Writer out = QUORL_TRY(record_head(root, 49));
  out.u32(record.from_format).u32(record.to_format);
  put_cutoff(out, record.legacy_event_cutoff);
  return std::move(out).take();
}

ReasonResult<RepositoryMigrationRecord> decode_repository_migration_record(std::string_view bytes,
                                                                           std::string_view expected_root,
                                                                           std::string_view label) {
  RepositoryOperationCursor cursor(bytes);
  const std::uint8_t version = QUORL_TRY(cursor.read_u8());
  if (version != kRecordVersion)
    return reason(quorl::format("unsupported repository-migration {} version {}", label, version));
  if (QUORL_TRY(cursor.read_length_prefixed_bytes()) != expected_root)
    return reason(quorl::format("repository-migration {} targets a different repository root", label));
  RepositoryMigrationRecord record;
  record.from_format = QUORL_TRY(cursor.read_u32());
  record.to_format = QUORL_TRY(cursor.read_u32());
  const std::uint32_t from = record.from_format;
  const std::uint32_t to = record.to_format;
  // Every migration record carries a cutoff, so its target must be a format that has one. Equal
  // formats pass the test below, while 0 -> n and 3 -> 2 are refused whatever the bounds are.
  const bool target_ok = to >= kFirstCutoffFormat && to <= kCurrentFormat;
  if (!target_ok || from == 0 || from > to) {
    return reason(quorl::format("repository-migration {} carries an invalid format transition {} -> {}", label,
                                from, to));
  }
  if (QUORL_TRY(cursor.read_u8()) != kCutoffVersion)
    return reason(quorl::format("repository-migration {} carries an unsupported cutoff version", label));
  record.legacy_event_cutoff = QUORL_TRY(read_cutoff_tail(cursor));
  return record;
}

}  // namespace quorl::repository
