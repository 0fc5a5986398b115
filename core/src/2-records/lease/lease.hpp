// lease::Lease: the immutable record (kind `lease`) by which one Run of one
// Actor claims a scope of repository paths until an expiry, advisorily or
// exclusively.
//
// Renewal and release are Events that refer to the Lease by its identity; the
// object keeps only the expiry it was acquired with. Whether two overlapping
// Leases conflict is the ledger's decision; LeaseScope::overlaps is its test.
//
// Canonical bytes, 98 + L in all (L = scope path length, at most 4096):
//   nonce 16 | Actor digest 32 | Run digest 32 | mode u8 | scope kind u8 |
//   L u32 | scope path L | expiry seconds i64 | expiry nanoseconds u32
// Every integer is big-endian; there is no version byte and nothing follows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "history/timestamp.hpp"
#include "id/typed_id.hpp"
#include "lease/scope.hpp"

namespace quorl::lease {

// The wire code is the enumerator's value.
enum class LeaseMode : std::uint8_t { Advisory = 1, Exclusive = 2 };

inline constexpr std::uint8_t code(LeaseMode mode) { return static_cast<std::uint8_t>(mode); }
// "advisory" / "exclusive": the display and JSON text.
std::string_view as_str(LeaseMode mode);

using Nonce = std::array<std::uint8_t, 16>;

// Canonical length of a Lease without its scope path.
inline constexpr std::size_t kLeaseFixedBytes = 98;

class Lease {
 public:
  // Checks the scope once more (a LeaseScope's fields are public) and returns
  // its InvalidArgument unchanged; nothing else can be wrong.
  static Result<Lease> make(const Nonce& nonce, const history::ActorId& actor,
                            const history::RunId& run, LeaseMode mode, LeaseScope scope,
                            history::Timestamp initial_expiry);

  // Strict: accepts exactly the bytes encode_canonical() writes, else
  // UnsupportedObjectFormat "invalid Lease object: {reason}". A constructor
  // failure appears inside that text with its complete displayed message.
  static Result<Lease> decode_canonical(std::string_view bytes);

  std::string encode_canonical() const;
  // BLAKE3 over "quorl:lease:v1", one zero byte and the canonical bytes.
  LeaseId id() const;

  const Nonce& nonce() const { return nonce_; }
  const history::ActorId& actor() const { return actor_; }
  const history::RunId& run() const { return run_; }
  LeaseMode mode() const { return mode_; }
  const LeaseScope& scope() const { return scope_; }
  const history::Timestamp& initial_expiry() const { return initial_expiry_; }

  friend bool operator==(const Lease&, const Lease&) = default;

 private:
  Lease(const Nonce& nonce, const history::ActorId& actor, const history::RunId& run,
        LeaseMode mode, LeaseScope scope, history::Timestamp initial_expiry)
      : nonce_(nonce),
        actor_(actor),
        run_(run),
        mode_(mode),
        scope_(std::move(scope)),
        initial_expiry_(initial_expiry) {}

  Nonce nonce_;
  history::ActorId actor_;
  history::RunId run_;
  LeaseMode mode_;
  LeaseScope scope_;
  history::Timestamp initial_expiry_;
};

}  // namespace quorl::lease
