// Human text of Capture Policies.
#pragma once

#include <span>
#include <string>

#include "capture_policy/capture_policy.hpp"

namespace quorl::cli {

// An exact scope as its display path; a prefix scope as "**" for the whole
// repository, otherwise "{path}/**".
std::string display_capture_scope(const capture_policy::ExcludedScope& scope);

// "Capture Policy {} | tracked={} | exclusions={}", then the sections
// "Tracked paths:" (display paths) and "Excluded scopes:" (scope texts),
// and only when paths were given "Classifications:" with one
// "{classification} | {display path}" per path, in the order given.
std::string display_capture_policy(const capture_policy::CapturePolicy& policy, std::span<const std::string> paths);

}  // namespace quorl::cli
