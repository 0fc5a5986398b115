// The reasons two Intent Reservations overlap, on plain views: every reason
// alone, their fixed order together, a shared operation that is no overlap
// by itself, the pairing rule of normalised targets, scope overlap at
// component boundaries, and symmetry of every case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ledger/views/intent_overlaps.hpp"

namespace quorl::ledger::test {
namespace {
namespace intent_overlaps_test {

using R = IntentOverlapReason;

// Runs pairs of hand-made reservation views through the overlap reasons, without any lab or
// replay. The table states declarations as plain strings; view_of turns them into views, `names`
// turns the resulting reasons back into one string, and both argument orders are compared with the
// expected text. Scope patterns have to parse, as the result is unwrapped at once. The filter is
// tested on its own at the end.
lease::LeaseScope scope(const std::string& pattern) { return lease::LeaseScope::parse_pattern(pattern).value(); }

// What one side declares, limited to the four fields the reasons depend on. Targets are written as
// a user would spell them; normalising happens later.
struct Declared {
  std::string operation;
  std::vector<std::string> targets;
  std::vector<std::string> scopes;  // patterns
  std::vector<std::string> tags;
};

// A view whose identities and times do not matter to the reasons.
IntentReservationView blank_view() {
  // All ids come from fixed payloads, so two blank views have equal identities. The table thus
  // also shows that equal actor, Change and Run ids are no reason for an overlap.
  const id::ObjectId event = id::ObjectId::for_payload(id::ObjectKind::Event, "e");
  return IntentReservationView{intent::IntentReservationId::for_payload("r"),
                               history::ActorId::for_payload("actor"),
                               history::ChangeId::for_payload("change"),
                               history::RunId::for_payload("run"),
                               "edit",
                               "summary",
                               {},
                               {},
                               {},
                               IntentReservationStatus::Active,
                               history::Timestamp{},
                               std::nullopt,
                               event,
                               event};
}

// Targets pass through intent_target_views, so a view holds the declared spelling next to the
// normalised one; the exact and the normalised reason need both.
IntentReservationView view_of(const Declared& d) {
  IntentReservationView view = blank_view();
  view.operation = d.operation;
  view.targets = intent_target_views(d.targets);
  for (const std::string& pattern : d.scopes) view.path_scopes.push_back(scope(pattern));
  view.tags = d.tags;
  return view;
}

// Joins the reasons in the order given and without sorting, so a comparison also checks their
// fixed order. No reasons give an empty string, which is how the table writes "no overlap".
std::string names(const std::vector<R>& reasons) {
  std::string out;
  for (R r : reasons) out += (out.empty() ? "" : ",") + std::string(as_str(r));
  return out;
}

TEST(IntentOverlapReasons, TableOfDeclarations) {
  struct Case {
    const char* what;
    Declared a;
    Declared b;
    std::string reasons;
  };
  // Targets are judged pair by pair. With "api" against "API" and "api", the equal pair counts as
  // exact and not as normalised too; the pair "api" and "API" is equal after normalising but
  // spelled differently, which adds normalized_target. The operation is added last and needs
  // another reason beside it: "edit" on both sides with targets "api" and "ui" gives nothing, but
  // with a shared tag it gives "tag,same_operation".
  const std::vector<Case> cases = {
      {"nothing shared", {"edit", {"api"}, {"src/a"}, {"x"}}, {"fix", {"docs"}, {"doc/b"}, {"y"}}, ""},
      {"the same operation alone is no overlap", {"edit", {"api"}, {}, {}}, {"edit", {"ui"}, {}, {}}, ""},
      {"exact target", {"edit", {"api"}, {}, {}}, {"fix", {"api"}, {}, {}}, "exact_target"},
      {"targets equal once normalised",
       {"edit", {"Parser  Rewrite"}, {}, {}},
       {"fix", {"parser rewrite"}, {}, {}},
       "normalized_target"},
      {"normalised, with the same operation",
       {"edit", {"Parser  Rewrite"}, {}, {}},
       {"edit", {"parser rewrite"}, {}, {}},
       "normalized_target,same_operation"},
      {"an equal pair is exact only; another spelling adds normalised",
       {"edit", {"api"}, {}, {}},
       {"fix", {"API", "api"}, {}, {}},
       "exact_target,normalized_target"},
      {"exact and normalised from two different pairs",
       {"edit", {"api", "Core  Loop"}, {}, {}},
       {"fix", {"api", "core loop"}, {}, {}},
       "exact_target,normalized_target"},
      {"prefix covers an exact path below it", {"edit", {}, {"src/**"}, {}}, {"fix", {}, {"src/lib.rs"}, {}}, "path_scope"},
      {"prefix stops at a component boundary", {"edit", {}, {"src/**"}, {}}, {"fix", {}, {"srcx/lib.rs"}, {}}, ""},
      {"the whole repository covers every scope", {"edit", {}, {"**"}, {}}, {"fix", {}, {"deep/a/b"}, {}}, "path_scope"},
      {"equal exact scopes", {"edit", {}, {"a/b"}, {}}, {"fix", {}, {"a/b"}, {}}, "path_scope"},
      {"different exact scopes", {"edit", {}, {"a/b"}, {}}, {"fix", {}, {"a/c"}, {}}, ""},
      {"shared tag", {"edit", {}, {}, {"db", "ui"}}, {"fix", {}, {}, {"ui"}}, "tag"},
      {"tags compare exactly", {"edit", {}, {}, {"ui"}}, {"fix", {}, {}, {"ui2"}}, ""},
      {"a target never meets a tag or a scope", {"edit", {"ui"}, {}, {}}, {"fix", {}, {"ui"}, {"ui"}}, ""},
      {"everything but a normalised pair, in the fixed order",
       {"edit", {"api"}, {"src/**"}, {"ui"}},
       {"edit", {"api"}, {"src/a.rs"}, {"ui"}},
       "exact_target,path_scope,tag,same_operation"},
      {"all five", {"edit", {"api", "A  B"}, {"**"}, {"t"}}, {"edit", {"api", "a b"}, {"x"}, {"t"}},
       "exact_target,normalized_target,path_scope,tag,same_operation"},
      {"tag and operation", {"edit", {}, {}, {"t"}}, {"edit", {}, {}, {"t"}}, "tag,same_operation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const IntentReservationView a = view_of(c.a);
    const IntentReservationView b = view_of(c.b);
    EXPECT_EQ(names(intent_overlap_reasons(a, b)), c.reasons);
    EXPECT_EQ(names(intent_overlap_reasons(b, a)), c.reasons);
  }
}

TEST(IntentOverlapFilter, ASideMatchesWhenEveryGivenFieldHolds) {
  const IntentReservationView view = blank_view();
  const auto other_run = history::RunId::for_payload("other");
  // A field left as nullopt accepts any view, so a filter without fields matches everything.
  EXPECT_TRUE(IntentOverlapFilter{}.matches(view));
  EXPECT_TRUE((IntentOverlapFilter{view.intent_reservation_id, view.run_id, view.change_id}.matches(view)));
  // The given fields are joined by "and": the reservation id fits, but the other Run is enough to
  // refuse the view.
  EXPECT_FALSE((IntentOverlapFilter{view.intent_reservation_id, other_run, std::nullopt}.matches(view)));
  EXPECT_FALSE((IntentOverlapFilter{std::nullopt, std::nullopt, history::ChangeId::for_payload("x")}.matches(view)));
}

}  // namespace intent_overlaps_test
}  // namespace
}  // namespace quorl::ledger::test
