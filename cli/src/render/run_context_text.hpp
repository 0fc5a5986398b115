// The human line of `run context`, the same for every document version.
#pragma once

#include <cstdint>
#include <string>

#include "run_context/packet.hpp"

namespace quorl::cli {

// "{relation} base; {n} relevant Run(s); {m} legal transition(s)": the base
// relation by its display name (Unborn, Current, AncestorOfMain,
// DescendantOfMain, Diverged), the relevant attempts or Runs returned and
// the legal transitions listed.
std::string display_run_context(const run_context::RunContextSections& sections, std::uint64_t relevant);

}  // namespace quorl::cli
