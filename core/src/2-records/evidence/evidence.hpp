// evidence::Evidence: the immutable record (kind `evidence`) of an Actor's
// attestation about one Checkpoint of one Run: a type token, a result token,
// optionally the command that produced it and optionally an artifact Blob.
//
// Invariants: the Checkpoint identity has kind `checkpoint` and a present
// artifact kind `blob`; type and result pass validate_token(); a present
// command is 1 to 4096 bytes of UTF-8.
//
// Canonical bytes (lengths u32 big-endian, presence bytes 0 or 1, no version
// byte), 124 to 4,382 bytes in all:
//   nonce 16 | Checkpoint digest 32 | Run digest 32 | producer digest 32 |
//   type | result | command presence [, command] |
//   artifact presence [, artifact digest 32]
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"

namespace quorl::evidence {

using Nonce = std::array<std::uint8_t, 16>;

inline constexpr std::size_t kMaxTokenBytes = 64;
inline constexpr std::size_t kMaxCommandBytes = 4096;

// Success, or InvalidArgument: "{label} must contain 1 to 64 bytes", or
// "{label} must match [a-z][a-z0-9_-]{0,63}".
Result<void> validate_token(std::string_view label, std::string_view text);

class Evidence {
 public:
  // The first failing check is returned as InvalidArgument; nothing is
  // normalised.
  static Result<Evidence> make(const Nonce& nonce, const id::ObjectId& checkpoint,
                               const history::RunId& run, const history::ActorId& producer,
                               std::string type, std::string result,
                               std::optional<std::string> command,
                               std::optional<id::ObjectId> artifact);

  // Strict: accepts exactly the bytes encode_canonical() writes, else
  // UnsupportedObjectFormat "invalid Evidence object: {reason}". A
  // constructor failure appears inside that text with its complete displayed
  // message.
  static Result<Evidence> decode_canonical(std::string_view bytes);

  std::string encode_canonical() const;
  // BLAKE3 over "quorl:evidence:v1", one zero byte and the canonical bytes.
  EvidenceId id() const;

  const Nonce& nonce() const { return nonce_; }
  const id::ObjectId& checkpoint() const { return checkpoint_; }
  const history::RunId& run() const { return run_; }
  const history::ActorId& producer() const { return producer_; }
  const std::string& type() const { return type_; }
  const std::string& result() const { return result_; }
  const std::optional<std::string>& command() const { return command_; }
  const std::optional<id::ObjectId>& artifact() const { return artifact_; }

  friend bool operator==(const Evidence&, const Evidence&) = default;

 private:
  Evidence(const Nonce& nonce, const id::ObjectId& checkpoint, const history::RunId& run,
           const history::ActorId& producer)
      : nonce_(nonce), checkpoint_(checkpoint), run_(run), producer_(producer) {}

  Nonce nonce_;
  id::ObjectId checkpoint_;
  history::RunId run_;
  history::ActorId producer_;
  std::string type_;
  std::string result_;
  std::optional<std::string> command_;
  std::optional<id::ObjectId> artifact_;
};

}  // namespace quorl::evidence
