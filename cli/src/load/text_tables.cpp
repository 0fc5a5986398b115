/*
 * Copies fixed tables of texts or numbers into JSON arrays that own their contents, for section
 * builders such as those in version14_facts.cpp.
 */
#include "load/text_tables.hpp"

namespace quorl::load {

Json texts_json(std::span<const std::string_view> texts) {
  // Starting from an explicit array makes an empty table print as [], where a default-constructed
  // Json would print as null.
  Json out = Json::array();
  for (const std::string_view text : texts) out.push_back(text);
  return out;
}

Json numbers_json(std::span<const std::uint64_t> numbers) {
  Json out = Json::array();
  // The element type is unsigned 64-bit, so values above the signed range keep their exact value.
  for (const std::uint64_t number : numbers) out.push_back(number);
  return out;
}

}  // namespace quorl::load
