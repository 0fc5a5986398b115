/*
 * Fills one line from the shared sections; the caller supplies `relevant`, and every listed
 * transition counts, whatever its availability.
 */
#include "render/run_context_text.hpp"

#include "base/text_format.hpp"

namespace quorl::cli {

std::string display_run_context(const run_context::RunContextSections& sections, std::uint64_t relevant) {
  return format("{} base; {} relevant Run(s); {} legal transition(s)",
                run_context::display_name(sections.base_state.relation), relevant, sections.legal_transitions.size());
}

}  // namespace quorl::cli
