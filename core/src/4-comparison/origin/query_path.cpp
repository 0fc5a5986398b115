/*
 * Derives the display text and the Base64 from the same bytes, once, when the value is made.
 */
#include "origin/query_path.hpp"

#include "base/encoding.hpp"
#include "base/path_display.hpp"

namespace quorl::origin {

QueryPath QueryPath::from_bytes(std::string_view bytes) {
  return QueryPath(encoding::display_path_bytes(bytes), encoding::base64_encode(bytes), std::string(bytes));
}

}  // namespace quorl::origin
