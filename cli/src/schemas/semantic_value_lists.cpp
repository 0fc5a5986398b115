#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "command/frame.hpp"
#include "schemas/semantic_comparison.hpp"

namespace quorl::schemas {

namespace {

// Calls make(n) for n = first..last inclusive, without wrapping past the
// top of the type when `last` is its largest value.
template <class Number, class Make>
Json enumerate(Number first, Number last, Make make) {
  Json out = Json::array();
  if (first > last) return out;
  auto& branches = out.get_ref<Json::array_t&>();
  branches.reserve(static_cast<std::size_t>(last - first) + 1);
  for (Number n = first;; ++n) {
    branches.push_back(make(n));
    if (n == last) break;
  }
  return out;
}

// The lists are most of the published schema and are built on every show
// and every digest, so their objects are filled in place (json_object)
// rather than through nested initialiser lists, which copy every inner value
// once more.
Json one(std::string_view name, Json value) { return json_object({{name, std::move(value)}}); }

Json two(std::string_view first, Json first_value, std::string_view second, Json second_value) {
  return json_object({{first, std::move(first_value)}, {second, std::move(second_value)}});
}

Json length(std::uint64_t n) { return two("minItems", n, "maxItems", n); }

}  // namespace

Json page_item_count_branches(std::uint16_t first, std::uint16_t last) {
  return enumerate(first, last, [](std::uint16_t n) {
    return one("properties", two("returned", one("const", n), "items", length(n)));
  });
}

Json page_limit_branches(std::uint16_t first, std::uint16_t last) {
  if (first == 0) cli::fatal_internal_error("schemas::page_limit_branches: a limit starts at 1");
  return enumerate(first, last, [](std::uint16_t n) {
    const std::uint16_t below = static_cast<std::uint16_t>(n - 1);
    Json short_page = one("properties", two("returned", one("maximum", below), "next_offset", one("type", "null")));
    Json full_page = one("properties", one("returned", one("const", n)));
    Json inner = Json::array();
    inner.get_ref<Json::array_t&>().reserve(2);
    inner.push_back(std::move(short_page));
    inner.push_back(std::move(full_page));
    return two("properties", two("limit", one("const", n), "returned", one("maximum", n)), "oneOf", std::move(inner));
  });
}

Json anchor_count_branches(std::string_view count, std::string_view anchors, std::uint64_t first,
                           std::uint64_t last) {
  return enumerate(first, last, [&](std::uint64_t n) {
    Json list = length(n);
    list.get_ref<Json::object_t&>().emplace("type", "array");
    return one("properties", two(count, one("const", n), anchors, std::move(list)));
  });
}

PropertyList summary_counter_properties(const std::vector<std::string>& names) {
  PropertyList out;
  out.reserve(names.size());
  for (const std::string& name : names) {
    out.emplace_back(name, Json{{"type", "integer"}, {"minimum", 0}, {"maximum", 10000}});
  }
  return out;
}

PropertyList empty_summary_counter_properties(const std::vector<std::string>& names) {
  PropertyList out;
  out.reserve(names.size());
  for (const std::string& name : names) out.emplace_back(name, Json{{"const", 0}});
  return out;
}

}  // namespace quorl::schemas
