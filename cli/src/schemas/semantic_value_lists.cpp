#include <cstdio>
#include <cstdlib>

#include "schemas/semantic_comparison.hpp"

namespace quorl::schemas {

namespace {

[[noreturn]] void broken(const char* what) {
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

// Calls make(n) for n = first..last inclusive, without wrapping past the
// top of the type when `last` is its largest value.
template <class Number, class Make>
Json enumerate(Number first, Number last, Make make) {
  Json out = Json::array();
  if (first > last) return out;
  out.get_ref<Json::array_t&>().reserve(static_cast<std::size_t>(last - first) + 1);
  for (Number n = first;; ++n) {
    out.push_back(make(n));
    if (n == last) break;
  }
  return out;
}

}  // namespace

Json page_item_count_branches(std::uint16_t first, std::uint16_t last) {
  return enumerate(first, last, [](std::uint16_t n) {
    return Json{{"properties", {{"returned", {{"const", n}}}, {"items", {{"minItems", n}, {"maxItems", n}}}}}};
  });
}

Json page_limit_branches(std::uint16_t first, std::uint16_t last) {
  if (first == 0) broken("schemas::page_limit_branches: a limit starts at 1");
  return enumerate(first, last, [](std::uint16_t n) {
    const std::uint16_t below = static_cast<std::uint16_t>(n - 1);
    return Json{{"properties", {{"limit", {{"const", n}}}, {"returned", {{"maximum", n}}}}},
                {"oneOf", Json::array({Json{{"properties",
                                             {{"returned", {{"maximum", below}}},
                                              {"next_offset", {{"type", "null"}}}}}},
                                       Json{{"properties", {{"returned", {{"const", n}}}}}}})}};
  });
}

Json anchor_count_branches(std::string_view count, std::string_view anchors, std::uint64_t first,
                           std::uint64_t last) {
  return enumerate(first, last, [&](std::uint64_t n) {
    Json properties = Json::object();
    properties[std::string(count)] = Json{{"const", n}};
    properties[std::string(anchors)] = Json{{"type", "array"}, {"minItems", n}, {"maxItems", n}};
    return Json{{"properties", std::move(properties)}};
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
