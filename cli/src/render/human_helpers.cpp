#include "render/human_helpers.hpp"

#include "base/encoding.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {
namespace {

// Writes `text` (each ill-formed span of bytes first replaced by U+FFFD)
// with tab, line feed and carriage return as \t \n \r, the other
// unprintable code points (controls and bidirectional marks) as \u{hex},
// and, when `quote_marks`, a double quote and a backslash preceded by a
// backslash.
std::string escape_text(std::string_view text, bool quote_marks) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const encoding::Utf8Char c = encoding::utf8_char_at(text, i);
    const char32_t cp = c.code_point;
    if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (quote_marks && (cp == '"' || cp == '\\')) {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (encoding::is_unprintable(cp)) {
      encoding::append_code_point_escape(out, cp);
    } else {
      encoding::append_utf8(out, cp);
    }
    i += c.length;
  }
  return out;
}

}  // namespace

std::string quote_metadata(std::string_view text) { return '"' + escape_text(text, true) + '"'; }

std::string escape_line(std::string_view text) { return escape_text(text, false); }

std::string flag_text(bool value) { return value ? "true" : "false"; }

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
