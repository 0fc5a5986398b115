// The receipt payloads and the marker file of a Workspace removal: the
// request and result stored in a local-operation receipt, and the marker
// and the names left in `tmp`, which any process that can write the control
// directory may change.
//
// Input: one byte choosing the decoder (WorkspaceRemovalDecoder in
// selectors.hpp), then the bytes; a result comes after the 37 bytes of the
// request it must answer.
//
// Properties of accepted bytes: encoding what was decoded gives back the very
// same bytes; an accepted result names the request's Workspace and forces
// exactly when the request does; a name that carries an operation is the
// name a builder writes for it. Markers are decoded a second time with the
// checksum their bytes demand, so that mutations reach the fields behind it.
#include <string>

#include "fuzz/checksum.hpp"
#include "fuzz/selectors.hpp"
#include "fuzz/target.hpp"
#include "workspace/removal_format/removal_format.hpp"

namespace {
namespace workspace_removal_target {

using namespace quorl;

constexpr std::string_view kTarget = "workspace_removal";

void request(std::string_view bytes) {
  auto decoded = workspace::decode_workspace_removal_request(bytes);
  if (!decoded) return;
  fuzz::accepted();
  QUORL_FUZZ_REQUIRE(kTarget, !decoded->abandon || decoded->force, "an abandonment is accepted without force");
  QUORL_FUZZ_REQUIRE(kTarget, workspace::encode_workspace_removal_request(*decoded) == bytes,
                     "accepted request is encoded as other bytes");
}

void result(std::string_view bytes) {
  if (bytes.size() < workspace::kWorkspaceRemovalRequestBytes) return;
  auto request = workspace::decode_workspace_removal_request(bytes.substr(0, workspace::kWorkspaceRemovalRequestBytes));
  if (!request) return;
  const std::string_view stored = bytes.substr(workspace::kWorkspaceRemovalRequestBytes);
  auto checked = workspace::check_workspace_removal_result(stored, *request);
  if (!checked) return;
  fuzz::accepted();
  QUORL_FUZZ_REQUIRE(kTarget, checked->workspace_id == request->workspace_id,
                     "accepted result names another Workspace");
  QUORL_FUZZ_REQUIRE(kTarget, checked->forced == request->forced(), "accepted result forces unlike its request");
  QUORL_FUZZ_REQUIRE(kTarget, workspace::encode_workspace_removal_result(*request) == stored,
                     "accepted result is encoded as other bytes");
}

void marker(std::string_view bytes) {
  fuzz::with_repaired_checksum(kTarget, "marker", workspace::kWorkspaceRemovalMarkerDomain, bytes,
                               [](std::string_view candidate) {
                                 auto decoded = workspace::decode_workspace_removal_marker(candidate);
                                 if (!decoded) return false;
                                 fuzz::accepted();
                                 QUORL_FUZZ_REQUIRE(kTarget,
                                                    workspace::encode_workspace_removal_marker(*decoded) == candidate,
                                                    "accepted marker is encoded as other bytes");
                                 return true;
                               });
}

void name(std::string_view bytes) {
  const auto operation = workspace::workspace_removal_operation_of(bytes);
  if (!operation) return;
  fuzz::accepted();
  bool rebuilt = workspace::workspace_removal_committed_name(*operation) == bytes;
  // A pending or deleting name ends with the Workspace's 32 digits, '-' and
  // the operation's 64.
  constexpr std::size_t kTail = 32 + 1 + 64;
  if (!rebuilt && bytes.size() >= kTail) {
    if (auto id = workspace::decode_hex_16(bytes.substr(bytes.size() - kTail, 32))) {
      const workspace::WorkspaceId workspace{*id};
      rebuilt = workspace::workspace_removal_pending_name(workspace, *operation) == bytes ||
                workspace::workspace_removal_deleting_name(workspace, *operation) == bytes;
    }
  }
  QUORL_FUZZ_REQUIRE(kTarget, rebuilt, "a name carries an operation no builder writes it for");
}

using Decoder = void (*)(std::string_view);
using fuzz::WorkspaceRemovalDecoder;

Decoder decoder(std::uint8_t selector) {
  switch (static_cast<WorkspaceRemovalDecoder>(selector)) {
    case WorkspaceRemovalDecoder::request: return &request;
    case WorkspaceRemovalDecoder::result: return &result;
    case WorkspaceRemovalDecoder::marker: return &marker;
    case WorkspaceRemovalDecoder::name: return &name;
  }
  return nullptr;
}

}  // namespace workspace_removal_target
}  // namespace

QUORL_FUZZ_TARGET(workspace_removal) {
  using namespace workspace_removal_target;
  if (size == 0) return 0;
  if (const Decoder decode = decoder(data[0])) decode(fuzz::as_text(data + 1, size - 1));
  return 0;
}
