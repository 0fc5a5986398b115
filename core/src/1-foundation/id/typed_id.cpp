/*
 * Parses an identity's text, then holds it to one kind, as the shared non-template step behind
 * each TypedId::parse that has a wrong-kind reason.
 */
#include "id/typed_id.hpp"

#include "error/error.hpp"

namespace quorl::typed_id_detail {

Result<id::ObjectId> parse_kind(std::string_view text, id::ObjectKind kind,
                                std::string_view wrong_kind_reason) {
  auto parsed = QUORL_TRY(id::ObjectId::parse(text));
  if (parsed.kind != kind) return fail(id::invalid_id(std::string(text), std::string(wrong_kind_reason)));
  return parsed;
}

}  // namespace quorl::typed_id_detail
