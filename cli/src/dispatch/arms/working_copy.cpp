#include "dispatch/arms/working_copy.hpp"

#include <nlohmann/json.hpp>

#include "args/repository.hpp"
#include "render/working_copy_json.hpp"
#include "render/working_copy_text.hpp"
#include "working_copy/status.hpp"

namespace quorl::cli {

ArmResult run_working_copy_status(const WorkingCopyStatusArguments&, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const working_copy::WorkingCopyStatusView view = QUORL_TRY(working_copy::working_copy_status(repo));
  return Rendered{working_copy_status_json(view), HumanOutput::text(display_working_copy_status(view))};
}

}  // namespace quorl::cli
