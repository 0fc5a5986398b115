/*
 * Computes request digests by feeding fields in a fixed order into a hasher that starts on a
 * domain string. Tag and relation digests share one domain, are told apart by an operation code
 * and absorb the record's canonical bytes. The workspace digests each start on a domain of their
 * own and absorb their fields one by one. Order and widths are part of the result, so moving a
 * call within a chain changes the digest.
 */
#include "operation/operation.hpp"

#include "capture_policy/capture_policy.hpp"
#include "history/policy_update.hpp"
#include "relation/relation.hpp"
#include "tag/tag.hpp"

namespace quorl::operation {
namespace {

constexpr std::string_view kOperationDomain = "quorl:operation-request:v1";
constexpr std::string_view kCaptureDomain = "quorl:mutation-request:workspace-capture:v1";
constexpr std::string_view kRestoreDomain = "quorl:mutation-request:workspace-restore:v2";
constexpr std::string_view kLegacyRestoreDomain = "quorl:mutation-request:workspace-restore:v1";
constexpr std::string_view kPolicyUpdateDomain = "quorl:mutation-request:capture-policy-update:v1";

using idempotency::RequestHasher;

// Absorbs the id's raw bytes with no length before them and returns the hasher so a chain can go
// on. A parameter named workspace would hide this helper, hence ws in the functions below.
RequestHasher& workspace(RequestHasher& h, const workspace::WorkspaceId& id) {
  return h.bytes(std::string_view(reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size()));
}

// A record's canonical bytes behind their u64 length.
digest::Digest canonical_request(std::uint8_t code, std::string_view canonical) {
  OperationRequestHasher h(code);
  h.u64(canonical.size()).bytes(canonical);
  return h.finish();
}

// The count keeps neighbouring lists apart: one scope followed by an empty list absorbs 1, scope,
// 0, while an empty list followed by that scope absorbs 0, 1, scope. Scopes go in as the request
// orders them, so another order gives another digest.
void absorb_scopes(RequestHasher& h, const std::vector<capture_policy::ExcludedScope>& scopes) {
  h.u32(static_cast<std::uint32_t>(scopes.size()));
  for (const auto& scope : scopes) h.u8(static_cast<std::uint8_t>(scope.kind)).text_u32(scope.path);
}

}  // namespace

OperationRequestHasher::OperationRequestHasher(std::uint8_t operation_code) : RequestHasher(kOperationDomain) {
  // Absorbed right after the domain, so a relation declaration (26) and a tag creation (27) with
  // equal bytes still get different digests.
  u8(operation_code);
}

digest::Digest tag_creation_request_digest(const tag::TagDefinitionV1& definition) {
  return canonical_request(kTagCreatedCode, definition.encode_canonical());
}

digest::Digest relation_declaration_request_digest(const relation::RelationDeclarationV1& declaration) {
  return canonical_request(kRelationDeclaredCode, declaration.encode_canonical());
}

digest::Digest workspace_capture_request_digest(const history::RunId& run, const workspace::WorkspaceId& ws,
                                                const id::ObjectId& parent_checkpoint,
                                                const capture_policy::CapturePolicyId& policy) {
  RequestHasher h(kCaptureDomain);
  // The inner call runs first, so the run digest goes in before the workspace id; the rest follows
  // from left to right.
  workspace(h.digest(run.digest()), ws).digest(parent_checkpoint.digest).digest(policy.digest());
  return h.finish();
}

digest::Digest workspace_restore_request_digest(const history::RunId& run, const workspace::WorkspaceId& ws,
                                                const id::ObjectId& source_checkpoint,
                                                const capture_policy::CapturePolicyId& policy,
                                                std::string_view path) {
  RequestHasher h(kRestoreDomain);
  workspace(h.digest(run.digest()), ws).digest(source_checkpoint.digest).digest(policy.digest()).text_u32(path);
  return h.finish();
}

digest::Digest legacy_workspace_restore_request_digest(const history::RunId& run,
                                                       const workspace::WorkspaceId& ws,
                                                       const id::ObjectId& source_checkpoint,
                                                       std::string_view path) {
  RequestHasher h(kLegacyRestoreDomain);
  // Has no policy digest between checkpoint and path, unlike the newer form, and must stay so to
  // match digests recorded this way.
  workspace(h.digest(run.digest()), ws).digest(source_checkpoint.digest).text_u32(path);
  return h.finish();
}

digest::Digest capture_policy_update_request_digest(const history::RunId& run, const workspace::WorkspaceId& ws,
                                                    const history::CapturePolicyUpdateRequestV1& request) {
  RequestHasher h(kPolicyUpdateDomain);
  workspace(h.digest(run.digest()), ws);
  // The leading 1 or 0 keeps a request that expects no policy distinct from one that names a
  // policy.
  if (request.expected()) {
    h.u8(1).digest(request.expected()->digest());
  } else {
    h.u8(0);
  }
  h.u32(static_cast<std::uint32_t>(request.track().size()));
  for (const auto& path : request.track()) h.text_u32(path);
  // No tag marks the three scope lists; position alone tells them apart, so these calls must keep
  // their order.
  absorb_scopes(h, request.untrack());
  absorb_scopes(h, request.exclude());
  absorb_scopes(h, request.include());
  return h.finish();
}

}  // namespace quorl::operation
