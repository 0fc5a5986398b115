// What the receipt-backed local commands share: the receipt store's view of
// a repository, the format gate, the answers to a receipt found completed or
// still pending by a second prepare, and the readers with which they decode
// what they recorded (requests, results and the object-get journal).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/canonical.hpp"
#include "base/digest.hpp"
#include "base/result.hpp"
#include "error/error.hpp"
#include "id/id.hpp"
#include "local_operation/lifecycle.hpp"
#include "local_operation/record.hpp"
#include "local_operation/storage.hpp"
#include "repository/repository.hpp"

namespace quorl::local_commands {

inline constexpr std::string_view kRecordTruncated = "record is truncated";
inline constexpr std::string_view kRecordLengthOverflow = "record length overflow";
inline constexpr std::string_view kRecordTrailingBytes = "record has trailing bytes";
// The label read_u32 always reports under: only the object-get result holds
// 32-bit fields.
inline constexpr std::string_view kObjectGetResultLabel = "object-get output result";

// InvalidArgument "invalid {label}: {reason}", for checks made outside a cursor.
error::Error invalid_receipt(std::string_view label, std::string_view reason);

// Appends an identifier field: a u16 length and the identifier's text form.
void push_object_id(std::string& out, const id::ObjectId& id);

// The canonical reader whose failures are the three reasons above, naming no
// field. A read that does not fit fails and leaves the position where it was.
class RawCursor : private canonical::ReasonReader {
 public:
  explicit RawCursor(std::string_view bytes);

  // The next `count` bytes, borrowed from the slice.
  ReasonResult<std::string_view> take(std::uint64_t count) { return read_exact(count, {}); }
  ReasonResult<std::uint8_t> read_u8() { return canonical::ReasonReader::read_u8({}); }
  ReasonResult<std::uint16_t> read_u16() { return canonical::ReasonReader::read_u16({}); }
  ReasonResult<std::uint32_t> read_u32() { return canonical::ReasonReader::read_u32({}); }
  ReasonResult<std::uint64_t> read_u64() { return canonical::ReasonReader::read_u64({}); }
  ReasonResult<digest::Digest> read_digest() { return canonical::ReasonReader::read_digest({}); }
  // Succeeds only when every byte was read.
  ReasonResult<void> finish() const { return canonical::ReasonReader::finish({}); }

  using canonical::ReasonReader::position;
};

// The same reads for a named record: a failure is InvalidArgument
// "invalid {label}: {reason}".
class Cursor : private canonical::Reader {
 public:
  explicit Cursor(std::string_view bytes);

  Result<std::string_view> take(std::string_view label, std::uint64_t count) { return read_exact(count, label); }
  using canonical::Reader::read_u8;
  using canonical::Reader::read_u16;
  using canonical::Reader::read_u64;
  using canonical::Reader::read_digest;
  Result<std::uint32_t> read_u32() { return canonical::Reader::read_u32(kObjectGetResultLabel); }
  // An identifier field. Text that is not UTF-8 is "object ID is not UTF-8";
  // text that does not parse reports the parser's message as the reason.
  Result<id::ObjectId> read_object_id(std::string_view label);
  Result<void> finish(std::string_view label) const { return canonical::Reader::finish(label); }
};

// The control directory as the receipt store sees it. Local commands never
// make the capacity-migration request, so none is recognised.
local_operation::ControlDirectory control_directory(const repository::Repository& repository);

// RepositoryUpgradeRequired (format, 11) for formats without receipts.
Result<void> require_local_command_format(const repository::Repository& repository);

// "local-operation/" and the identifier's text: where a damaged recorded
// result is reported.
std::string receipt_path(const local_operation::LocalOperationId& id);

// OperationRecoveryRequired naming the operation.
error::Error recovery_required(const local_operation::LocalOperationId& id);

// Prepares again with the pending token's family, key and request: the
// completed receipt, or none while it is still pending.
Result<std::optional<local_operation::LocalOperationCompleted>> prepare_again(
    const local_operation::ControlDirectory& control, const local_operation::LocalOperationPending& pending);

}  // namespace quorl::local_commands
