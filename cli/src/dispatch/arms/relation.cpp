/*
 * Declares relations between runs and changes, and lists them a page at a time. An endpoint is
 * given as a pair of options, one for a run and one for a change, and relation_endpoint turns the
 * pair into one typed value. Declaring requires both endpoints, while listing treats an absent
 * pair as no filter. Both documents carry the same document kind and a version of 1.
 */
#include "dispatch/arms/relation.hpp"

#include "args/repository.hpp"
#include "ledger/lists/relations.hpp"
#include "ledger/mutations/relations.hpp"
#include "render/human_helpers.hpp"
#include "render/json_helpers.hpp"
#include "render/provenance_json.hpp"
#include "render/provenance_text.hpp"

namespace quorl::cli {

namespace {

constexpr std::string_view kRelationDocumentKind = "quorl.relation_projection";

// The relation kind of a token: its position plus one is the kind's code.
relation::RelationKind relation_kind_of(RelationKindArgument kind) {
  // The order of RelationKindArgument is therefore part of the contract: the token at position 2
  // becomes the kind with code 3, and moving a token would change which kind gets declared or
  // filtered.
  return static_cast<relation::RelationKind>(static_cast<std::uint8_t>(kind) + 1);
}

// An endpoint filter: absent when neither option of the pair is given.
std::optional<relation::RelationEndpoint> endpoint_filter(const std::optional<history::RunId>& run,
                                                          const std::optional<history::ChangeId>& change) {
  // An absent pair has to be caught first, since relation_endpoint reports it as an error, whereas
  // a filter takes it as no restriction.
  if (!run && !change) return std::nullopt;
  // The result is dereferenced without a check because relation_endpoint fails just when both IDs
  // are absent, which the line above has ruled out.
  return *relation_endpoint(run, change);
}

}  // namespace

Result<relation::RelationEndpoint> relation_endpoint(const std::optional<history::RunId>& run,
                                                     const std::optional<history::ChangeId>& change) {
  if (run) return relation::RelationEndpoint::run(*run);
  if (change) return relation::RelationEndpoint::change(*change);
  return fail(error::Error::invalid_argument("one typed relation endpoint is required"));
}

ArmResult run_relation_declare(const RelationDeclareArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // The subject is resolved before the antecedent, so when both are missing the error comes from
  // the subject. The message is the same for either.
  const relation::RelationEndpoint subject = QUORL_TRY(relation_endpoint(args.subject_run, args.subject_change));
  const relation::RelationEndpoint antecedent =
      QUORL_TRY(relation_endpoint(args.antecedent_run, args.antecedent_change));
  const ledger::RelationDeclarationRequest request{
      .actor = args.actor, .kind = relation_kind_of(args.kind), .subject = subject, .antecedent = antecedent};
  const auto outcome = QUORL_TRY(ledger::declare_relation_idempotent(repo, request, args.idempotency_key));
  nlohmann::json document{{"document_kind", kRelationDocumentKind},
                          {"relation", relation_view_json(outcome.view)},
                          {"version", 1}};
  return Rendered{operation_mutation_json(std::move(document), outcome.operation_id, outcome.replayed),
                  HumanOutput::text(display_relation_declared(outcome.view, outcome.operation_id))};
}

ArmResult run_relation_list(const RelationListArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  ledger::RelationFilter filter;
  // Fields left empty in the filter put no value on that property; each one is set from its own
  // option.
  filter.subject = endpoint_filter(args.subject_run, args.subject_change);
  filter.antecedent = endpoint_filter(args.antecedent_run, args.antecedent_change);
  // Any basis other than Declared selects IntegrationPlan, so a further basis token would need its
  // own case here.
  if (args.basis)
    filter.basis = *args.basis == RelationBasisArgument::Declared ? ledger::RelationBasis::Declared
                                                                   : ledger::RelationBasis::IntegrationPlan;
  if (args.kind) filter.kind = relation_kind_of(*args.kind);
  filter.declaring_actor_id = args.declaring_actor;
  // The last field is a constant true and not args.count, because the document reports the total
  // whether or not --count was given.
  const pagination::ListPageRequest request{args.offset, args.limit, true};
  const ledger::RelationPage listed = QUORL_TRY(ledger::list_relations_page(repo, filter, request));
  const auto& page = listed.page;

  nlohmann::json relations = nlohmann::json::array();
  std::vector<std::string> lines;
  for (const ledger::RelationView& view : page.items) {
    relations.push_back(relation_view_json(view));
    lines.push_back(display_relation_row(view));
  }
  // The "matched" number is the total for the filter and "returned" the size of this page: 12
  // matches with a limit of 5 at offset 0 give matched 12 and returned 5.
  nlohmann::json bounds{{"limit", page.limit},
                        {"matched", page.count.value_or(0)},
                        {"maximum_history_events", ledger::kRelationQueryEvents},
                        {"next_offset", optional_json(page.next_offset)},
                        {"offset", page.offset},
                        {"returned", page.returned},
                        {"truncated", page.truncated}};
  nlohmann::json document{{"bounds", std::move(bounds)},
                          {"document_kind", kRelationDocumentKind},
                          {"relations", std::move(relations)},
                          {"usage", {{"history_events_loaded", listed.history_events_loaded}}},
                          {"version", 1}};
  // The total reaches the human text just when --count asked for it; otherwise the empty optional
  // is passed on.
  std::optional<std::uint64_t> count;
  if (args.count) count = page.count;
  return Rendered{std::move(document), HumanOutput::text(human_with_exact_count(join_lines(lines), count))};
}

}  // namespace quorl::cli
