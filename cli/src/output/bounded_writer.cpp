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

// Both sinks keep an open window of writable bytes, [pos_, limit_), so that
// the common write (a few bytes while there is room) is one bounds check
// and one copy; everything else takes the sink's slow path.
class Window {
 protected:
  // Writes `bytes` when the window has room for them; false, writing
  // nothing, when it has not.
  bool put(std::string_view bytes) {
    if (bytes.size() > static_cast<std::size_t>(limit_ - pos_)) return false;
    if (!bytes.empty()) std::memcpy(pos_, bytes.data(), bytes.size());
    pos_ += bytes.size();
    return true;
  }
  // `"text"` followed by `after`, as put() does.
  bool put_quoted(std::string_view text, std::string_view after) {
    if (text.size() + after.size() + 2 > static_cast<std::size_t>(limit_ - pos_)) return false;
    *pos_++ = '"';
    if (!text.empty()) std::memcpy(pos_, text.data(), text.size());
    pos_ += text.size();
    *pos_++ = '"';
    if (!after.empty()) std::memcpy(pos_, after.data(), after.size());
    pos_ += after.size();
    return true;
  }

  char* pos_ = nullptr;
  char* limit_ = nullptr;
};

// Stores the first kMachineDocumentMaxBytes bytes handed to it and counts all
// of them. It never refuses a write, so the count ends as the exact length.
// Its window grows by doubling up to the cap; only the write that crosses
// the cap and those after it take the counting path.
class BoundedSink : Window {
 public:
  explicit BoundedSink(std::size_t cap = kMachineDocumentMaxBytes) : cap_(cap) { grow(std::min(cap, kInitialCapacity)); }
  BoundedSink(const BoundedSink&) = delete;
  BoundedSink& operator=(const BoundedSink&) = delete;

  void append(std::string_view bytes) {
    if (!put(bytes)) append_slow(bytes);
  }
  void append(char c) {
    if (pos_ != limit_) {
      *pos_++ = c;
      return;
    }
    append_slow(std::string_view(&c, 1));
  }
  // `"text"` followed by `after`, for text that needs no escape.
  void append_quoted(std::string_view text, std::string_view after) {
    if (put_quoted(text, after)) return;
    append('"');
    append(text);
    append('"');
    append(after);
  }

  std::uint64_t written() const { return saturating_add(stored(), beyond_); }
  std::string take() {
    buffer_.resize(stored());
    return std::move(buffer_);
  }

 private:
  static constexpr std::size_t kInitialCapacity = 65'536;

  static std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
  }

  std::size_t stored() const { return static_cast<std::size_t>(pos_ - buffer_.data()); }

  // Makes the window `window` bytes long in all (at most the cap), keeping
  // what is stored; the bytes past it are left unwritten.
  void grow(std::size_t window) {
    const std::size_t have = pos_ == nullptr ? 0 : stored();
    // The length asked, not the size handed (base/unfilled_string.hpp).
    buffer_.resize_and_overwrite(window, [window](char*, std::size_t) { return window; });
    pos_ = buffer_.data() + have;
    limit_ = buffer_.data() + window;
  }

  // Widens the window while the cap allows, then fills what room is left
  // and counts the rest.
  void append_slow(std::string_view bytes) {
    const std::size_t have = stored();
    if (buffer_.size() < cap_) {
      const std::size_t want = have + std::min(bytes.size(), cap_ - have);
      grow(std::min(cap_, std::max(want, buffer_.size() * 2)));
    }
    const std::size_t room = static_cast<std::size_t>(limit_ - pos_);
    const std::size_t kept = std::min(bytes.size(), room);
    if (kept != 0) std::memcpy(pos_, bytes.data(), kept);
    pos_ += kept;
    beyond_ = saturating_add(beyond_, bytes.size() - kept);
  }

  std::size_t cap_;
  std::string buffer_;  // the window: its size is the window's end
  std::uint64_t beyond_ = 0;  // bytes counted but not stored
};

// Hands the text on in chunks of at most kChunkBytes through one fixed
// buffer, so that a caller that only digests a document never holds its
// text whole. It counts every byte and has no bound.
class ChunkSink : Window {
 public:
  explicit ChunkSink(const std::function<void(std::string_view)>& consume) : consume_(consume) {
    pos_ = buffer_.data();
    limit_ = pos_ + kChunkBytes;
  }
  ChunkSink(const ChunkSink&) = delete;
  ChunkSink& operator=(const ChunkSink&) = delete;

  void append(std::string_view bytes) {
    if (!put(bytes)) append_slow(bytes);
  }
  void append(char c) {
    if (pos_ == limit_) flush();
    *pos_++ = c;
  }
  void append_quoted(std::string_view text, std::string_view after) {
    if (put_quoted(text, after)) return;
    append('"');
    append(text);
    append('"');
    append(after);
  }

  // Hands on what is left; the count then is the whole length.
  std::uint64_t finish() {
    flush();
    return written_;
  }

 private:
  static constexpr std::size_t kChunkBytes = 16'384;

  void append_slow(std::string_view bytes) {
    while (bytes.size() > static_cast<std::size_t>(limit_ - pos_)) {
      const std::size_t room = static_cast<std::size_t>(limit_ - pos_);
      if (room != 0) std::memcpy(pos_, bytes.data(), room);
      pos_ = limit_;
      bytes.remove_prefix(room);
      flush();
    }
    if (!bytes.empty()) std::memcpy(pos_, bytes.data(), bytes.size());
    pos_ += bytes.size();
  }

  void flush() {
    const auto used = static_cast<std::size_t>(pos_ - buffer_.data());
    if (used == 0) return;
    written_ += used;
    consume_(std::string_view(buffer_.data(), used));
    pos_ = buffer_.data();
  }

  const std::function<void(std::string_view)>& consume_;
  std::array<char, kChunkBytes> buffer_;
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

// Strings whose bytes are all plain need no validation and no escape.
bool all_plain(std::string_view text) {
  for (const char c : text) {
    if (!kPlainByte[static_cast<unsigned char>(c)]) return false;
  }
  return true;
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

// One walk of a value tree into a sink. The sink never fails; the writer's
// own refusals stop the walk, and failure() then names the reason.
template <class Sink, Layout L>
class TreeWriter {
 public:
  explicit TreeWriter(Sink& sink, std::span<const Splice> splices = {}) : sink_(sink), splices_(splices) {}

  // False after a refusal.
  bool value(const nlohmann::json& value) {
    using Kind = nlohmann::json::value_t;
    if (!splices_.empty() && spliced(value)) return true;
    switch (value.type()) {
      case Kind::null:
        sink_.append("null");
        return true;
      case Kind::boolean:
        sink_.append(value.get<bool>() ? std::string_view("true") : std::string_view("false"));
        return true;
      case Kind::number_integer:
        write_integer(sink_, value.get<std::int64_t>());
        return true;
      case Kind::number_unsigned:
        write_integer(sink_, value.get<std::uint64_t>());
        return true;
      case Kind::number_float:
        write_float(sink_, value.get<double>());
        return true;
      case Kind::string:
        return string(*value.get_ptr<const nlohmann::json::string_t*>(), {});
      case Kind::array: return array(*value.get_ptr<const nlohmann::json::array_t*>());
      case Kind::object: return object(*value.get_ptr<const nlohmann::json::object_t*>());
      case Kind::binary: return refuse("binary values have no JSON text");
      case Kind::discarded: return refuse("discarded values have no JSON text");
    }
    return refuse("unknown JSON value type");
  }

  const char* failure() const { return failure_; }

 private:
  bool refuse(const char* reason) {
    failure_ = reason;
    return false;
  }

  // Copies the text of the splice standing for `value`, if one does.
  bool spliced(const nlohmann::json& value) {
    for (const Splice& splice : splices_) {
      if (splice.value == &value) {
        sink_.append(splice.text);
        return true;
      }
    }
    return false;
  }

  // The literal of `text`, then `after`. Nearly every key and string value
  // of a document is plain ASCII, which is valid UTF-8 and needs no escape,
  // so it goes out whole; anything else takes the validating, escaping path.
  bool string(std::string_view text, std::string_view after) {
    if (all_plain(text)) {
      sink_.append_quoted(text, after);
      return true;
    }
    if (!encoding::utf8_valid(text)) return refuse("JSON string is not valid UTF-8");
    json::write_string_literal([this](std::string_view chunk) { sink_.append(chunk); }, text);
    sink_.append(after);
    return true;
  }

  bool array(const nlohmann::json::array_t& items) {
    return container('[', ']', items, [this](const nlohmann::json& item) { return value(item); });
  }

  // The map keeps its keys in ascending byte order.
  bool object(const nlohmann::json::object_t& members) {
    return container('{', '}', members, [this](const auto& member) {
      return string(member.first, Nesting<L>::colon()) && value(member.second);
    });
  }

  // `open`, each of `items` as `write` writes it, separated and laid out,
  // then `close`; an empty container stays on one line.
  template <class Items, class Write>
  bool container(char open, char close, const Items& items, const Write& write) {
    sink_.append(open);
    if (items.empty()) {
      sink_.append(close);
      return true;
    }
    nesting_.open();
    bool first = true;
    for (const auto& item : items) {
      if (!first) sink_.append(',');
      first = false;
      nesting_.item(sink_);
      if (!write(item)) return false;
    }
    nesting_.close(sink_);
    sink_.append(close);
    return true;
  }

  Sink& sink_;
  std::span<const Splice> splices_;
  Nesting<L> nesting_;
  const char* failure_ = nullptr;
};

// Writes `value` into `sink` with layout L; the writer's refusal as an I/O
// error of kind Other.
template <Layout L, class Sink>
std::expected<void, error::OsError> write_tree(Sink& sink, const nlohmann::json& value,
                                               std::span<const Splice> splices = {}) {
  TreeWriter<Sink, L> writer(sink, splices);
  if (!writer.value(value)) return std::unexpected(error::OsError::other(writer.failure()));
  return {};
}

}  // namespace

std::expected<BoundedJson, error::OsError> serialize_json_bounded(const nlohmann::json& value) {
  BoundedSink sink;
  if (auto written = write_tree<Layout::Compact>(sink, value); !written) return std::unexpected(std::move(written).error());
  if (sink.written() > kMachineDocumentMaxBytes) return BoundedJson(OverBound{sink.written()});
  return BoundedJson(sink.take());
}

std::expected<std::string, error::OsError> serialize_json_indented(const nlohmann::json& value) {
  BoundedSink sink(std::numeric_limits<std::size_t>::max());
  if (auto written = write_tree<Layout::Indented>(sink, value); !written) return std::unexpected(std::move(written).error());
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
  return stream_json_compact(value, {}, consume);
}

std::expected<std::uint64_t, error::OsError> stream_json_compact(const nlohmann::json& value,
                                                                 std::span<const Splice> splices,
                                                                 const std::function<void(std::string_view)>& consume) {
  ChunkSink sink(consume);
  if (auto written = write_tree<Layout::Compact>(sink, value, splices); !written)
    return std::unexpected(std::move(written).error());
  return sink.finish();
}

}  // namespace quorl::output
