// The working copy's files in the control directory, which any process that
// can write there may change: the record, operation receipts (and the attach
// journal, which has their form), the sync journal, and operation IDs as a
// caller types them.
//
// Input: one byte choosing the decoder (WorkingCopyDecoder in selectors.hpp),
// then the file's bytes or the text.
//
// Properties of accepted bytes: encoding what was decoded gives back the very
// same bytes, and a decoded receipt validates. Files are decoded a second
// time with the checksum their bytes demand, so that mutations reach the
// fields behind it; on bytes that already carry their checksum that repair
// changes nothing.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "base/digest.hpp"
#include "error/error.hpp"
#include "fuzz/selectors.hpp"
#include "fuzz/checksum.hpp"
#include "fuzz/target.hpp"
#include "working_copy/formats.hpp"
#include "working_copy/identity.hpp"

namespace {
namespace working_copy_target {

using namespace quorl;

constexpr std::string_view kTarget = "working_copy";

void record(std::string_view bytes) {
  fuzz::with_repaired_checksum(kTarget, "file", working_copy::kRecordDomain, bytes, [](std::string_view candidate) {
    auto decoded = working_copy::WorkingCopyRecord::decode(candidate);
    if (!decoded) return false;
    fuzz::accepted();
    QUORL_FUZZ_REQUIRE(kTarget, decoded->encode() == candidate, "accepted record is encoded as other bytes");
    return true;
  });
}

void receipt(std::string_view bytes) {
  fuzz::with_repaired_checksum(kTarget, "file", working_copy::kReceiptDomain, bytes, [](std::string_view candidate) {
    auto decoded = working_copy::WorkingCopyOperationReceipt::decode(candidate);
    if (!decoded) return false;
    fuzz::accepted();
    QUORL_FUZZ_REQUIRE(kTarget, decoded->validate().has_value(), "decoded receipt does not validate");
    QUORL_FUZZ_REQUIRE(kTarget, decoded->encode() == candidate, "accepted receipt is encoded as other bytes");
    return true;
  });
}

void journal(std::string_view bytes) {
  // The checksum domain follows the version the length stands for.
  const std::string_view domain =
      bytes.size() == working_copy::kJournalV2Bytes ? working_copy::kJournalV2Domain : working_copy::kJournalV1Domain;
  fuzz::with_repaired_checksum(kTarget, "file", domain, bytes, [](std::string_view candidate) {
    auto decoded = working_copy::WorkingCopyJournal::decode(candidate);
    if (!decoded) return false;
    fuzz::accepted();
    QUORL_FUZZ_REQUIRE(kTarget, decoded->after.applied_main_event.has_value(),
                       "accepted journal installs no main Event");
    QUORL_FUZZ_REQUIRE(kTarget, decoded->encode() == candidate, "accepted journal is encoded as other bytes");
    return true;
  });
}

void operation_id(std::string_view text) {
  auto parsed = working_copy::WorkingCopyOperationId::parse(text);
  if (!parsed) {
    QUORL_FUZZ_REQUIRE(kTarget, parsed.error().variant() == error::Variant::InvalidArgument,
                       "a refused operation ID is not INVALID_ARGUMENT");
    return;
  }
  fuzz::accepted();
  QUORL_FUZZ_REQUIRE(kTarget, parsed->to_string() == text, "accepted operation ID is written as other text");
}

using Decoder = void (*)(std::string_view);
using fuzz::WorkingCopyDecoder;

Decoder decoder(std::uint8_t selector) {
  switch (static_cast<WorkingCopyDecoder>(selector)) {
    case WorkingCopyDecoder::record: return &record;
    case WorkingCopyDecoder::receipt: return &receipt;
    case WorkingCopyDecoder::journal: return &journal;
    case WorkingCopyDecoder::operation_id: return &operation_id;
  }
  return nullptr;
}

}  // namespace working_copy_target
}  // namespace

QUORL_FUZZ_TARGET(working_copy) {
  using namespace working_copy_target;
  if (size == 0) return 0;
  if (const Decoder decode = decoder(data[0])) decode(fuzz::as_text(data + 1, size - 1));
  return 0;
}
