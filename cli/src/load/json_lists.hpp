// The one step every constant section of the handoff takes from a compiled
// table of texts to JSON: an array of strings, in table order.
#pragma once

#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorl::load {

inline nlohmann::json strings_json(std::span<const std::string_view> texts) {
  nlohmann::json out = nlohmann::json::array();
  for (std::string_view text : texts) out.push_back(text);
  return out;
}

}  // namespace quorl::load
