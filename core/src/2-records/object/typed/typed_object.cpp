/*
 * Turns a kind and a payload into a typed Object and back into bytes, with both directions driven
 * by the order of the alternatives in Object::Value. Decoding picks a function from a table by
 * kind code and hands it the payload; encoding visits whichever alternative is held. A Blob
 * bypasses the record codecs, since its payload is its own bytes.
 */
#include "object/typed/typed_object.hpp"

#include <array>
#include <type_traits>
#include <utility>

#include "base/text_format.hpp"
#include "error/error.hpp"

namespace quorl::object {

static_assert(std::variant_size_v<Object::Value> == id::kObjectKindCount,
              "one alternative per object kind, in kind-code order");

namespace {

// Decodes a payload as alternative I, the record of kind code I + 1.
template <std::size_t I>
ReasonResult<Object> decode_as(std::string payload) {
  using Record = std::variant_alternative_t<I, Object::Value>;
  if constexpr (std::is_same_v<Record, Blob>) {
    return Object(Blob{std::move(payload)});
  } else {
    auto record = Record::decode_canonical(payload);
    if (!record) return std::unexpected(record.error().message());
    // Identity is computed over the re-encoded record, so a payload that encodes differently would
    // produce an object whose id is not that of the bytes given.
    if (record->encode_canonical() != payload)
      return std::unexpected(
          format("{} payload is not canonically encoded", id::record_name(static_cast<id::ObjectKind>(I + 1))));
    return Object(std::move(*record));
  }
}

using Decoder = ReasonResult<Object> (*)(std::string);

// One decoder per kind, indexed by kind code minus one.
constexpr auto kDecoders = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<Decoder, sizeof...(I)>{&decode_as<I>...};
}(std::make_index_sequence<std::variant_size_v<Object::Value>>{});

}  // namespace

ReasonResult<Object> Object::decode_canonical(id::ObjectKind kind, std::string payload) {
  // Code 1 becomes index 0, the Blob. Code 0 wraps to the largest size_t, so the one upper bound
  // below refuses it along with codes past the last kind.
  const std::size_t index = id::code(kind) - std::size_t{1};
  if (index >= kDecoders.size()) return std::unexpected(std::string("unknown object kind"));
  return kDecoders[index](std::move(payload));
}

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
  if (auto* blob = std::get_if<Blob>(&value_)) return std::move(blob->bytes);
  return canonical_payload();
}

id::ObjectId Object::id() const {
  // Hashes the Blob's bytes where they lie; canonical_payload() would copy them first.
  if (const auto* blob = std::get_if<Blob>(&value_)) return id::ObjectId::for_payload(kind(), blob->bytes);
  return id::ObjectId::for_payload(kind(), canonical_payload());
}

}  // namespace quorl::object
