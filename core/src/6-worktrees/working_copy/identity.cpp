#include "working_copy/identity.hpp"

#include "error/error.hpp"

namespace quorl::working_copy {

namespace {

constexpr std::string_view kOperationDomain = "quorl:working-copy-operation:v1";
constexpr std::string_view kRequestDomain = "quorl:working-copy-request:v1";

}  // namespace

// Receipts and journals refuse a key that is not UTF-8 when they are read,
// so the family's rule judges the encoding too: otherwise an operation could
// write a journal that no later call can read.
Result<void> validate_working_copy_idempotency_key(std::string_view key) {
  return idempotency::require_key(idempotency::KeyFamily::WorkingCopy, key);
}

Result<WorkingCopyOperationId> WorkingCopyOperationId::for_actor_key(const history::ActorId& actor,
                                                                     std::string_view key) {
  QUORL_CHECK(validate_working_copy_idempotency_key(key));
  return for_validated_key(actor, key);
}

WorkingCopyOperationId WorkingCopyOperationId::for_validated_key(const history::ActorId& actor, std::string_view key) {
  return WorkingCopyOperationId(
      idempotency::RequestHasher(kOperationDomain).digest(actor.digest()).text_u32(key).finish());
}

Result<WorkingCopyOperationId> WorkingCopyOperationId::parse(std::string_view text) {
  if (!text.starts_with(kOperationIdPrefix)) {
    return fail(error::Error::invalid_argument(
        "Working Copy operation ID must use working-copy-operation:v1:b3:<64 lowercase hex>"));
  }
  // The length is judged before any digit, as the whole text's.
  auto digest = id::decode_hex_32(text.substr(kOperationIdPrefix.size()));
  if (!digest) return fail(error::Error::invalid_argument(std::move(digest).error()));
  return WorkingCopyOperationId(*digest);
}

std::string WorkingCopyOperationId::hex() const { return id::encode_hex(digest_); }

std::string WorkingCopyOperationId::to_string() const { return std::string(kOperationIdPrefix) + hex(); }

digest::Digest attach_request_digest(const id::ObjectId& checkpoint, const std::optional<id::ObjectId>& main_event) {
  return idempotency::RequestHasher(kRequestDomain)
      .u8(static_cast<std::uint8_t>(WorkingCopyOperationKind::Attach))
      .object(checkpoint)
      .optional_object(main_event)
      .finish();
}

digest::Digest sync_request_digest(const id::ObjectId& main_event) {
  return idempotency::RequestHasher(kRequestDomain)
      .u8(static_cast<std::uint8_t>(WorkingCopyOperationKind::Sync))
      .object(main_event)
      .finish();
}

}  // namespace quorl::working_copy
