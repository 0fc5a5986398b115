/*
 * Answers one page of an agent query: the selector text is parsed, an optional cursor is decoded
 * against it, and the result is rendered as JSON and text.
 */
#include "dispatch/arms/query_select.hpp"

#include <nlohmann/json.hpp>

#include "agent_query/query.hpp"
#include "args/repository.hpp"
#include "render/query_result_json.hpp"
#include "selector/cursor.hpp"
#include "selector/document.hpp"

namespace quorl::cli {

ArmResult run_query_select(const QuerySelectArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  selector::ParsedSelector parsed = QUORL_TRY(selector::parse_selector(args.selector));
  agent_query::AgentQueryRequest request{std::move(parsed.selector), std::move(parsed.pinned), std::nullopt,
                                         args.limit};
  // The cursor is decoded against request.selector because parsed.selector has already been moved
  // from. Without --cursor the field keeps the std::nullopt set above.
  if (args.cursor) request.cursor = QUORL_TRY(selector::decode_cursor(*args.cursor, request.selector));
  const agent_query::AgentQueryResult result = QUORL_TRY(agent_query::query_agents(repo, std::move(request)));
  // Building the document can fail too, so it is unwrapped like the earlier steps.
  return Rendered{QUORL_TRY(agent_query_document_json(result)), HumanOutput::text(display_agent_query(result))};
}

}  // namespace quorl::cli
