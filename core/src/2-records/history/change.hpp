// history::Change: one durable objective, created by an Actor.
//
// Invariant: the intent is 1 to 65,536 bytes of UTF-8. The creator is a typed
// Actor identity and is not looked up.
//
// Canonical bytes: nonce (16), the creator's digest (32), the intent's u32
// length and bytes. Identity: kind `change`, domain "quorl:change:v1".
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "history/common.hpp"
#include "id/typed_id.hpp"

namespace quorl::history {

inline constexpr std::size_t kMaxChangeIntentBytes = 65536;

class Change {
 public:
  // InvalidArgument when the intent is empty or too long.
  static Result<Change> make(Nonce nonce, ActorId creator, std::string intent);
  // The strict inverse of encode_canonical; UnsupportedObjectFormat
  // "invalid history object: {}" (an empty intent inside the constructor's
  // "invalid argument: {}" display text).
  static Result<Change> decode_canonical(std::string_view payload);

  std::string encode_canonical() const;
  ChangeId id() const;

  const Nonce& nonce() const { return nonce_; }
  const ActorId& creator() const { return creator_; }
  const std::string& intent() const { return intent_; }

  friend bool operator==(const Change&, const Change&) = default;

 private:
  Change(Nonce nonce, ActorId creator, std::string intent)
      : nonce_(nonce), creator_(creator), intent_(std::move(intent)) {}

  Nonce nonce_;
  ActorId creator_;
  std::string intent_;
};

}  // namespace quorl::history
