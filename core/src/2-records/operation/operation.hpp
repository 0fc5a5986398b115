// Request digests of authoritative mutations.
//
// Every keyed mutation is compared with the digest of its exact request; a
// replay recomputes the digest from the recorded Event, so the byte sequence
// absorbed here is fixed forever. Each digest is BLAKE3 over an ASCII domain,
// one 0x00 byte and the request's fields: integers big-endian, identities as
// their kind byte and 32-byte digest on the operation-request domain, and as
// the bare 32-byte digest in the Workspace digests (their kinds are fixed by
// position). Nonces and record versions are left out, so a retried request
// that draws a new nonce has the same digest.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/digest.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "idempotency/idempotency.hpp"
#include "workspace/ids.hpp"

namespace quorl::tag {
class TagDefinitionV1;
}
namespace quorl::relation {
class RelationDeclarationV1;
}
namespace quorl::history {
class CapturePolicyUpdateRequestV1;
}

namespace quorl::operation {

// The running digest on "quorl:operation-request:v1", begun with a one-byte
// operation code (the Event type code of the mutation).
class OperationRequestHasher : public idempotency::RequestHasher {
 public:
  explicit OperationRequestHasher(std::uint8_t operation_code);
};

// Operation codes on the operation-request domain that this module digests.
inline constexpr std::uint8_t kRelationDeclaredCode = 26;
inline constexpr std::uint8_t kTagCreatedCode = 27;

digest::Digest tag_creation_request_digest(const tag::TagDefinitionV1& definition);
digest::Digest relation_declaration_request_digest(const relation::RelationDeclarationV1& declaration);

digest::Digest workspace_capture_request_digest(const history::RunId& run,
                                                const workspace::WorkspaceId& workspace,
                                                const id::ObjectId& parent_checkpoint,
                                                const capture_policy::CapturePolicyId& policy);

digest::Digest workspace_restore_request_digest(const history::RunId& run,
                                                const workspace::WorkspaceId& workspace,
                                                const id::ObjectId& source_checkpoint,
                                                const capture_policy::CapturePolicyId& policy,
                                                std::string_view path);

// The form recorded before restores carried a Capture Policy; both stay
// valid so a retry of an old restore still matches its recorded digest.
digest::Digest legacy_workspace_restore_request_digest(const history::RunId& run,
                                                       const workspace::WorkspaceId& workspace,
                                                       const id::ObjectId& source_checkpoint,
                                                       std::string_view path);

digest::Digest capture_policy_update_request_digest(const history::RunId& run,
                                                    const workspace::WorkspaceId& workspace,
                                                    const history::CapturePolicyUpdateRequestV1& request);

}  // namespace quorl::operation
