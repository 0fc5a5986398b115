// Tag definitions: a name for one exact canonical state, the pair of a
// canonical `main` Event and the Checkpoint it made current.
//
// A Tag is not an object of the store and has no identity; it exists as the
// definition carried by its tag_created Event. Names are 1 to 128 ASCII bytes
// of letters, digits and ". _ / - +", begin and end with a letter or digit,
// hold no ".." or empty component, no component starting with "." or ending
// in ".lock", and are not exactly "HEAD". Names compare byte for byte.
//
// Canonical bytes, 99 + N in all (N the name length):
//   u8 version (1); 32-byte declaring Actor digest; u16 N big-endian; the
//   name; 32-byte target Event digest; 32-byte target Checkpoint digest.
// The decoder checks the lengths itself and fails with InvalidArgument, not
// with a family prefix; an enclosing Event wraps that failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "error/error.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"

namespace quorl::tag {

inline constexpr std::uint8_t kTagDefinitionVersion = 1;
inline constexpr std::size_t kMaxTagNameBytes = 128;
// Everything but the name: version, three digests, the name length.
inline constexpr std::size_t kTagDefinitionFixedBytes = 99;

// The name rules in their fixed order; InvalidArgument with the first broken rule.
Result<void> validate_tag_name(std::string_view name);

class TagDefinitionV1 {
 public:
  // Checks the name, then that the target `main` identity is an Event, then
  // that the target state is a Checkpoint. Nothing is looked up.
  static Result<TagDefinitionV1> make(history::ActorId declaring_actor_id, std::string name,
                                      id::ObjectId target_main_event_id, id::ObjectId target_checkpoint_id);

  std::string encode_canonical() const;
  // Accepts only the bytes encode_canonical writes; every failure, the
  // constructor's among them, is InvalidArgument as it stands.
  static Result<TagDefinitionV1> decode_canonical(std::string_view bytes);

  const history::ActorId& declaring_actor_id() const { return declaring_actor_id_; }
  const std::string& name() const { return name_; }
  const id::ObjectId& target_main_event_id() const { return target_main_event_id_; }
  const id::ObjectId& target_checkpoint_id() const { return target_checkpoint_id_; }

  friend bool operator==(const TagDefinitionV1&, const TagDefinitionV1&) = default;

 private:
  TagDefinitionV1(history::ActorId actor, std::string name, id::ObjectId event, id::ObjectId checkpoint)
      : declaring_actor_id_(actor),
        name_(std::move(name)),
        target_main_event_id_(event),
        target_checkpoint_id_(checkpoint) {}

  history::ActorId declaring_actor_id_;
  std::string name_;
  id::ObjectId target_main_event_id_;
  id::ObjectId target_checkpoint_id_;
};

}  // namespace quorl::tag
