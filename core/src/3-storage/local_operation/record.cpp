/*
 * Builds, checks and serialises receipt records and derives the hashes that tie them together. A
 * record is made by preparing a request and then completing a copy of it, or it is read back by
 * the decoder. The decoder checks the checksum first, then the header and lengths, and finally has
 * the record recompute its identifier and request digest. The encoder writes the same layout, and
 * the record name repeats the state and identifier outside the bytes.
 */
#include "local_operation/record.hpp"

#include <cstring>

#include "base/canonical.hpp"
#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"

namespace quorl::local_operation {

namespace {

// Separate domains keep the three kinds of hash apart even over equal bytes. Changing one of these
// strings changes the hashes it feeds, so records already on disk would no longer decode.
constexpr std::string_view kIdDomain = "quorl:local-operation-id:v1";
constexpr std::string_view kRequestDomain = "quorl:local-operation-request:v1";
constexpr std::string_view kChecksumDomain = "quorl:local-operation-record:v1";
constexpr std::string_view kMagic = "QUORLLOP";
constexpr std::uint8_t kVersion = 1;
constexpr std::string_view kPendingPrefix = "pending-";
constexpr std::string_view kCompletedPrefix = "completed-";

// The fixed part (magic to request digest) and the checksum.
constexpr std::size_t kFixedBytes = 88;
constexpr std::size_t kChecksumBytes = 32;
// The overhead is 120 bytes: 8 magic, 1 version, 1 state, 2 reserved, 32 identifier, 2 + 2 + 4 + 4
// lengths and 32 request digest make 88, and the checksum adds 32.
static_assert(kFixedBytes + kChecksumBytes == kRecordOverheadBytes);

// The decoder reads the fixed part only after the length and the checksum
// were checked, so its reads cannot run out; the record's own reason stands
// for them all the same.
constexpr canonical::Dialect kRecordDialect{
    .variant = canonical::Dialect::Variant::InvalidArgument,
    .wrap = "{}",
    .wording = {.truncated = "local-operation record is truncated",
                .length_overflows = "local-operation record is truncated"},
};

bool is_family_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// The family is not part of the identifier, so one key used by two commands gives the same
// identifier. The request digest does cover the family and tells the two uses apart.
Digest compute_id_digest(std::string_view key) { return idempotency::RequestHasher(kIdDomain).text_u16(key).finish(); }

Digest compute_request_digest(std::string_view family, std::string_view request) {
  return idempotency::RequestHasher(kRequestDomain).text_u16(family).text_u32(request).finish();
}

Digest checksum(std::string_view covered) { return digest::domain_hash(kChecksumDomain, covered); }

// Copies a full digest without checking the length, so the caller must pass at least that many
// bytes. The decoder passes the 32-byte tail after its own length check.
Digest digest_of(std::string_view bytes) {
  Digest d;
  std::memcpy(d.data(), bytes.data(), d.size());
  return d;
}

}  // namespace

ReasonResult<void> validate_command_family_inner(std::string_view family) {
  if (family.empty()) return std::unexpected(std::string("local-operation command family must not be empty"));
  if (family.size() > kMaxCommandFamilyBytes) {
    return std::unexpected(format("local-operation command family is {} bytes; maximum is {}", family.size(),
                                  kMaxCommandFamilyBytes));
  }
  const auto first = static_cast<unsigned char>(family[0]);
  // The first byte must be a letter or digit, while later ones may also be dots, underscores or
  // hyphens: "repository.migrate" passes and ".migrate" does not.
  bool token = (first >= 'a' && first <= 'z') || (first >= '0' && first <= '9');
  for (char c : family) token = token && is_family_byte(static_cast<unsigned char>(c));
  if (!token) return std::unexpected(std::string("local-operation command family must be a lowercase ASCII token"));
  return {};
}

ReasonResult<void> validate_idempotency_key_inner(std::string_view key) {
  return idempotency::check_key(idempotency::KeyFamily::LocalOperation, key);
}

// ---- LocalOperationId ----

Result<LocalOperationId> LocalOperationId::for_key(std::string_view key) {
  auto valid = validate_idempotency_key_inner(key);
  if (!valid) return fail(error::Error::invalid_argument(std::move(valid).error()));
  return LocalOperationId(compute_id_digest(key));
}

Result<LocalOperationId> LocalOperationId::parse(std::string_view text) {
  if (!text.starts_with(kIdPrefix)) {
    return fail(error::Error::invalid_argument(format("local operation ID must start with `{}`", kIdPrefix)));
  }
  auto bytes = id::decode_hex_32(text.substr(kIdPrefix.size()), kHexReasons);
  if (!bytes) return fail(error::Error::invalid_argument(format("invalid local operation ID: {}", bytes.error())));
  return LocalOperationId(*bytes);
}

std::string LocalOperationId::to_string() const {
  std::string out(kIdPrefix);
  out.append(hex());
  return out;
}

// ---- LocalOperationRequestDigest ----

Result<LocalOperationRequestDigest> LocalOperationRequestDigest::for_request(std::string_view family,
                                                                             std::string_view request) {
  auto valid = validate_command_family_inner(family);
  if (!valid) return fail(error::Error::invalid_argument(std::move(valid).error()));
  // This is the only size check on the request when a pending record is built. Without it, a
  // record could be written that the decoder refuses to read back.
  if (request.size() > kMaxCanonicalRequestBytes) {
    return fail(error::Error::payload_too_large(request.size(), kMaxCanonicalRequestBytes));
  }
  return LocalOperationRequestDigest(compute_request_digest(family, request));
}

// ---- LocalOperationRecord ----

Result<LocalOperationRecord> LocalOperationRecord::pending(std::string_view family, std::string_view key,
                                                           std::string_view request) {
  // The digest step checks the family again; testing it here first reports a bad family ahead of a
  // bad key.
  auto family_ok = validate_command_family_inner(family);
  if (!family_ok) return fail(error::Error::invalid_argument(std::move(family_ok).error()));
  auto id = QUORL_TRY(LocalOperationId::for_key(key));
  auto digest = QUORL_TRY(LocalOperationRequestDigest::for_request(family, request));
  return LocalOperationRecord(std::string(family), std::string(key), std::string(request), {}, id, digest,
                              LocalOperationRecordState::Pending);
}

Result<LocalOperationRecord> LocalOperationRecord::completed(const LocalOperationRecord& pending,
                                                             std::string_view result) {
  // Completing a completed record would replace its result, so only the pending state is accepted.
  if (pending.state_ != LocalOperationRecordState::Pending) {
    return fail(error::Error::invalid_argument("only a pending local operation can be completed"));
  }
  if (result.size() > kMaxExactResultBytes) {
    return fail(error::Error::payload_too_large(result.size(), kMaxExactResultBytes));
  }
  // The copy keeps the identifier and request digest, so both records describe the same operation.
  // An empty result is allowed: the state marks completion, not the presence of bytes.
  LocalOperationRecord out = pending;
  out.exact_result_ = std::string(result);
  out.state_ = LocalOperationRecordState::Completed;
  return out;
}

ReasonResult<void> LocalOperationRecord::validate() const {
  auto family_ok = validate_command_family_inner(command_family_);
  if (!family_ok) return family_ok;
  auto key_ok = validate_idempotency_key_inner(idempotency_key_);
  if (!key_ok) return key_ok;
  if (canonical_request_.size() > kMaxCanonicalRequestBytes) {
    return std::unexpected(std::string("local-operation canonical request exceeds its supported bound"));
  }
  if (exact_result_.size() > kMaxExactResultBytes) {
    return std::unexpected(std::string("local-operation exact result exceeds its supported bound"));
  }
  if (state_ == LocalOperationRecordState::Pending && !exact_result_.empty()) {
    return std::unexpected(std::string("pending local-operation record carries result bytes"));
  }
  // A matching checksum only shows that the bytes are as they were written. Recomputing both
  // hashes also shows that the identifier belongs to this key and the digest to this family and
  // request.
  if (operation_id_.bytes() != compute_id_digest(idempotency_key_)) {
    return std::unexpected(std::string("local-operation ID does not match idempotency key"));
  }
  if (request_digest_.bytes() != compute_request_digest(command_family_, canonical_request_)) {
    return std::unexpected(std::string("local-operation request digest does not match request bytes"));
  }
  return {};
}

std::string LocalOperationRecord::encode() const {
  canonical::Writer out;
  out.reserve(kRecordOverheadBytes + command_family_.size() + idempotency_key_.size() +
              canonical_request_.size() + exact_result_.size());
  // The order here is the disk format and must match the reads in the decoder. The casts lose
  // nothing only while the size limits fit the field widths, so raising a limit means checking its
  // width too.
  out.raw(kMagic)
      .u8(kVersion)
      .u8(static_cast<std::uint8_t>(state_))
      .u16(0)
      .raw(operation_id_.bytes())
      .u16(static_cast<std::uint16_t>(command_family_.size()))
      .u16(static_cast<std::uint16_t>(idempotency_key_.size()))
      .u32(static_cast<std::uint32_t>(canonical_request_.size()))
      .u32(static_cast<std::uint32_t>(exact_result_.size()))
      .raw(request_digest_.bytes())
      .raw(command_family_)
      .raw(idempotency_key_)
      .raw(canonical_request_)
      .raw(exact_result_);
  // The checksum covers what has been written so far, so it has to come last; a field appended
  // after it would go unprotected.
  out.raw(checksum(out.data()));
  return std::move(out).take();
}

ReasonResult<LocalOperationRecord> LocalOperationRecord::decode(std::string_view bytes) {
  auto refuse = [](std::string reason) { return std::unexpected(std::move(reason)); };
  const std::size_t n = bytes.size();
  // This check also guards the subtractions below, which would wrap around for input shorter than
  // the checksum.
  if (n < kRecordOverheadBytes) return refuse("local-operation record is truncated");
  if (n > kMaxRecordBytes) return refuse("local-operation record exceeds its supported bound");
  // The checksum comes first, so any damaged or foreign file reads as a
  // checksum mismatch rather than as whichever field happens to be hit.
  if (digest_of(bytes.substr(n - kChecksumBytes)) != checksum(bytes.substr(0, n - kChecksumBytes))) {
    return refuse("local-operation record checksum mismatch");
  }
  canonical::ReasonReader in(bytes.substr(0, n - kChecksumBytes), kRecordDialect);
  if (QUORL_TRY(in.read_exact(kMagic.size(), "magic")) != kMagic) return refuse("local-operation record magic mismatch");
  const std::uint8_t version = QUORL_TRY(in.read_u8("version"));
  // The version is settled before the later fields are read, since another version could lay them
  // out differently.
  if (version != kVersion) return refuse(format("unsupported local-operation record version {}", version));
  const std::uint8_t state = QUORL_TRY(in.read_u8("state"));
  // The raw byte is tested before it is cast to the enum. The encoder writes the enum's own
  // number, so renumbering the states would change the disk format.
  if (state != 1 && state != 2) return refuse(format("unsupported local-operation record state {}", state));
  // Refusing non-zero bytes keeps a single encoding for each record, as the encoder always writes
  // zero here.
  if (QUORL_TRY(in.read_u16("reserved")) != 0) return refuse("local-operation reserved bytes must be zero");
  const Digest id = QUORL_TRY(in.read_digest("operation ID"));
  const std::size_t f = QUORL_TRY(in.read_u16("command family length"));
  const std::size_t k = QUORL_TRY(in.read_u16("idempotency key length"));
  const std::size_t q = QUORL_TRY(in.read_u32("canonical request length"));
  const std::size_t r = QUORL_TRY(in.read_u32("exact result length"));
  const Digest request_digest = QUORL_TRY(in.read_digest("request digest"));
  // The declared lengths are bounded before they are added up or used to cut out fields.
  if (f > kMaxCommandFamilyBytes || k > idempotency::kMaxKeyBytes || q > kMaxCanonicalRequestBytes ||
      r > kMaxExactResultBytes) {
    return refuse("local-operation record declares an oversized field");
  }
  const auto record_state = static_cast<LocalOperationRecordState>(state);
  if (record_state == LocalOperationRecordState::Pending && r > 0) {
    return refuse("pending local-operation record declares result bytes");
  }
  // The lengths must account for every byte. A family of 18 bytes, a key of 10, a request of 100
  // and no result need exactly 120 + 128 = 248; a record of 249 is refused, so trailing bytes
  // cannot hide behind the last field.
  if (n != kRecordOverheadBytes + f + k + q + r) return refuse("local-operation record length is non-canonical");
  const std::string_view family = QUORL_TRY(in.read_exact(f, "command family"));
  const std::string_view key = QUORL_TRY(in.read_exact(k, "idempotency key"));
  const std::string_view request = QUORL_TRY(in.read_exact(q, "canonical request"));
  const std::string_view result = QUORL_TRY(in.read_exact(r, "exact result"));
  // Only the family and key are treated as text; the request and result are arbitrary bytes and
  // get no such check.
  if (!encoding::utf8_valid(family)) return refuse("local-operation command family is not UTF-8");
  if (!encoding::utf8_valid(key)) return refuse("local-operation idempotency key is not UTF-8");
  LocalOperationRecord record(std::string(family), std::string(key), std::string(request), std::string(result),
                              LocalOperationId::from_bytes(id), LocalOperationRequestDigest::from_bytes(request_digest),
                              record_state);
  // The stored hashes were taken over as read, and this call is what ties them to the key, family
  // and request. It also applies the key and family rules that the length checks did not cover.
  QUORL_CHECK(record.validate());
  return record;
}

// Works in either state, since a completed record keeps the fields of its pending one; the result
// is left out.
LocalOperationPending LocalOperationRecord::pending_view() const {
  return {command_family_, idempotency_key_, canonical_request_, operation_id_, request_digest_};
}

// The state is not checked: a pending record would yield an empty result that looks like a real
// one, so call this only on a completed record.
LocalOperationCompleted LocalOperationRecord::completed_view() const {
  return {command_family_, idempotency_key_, canonical_request_, operation_id_, request_digest_, exact_result_};
}

// ---- Record names ----

std::string record_name(LocalOperationRecordState state, const LocalOperationId& id) {
  // The two prefixes give one operation two distinct names, so its pending and completed records
  // can exist side by side.
  std::string out(state == LocalOperationRecordState::Pending ? kPendingPrefix : kCompletedPrefix);
  out.append(id.hex());
  return out;
}

ReasonResult<std::pair<LocalOperationRecordState, LocalOperationId>> parse_record_name(std::string_view name) {
  LocalOperationRecordState state;
  std::string_view rest;
  if (name.starts_with(kPendingPrefix)) {
    state = LocalOperationRecordState::Pending;
    rest = name.substr(kPendingPrefix.size());
  } else if (name.starts_with(kCompletedPrefix)) {
    state = LocalOperationRecordState::Completed;
    rest = name.substr(kCompletedPrefix.size());
  } else {
    // An unknown name is reported as an error reason, so the caller can tell a stray entry from a
    // record.
    return std::unexpected(std::string("unexpected entry in local-operation namespace"));
  }
  if (!encoding::utf8_valid(rest)) return std::unexpected(std::string("local-operation record name is not ASCII"));
  // The rest must be the whole identifier in hex, 64 digits; "pending-" followed by 63 is refused.
  auto bytes = id::decode_hex_32(rest, kHexReasons);
  if (!bytes) return std::unexpected(format("invalid local-operation record name: {}", bytes.error()));
  return std::pair{state, LocalOperationId::from_bytes(*bytes)};
}

}  // namespace quorl::local_operation
