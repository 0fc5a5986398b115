/*
 * Gives an object's canonical payload and the identity derived from it; a Blob's payload is its
 * raw bytes, other kinds are encoded.
 */
#include "object/typed_object.hpp"

namespace quorl::object {

static_assert(std::variant_size_v<Object::Value> == id::kObjectKindCount,
              "one alternative per object kind, in kind-code order");

std::string Object::canonical_payload() const& {
  return std::visit(
      [](const auto& v) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Blob>)
          return v.bytes;
        else
          return v.encode_canonical();
      },
      value_);
}

std::string Object::into_canonical_payload() && {
  // Hands over the buffer without copying and leaves the Blob moved-from.
  if (auto* blob = std::get_if<Blob>(&value_)) return std::move(blob->bytes);
  return canonical_payload();
}

id::ObjectId Object::id() const {
  // Hashes the bytes in place, sparing a copy of the payload.
  if (const auto* blob = std::get_if<Blob>(&value_)) return id::ObjectId::for_payload(kind(), blob->bytes);
  return id::ObjectId::for_payload(kind(), canonical_payload());
}

}  // namespace quorl::object
