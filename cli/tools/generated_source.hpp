// What the build-time generators share: texts written as C++ string
// literals that compile to themselves, and the generated source put in
// place whole.
//
// A text becomes quoted runs of about a hundred source bytes, one per line,
// joined by the compiler; any byte other than printable ASCII, the quote and
// the backslash is written as a three-digit octal escape (never a
// hexadecimal one, which would swallow the digits after it). The source is
// written under a temporary name beside its final one and renamed over it,
// so a failed run leaves no half-written file for the next build to take.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "base/text_format.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::tools {

// A C++ string literal expression for `text`, each line indented by four
// spaces.
inline std::string literal(std::string_view text) {
  constexpr std::size_t kLineBytes = 100;
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 16);
  std::size_t line = 0;
  out += "    \"";
  for (const char c : text) {
    if (line >= kLineBytes) {
      out += "\"\n    \"";
      line = 0;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\') {
      out += c;
      ++line;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
      line += 2;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      out += escape;
      line += 4;
    }
  }
  out += '"';
  return out;
}

// `constexpr char <name>[] = <literal>;`
inline std::string text_array(std::string_view name, std::string_view text) {
  return "constexpr char " + std::string(name) + "[] =\n" + literal(text) + ";\n\n";
}

// Writes `source` to `path` by staging and rename. Returns the exit status
// of the generator: 0, or 1 after a line naming `tool` and the failure on
// standard error.
inline int publish_source(std::string_view tool, std::string_view path, std::string_view source) {
  const auto fail = [&](std::string_view what, const error::OsError& error) {
    const std::string message = format("{}: {}: {}\n", tool, what, error.to_string());
    (void)unix_fs::write_stream_all(2, message);
    return 1;
  };
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string_view::npos ? "." : std::string(path.substr(0, slash + 1));
  const std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  auto dir = unix_fs::DirFd::open_ambient(directory);
  if (!dir) return fail(directory, dir.error());
  const std::string staging = unix_fs::temporary_name(format(".{}-", tool));
  auto file = dir->create_file(staging, 0644);
  if (!file) return fail(staging, file.error());
  if (auto written = file->write_all(source); !written) {
    (void)dir->unlink_file(staging);
    return fail(staging, written.error());
  }
  if (auto renamed = dir->rename_replace(staging, *dir, name); !renamed) {
    (void)dir->unlink_file(staging);
    return fail(path, renamed.error());
  }
  return 0;
}

}  // namespace quorl::tools
