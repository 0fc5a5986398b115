/*
 * Gives entity references a total order and a kind name, and decides whether an Evidence or
 * decision view matches a selector. Two references are ordered by their kind's code first, and
 * only references with equal codes go on to the comparison of their contents. The two selector
 * functions share one list test, so they treat an empty list alike. Nothing here keeps state or
 * changes its arguments.
 */
#include "agent_query/entity_ref.hpp"

#include <algorithm>

#include "base/overloaded.hpp"

namespace quorl::agent_query {

namespace {

// Raw bytes compared unsigned, a proper prefix first.
std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    // Where plain char is signed, a byte such as 0xC3 would be negative and sort before "a"
    // (0x61); the cast puts it after.
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x <=> y;
  }
  // Reached when the shared bytes are equal: "src" against "src/a" compares 3 with 5, so "src"
  // comes first.
  return a.size() <=> b.size();
}

// Within one kind.
std::strong_ordering compare_same(const AgentEntityRef::Value& a, const AgentEntityRef::Value& b) {
  // Both values must hold the same alternative: std::get on `b` throws std::bad_variant_access
  // otherwise.
  return std::visit(
      Overloaded{
          [&](const PathRef& x) {
            const PathRef& y = std::get<PathRef>(b);
            if (auto by_checkpoint = x.checkpoint_id <=> y.checkpoint_id; by_checkpoint != 0) return by_checkpoint;
            return compare_bytes(x.path, y.path);
          },
          [&](const OneOf<ActorRef, ChangeRef, RunRef, CheckpointRef, EventRef, CandidateRef, EvidenceRef, DecisionRef,
                          CanonicalMainRef> auto& x) {
            using T = std::remove_cvref_t<decltype(x)>;
            return std::strong_ordering(x.id <=> std::get<T>(b).id);
          },
      },
      a);
}

template <class T>
bool passes(const std::vector<T>& list, const T& value) {
  // An empty list restricts nothing, so it lets every value through.
  return list.empty() || std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

std::string_view AgentEntityRef::entity() const {
  // There is no catch-all case, so a kind added to the variant does not compile until it is named
  // here.
  return std::visit(Overloaded{
                        [](const ActorRef&) { return std::string_view("actor"); },
                        [](const ChangeRef&) { return std::string_view("change"); },
                        [](const RunRef&) { return std::string_view("run"); },
                        [](const CheckpointRef&) { return std::string_view("checkpoint"); },
                        [](const EventRef&) { return std::string_view("event"); },
                        [](const CandidateRef&) { return std::string_view("candidate"); },
                        [](const EvidenceRef&) { return std::string_view("evidence"); },
                        [](const DecisionRef&) { return std::string_view("decision"); },
                        [](const PathRef&) { return std::string_view("path"); },
                        [](const CanonicalMainRef&) { return std::string_view("canonical_main"); },
                    },
                    value_);
}

std::strong_ordering operator<=>(const AgentEntityRef& a, const AgentEntityRef& b) {
  if (a.code() != b.code()) return a.code() <=> b.code();
  return compare_same(a.value_, b.value_);
}

bool evidence_selected(const EvidenceSelectorV1& selector, const ledger::EvidenceView& view) {
  // Values within a list are alternatives, while the lists must all pass: two run IDs and one
  // result select views of either run with that result.
  return passes(selector.evidence_ids, view.evidence_id) && passes(selector.producer_actor_ids, view.producer_actor_id) &&
         passes(selector.change_ids, view.change_id) && passes(selector.run_ids, view.run_id) &&
         passes(selector.checkpoint_ids, view.checkpoint_id) && passes(selector.evidence_types, view.type) &&
         passes(selector.results, view.result);
}

bool decision_selected(const DecisionSelectorV1& selector, const ledger::SelectionDecisionView& view) {
  return passes(selector.acceptance_event_ids, view.acceptance_event_id) &&
         passes(selector.change_ids, view.change_id) &&
         passes(selector.candidate_run_ids, view.selected_candidate_run_id) &&
         passes(selector.decision_actor_ids, view.decision_actor_id);
}

}  // namespace quorl::agent_query
