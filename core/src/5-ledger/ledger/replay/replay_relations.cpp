// Replay of Relations and Tags: typed derivations between Runs or Changes
// (depends_on kept acyclic), and names bound once to an exact canonical
// `main` state.
#include "base/text_format.hpp"
#include "ledger/replay/depends_on.hpp"
#include "ledger/replay/replayer.hpp"
#include "ledger/replay/rules.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

using RelationKind = relation::RelationKind;
using Endpoint = relation::RelationEndpoint;

// Takes the Run branch whenever as_change() gives null and dereferences as_run() without a test,
// so an endpoint must hold one of the two. In this code it serves only the duplicate message of
// insert_relation.
std::string endpoint_debug(const Endpoint& endpoint) {
  if (const auto* change = endpoint.as_change()) return "Change(" + change->debug() + ")";
  return "Run(" + endpoint.as_run()->debug() + ")";
}

// Kind and direction are both part of the key: two Runs may be linked by retry_of and also by
// derived_from, and A to B is distinct from B to A, but the same triple is recorded once. On a
// duplicate the map is left as it was and the failure names the Event that recorded it first.
Result<void> insert_relation(std::map<RelationKey, RelationView>& relations, RelationView view) {
  // The key takes its own copies of the fields, which lets the last step move both the key and the
  // view into the map.
  RelationKey key{view.kind, view.subject, view.antecedent};
  if (auto recorded = relations.find(key); recorded != relations.end())
    return fail(invalid_history(view.basis_event_id, format("{} relation from {} to {} is already recorded by Event {}",
                                                            relation::as_str(view.kind), endpoint_debug(view.subject),
                                                            endpoint_debug(view.antecedent),
                                                            recorded->second.basis_event_id)));
  relations.emplace(std::move(key), std::move(view));
  return ok();
}


// Settles which endpoint types the kind allows, then looks up the records, and writes to the
// snapshot only once those checks have passed. The acyclicity check is the exception: it runs
// after the relation is recorded.
Result<void> Replayer::apply(const history::RelationDeclared& payload) {
  QUORL_CHECK(gate(payload.kType, "Relation declaration Events require repository format 12"));
  const relation::RelationDeclarationV1& declaration = payload.relation;
  auto actor = s_.actors.find(declaration.declaring_actor_id());
  if (actor == s_.actors.end())
    return fail(invalid(format("Relation declaration references unknown Actor {}", declaration.declaring_actor_id())));
  // Finding the Actor in the map shows only that its registration was replayed earlier, which also
  // holds for a concurrent Event. The declaration must descend from it causally, and the same goes
  // for the Runs and Changes below.
  QUORL_CHECK(require_descent(actor->second.registration_event_id,
                              "Relation declaration does not descend from its Actor registration"));
  const RelationKind kind = declaration.kind();
  const Endpoint& subject = declaration.subject();
  const Endpoint& antecedent = declaration.antecedent();
  // Picks the single legal shape for each kind. depends_on between two Changes sets `changes`, and
  // retry_of between two Runs sets `runs`. retry_of between Changes, depends_on between Runs, or
  // one Run paired with one Change sets neither and is refused.
  const bool changes = subject.as_change() != nullptr && antecedent.as_change() != nullptr && kind == RelationKind::DependsOn;
  const bool runs = subject.as_run() != nullptr && antecedent.as_run() != nullptr &&
                    (kind == RelationKind::RetryOf || kind == RelationKind::DerivedFrom || kind == RelationKind::FixesFailureFrom);
  if (!changes && !runs) return fail(invalid("Relation declaration has invalid typed endpoints"));

  if (runs) {
    auto subject_run = s_.runs.find(*subject.as_run());
    if (subject_run == s_.runs.end())
      return fail(invalid(format("Relation declaration references unknown Run {}", *subject.as_run())));
    auto antecedent_run = s_.runs.find(*antecedent.as_run());
    if (antecedent_run == s_.runs.end())
      return fail(invalid(format("Relation declaration references unknown Run {}", *antecedent.as_run())));
    QUORL_CHECK(require_descent(subject_run->second.started_event_id,
                                "Relation declaration does not descend from its subject Run start"));
    QUORL_CHECK(require_descent(antecedent_run->second.started_event_id,
                                "Relation declaration does not descend from its antecedent Run start"));
    const auto& terminal = antecedent_run->second.terminal;
    if (!terminal)
      return fail(invalid(format("{} antecedent Run {} is not terminal", relation::as_str(kind), *antecedent.as_run())));
    // The subject Run must start after the antecedent ended, so overlapping Runs cannot be
    // related. This also keeps Run relations free of cycles without a graph walk: if A derives
    // from B, then B started and ended before A started, so B's start cannot descend from A's end.
    QUORL_CHECK(require_causal_ancestor(s_.graph(), subject_run->second.started_event_id, terminal->terminal_event_id,
                                        "related Run start does not descend from its antecedent terminal Event"));
    if (kind == RelationKind::FixesFailureFrom && terminal->status != RunStatus::Failed)
      return fail(invalid("fixes_failure_from antecedent must be a failed Run"));
    // Only retry_of is held to one Change; derived_from and fixes_failure_from may link Runs of
    // different Changes.
    if (kind == RelationKind::RetryOf && subject_run->second.run.change() != antecedent_run->second.run.change())
      return fail(invalid("retry_of Runs must belong to the same Change"));
  } else {
    // Unlike Runs, the two Changes need no causal order between them, only that the declaration
    // descends from both creations. Either may depend on the other, which is why depends_on needs
    // the cycle check at the end.
    auto subject_change = s_.changes.find(*subject.as_change());
    if (subject_change == s_.changes.end())
      return fail(invalid(format("Relation declaration references unknown Change {}", *subject.as_change())));
    auto antecedent_change = s_.changes.find(*antecedent.as_change());
    if (antecedent_change == s_.changes.end())
      return fail(invalid(format("Relation declaration references unknown Change {}", *antecedent.as_change())));
    QUORL_CHECK(require_descent(subject_change->second.created_event_id,
                                "Relation declaration does not descend from its subject Change creation"));
    QUORL_CHECK(require_descent(antecedent_change->second.created_event_id,
                                "Relation declaration does not descend from its antecedent Change creation"));
  }

  // A duplicate returns here, before the depends_on index is touched, so a repeated declaration
  // adds no second edge.
  QUORL_CHECK(insert_relation(s_.relations, RelationView{kind, subject, antecedent, RelationBasis::Declared, event_id(),
                                                         now(), declaration.declaring_actor_id(), std::nullopt, 0}));
  if (changes) {
    // The new edge closes a cycle exactly when its subject was already
    // reachable from its antecedent; only then is the whole graph walked,
    // to name the cycle as the written check does.
    const history::ChangeId& from = *subject.as_change();
    const history::ChangeId& to = *antecedent.as_change();
    // With A to B and B to C recorded, declaring C to A gives from = C and to = A. A already
    // reaches C, so the new edge closes the cycle.
    const bool closes = depends_on_reaches(s_.indexes_.depends_on, to, from);
    // The edge has to be in the index before the walk below, which could not find the cycle
    // without it.
    index_depends_on(s_.indexes_, from, to);
    if (closes) return require_depends_on_acyclic(s_.indexes_.depends_on, event_id());
  }
  return ok();
}

// Accepts a Tag only for the canonical main state held at this point of the replay, and binds its
// name for good: nothing here moves or replaces an existing Tag.
Result<void> Replayer::apply(const history::TagCreated& payload) {
  QUORL_CHECK(gate(payload.kType, "Tag creation Events require repository format 13"));
  const tag::TagDefinitionV1& tag = payload.tag;
  auto actor = s_.actors.find(tag.declaring_actor_id());
  if (actor == s_.actors.end())
    return fail(invalid(format("Tag `{}` references unknown Actor {}", tag.name(), tag.declaring_actor_id())));
  QUORL_CHECK(require_descent(actor->second.registration_event_id,
                              "Tag creation does not descend from its Actor registration"));
  QUORL_CHECK(require_descent(tag.target_main_event_id(),
                              "Tag creation does not descend from its target canonical main Event"));
  // Must come before the comparison below, which dereferences canonical_main.
  if (!s_.canonical_main)
    return fail(invalid(format("Tag `{}` was created while canonical main was unborn", tag.name())));
  // Descending from the target main Event is not enough, since an older main state would pass that
  // test too. If main went from M1 to M2, a Tag naming M1 is refused, and so is one that pairs
  // M2's Event with M1's Checkpoint.
  if (tag.target_main_event_id() != s_.canonical_main->main_event_id ||
      tag.target_checkpoint_id() != s_.canonical_main->target_checkpoint_id)
    return fail(invalid(format("Tag `{}` target pair is not the exact canonical main state at creation", tag.name())));
  if (auto inspected = s_.verification_cache.inspect_checkpoint(repo_, tag.target_checkpoint_id()); !inspected)
    return fail(refusal_unless_exhausted(
        inspected.error(),
        invalid(format("Tag `{}` target Checkpoint is invalid: {}", tag.name(), inspected.error().message()))));
  // emplace keeps an existing entry and reports it only through its return value, which is ignored
  // below. Without this check a second Tag of the same name would be dropped silently instead of
  // failing the replay.
  if (auto bound = s_.tags.find(tag.name()); bound != s_.tags.end())
    return fail(invalid(format("Tag `{}` is already bound by Event {}", tag.name(), bound->second.tag_event_id)));
  s_.tags.emplace(tag.name(), TagView{tag.name(), event_id(), now(), tag.declaring_actor_id(), tag.target_main_event_id(),
                                      tag.target_checkpoint_id()});
  return ok();
}

}  // namespace quorl::ledger
