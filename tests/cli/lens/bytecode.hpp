// What the tests know of the bytecode carried beside the inspector's
// sources: where it lies and the source each file was compiled from.
// Header-only, since the test build compiles only *_test.cpp files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorl::cli::lens::test {

inline constexpr std::string_view kBytecodeDirectory = "quorlhub/__pycache__/";

inline bool is_bytecode(std::string_view path) { return path.starts_with(kBytecodeDirectory); }

// "quorlhub/__pycache__/server.cpython-311.pyc" was compiled from
// "quorlhub/server.py"; none for a path of any other form.
inline std::optional<std::string> bytecode_source(std::string_view path) {
  if (!is_bytecode(path) || !path.ends_with(".pyc")) return std::nullopt;
  const std::string_view name = path.substr(kBytecodeDirectory.size());
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return "quorlhub/" + std::string(name.substr(0, dot)) + ".py";
}

}  // namespace quorl::cli::lens::test
