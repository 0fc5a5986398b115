/*
 * Creates, shows and lists Tags through the ledger, wrapping the JSON of all three in one
 * projection shape built by tag_projection. Human text comes from display_tag throughout, so a
 * listed Tag reads the same as a shown one.
 */
#include "dispatch/arms/tag.hpp"

#include "args/repository.hpp"
#include "dispatch/arms/history.hpp"
#include "ledger/lists/tags.hpp"
#include "ledger/mutations/tags.hpp"
#include "render/coordination_json.hpp"
#include "render/coordination_text.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {

namespace {

// The key is the caller's choice of "tag" or "tags". Since each inner pair starts with a string,
// nlohmann::json builds an object here, not an array.
nlohmann::json tag_projection(std::string_view key, nlohmann::json value) {
  return nlohmann::json{{"document_kind", "quorl.tag_projection"}, {key, std::move(value)}, {"version", 1}};
}

}  // namespace

ArmResult run_tag_create(const TagCreateArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  ledger::TagCreationRequest request{
      .actor = args.actor, .name = args.name, .expected_main_event = args.expected_main_event.id()};
  // The request is moved into the ledger, so the answer is rendered from the outcome, which also
  // tells whether the call was replayed.
  const auto outcome = QUORL_TRY(ledger::create_tag_idempotent(repo, std::move(request), args.idempotency_key));
  return Rendered{
      operation_mutation_json(tag_projection("tag", tag_json(outcome.view)), outcome.operation_id, outcome.replayed),
      HumanOutput::text(display_tag(outcome.view))};
}

ArmResult run_tag_show(const TagShowArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const ledger::TagView view = QUORL_TRY(ledger::show_tag(repo, args.name));
  return Rendered{tag_projection("tag", tag_json(view)), HumanOutput::text(display_tag(view))};
}

ArmResult run_tag_list(const TagListArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // Missing options are filled one by one: an offset of 20 alone gives offset 20 with the default
  // limit.
  const pagination::ListPageRequest request{args.pagination.offset.value_or(0),
                                            args.pagination.limit.value_or(pagination::kDefaultLimit),
                                            args.pagination.count};
  const auto page = QUORL_TRY(ledger::list_tags_page(repo, request));
  nlohmann::json tags = nlohmann::json::array();
  std::vector<std::string> lines;
  for (const ledger::TagView& view : page.items) {
    tags.push_back(tag_json(view));
    lines.push_back(display_tag(view));
  }
  return list_rendered(tag_projection("tags", std::move(tags)), pagination::PageFacts(page), lines);
}

}  // namespace quorl::cli
