#include "output/bounded_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "base/json_writer_ordered.hpp"

namespace quorl::output {
namespace {

// Stores the first kMachineDocumentMaxBytes bytes handed to it and counts all
// of them. It never refuses a write, so the count ends as the exact length.
// While the buffer has room (every document that prints) a write is one
// plain append; only the write that crosses the cap and those after it take
// the counting path.
class BoundedSink {
 public:
  explicit BoundedSink(std::size_t cap = kMachineDocumentMaxBytes) : cap_(cap), room_(cap) {
    buffer_.reserve(std::min(cap, kInitialCapacity));
  }

  void append(std::string_view bytes) {
    if (bytes.size() <= room_) {
      buffer_.append(bytes.data(), bytes.size());
      room_ -= bytes.size();
      return;
    }
    append_past_cap(bytes);
  }
  void append(char c) {
    if (room_ != 0) {
      buffer_.push_back(c);
      --room_;
      return;
    }
    append_past_cap(std::string_view(&c, 1));
  }

  std::uint64_t written() const { return beyond_ == 0 ? buffer_.size() : saturating_add(buffer_.size(), beyond_); }
  std::string take() { return std::move(buffer_); }

 private:
  static constexpr std::size_t kInitialCapacity = 65'536;

  static std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
  }

  // Fills what room is left and counts the rest.
  void append_past_cap(std::string_view bytes) {
    const std::size_t stored = std::min(bytes.size(), room_);
    buffer_.append(bytes.data(), stored);
    room_ -= stored;
    beyond_ = saturating_add(beyond_, bytes.size() - stored);
  }

  std::size_t cap_;
  std::size_t room_;          // cap_ - buffer_.size()
  std::uint64_t beyond_ = 0;  // bytes counted but not stored
  std::string buffer_;
};

// Hands the text on in chunks of at most kChunkBytes through one fixed
// buffer, so that a caller that only digests a document never holds its
// text whole. It counts every byte and has no bound.
class ChunkSink {
 public:
  explicit ChunkSink(const std::function<void(std::string_view)>& consume) : consume_(consume) {}
  ChunkSink(const ChunkSink&) = delete;
  ChunkSink& operator=(const ChunkSink&) = delete;

  void append(std::string_view bytes) {
    while (bytes.size() > kChunkBytes - used_) {
      const std::size_t room = kChunkBytes - used_;
      std::memcpy(buffer_.data() + used_, bytes.data(), room);
      used_ = kChunkBytes;
      bytes.remove_prefix(room);
      flush();
    }
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }
  void append(char c) {
    if (used_ == kChunkBytes) flush();
    buffer_[used_++] = c;
  }

  // Hands on what is left; the count then is the whole length.
  std::uint64_t finish() {
    flush();
    return written_;
  }

 private:
  static constexpr std::size_t kChunkBytes = 16'384;

  void flush() {
    if (used_ == 0) return;
    written_ += used_;
    consume_(std::string_view(buffer_.data(), used_));
    used_ = 0;
  }

  const std::function<void(std::string_view)>& consume_;
  std::array<char, kChunkBytes> buffer_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;
};

// The layout between tokens: none (Compact), or a line break and two spaces
// per level of nesting before each member and element, ": " after a key, and
// the closing bracket on a line of its own. Empty containers stay "[]" and
// "{}". A template argument, so that the compact writer carries no layout
// test per token.
enum class Layout : std::uint8_t { Compact, Indented };

template <Layout L>
struct Nesting {
  static constexpr int kIndent = 2;
  int depth = 0;

  void open() {
    if constexpr (L == Layout::Indented) ++depth;
  }
  template <class Sink>
  void item(Sink& sink) const {
    if constexpr (L == Layout::Indented) {
      sink.append('\n');
      for (int i = 0; i < depth * kIndent; ++i) sink.append(' ');
    }
  }
  template <class Sink>
  void close(Sink& sink) {
    if constexpr (L == Layout::Indented) {
      --depth;
      item(sink);
    }
  }
  static constexpr std::string_view colon() { return L == Layout::Compact ? std::string_view(":") : std::string_view(": "); }
};

// Bytes a string literal copies unchanged whatever surrounds them: printable
// ASCII other than the quote and the backslash.
constexpr std::array<bool, 256> kPlainByte = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

// The writer's own refusals are reasons (ReasonResult); the sink itself
// never fails. Nearly every key and string value of a document is plain
// ASCII, which is valid UTF-8 and needs no escape, so it goes out whole;
// anything else takes the validating, escaping path.
template <class Sink>
ReasonResult<void> write_string(Sink& sink, std::string_view text) {
  std::size_t plain = 0;
  while (plain < text.size() && kPlainByte[static_cast<unsigned char>(text[plain])]) ++plain;
  if (plain == text.size()) {
    sink.append('"');
    sink.append(text);
    sink.append('"');
    return {};
  }
  if (!encoding::utf8_valid(text.substr(plain))) return std::unexpected("JSON string is not valid UTF-8");
  json::write_string_literal([&sink](std::string_view chunk) { sink.append(chunk); }, text);
  return {};
}

template <class Sink, class Integer>
void write_integer(Sink& sink, Integer value) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  sink.append(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

// Shortest round-trip digits; a value without fraction or exponent keeps a
// ".0" so that it still reads back as a float.
template <class Sink>
void write_float(Sink& sink, double value) {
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

template <class Sink, Layout L>
ReasonResult<void> write_value(Sink& sink, const nlohmann::json& value, Nesting<L>& nesting) {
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
      nesting.open();
      bool first = true;
      for (const nlohmann::json& item : items) {
        if (!first) sink.append(',');
        first = false;
        nesting.item(sink);
        if (auto r = write_value(sink, item, nesting); !r) return r;
      }
      nesting.close(sink);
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
      nesting.open();
      bool first = true;
      for (const auto& [key, member] : members) {
        if (!first) sink.append(',');
        first = false;
        nesting.item(sink);
        if (auto r = write_string(sink, key); !r) return r;
        sink.append(Nesting<L>::colon());
        if (auto r = write_value(sink, member, nesting); !r) return r;
      }
      nesting.close(sink);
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
  Nesting<Layout::Compact> compact;
  if (auto written = write_value(sink, value, compact); !written)
    return std::unexpected(error::OsError::other(std::move(written).error()));
  if (sink.written() > kMachineDocumentMaxBytes) return BoundedJson(OverBound{sink.written()});
  return BoundedJson(sink.take());
}

std::expected<std::string, error::OsError> serialize_json_indented(const nlohmann::json& value) {
  BoundedSink sink(std::numeric_limits<std::size_t>::max());
  Nesting<Layout::Indented> indented;
  if (auto written = write_value(sink, value, indented); !written)
    return std::unexpected(error::OsError::other(std::move(written).error()));
  return sink.take();
}

std::string indent_compact_json(std::string_view compact) {
  // The layout of Nesting<Layout::Indented>, applied to the tokens of the
  // text: only the structural characters outside strings take layout, and
  // a string ends at the first quote that no backslash escapes.
  constexpr int kIndent = Nesting<Layout::Indented>::kIndent;
  std::string out;
  // The largest schemas lay out to three and a half times their compact
  // size; room for four spares the copies of a growing buffer.
  out.reserve(compact.size() * 4);
  int depth = 0;
  const auto new_line = [&out, &depth] {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(depth * kIndent), ' ');
  };
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    switch (c) {
      case '"': {
        std::size_t end = i + 1;
        while (end < compact.size() && compact[end] != '"') end += compact[end] == '\\' ? 2 : 1;
        end = std::min(end, compact.size() - 1);
        out.append(compact.substr(i, end - i + 1));
        i = end;
        break;
      }
      case '{':
      case '[':
        out.push_back(c);
        if (i + 1 < compact.size() && compact[i + 1] == (c == '{' ? '}' : ']')) {
          out.push_back(compact[++i]);
          break;
        }
        ++depth;
        new_line();
        break;
      case '}':
      case ']':
        depth = std::max(depth - 1, 0);
        new_line();
        out.push_back(c);
        break;
      case ',':
        out.push_back(c);
        new_line();
        break;
      case ':': out.append(Nesting<Layout::Indented>::colon()); break;
      default: out.push_back(c); break;
    }
  }
  return out;
}

}  // namespace quorl::output

namespace quorl::output {

std::expected<std::uint64_t, error::OsError> stream_json_compact(const nlohmann::json& value,
                                                                 const std::function<void(std::string_view)>& consume) {
  ChunkSink sink(consume);
  Nesting<Layout::Compact> compact;
  if (auto written = write_value(sink, value, compact); !written)
    return std::unexpected(error::OsError::other(std::move(written).error()));
  return sink.finish();
}

}  // namespace quorl::output
