#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer_ordered.hpp"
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

// The two page lists are most of the published schema's text, so they are
// written once, against the calls a JsonBuilder and a json::OrderedWriter
// both take: as values for the document, and as text straight away where
// only the text is wanted. Keys go in ascending byte order (the builder
// checks it), so both forms print alike.
template <class Out>
void write_branches(Out& out, std::uint16_t first, std::uint16_t last, void (*branch)(Out&, std::uint16_t)) {
  out.begin_array();
  if (first <= last) {
    for (std::uint16_t n = first;; ++n) {
      branch(out, n);
      if (n == last) break;
    }
  }
  out.end_array();
}

// {"properties":{"items":{"maxItems":n,"minItems":n},"returned":{"const":n}}}
template <class Out>
void item_count_branch(Out& out, std::uint16_t n) {
  out.begin_object().key("properties").begin_object();
  out.key("items").begin_object().key("maxItems").unsigned_integer(n).key("minItems").unsigned_integer(n).end_object();
  out.key("returned").begin_object().key("const").unsigned_integer(n).end_object();
  out.end_object().end_object();
}

// {"oneOf":[{"properties":{"next_offset":{"type":"null"},"returned":{"maximum":n-1}}},
//  {"properties":{"returned":{"const":n}}}],
//  "properties":{"limit":{"const":n},"returned":{"maximum":n}}}
template <class Out>
void limit_branch(Out& out, std::uint16_t n) {
  out.begin_object().key("oneOf").begin_array();
  out.begin_object().key("properties").begin_object();
  out.key("next_offset").begin_object().key("type").string("null").end_object();
  out.key("returned").begin_object().key("maximum").unsigned_integer(n - 1u).end_object();
  out.end_object().end_object();
  out.begin_object().key("properties").begin_object();
  out.key("returned").begin_object().key("const").unsigned_integer(n).end_object();
  out.end_object().end_object();
  out.end_array();
  out.key("properties").begin_object();
  out.key("limit").begin_object().key("const").unsigned_integer(n).end_object();
  out.key("returned").begin_object().key("maximum").unsigned_integer(n).end_object();
  out.end_object().end_object();
}

// The text of one branch with its numbers cut out. Every number a page
// branch holds is n plus an offset of its own, and nothing else in it
// depends on n, so the branch of any n is the same pieces with those numbers
// written between them: a list of a thousand branches then costs a copy and
// a few numbers each rather than a writer call per token. The branch is
// written twice, for two values of n, and the two must agree on every piece
// and offset (a number that did not follow n stops the program).
class BranchPattern {
 public:
  using Branch = void (*)(BranchPattern&, std::uint16_t);

  explicit BranchPattern(Branch branch) {
    branch(*this, kSample);
    BranchPattern again;
    branch(again, kSample + 1);
    if (again.pieces() != pieces() || again.offsets() != offsets())
      cli::fatal_internal_error("schemas::BranchPattern: a branch number that does not follow n");
  }

  BranchPattern& begin_object() {
    out_.begin_object();
    return *this;
  }
  BranchPattern& end_object() {
    out_.end_object();
    return *this;
  }
  BranchPattern& begin_array() {
    out_.begin_array();
    return *this;
  }
  BranchPattern& end_array() {
    out_.end_array();
    return *this;
  }
  BranchPattern& key(std::string_view name) {
    out_.key(name);
    return *this;
  }
  BranchPattern& string(std::string_view value) {
    out_.string(value);
    return *this;
  }
  BranchPattern& unsigned_integer(std::uint64_t value) {
    out_.unsigned_integer(value);
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    const auto length = static_cast<std::size_t>(written.ptr - digits);
    slots_.push_back({out_.text().size() - length, length, static_cast<std::int64_t>(value) - sample_});
    return *this;
  }

  // The compact text of the array of the branches of first..last, as the
  // ordered writer makes it; "[]" when first exceeds last.
  std::string list(std::uint16_t first, std::uint16_t last) const {
    std::string text(1, '[');
    if (first <= last) {
      text.reserve(2 + (static_cast<std::size_t>(last - first) + 1) * (out_.text().size() + 1 + 5 * slots_.size()));
      for (std::uint32_t n = first; n <= last; ++n) {
        if (n != first) text.push_back(',');
        append(text, n);
      }
    }
    text.push_back(']');
    return text;
  }

 private:
  struct Slot {
    std::size_t start;     // where the number's digits begin in the sample
    std::size_t length;    // how many digits it has there
    std::int64_t offset;   // the number less n
  };
  static constexpr std::uint16_t kSample = 2;

  BranchPattern() : sample_(kSample + 1) {}

  void append(std::string& text, std::uint32_t n) const {
    const std::string_view sample = out_.text();
    std::size_t at = 0;
    for (const Slot& slot : slots_) {
      text.append(sample.substr(at, slot.start - at));
      const std::int64_t value = static_cast<std::int64_t>(n) + slot.offset;
      if (value < 0) cli::fatal_internal_error("schemas::BranchPattern: a negative branch number");
      char digits[24];
      const auto written = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint64_t>(value));
      text.append(digits, written.ptr);
      at = slot.start + slot.length;
    }
    text.append(sample.substr(at));
  }

  // The sample's text between the numbers, and each number's offset.
  std::vector<std::string_view> pieces() const {
    std::vector<std::string_view> out;
    const std::string_view sample = out_.text();
    std::size_t at = 0;
    for (const Slot& slot : slots_) {
      out.push_back(sample.substr(at, slot.start - at));
      at = slot.start + slot.length;
    }
    out.push_back(sample.substr(at));
    return out;
  }
  std::vector<std::int64_t> offsets() const {
    std::vector<std::int64_t> out;
    for (const Slot& slot : slots_) out.push_back(slot.offset);
    return out;
  }

  std::int64_t sample_ = kSample;
  json::OrderedWriter out_;
  std::vector<Slot> slots_;
};

template <class Out>
void write_page_item_count_branches(Out& out, std::uint16_t first, std::uint16_t last) {
  write_branches<Out>(out, first, last, item_count_branch<Out>);
}

template <class Out>
void write_page_limit_branches(Out& out, std::uint16_t first, std::uint16_t last) {
  if (first == 0) cli::fatal_internal_error("schemas::page_limit_branches: a limit starts at 1");
  write_branches<Out>(out, first, last, limit_branch<Out>);
}

}  // namespace

Json page_item_count_branches(std::uint16_t first, std::uint16_t last) {
  JsonBuilder out;
  write_page_item_count_branches(out, first, last);
  return out.take();
}

Json page_limit_branches(std::uint16_t first, std::uint16_t last) {
  JsonBuilder out;
  write_page_limit_branches(out, first, last);
  return out.take();
}

std::string page_item_count_branches_text(std::uint16_t first, std::uint16_t last) {
  return BranchPattern(item_count_branch<BranchPattern>).list(first, last);
}

std::string page_limit_branches_text(std::uint16_t first, std::uint16_t last) {
  if (first == 0) cli::fatal_internal_error("schemas::page_limit_branches: a limit starts at 1");
  return BranchPattern(limit_branch<BranchPattern>).list(first, last);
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
