#include "working_copy/identity.hpp"

#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"

namespace quorl::working_copy {

namespace {

constexpr std::string_view kOperationDomain = "quorl:working-copy-operation:v1";
constexpr std::string_view kRequestDomain = "quorl:working-copy-request:v1";

digest::Hasher& with_kind(digest::Hasher& hasher, const id::ObjectId& object) {
  return hasher.u8(id::code(object.kind)).update(object.digest);
}

}  // namespace

Result<void> validate_working_copy_idempotency_key(std::string_view key) {
  auto refuse = [](std::string reason) { return fail(error::Error::invalid_argument(std::move(reason))); };
  if (key.empty()) return refuse("working-copy idempotency key must not be empty");
  if (key.size() > kMaxIdempotencyKeyBytes) {
    return refuse(format("working-copy idempotency key is {} UTF-8 bytes; maximum is {}", key.size(),
                         kMaxIdempotencyKeyBytes));
  }
  for (const char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return refuse("working-copy idempotency key must not contain ASCII control characters");
  }
  // Receipts and journals refuse a key that is not UTF-8 when they are read,
  // so a key accepted here must be one: otherwise an operation could write a
  // journal that no later call can read.
  if (!encoding::utf8_valid(key)) return refuse("working-copy idempotency key is not UTF-8");
  return {};
}

Result<WorkingCopyOperationId> WorkingCopyOperationId::for_actor_key(const history::ActorId& actor,
                                                                     std::string_view key) {
  QUORL_CHECK(validate_working_copy_idempotency_key(key));
  return for_validated_key(actor, key);
}

WorkingCopyOperationId WorkingCopyOperationId::for_validated_key(const history::ActorId& actor, std::string_view key) {
  return WorkingCopyOperationId(digest::Hasher::with_domain(kOperationDomain)
                                    .update(actor.digest())
                                    .u32(static_cast<std::uint32_t>(key.size()))
                                    .update(key)
                                    .finish());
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
  auto hasher = digest::Hasher::with_domain(kRequestDomain);
  hasher.u8(static_cast<std::uint8_t>(WorkingCopyOperationKind::Attach));
  with_kind(hasher, checkpoint);
  if (main_event) {
    with_kind(hasher.u8(1), *main_event);
  } else {
    hasher.u8(0);
  }
  return hasher.finish();
}

digest::Digest sync_request_digest(const id::ObjectId& main_event) {
  auto hasher = digest::Hasher::with_domain(kRequestDomain);
  hasher.u8(static_cast<std::uint8_t>(WorkingCopyOperationKind::Sync));
  return with_kind(hasher, main_event).finish();
}

}  // namespace quorl::working_copy
