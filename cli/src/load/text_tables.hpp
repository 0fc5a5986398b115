// The guidance sections of the `load` handoff are constants compiled into
// the program: their texts live in constexpr tables (string_view arrays and
// structs of string_views and numbers), and each section's builder turns
// its tables into JSON on every call. Nothing is parsed, read or computed
// from the surroundings, so every call returns an equal value.
//
// Objects print their keys in byte order (nlohmann::json's own order);
// arrays keep the order of the table they come from.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorl::load {

using Json = nlohmann::json;

// A JSON array of the texts, in table order.
Json texts_json(std::span<const std::string_view> texts);

// A JSON array of the numbers, in table order, each a JSON integer.
Json numbers_json(std::span<const std::uint64_t> numbers);

}  // namespace quorl::load
