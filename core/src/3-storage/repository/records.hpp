// The repository's own operation records: the canonical request and exact
// result of the "repository.init" and "repository.migrate" receipts.
//
// Both bind the canonical repository root, so a receipt found under a moved
// root never matches. Integers are big-endian:
//
//   init:      1 | L (u32) | root (L) | format (u32) | 1 | count (u64) | digest (32)
//   migration: 1 | L (u32) | root (L) | from (u32) | to (u32) | 1 | count (u64) | digest (32)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/canonical.hpp"
#include "base/digest.hpp"
#include "base/result.hpp"
#include "repository/format.hpp"

namespace quorl::repository {

inline constexpr std::string_view kRecordTruncated = "repository-operation record is truncated";
inline constexpr std::string_view kRecordLengthOverflow = "repository-operation record length overflow";
inline constexpr std::string_view kRecordTrailingBytes = "repository-operation record has trailing bytes";

// The reader of these records: the canonical reader whose every failure is
// one of the three reasons above, naming no field. A failed read leaves the
// position where it was. Callers wrap the reasons (InvalidRepository at the
// local-operation namespace).
class RepositoryOperationCursor : private canonical::ReasonReader {
 public:
  explicit RepositoryOperationCursor(std::string_view bytes);

  ReasonResult<std::uint8_t> read_u8() { return canonical::ReasonReader::read_u8({}); }
  ReasonResult<std::uint32_t> read_u32() { return canonical::ReasonReader::read_u32({}); }
  ReasonResult<std::uint64_t> read_u64() { return canonical::ReasonReader::read_u64({}); }
  ReasonResult<digest::Digest> read_digest() { return canonical::ReasonReader::read_digest({}); }
  // A u32 length, then that many bytes, borrowed from the cursor's slice.
  ReasonResult<std::string_view> read_length_prefixed_bytes() { return read_prefixed_view({}); }
  // Succeeds only when every byte was read.
  ReasonResult<void> finish() const { return canonical::ReasonReader::finish({}); }

  using canonical::ReasonReader::position;
};

// What an initialisation produced; equal when format, count and digest are.
struct RepositoryInitResult {
  LegacyEventCutoff legacy_event_cutoff;
  std::uint32_t format = 0;

  friend bool operator==(const RepositoryInitResult&, const RepositoryInitResult&) = default;
};

// One migration's transition; both the request and the result of its receipt.
struct RepositoryMigrationRecord {
  LegacyEventCutoff legacy_event_cutoff;
  std::uint32_t from_format = 0;
  std::uint32_t to_format = 0;

  friend bool operator==(const RepositoryMigrationRecord&, const RepositoryMigrationRecord&) = default;
};

// L + 50 bytes, or PayloadTooLarge when the root path is 2^32 bytes or longer.
Result<std::string> encode_repository_init_record(std::string_view root, const RepositoryInitResult& result);
// The result recorded for `expected_root`, or the reason the bytes are not one.
ReasonResult<RepositoryInitResult> decode_repository_init_result(std::string_view bytes,
                                                                 std::string_view expected_root);

// L + 54 bytes, or PayloadTooLarge as for the init record.
Result<std::string> encode_repository_migration_record(std::string_view root,
                                                       const RepositoryMigrationRecord& record);
// `label` is "request" or "result" and appears in the reasons.
ReasonResult<RepositoryMigrationRecord> decode_repository_migration_record(std::string_view bytes,
                                                                           std::string_view expected_root,
                                                                           std::string_view label);

}  // namespace quorl::repository
