// history::Actor: who acts. A registered human, agent, CI system or tool.
//
// Invariants: the actor type is 1 to 64 bytes of `a`-`z`, `0`-`9`, `_` and
// `-`; the name is 1 to 1,024 bytes of UTF-8; system, model and principal are
// each absent or 1 to 4,096 bytes of UTF-8 (never present but empty).
//
// Canonical bytes: nonce (16), actor type and name (u32 length, bytes), then
// system, model and principal (presence byte; when 1, u32 length and bytes).
// With all three absent that is 27 + type + name bytes. Identity: kind
// `actor`, domain "quorl:actor:v1".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "history/common.hpp"
#include "id/typed_id.hpp"

namespace quorl::history {

inline constexpr std::size_t kMaxActorTypeBytes = 64;
inline constexpr std::size_t kMaxActorNameBytes = 1024;
// The limit of each of system, model and principal.
inline constexpr std::size_t kMaxActorDetailBytes = 4096;

// The actor type rule: the length check, then "Actor type must contain only
// lowercase ASCII letters, digits, `_`, and `-`". No rule on the first or
// last character.
ReasonResult<void> validate_actor_type(std::string_view actor_type);

class Actor {
 public:
  // Checks the type, the name, then system, model and principal when present;
  // InvalidArgument with the first failing check's message.
  static Result<Actor> make(Nonce nonce, std::string actor_type, std::string name,
                            std::optional<std::string> system, std::optional<std::string> model,
                            std::optional<std::string> principal);
  // The strict inverse of encode_canonical; UnsupportedObjectFormat
  // "invalid history object: {}". A bad type is reported bare, as soon as it
  // is read; the constructor's refusals (an empty name) inside their
  // "invalid argument: {}" display text.
  static Result<Actor> decode_canonical(std::string_view payload);

  std::string encode_canonical() const;
  ActorId id() const;

  const Nonce& nonce() const { return nonce_; }
  const std::string& actor_type() const { return actor_type_; }
  const std::string& name() const { return name_; }
  const std::optional<std::string>& system() const { return system_; }
  const std::optional<std::string>& model() const { return model_; }
  const std::optional<std::string>& principal() const { return principal_; }

  friend bool operator==(const Actor&, const Actor&) = default;

 private:
  Actor() = default;

  Nonce nonce_{};
  std::string actor_type_;
  std::string name_;
  std::optional<std::string> system_;
  std::optional<std::string> model_;
  std::optional<std::string> principal_;
};

}  // namespace quorl::history
