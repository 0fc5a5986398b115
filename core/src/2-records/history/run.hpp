// history::Run: one attempt at a Change by an Actor, started from an explicit
// base Checkpoint, in a RunMode.
//
// Invariant: the base is a Checkpoint identity. The Change and the Actor are
// typed identities and are not looked up.
//
// Canonical bytes, always kRunCanonicalBytes: nonce (16), the digests of the
// Change, the Actor and the base Checkpoint (32 each), the mode code (1).
// Identity: kind `run`, domain "quorl:run:v1".
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "history/common.hpp"
#include "id/typed_id.hpp"

namespace quorl::history {

inline constexpr std::size_t kRunCanonicalBytes = 113;

class Run {
 public:
  // InvalidArgument "Run base Checkpoint is {kind}, expected checkpoint" when
  // the base is of another kind.
  static Result<Run> make(Nonce nonce, ChangeId change, ActorId actor, id::ObjectId base, RunMode mode);
  // The strict inverse of encode_canonical; UnsupportedObjectFormat
  // "invalid history object: {}".
  static Result<Run> decode_canonical(std::string_view payload);

  std::string encode_canonical() const;
  RunId id() const;

  const Nonce& nonce() const { return nonce_; }
  const ChangeId& change() const { return change_; }
  const ActorId& actor() const { return actor_; }
  const id::ObjectId& base() const { return base_; }
  RunMode mode() const { return mode_; }

  friend bool operator==(const Run&, const Run&) = default;

 private:
  Run(Nonce nonce, ChangeId change, ActorId actor, id::ObjectId base, RunMode mode)
      : nonce_(nonce), change_(change), actor_(actor), base_(base), mode_(mode) {}

  Nonce nonce_;
  ChangeId change_;
  ActorId actor_;
  id::ObjectId base_;
  RunMode mode_;
};

}  // namespace quorl::history
