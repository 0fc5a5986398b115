// The complete texts of usage errors, as the parser prints them: the error,
// a tip or the usage line where it has one, then the pointer to --help.
// Header-only, since the test build compiles only *_test.cpp files.
#pragma once

#include <string>
#include <string_view>

namespace quorl::cli::usage_texts {

inline constexpr std::string_view kTry = "\n\nFor more information, try '--help'.\n";

inline std::string with_usage(std::string_view error, std::string_view usage) {
  return "error: " + std::string(error) + "\n\nUsage: " + std::string(usage) + std::string(kTry);
}

inline std::string with_tip(std::string_view error, std::string_view tip, std::string_view usage) {
  return "error: " + std::string(error) + "\n\n  tip: " + std::string(tip) + "\n\nUsage: " + std::string(usage) +
         std::string(kTry);
}

inline std::string without_usage(std::string_view error) { return "error: " + std::string(error) + std::string(kTry); }

}  // namespace quorl::cli::usage_texts
