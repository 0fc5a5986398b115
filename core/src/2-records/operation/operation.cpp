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

digest::Hasher& workspace(digest::Hasher& h, const workspace::WorkspaceId& id) {
  return h.update(id.bytes.data(), id.bytes.size());
}

// A record's canonical bytes behind their u64 length.
digest::Digest canonical_request(std::uint8_t code, std::string_view canonical) {
  OperationRequestHasher h(code);
  h.u64(canonical.size()).bytes(canonical);
  return h.finish();
}

void absorb_scopes(digest::Hasher& h, const std::vector<capture_policy::ExcludedScope>& scopes) {
  h.u32(static_cast<std::uint32_t>(scopes.size()));
  for (const auto& scope : scopes) {
    h.u8(static_cast<std::uint8_t>(scope.kind));
    h.u32(static_cast<std::uint32_t>(scope.path.size())).update(scope.path);
  }
}

}  // namespace

OperationRequestHasher::OperationRequestHasher(std::uint8_t operation_code)
    : hasher_(digest::Hasher::with_domain(kOperationDomain)) {
  hasher_.u8(operation_code);
}

OperationRequestHasher& OperationRequestHasher::object(const id::ObjectId& id) {
  hasher_.u8(id::code(id.kind)).update(id.digest);
  return *this;
}

OperationRequestHasher& OperationRequestHasher::optional_object(const std::optional<id::ObjectId>& id) {
  if (!id) {
    hasher_.u8(0);
    return *this;
  }
  hasher_.u8(1);
  return object(*id);
}

OperationRequestHasher& OperationRequestHasher::bytes(std::string_view raw) {
  hasher_.update(raw);
  return *this;
}

OperationRequestHasher& OperationRequestHasher::digest(const digest::Digest& d) {
  hasher_.update(d);
  return *this;
}

OperationRequestHasher& OperationRequestHasher::u8(std::uint8_t v) {
  hasher_.u8(v);
  return *this;
}

OperationRequestHasher& OperationRequestHasher::u32(std::uint32_t v) {
  hasher_.u32(v);
  return *this;
}

OperationRequestHasher& OperationRequestHasher::u64(std::uint64_t v) {
  hasher_.u64(v);
  return *this;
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
  auto h = digest::Hasher::with_domain(kCaptureDomain);
  h.update(run.digest());
  workspace(h, ws);
  h.update(parent_checkpoint.digest).update(policy.digest());
  return h.finish();
}

digest::Digest workspace_restore_request_digest(const history::RunId& run, const workspace::WorkspaceId& ws,
                                                const id::ObjectId& source_checkpoint,
                                                const capture_policy::CapturePolicyId& policy,
                                                std::string_view path) {
  auto h = digest::Hasher::with_domain(kRestoreDomain);
  h.update(run.digest());
  workspace(h, ws);
  h.update(source_checkpoint.digest).update(policy.digest());
  h.u32(static_cast<std::uint32_t>(path.size())).update(path);
  return h.finish();
}

digest::Digest legacy_workspace_restore_request_digest(const history::RunId& run,
                                                       const workspace::WorkspaceId& ws,
                                                       const id::ObjectId& source_checkpoint,
                                                       std::string_view path) {
  auto h = digest::Hasher::with_domain(kLegacyRestoreDomain);
  h.update(run.digest());
  workspace(h, ws);
  h.update(source_checkpoint.digest);
  h.u32(static_cast<std::uint32_t>(path.size())).update(path);
  return h.finish();
}

digest::Digest capture_policy_update_request_digest(const history::RunId& run, const workspace::WorkspaceId& ws,
                                                    const history::CapturePolicyUpdateRequestV1& request) {
  auto h = digest::Hasher::with_domain(kPolicyUpdateDomain);
  h.update(run.digest());
  workspace(h, ws);
  if (request.expected()) {
    h.u8(1).update(request.expected()->digest());
  } else {
    h.u8(0);
  }
  h.u32(static_cast<std::uint32_t>(request.track().size()));
  for (const auto& path : request.track()) h.u32(static_cast<std::uint32_t>(path.size())).update(path);
  absorb_scopes(h, request.untrack());
  absorb_scopes(h, request.exclude());
  absorb_scopes(h, request.include());
  return h.finish();
}

}  // namespace quorl::operation
