/*
 * Turns the command's arguments into diff options, runs one comparison and renders its report
 * twice, as document and as text.
 */
#include "dispatch/arms/diff.hpp"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "args/repository.hpp"
#include "diff/report.hpp"
#include "error/error.hpp"
#include "grammar/input.hpp"
#include "render/diff_json.hpp"
#include "render/diff_text.hpp"

namespace quorl::cli {

ArmResult run_diff(const DiffArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  diff::DiffOptions options;
  options.path_filters.reserve(args.path.size());
  // No path is judged in this loop, so a bad one surfaces as the failure of the comparison below.
  for (const std::string& path : args.path) options.path_filters.push_back(os_string_bytes(path));
  options.include_patches = args.patch;
  const auto report = QUORL_TRY(diff::diff_checkpoints_detailed(repo, args.before, args.after, options));
  return Rendered{diff_report_json(report), HumanOutput::text(display_diff_report(report))};
}

}  // namespace quorl::cli
