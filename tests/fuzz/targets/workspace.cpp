// The Workspace record and a creation's receipt payload, which any process
// that can write the control directory may change, and the Workspace
// identifiers as a caller types them.
//
// Input: one byte choosing the decoder (WorkspaceDecoder in selectors.hpp),
// then the record's bytes or the text.
//
// Properties: an accepted record or create payload is encoded as the very
// same bytes, with its Checkpoints of kind checkpoint, and a create payload
// is judged alike whichever word its texts use; an accepted text is written back as the
// same text, and a refused one carries the error its parser names. Records
// are decoded a second time with the checksum their bytes demand, so that
// mutations reach the fields behind it.
#include <string>

#include "error/error.hpp"
#include "fuzz/checksum.hpp"
#include "fuzz/selectors.hpp"
#include "fuzz/target.hpp"
#include "workspace/create_request.hpp"
#include "workspace/ids.hpp"
#include "workspace/record.hpp"

namespace {
namespace workspace_target {

using namespace quorl;

constexpr std::string_view kTarget = "workspace";

void record(std::string_view bytes) {
  fuzz::with_repaired_checksum(kTarget, "record", workspace::kRecordDomain, bytes, [](std::string_view candidate) {
    auto decoded = workspace::WorkspaceRecord::decode(candidate);
    if (!decoded) return false;
    fuzz::accepted();
    QUORL_FUZZ_REQUIRE(kTarget, decoded->base_checkpoint.kind == id::ObjectKind::Checkpoint &&
                                    decoded->last_checkpoint.kind == id::ObjectKind::Checkpoint,
                       "accepted record names Checkpoints of another kind");
    QUORL_FUZZ_REQUIRE(kTarget, decoded->encode() == candidate, "accepted record is encoded as other bytes");
    return true;
  });
}

void create_payload(std::string_view bytes, workspace::WorkspaceCreatePayload payload,
                    workspace::WorkspaceCreatePayload other) {
  auto decoded = workspace::decode_workspace_create_request(bytes, payload);
  QUORL_FUZZ_REQUIRE(kTarget, decoded.has_value() == workspace::decode_workspace_create_request(bytes, other).has_value(),
                     "the word of a create payload changes what is accepted");
  if (!decoded) return;
  fuzz::accepted();
  QUORL_FUZZ_REQUIRE(kTarget, decoded->base_checkpoint.kind == id::ObjectKind::Checkpoint &&
                                  decoded->last_checkpoint.kind == id::ObjectKind::Checkpoint,
                     "accepted create payload names Checkpoints of another kind");
  QUORL_FUZZ_REQUIRE(kTarget, workspace::encode_workspace_create_record(*decoded) == bytes,
                     "accepted create payload is encoded as other bytes");
}
void create_request(std::string_view bytes) {
  create_payload(bytes, workspace::WorkspaceCreatePayload::Request, workspace::WorkspaceCreatePayload::Result);
}
void create_result(std::string_view bytes) {
  create_payload(bytes, workspace::WorkspaceCreatePayload::Result, workspace::WorkspaceCreatePayload::Request);
}

// A parser's answer: the same text back when accepted, `refusal` otherwise.
template <class Id>
void text(std::string_view input, error::Variant refusal) {
  auto parsed = Id::parse(input);
  if (!parsed) {
    QUORL_FUZZ_REQUIRE(kTarget, parsed.error().variant() == refusal, "a refused text carries another error");
    return;
  }
  fuzz::accepted();
  QUORL_FUZZ_REQUIRE(kTarget, parsed->to_string() == input, "accepted text is written as other text");
}

void workspace_id(std::string_view input) {
  text<workspace::WorkspaceId>(input, error::Variant::InvalidWorkspaceId);
}
void recovery_operation_id(std::string_view input) {
  text<workspace::WorkspaceRecoveryOperationId>(input, error::Variant::InvalidArgument);
}
void observation_fingerprint(std::string_view input) {
  text<workspace::WorkspaceObservationFingerprint>(input, error::Variant::InvalidArgument);
}

using Decoder = void (*)(std::string_view);
using fuzz::WorkspaceDecoder;

Decoder decoder(std::uint8_t selector) {
  switch (static_cast<WorkspaceDecoder>(selector)) {
    case WorkspaceDecoder::record: return &record;
    case WorkspaceDecoder::workspace_id: return &workspace_id;
    case WorkspaceDecoder::recovery_operation_id: return &recovery_operation_id;
    case WorkspaceDecoder::observation_fingerprint: return &observation_fingerprint;
    case WorkspaceDecoder::create_request: return &create_request;
    case WorkspaceDecoder::create_result: return &create_result;
  }
  return nullptr;
}

}  // namespace workspace_target
}  // namespace

QUORL_FUZZ_TARGET(workspace) {
  using namespace workspace_target;
  if (size == 0) return 0;
  if (const Decoder decode = decoder(data[0])) decode(fuzz::as_text(data + 1, size - 1));
  return 0;
}
