// Human text of coordination records and named states.
#pragma once

#include <string>

#include "ledger/replay/records.hpp"

namespace quorl::cli {

// One line, six fields separated by single spaces, no labels: the name
// (unquoted: a Tag name is a restricted ASCII word), the tag Event, the
// target `main` Event, the target Checkpoint, the declaring Actor, the
// creation time as timestamp text.
std::string display_tag(const ledger::TagView& view);

}  // namespace quorl::cli
