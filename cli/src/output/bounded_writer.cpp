#include "output/bounded_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "base/json_writer_ordered.hpp"

namespace quorl::output {
namespace {

// Stores the first kMachineDocumentMaxBytes bytes handed to it and counts all
// of them. It never refuses a write, so the count ends as the exact length.
class BoundedSink {
 public:
  explicit BoundedSink(std::size_t cap = kMachineDocumentMaxBytes) : cap_(cap) { buffer_.reserve(kInitialCapacity); }

  void append(std::string_view bytes) {
    constexpr auto kMaxCount = std::numeric_limits<std::uint64_t>::max();
    written_ = bytes.size() > kMaxCount - written_ ? kMaxCount : written_ + bytes.size();
    if (buffer_.size() < cap_) buffer_.append(bytes.data(), std::min(bytes.size(), cap_ - buffer_.size()));
  }
  void append(char c) { append(std::string_view(&c, 1)); }

  std::uint64_t written() const { return written_; }
  std::string take() { return std::move(buffer_); }

 private:
  static constexpr std::size_t kInitialCapacity = 65'536;
  std::size_t cap_;
  std::string buffer_;
  std::uint64_t written_ = 0;
};

// The layout between tokens: none (compact), or a line break and `indent`
// spaces per level of nesting before each member and element, ": " after a
// key, and the closing bracket on a line of its own. Empty containers stay
// "[]" and "{}".
struct Layout {
  int indent = 0;  // 0: compact
  int depth = 0;

  void open() { ++depth; }
  void item(BoundedSink& sink) const {
    if (indent == 0) return;
    sink.append('\n');
    for (int i = 0; i < depth * indent; ++i) sink.append(' ');
  }
  void close(BoundedSink& sink) {
    --depth;
    item(sink);
  }
  std::string_view colon() const { return indent == 0 ? std::string_view(":") : std::string_view(": "); }
};

// The writer's own refusals are reasons (ReasonResult); the sink itself
// never fails.
ReasonResult<void> write_string(BoundedSink& sink, std::string_view text) {
  if (!encoding::utf8_valid(text)) return std::unexpected("JSON string is not valid UTF-8");
  json::write_string_literal([&sink](std::string_view piece) { sink.append(piece); }, text);
  return {};
}

template <class Integer>
void write_integer(BoundedSink& sink, Integer value) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  sink.append(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

// Shortest round-trip digits; a value without fraction or exponent keeps a
// ".0" so that it still reads back as a float.
void write_float(BoundedSink& sink, double value) {
  if (!std::isfinite(value)) {
    sink.append("null");
    return;
  }
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  sink.append(text);
  if (text.find_first_of(".e") == std::string_view::npos) sink.append(".0");
}

ReasonResult<void> write_value(BoundedSink& sink, const nlohmann::json& value, Layout& layout) {
  using Kind = nlohmann::json::value_t;
  switch (value.type()) {
    case Kind::null:
      sink.append("null");
      return {};
    case Kind::boolean:
      sink.append(value.get<bool>() ? "true" : "false");
      return {};
    case Kind::number_integer:
      write_integer(sink, value.get<std::int64_t>());
      return {};
    case Kind::number_unsigned:
      write_integer(sink, value.get<std::uint64_t>());
      return {};
    case Kind::number_float:
      write_float(sink, value.get<double>());
      return {};
    case Kind::string:
      return write_string(sink, *value.get_ptr<const nlohmann::json::string_t*>());
    case Kind::array: {
      const auto& items = *value.get_ptr<const nlohmann::json::array_t*>();
      sink.append('[');
      if (items.empty()) {
        sink.append(']');
        return {};
      }
      layout.open();
      bool first = true;
      for (const nlohmann::json& item : items) {
        if (!first) sink.append(',');
        first = false;
        layout.item(sink);
        if (auto r = write_value(sink, item, layout); !r) return r;
      }
      layout.close(sink);
      sink.append(']');
      return {};
    }
    case Kind::object: {
      // The map keeps its keys in ascending byte order.
      const auto& members = *value.get_ptr<const nlohmann::json::object_t*>();
      sink.append('{');
      if (members.empty()) {
        sink.append('}');
        return {};
      }
      layout.open();
      bool first = true;
      for (const auto& [key, member] : members) {
        if (!first) sink.append(',');
        first = false;
        layout.item(sink);
        if (auto r = write_string(sink, key); !r) return r;
        sink.append(layout.colon());
        if (auto r = write_value(sink, member, layout); !r) return r;
      }
      layout.close(sink);
      sink.append('}');
      return {};
    }
    case Kind::binary:
      return std::unexpected("binary values have no JSON text");
    case Kind::discarded:
      return std::unexpected("discarded values have no JSON text");
  }
  return std::unexpected("unknown JSON value type");
}

}  // namespace

std::expected<BoundedJson, error::OsError> serialize_json_bounded(const nlohmann::json& value) {
  BoundedSink sink;
  Layout compact;
  if (auto written = write_value(sink, value, compact); !written)
    return std::unexpected(error::OsError::other(std::move(written).error()));
  if (sink.written() > kMachineDocumentMaxBytes) return BoundedJson(OverBound{sink.written()});
  return BoundedJson(sink.take());
}

std::expected<std::string, error::OsError> serialize_json_indented(const nlohmann::json& value) {
  BoundedSink sink(std::numeric_limits<std::size_t>::max());
  Layout indented{.indent = 2};
  if (auto written = write_value(sink, value, indented); !written)
    return std::unexpected(error::OsError::other(std::move(written).error()));
  return sink.take();
}

}  // namespace quorl::output
