/*
 * Turns findings into a report whose order depends on their content, with recording order deciding
 * only between equals. Raw path bytes go through fsck_path, which pairs a readable text with a
 * Base64 form. issue_order then compares findings field by field, and finish() sorts with it, so
 * finish() has to run after the last issue is added.
 */
#include "fsck/report.hpp"

#include <algorithm>

#include "base/encoding.hpp"

namespace quorl::fsck {

std::string_view json_name(FsckIssueKind kind) {
  switch (kind) {
    case FsckIssueKind::InvalidLayout: return "invalid_layout";
    case FsckIssueKind::CorruptObject: return "corrupt_object";
    case FsckIssueKind::MissingReference: return "missing_reference";
    case FsckIssueKind::InvalidGraph: return "invalid_graph";
    case FsckIssueKind::InvalidHistory: return "invalid_history";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "invalid_layout";
}

std::string_view display_name(FsckIssueKind kind) {
  switch (kind) {
    case FsckIssueKind::InvalidLayout: return "InvalidLayout";
    case FsckIssueKind::CorruptObject: return "CorruptObject";
    case FsckIssueKind::MissingReference: return "MissingReference";
    case FsckIssueKind::InvalidGraph: return "InvalidGraph";
    case FsckIssueKind::InvalidHistory: return "InvalidHistory";
  }
  return "InvalidLayout";
}

namespace {

// Validity is checked first, so decoding only ever steps through well-formed text. An empty path
// passes.
bool shows_as_itself(std::string_view bytes) {
  if (!encoding::utf8_valid(bytes)) return false;
  for (std::size_t at = 0; at < bytes.size();) {
    const encoding::Utf8Char c = encoding::utf8_char_at(bytes, at);
    if (encoding::is_control(c.code_point)) return false;
    at += c.length;
  }
  return true;
}

std::string escaped(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    // Where char is signed, a byte such as 0xFF would be negative and b >> 4 would index before
    // kHex.
    const auto b = static_cast<unsigned char>(ch);
    // Doubled so that, within escaped text, a lone backslash always starts an \x escape: the bytes
    // 61 5C FF become a\\\xff.
    if (b == '\\') {
      out += "\\\\";
    } else if (b >= 0x20 && b <= 0x7E) {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

std::strong_ordering bytes_order(std::string_view a, std::string_view b) {
  // std::string_view compares with char_traits<char>, which compares as
  // unsigned char.
  const int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

template <class T, class Compare>
std::strong_ordering optional_order(const std::optional<T>& a, const std::optional<T>& b, Compare compare) {
  // false orders before true, so an absent value sorts first and two absent ones are equal.
  if (!a || !b) return a.has_value() <=> b.has_value();
  return compare(*a, *b);
}

}  // namespace

FsckPath fsck_path(std::string_view bytes) {
  return FsckPath{shows_as_itself(bytes) ? std::string(bytes) : escaped(bytes), encoding::base64_encode(bytes)};
}

std::strong_ordering issue_order(const FsckIssue& a, const FsckIssue& b) {
  if (auto c = a.kind <=> b.kind; c != 0) return c;
  if (auto c = optional_order(a.object_id, b.object_id, [](const auto& x, const auto& y) { return x <=> y; }); c != 0)
    return c;
  if (auto c = optional_order(a.path, b.path,
                              [](const FsckPath& x, const FsckPath& y) {
                                if (auto d = bytes_order(x.display, y.display); d != 0) return d;
                                // Different paths can share a display: the single byte FF and the
                                // four characters \xff both show as \xff. The Base64 form
                                // separates them.
                                return bytes_order(x.bytes_base64, y.bytes_base64);
                              });
      c != 0)
    return c;
  return bytes_order(a.message, b.message);
}

void FsckReport::finish() {
  std::stable_sort(issues.begin(), issues.end(),
                   [](const FsckIssue& a, const FsckIssue& b) { return issue_order(a, b) < 0; });
  ok = issues.empty();
}

}  // namespace quorl::fsck
