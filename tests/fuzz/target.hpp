// Fuzz targets: one function per family of decoders of outside bytes, with
// the entry signature every fuzzing engine calls, so one source serves three
// builds:
//
//  * the regular test binary, which registers each target under its name and
//    replays the seed corpus tests/fuzz/<name>/ through it;
//  * the QUORL_FUZZ build under clang, where each target is its own libFuzzer
//    program (LLVMFuzzerTestOneInput);
//  * the QUORL_FUZZ build under g++, where each target is linked with a small
//    driver that replays the files it is given (to reproduce a finding).
//
// A target returns 0 for every input. It checks properties beyond "no crash"
// with QUORL_FUZZ_REQUIRE; a violation reports the input's fault and ends
// the run as a crash would, so the engine keeps the input.
//
// Targets choose a decoder from a table by the input's first byte. Entries
// are only ever appended, so the seeds of a table keep their meaning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorl::fuzz {

using TargetFunction = int (*)(const std::uint8_t* data, std::size_t size);

// Reports a violated property of one input and ends the run: abort() in the
// fuzzing builds, an exception the replaying test reports as its failure.
[[noreturn]] void property_failed(std::string_view target, std::string_view what);

// Called by a target when the decoder under test accepted the input, so the
// replaying test can tell that its valid seeds reach the properties.
void accepted();

// The registry the replaying test reads: every target compiled into the
// test binary, under its corpus directory's name.
struct RegisteredTarget {
  std::string_view name;
  TargetFunction function;
};
bool register_target(std::string_view name, TargetFunction function);
std::span<const RegisteredTarget> registered_targets();

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace quorl::fuzz

#define QUORL_FUZZ_REQUIRE(target, condition, what)                        \
  do {                                                                     \
    if (!(condition)) ::quorl::fuzz::property_failed((target), (what));    \
  } while (0)

#if defined(QUORL_FUZZ_ENGINE)
#define QUORL_FUZZ_TARGET_ENTRY(name)                                                 \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { \
    return quorl_fuzz_target_##name(data, size);                                      \
  }
#else
#define QUORL_FUZZ_TARGET_ENTRY(name) \
  [[maybe_unused]] static const bool quorl_fuzz_registered_##name =                 \
      ::quorl::fuzz::register_target(#name, &quorl_fuzz_target_##name);
#endif

// Defines the target `name`; the body follows as a function body over
// `data` and `size`.
#define QUORL_FUZZ_TARGET(name)                                                      \
  static int quorl_fuzz_target_##name(const std::uint8_t* data, std::size_t size);   \
  QUORL_FUZZ_TARGET_ENTRY(name)                                                      \
  static int quorl_fuzz_target_##name(const std::uint8_t* data, std::size_t size)
