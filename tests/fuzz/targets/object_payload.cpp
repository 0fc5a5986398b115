// The canonical payload decoder of every record kind.
//
// Input: one byte, the kind code (1 to 17), then the canonical payload. Codes
// outside the table are ignored.
//
// Properties of an accepted payload: it is the record's one canonical
// encoding (encoding the decoded record gives back the very same bytes), and
// the typed object made of the record has the kind and the identity of those
// bytes. A refusal's message must render.
#include <type_traits>
#include <utility>
#include <variant>

#include "error/error.hpp"
#include "fuzz/target.hpp"
#include "id/id.hpp"
#include "object/typed/typed_object.hpp"

namespace {
namespace object_payload_target {

using namespace quorl;
using id::ObjectKind;

constexpr std::string_view kTarget = "object_payload";

template <class Record>
void check_record(ObjectKind kind, std::string_view payload) {
  if constexpr (std::is_same_v<Record, object::Blob>) {
    fuzz::accepted();  // a Blob's payload is its bytes; there is nothing to decode
  } else {
    auto record = Record::decode_canonical(payload);
    if (!record) {
      (void)record.error().message();
      return;
    }
    fuzz::accepted();
    QUORL_FUZZ_REQUIRE(kTarget, record->encode_canonical() == payload,
                       "accepted payload is not the canonical encoding of what it decodes to");
    const object::Object object(std::move(*record));
    QUORL_FUZZ_REQUIRE(kTarget, object.kind() == kind, "typed object has another kind");
    QUORL_FUZZ_REQUIRE(kTarget, object.canonical_payload() == payload, "typed object has another payload");
    QUORL_FUZZ_REQUIRE(kTarget, object.id() == id::ObjectId::for_payload(kind, payload),
                       "typed object has another identity");
  }
}

// The typed union lists one alternative per kind in kind-code order, so it is
// the table: a kind added to it is fuzzed without a change here.
template <std::size_t... I>
void check_kind(ObjectKind kind, std::string_view payload, std::index_sequence<I...>) {
  const std::size_t index = id::code(kind) - 1;
  ((index == I ? check_record<std::variant_alternative_t<I, object::Object::Value>>(kind, payload) : void()), ...);
}

}  // namespace object_payload_target
}  // namespace

QUORL_FUZZ_TARGET(object_payload) {
  using namespace object_payload_target;
  if (size == 0) return 0;
  const auto kind = id::kind_from_code(data[0]);
  if (!kind) return 0;
  check_kind(*kind, fuzz::as_text(data + 1, size - 1),
             std::make_index_sequence<std::variant_size_v<object::Object::Value>>());
  return 0;
}
