// The decoders of the control directory's own files, everything there that
// is not an object: the format marker, local-operation receipts, the records
// the checkpoint and repository commands keep inside them, and the output
// journal and result of `object get`, and the results of `object put` and
// `index rebuild` (their requests are only ever compared whole, never
// decoded).
//
// Input: one byte choosing the decoder (LocalStateDecoder in selectors.hpp),
// then the file's bytes.
//
// Properties of accepted bytes: encoding what was decoded gives back the very
// same bytes. Records protected by a checksum are decoded a second time with
// the checksum their bytes demand, so that mutations reach the fields behind
// it; on bytes that already carry their checksum that repair changes nothing.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "base/digest.hpp"
#include "checkpoint/commands/operation_records.hpp"
#include "error/error.hpp"
#include "fuzz/selectors.hpp"
#include "fuzz/checksum.hpp"
#include "fuzz/target.hpp"
#include "ledger/index/rebuild_command.hpp"
#include "local_commands/blob_put.hpp"
#include "local_commands/output_records.hpp"
#include "local_commands/output_stage.hpp"
#include "local_operation/record.hpp"
#include "repository/format.hpp"
#include "repository/records.hpp"

namespace {
namespace local_state_target {

using namespace quorl;

constexpr std::string_view kTarget = "local_state";
// The checksum domain of local-operation records, part of their stored form.
constexpr std::string_view kReceiptChecksumDomain = "quorl:local-operation-record:v1";

// Accepted bytes: encoding what they decoded to gives them back.
template <class Encoded>
void require_same_bytes(const Encoded& encoded, std::string_view bytes, std::string_view what) {
  fuzz::accepted();
  QUORL_FUZZ_REQUIRE(kTarget, encoded.has_value() && *encoded == bytes,
                     "accepted " + std::string(what) + " is not encoded as the same bytes");
}

void format_marker(std::string_view bytes) {
  auto parsed = repository::parse_format(bytes, "format");
  if (!parsed) {
    (void)parsed.error().message();
    return;
  }
  fuzz::accepted();
  std::string expected = std::string(repository::kFormatMagic) + "\n" + std::to_string(parsed->format) + "\n";
  const bool carries_cutoff = parsed->format >= repository::kFirstCutoffFormat;
  QUORL_FUZZ_REQUIRE(kTarget, parsed->legacy_event_cutoff.has_value() == carries_cutoff,
                     "format marker cutoff does not match its format");
  if (parsed->format == repository::kCurrentFormat) {
    QUORL_FUZZ_REQUIRE(kTarget, repository::encode_current_format(*parsed->legacy_event_cutoff) == bytes,
                       "accepted format marker is written as other bytes");
    return;
  }
  if (carries_cutoff) {
    const repository::LegacyEventCutoff& cutoff = *parsed->legacy_event_cutoff;
    expected.push_back(static_cast<char>(repository::kCutoffVersion));
    for (int shift = 56; shift >= 0; shift -= 8) expected.push_back(static_cast<char>(cutoff.event_count >> shift));
    expected.append(cutoff.digest.begin(), cutoff.digest.end());
  }
  QUORL_FUZZ_REQUIRE(kTarget, expected == bytes, "accepted format marker is not its format's one encoding");
}

void local_operation_record(std::string_view bytes) {
  fuzz::with_repaired_checksum(kTarget, "record", kReceiptChecksumDomain, bytes, [](std::string_view candidate) {
    auto record = local_operation::LocalOperationRecord::decode(candidate);
    if (!record) return false;
    fuzz::accepted();
    QUORL_FUZZ_REQUIRE(kTarget, record->validate().has_value(), "decoded receipt does not validate");
    QUORL_FUZZ_REQUIRE(kTarget, record->encode() == candidate, "accepted receipt is encoded as other bytes");
    return true;
  });
}

void root_capture_request(std::string_view bytes) {
  auto request = checkpoint::decode_root_capture_request(bytes);
  if (request) require_same_bytes(checkpoint::encode_root_capture_request(*request), bytes, "root-capture request");
}

void root_capture_result(std::string_view bytes) {
  auto outcome = checkpoint::decode_root_capture_result(bytes);
  if (outcome)
    require_same_bytes(std::optional(checkpoint::encode_root_capture_result(*outcome)), bytes, "root-capture result");
}

void materialize_request(std::string_view bytes) {
  auto request = checkpoint::decode_materialize_request(bytes);
  if (request) require_same_bytes(checkpoint::encode_materialize_request(*request), bytes, "materialize request");
}

void materialize_result(std::string_view bytes) {
  auto result = checkpoint::decode_materialize_result(bytes);
  if (result) require_same_bytes(checkpoint::encode_materialize_result(*result), bytes, "materialize result");
}

void output_journal(std::string_view bytes) {
  fuzz::with_repaired_checksum(kTarget, "record", local_commands::kJournalDomain, bytes, [](std::string_view candidate) {
    auto journal = local_commands::decode_output_journal(candidate);
    if (journal) require_same_bytes(local_commands::encode_output_journal(*journal), candidate, "output journal");
    return journal.has_value();
  });
}

void object_get_result(std::string_view bytes) {
  auto result = local_commands::decode_object_get_result(bytes);
  if (!result) {
    (void)result.error().message();
    return;
  }
  require_same_bytes(local_commands::encode_object_get_result(*result), bytes, "object-get result");
}

// The root a repository record names (version, u32 length, root), so that
// the decoder gets past its root check; empty when the bytes hold none.
std::string_view recorded_root(std::string_view bytes) {
  if (bytes.size() < 5) return {};
  std::uint32_t n = 0;
  for (std::size_t i = 1; i < 5; ++i) n = n << 8 | static_cast<std::uint8_t>(bytes[i]);
  return bytes.size() - 5 >= n ? bytes.substr(5, n) : std::string_view();
}

void repository_init_result(std::string_view bytes) {
  const std::string_view root = recorded_root(bytes);
  auto result = repository::decode_repository_init_result(bytes, root);
  if (result) require_same_bytes(repository::encode_repository_init_record(root, *result), bytes, "init record");
}

void repository_migration_record(std::string_view bytes) {
  const std::string_view root = recorded_root(bytes);
  auto record = repository::decode_repository_migration_record(bytes, root, "request");
  if (record)
    require_same_bytes(repository::encode_repository_migration_record(root, *record), bytes, "migration record");
}

// A completed receipt of `family` holding `result`, as a retry reads it.
local_operation::LocalOperationCompleted completed_receipt(std::string_view family, std::string_view result) {
  return {.command_family = std::string(family),
          .idempotency_key = "key-1",
          .canonical_request = {},
          .operation_id = local_operation::LocalOperationId::from_bytes({}),
          .request_digest = local_operation::LocalOperationRequestDigest::from_bytes({}),
          .exact_result = std::string(result)};
}

// A receipt's result refused: INVALID_REPOSITORY naming the receipt.
void require_invalid_receipt(const error::Error& refusal) {
  QUORL_FUZZ_REQUIRE(kTarget, refusal.variant() == error::Variant::InvalidRepository,
                     "a refused receipt result is not INVALID_REPOSITORY");
  (void)refusal.message();
}

// The Blob a recorded `object put` result names (version, u16 length,
// identifier text, u64 canonical length), so that the outcome gets past its
// comparison with the request; a fixed Blob when the bytes hold none.
store::StoredObject recorded_blob(std::string_view bytes) {
  store::StoredObject expected = local_commands::expected_blob("");
  if (bytes.size() < 3) return expected;
  const std::size_t n = static_cast<std::uint8_t>(bytes[1]) << 8 | static_cast<std::uint8_t>(bytes[2]);
  if (bytes.size() - 3 < n + 8) return expected;
  if (auto id = id::ObjectId::parse(bytes.substr(3, n))) expected.id = *id;
  expected.canonical_length = 0;
  for (std::size_t i = 3 + n; i < 3 + n + 8; ++i)
    expected.canonical_length = expected.canonical_length << 8 | static_cast<std::uint8_t>(bytes[i]);
  return expected;
}

void object_put_result(std::string_view bytes) {
  const store::StoredObject expected = recorded_blob(bytes);
  auto outcome =
      local_commands::blob_put_outcome(completed_receipt(local_commands::kObjectPutFamily, bytes), expected, true);
  if (!outcome) return require_invalid_receipt(outcome.error());
  QUORL_FUZZ_REQUIRE(kTarget, outcome->id == expected.id && outcome->canonical_bytes == expected.canonical_length,
                     "accepted object-put result differs from its request");
  QUORL_FUZZ_REQUIRE(kTarget, outcome->id.kind == id::ObjectKind::Blob && outcome->stored_bytes > 0,
                     "accepted object-put result names no stored Blob");
  const store::StoredObject stored{.canonical_length = outcome->canonical_bytes,
                                   .frame_length = outcome->stored_bytes,
                                   .id = outcome->id,
                                   .already_present = outcome->deduplicated};
  require_same_bytes(std::optional(local_commands::encode_blob_put_result(stored)), bytes, "object-put result");
}

void index_rebuild_result(std::string_view bytes) {
  auto outcome = ledger::index_rebuild_outcome(completed_receipt(ledger::kIndexRebuildFamily, bytes), true);
  if (!outcome) return require_invalid_receipt(outcome.error());
  require_same_bytes(std::optional(ledger::encode_index_rebuild_result(outcome->counts)), bytes,
                     "index-rebuild result");
}

using Decoder = void (*)(std::string_view);
using fuzz::LocalStateDecoder;

// The decoder of each selector byte.
Decoder decoder(std::uint8_t selector) {
  switch (static_cast<LocalStateDecoder>(selector)) {
    case LocalStateDecoder::format_marker: return &format_marker;
    case LocalStateDecoder::local_operation_record: return &local_operation_record;
    case LocalStateDecoder::root_capture_request: return &root_capture_request;
    case LocalStateDecoder::root_capture_result: return &root_capture_result;
    case LocalStateDecoder::materialize_request: return &materialize_request;
    case LocalStateDecoder::materialize_result: return &materialize_result;
    case LocalStateDecoder::output_journal: return &output_journal;
    case LocalStateDecoder::object_get_result: return &object_get_result;
    case LocalStateDecoder::repository_init_result: return &repository_init_result;
    case LocalStateDecoder::repository_migration_record: return &repository_migration_record;
    case LocalStateDecoder::object_put_result: return &object_put_result;
    case LocalStateDecoder::index_rebuild_result: return &index_rebuild_result;
  }
  return nullptr;
}

}  // namespace local_state_target
}  // namespace

QUORL_FUZZ_TARGET(local_state) {
  using namespace local_state_target;
  if (size == 0) return 0;
  if (const Decoder decode = decoder(data[0])) decode(fuzz::as_text(data + 1, size - 1));
  return 0;
}
