/*
 * Turns a Lease into its canonical bytes and back, and derives its identity from those bytes.
 * Construction, whether direct or at the end of decoding, passes through make(), which checks the
 * scope path again. Encoding and decoding must handle the fields in the same order, since the
 * identity is computed over the encoding and a reordered field would change it.
 */
#include "lease/lease.hpp"

#include "base/canonical.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"

namespace quorl::lease {
namespace {

// Wraps the reader's refusals in the Lease text and words an overlong field: a 5000-byte path
// gives "Lease scope is 5000 bytes; maximum is 4096" as the reason.
constexpr canonical::Dialect kDialect{canonical::Dialect::Variant::UnsupportedObjectFormat,
                                      "invalid Lease object: {}",
                                      {.bytes_too_long = "{} is {} bytes; maximum is {}"}};

}  // namespace

std::string_view as_str(LeaseMode mode) {
  return mode == LeaseMode::Advisory ? "advisory" : "exclusive";
}

Result<Lease> Lease::make(const Nonce& nonce, const history::ActorId& actor,
                          const history::RunId& run, LeaseMode mode, LeaseScope scope,
                          history::Timestamp initial_expiry) {
  QUORL_CHECK(validate_scope_path(scope.kind, scope.path));
  return Lease(nonce, actor, run, mode, std::move(scope), initial_expiry);
}

std::string Lease::encode_canonical() const {
  canonical::Writer w;
  // With the path "a/b" the reservation is 98 + 3 = 101 bytes, the 98 already counting the
  // four-byte path length.
  w.reserve(kLeaseFixedBytes + scope_.path.size());
  w.raw(nonce_)
      .raw(actor_.digest())
      .raw(run_.digest())
      .u8(code(mode_))
      .u8(code(scope_.kind))
      .bytes(scope_.path)
      .i64(initial_expiry_.seconds)
      .u32(initial_expiry_.nanoseconds);
  return std::move(w).take();
}

LeaseId Lease::id() const { return LeaseId::for_payload(encode_canonical()); }

// Every read comes first, in canonical order; only the mode and scope kind
// codes and the scope length are judged as they are read. The values are then
// rebuilt through their constructors, so trailing bytes are reported even when
// the scope or expiry would also be refused.
Result<Lease> Lease::decode_canonical(std::string_view bytes) {
  canonical::Reader reader(bytes, kDialect);
  const auto nonce = QUORL_TRY(reader.read_array<16>("Lease nonce"));
  const auto actor = QUORL_TRY(reader.read_digest("Lease Actor digest"));
  const auto run = QUORL_TRY(reader.read_digest("Lease Run digest"));
  const std::uint8_t mode_code = QUORL_TRY(reader.read_u8("Lease mode"));
  // The code is cast to LeaseMode without further checks at the end, so any value other than 1 or
  // 2 has to stop here.
  if (mode_code != code(LeaseMode::Advisory) && mode_code != code(LeaseMode::Exclusive))
    return fail(reader.error(format("unknown Lease mode code {}", mode_code)));
  const std::uint8_t kind_code = QUORL_TRY(reader.read_u8("Lease scope kind"));
  // This error already carries the "invalid Lease object: " text, so it is passed on without
  // reader.wrap().
  const LeaseScopeKind kind = QUORL_TRY(scope_kind_from_code(kind_code));
  std::string path = QUORL_TRY(reader.read_bytes("Lease scope", kMaxScopePathBytes));
  const std::int64_t seconds = QUORL_TRY(reader.read_i64("Lease initial expiry seconds"));
  const std::uint32_t nanoseconds = QUORL_TRY(reader.read_u32("Lease initial expiry nanoseconds"));
  QUORL_CHECK(reader.finish("Lease"));

  // The constructors below fail with their own messages, such as "invalid Lease scope: ...";
  // wrap() puts the complete message inside the object error, so callers of the decoder see one
  // kind of failure.
  auto scope = LeaseScope::make(kind, std::move(path));
  if (!scope) return fail(reader.wrap(scope.error()));
  auto expiry = history::Timestamp::make(seconds, nanoseconds);
  if (!expiry) return fail(reader.wrap(expiry.error()));
  auto lease = make(nonce, history::ActorId::from_digest(actor), history::RunId::from_digest(run),
                    static_cast<LeaseMode>(mode_code), std::move(*scope), *expiry);
  if (!lease) return fail(reader.wrap(lease.error()));
  return lease;
}

}  // namespace quorl::lease
