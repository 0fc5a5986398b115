#include "dispatch/arms/diff.hpp"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "args/repository.hpp"
#include "diff/report.hpp"
#include "dispatch/arms/arguments.hpp"
#include "error/error.hpp"
#include "grammar/commands/diff.hpp"
#include "grammar/input.hpp"
#include "render/diff_json.hpp"
#include "render/diff_text.hpp"

namespace quorl::cli {

Dispatched run_diff(const grammar::ParsedCommandLine& parsed, const GlobalOptions& globals) {
  const auto args = read_or_defect(DiffArguments::extract(parsed));
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  diff::DiffOptions options;
  options.path_filters.reserve(args.path.size());
  for (const std::string& path : args.path) options.path_filters.push_back(os_string_bytes(path));
  options.include_patches = args.patch;
  const auto report = QUORL_TRY(diff::diff_checkpoints_detailed(repo, args.before, args.after, options));
  return CommandOutput{identity("diff"), diff_report_json(report), HumanOutput::text(display_diff_report(report))};
}

}  // namespace quorl::cli
