/*
 * Turns a stored byte into an EventType, looking it up in kRowOfCode before the cast so unknown
 * codes fail.
 */
#include "history/event_type.hpp"

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "history/reader.hpp"

namespace quorl::history {

Result<EventType> event_type_from_code(std::uint8_t c) {
  if (detail::kRowOfCode[c] == detail::kNoRow) return fail(invalid_encoding(format("unknown Event type code {}", c)));
  return static_cast<EventType>(c);
}

}  // namespace quorl::history
