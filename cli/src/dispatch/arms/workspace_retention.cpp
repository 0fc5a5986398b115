/*
 * Serves one page of the retention listing: it finds the repository, fills in the page defaults,
 * asks the core for the rows and renders them both as a JSON document and as text.
 */
#include "dispatch/arms/workspace_retention.hpp"

#include "args/list_arguments.hpp"
#include "args/repository.hpp"
#include "render/workspace_retention_json.hpp"
#include "render/workspace_retention_text.hpp"
#include "workspace/retention/retention.hpp"

namespace quorl::cli {

ArmResult run_workspace_retention(const WorkspaceRetentionArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // value_or replaces only an absent option, so an explicit limit of 0 would be passed on as 0 and
  // not become the default.
  const pagination::ListPageRequest request{.offset = args.pagination.offset.value_or(0),
                                            .limit = args.pagination.limit.value_or(pagination::kDefaultLimit),
                                            .count = args.pagination.count};
  const auto page =
      QUORL_TRY(workspace::list_workspace_retention_page(repo, args.inspect_source, args.measure_size, request));
  return Rendered{with_page(workspace_retention_json(page, args.inspect_source, args.measure_size),
                            static_cast<const pagination::PageFacts&>(page)),
                  HumanOutput::text(display_workspace_retention(page))};
}

}  // namespace quorl::cli
