/*
 * Adapts a repository to what the receipt store expects, and encodes and decodes the fields of
 * recorded results. Both cursors run on the canonical reader and differ in their dialect, so a
 * short or overlong record fails either way and only the wording changes. The remaining functions
 * gate on the repository format, build the errors and paths callers report, and ask the store
 * again about a pending operation.
 */
#include "local_commands/receipts.hpp"

#include <variant>

#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "local_commands/local_commands.hpp"

namespace quorl::local_commands {

namespace {

// None of these wordings has a placeholder, so the empty labels RawCursor passes never show. A
// caller can add the label with invalid_receipt: "record is truncated" then reads exactly as the
// labelled dialect words it, so keep the two sets in step.
constexpr canonical::Dialect kRawDialect{
    .variant = canonical::Dialect::Variant::InvalidArgument,
    .wrap = "{}",
    .wording = {.truncated = kRecordTruncated,
                .length_overflows = kRecordLengthOverflow,
                .trailing_bytes = kRecordTrailingBytes},
};

// The label of every read opens the reason, as invalid_receipt words it.
constexpr canonical::Dialect kLabelledDialect{
    .variant = canonical::Dialect::Variant::InvalidArgument,
    .wrap = "{}",
    .wording = {.truncated = "invalid {}: record is truncated",
                .length_overflows = "invalid {}: record length overflow",
                .trailing_bytes = "invalid {}: record has trailing bytes"},
};

}  // namespace

error::Error invalid_receipt(std::string_view label, std::string_view reason) {
  return error::Error::invalid_argument(format("invalid {}: {}", label, reason));
}

// Counterpart of Cursor::read_object_id: a text of 5 bytes appends 7, the length first.
void push_object_id(std::string& out, const id::ObjectId& id) {
  canonical::Writer field;
  field.bytes16(id.to_string());
  out.append(field.data());
}

RawCursor::RawCursor(std::string_view bytes) : canonical::ReasonReader(bytes, kRawDialect) {}

Cursor::Cursor(std::string_view bytes) : canonical::Reader(bytes, kLabelledDialect) {}

Result<id::ObjectId> Cursor::read_object_id(std::string_view label) {
  const std::uint16_t length = QUORL_TRY(read_u16(label));
  const std::string_view text = QUORL_TRY(take(label, length));
  // Checked before parsing, so the parser gets only valid UTF-8 and bad bytes have a reason of
  // their own. The field is already consumed when either check fails.
  if (!encoding::utf8_valid(text)) return fail(invalid_receipt(label, "object ID is not UTF-8"));
  auto parsed = id::ObjectId::parse(text);
  if (!parsed) return fail(invalid_receipt(label, parsed.error().message()));
  return *parsed;
}

// The legacy operation bound is not set here and keeps the struct's default, which prepare_new
// compares against.
local_operation::ControlDirectory control_directory(const repository::Repository& repository) {
  return local_operation::ControlDirectory{.handle = repository.control_dir,
                                           .path = repository.control_path,
                                           .format = repository.format,
                                           .is_capacity_migration = {}};
}

Result<void> require_local_command_format(const repository::Repository& repository) {
  if (repository.format < kFirstLocalCommandFormat)
    return fail(error::Error::repository_upgrade_required(repository.format, kFirstLocalCommandFormat));
  return ok();
}

std::string receipt_path(const local_operation::LocalOperationId& id) {
  return format("local-operation/{}", id.to_string());
}

error::Error recovery_required(const local_operation::LocalOperationId& id) {
  return error::Error::operation_recovery_required(id.to_string());
}

// Started and Resumed both come back as none. This is a full prepare, not a lookup: if the pending
// record has been withdrawn meanwhile, it publishes a new one. A different request under the same
// key is an error.
Result<std::optional<local_operation::LocalOperationCompleted>> prepare_again(
    const local_operation::ControlDirectory& control, const local_operation::LocalOperationPending& pending) {
  auto outcome = QUORL_TRY(local_operation::prepare_local_operation(
      control, pending.command_family, pending.idempotency_key, pending.canonical_request));
  if (auto* completed = std::get_if<local_operation::Completed>(&outcome)) return std::move(completed->completed);
  return std::optional<local_operation::LocalOperationCompleted>();
}

}  // namespace quorl::local_commands
