#include "render/human_helpers.hpp"

#include "base/encoding.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {
namespace {

// Characters that would let metadata break a line, hide text or reorder
// what a reader sees.
bool needs_code_point_escape(std::uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F || cp == 0x061C;
}

void append_code_point_escape(std::string& out, std::uint32_t cp) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  do {
    hex.insert(hex.begin(), kDigits[cp & 0xF]);
    cp >>= 4;
  } while (cp != 0);
  out += "\\u{";
  out += hex;
  out += '}';
}

// Writes `text` (bytes that are not UTF-8 first replaced by U+FFFD) with
// tab, line feed and carriage return as \t \n \r, the other controls and
// bidirectional marks as \u{hex}, and, when `quote_marks`, a double quote
// and a backslash preceded by a backslash.
std::string escape_text(std::string_view text, bool quote_marks) {
  const std::string valid = encoding::utf8_valid(text) ? std::string(text) : encoding::utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const auto lead = static_cast<unsigned char>(valid[i]);
    const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t cp = len == 1 ? lead : lead & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (quote_marks && (cp == '"' || cp == '\\')) {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (needs_code_point_escape(cp)) {
      append_code_point_escape(out, cp);
    } else {
      out.append(valid, i, len);
    }
    i += len;
  }
  return out;
}

}  // namespace

std::string quote_metadata(std::string_view text) { return '"' + escape_text(text, true) + '"'; }

std::string escape_line(std::string_view text) { return escape_text(text, false); }

std::string quote_optional_metadata(const std::optional<std::string>& text) {
  return text ? quote_metadata(*text) : std::string("null");
}

std::string timestamp_text(const history::Timestamp& timestamp) {
  std::string nanos = std::to_string(timestamp.nanoseconds);
  nanos.insert(0, nanos.size() < 9 ? 9 - nanos.size() : 0, '0');
  return std::to_string(timestamp.seconds) + "." + nanos;
}

std::string optional_timestamp_text(const std::optional<history::Timestamp>& timestamp) {
  return timestamp ? timestamp_text(*timestamp) : std::string("null");
}

std::string display_lease_scope(const lease::LeaseScope& scope) {
  if (scope.kind == lease::LeaseScopeKind::Exact) return display_repository_path(scope.path);
  if (scope.path.empty()) return "**";
  return display_repository_path(scope.path) + "/**";
}

std::string human_with_exact_count(std::string text, std::optional<std::uint64_t> count) {
  if (!count) return text;
  if (!text.empty()) text += '\n';
  text += "matched: " + std::to_string(*count);
  return text;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) text += '\n';
    text += lines[i];
  }
  return text;
}

void extend_explain_section(std::vector<std::string>& lines, std::string_view title, std::vector<std::string> items) {
  lines.emplace_back(title);
  if (items.empty()) {
    lines.emplace_back("  (none)");
    return;
  }
  for (std::string& item : items) lines.push_back("  " + std::move(item));
}

}  // namespace quorl::cli
