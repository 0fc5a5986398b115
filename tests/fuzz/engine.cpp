// What the fuzz targets need from the program around them when an engine
// runs them: a violated property ends the process, so the engine keeps the
// input as a crash.
#include <cstdio>
#include <cstdlib>

#include "fuzz/target.hpp"

namespace quorl::fuzz {

[[noreturn]] void property_failed(std::string_view target, std::string_view what) {
  std::fprintf(stderr, "fuzz target %.*s: %.*s\n", static_cast<int>(target.size()), target.data(),
               static_cast<int>(what.size()), what.data());
  std::abort();
}

void accepted() {}

}  // namespace quorl::fuzz
