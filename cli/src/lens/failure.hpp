// The two ways a Lens launch can fail, as fixed texts.
//
// The launcher never reports the operating-system error behind a failure:
// the code and message below are all a caller learns, so nothing of the
// machine's paths reaches the output.
#pragma once

#include <string_view>

namespace quorl::cli::lens {

struct LaunchFailure {
  std::string_view code;
  std::string_view message;

  friend bool operator==(const LaunchFailure&, const LaunchFailure&) = default;
};

// No interpreter on the search path or in the usual places passed the
// version probe.
inline constexpr LaunchFailure kPythonUnavailable{
    "LENS_PYTHON_UNAVAILABLE", "QUORL Lens requires a Python 3.11 or newer interpreter on PATH."};
// Anything else: the program's own file, the repository root, the temporary
// directory, the random source, the runtime directory and its files, or the
// process replacement.
inline constexpr LaunchFailure kRuntimeUnavailable{
    "LENS_RUNTIME_UNAVAILABLE", "QUORL Lens could not prepare its private local runtime."};

}  // namespace quorl::cli::lens
