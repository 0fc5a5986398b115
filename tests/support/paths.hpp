// Paths of a chosen shape for the tests of the path rules. Header-only, since
// the test build compiles only *_test.cpp files.
#pragma once

#include <cstddef>
#include <string>

namespace quorl::test {

// `n` components of `width` bytes each, joined by "/".
inline std::string components(std::size_t n, std::size_t width = 1) {
  std::string path;
  path.reserve(n * (width + 1));
  for (std::size_t i = 0; i < n; ++i) {
    if (i != 0) path.push_back('/');
    path.append(width, 'c');
  }
  return path;
}

}  // namespace quorl::test
