// The intent documents and rows as exact bytes: every key of a reservation
// written, nulls for what is absent, reasons in the view's order, filters
// echoed, and the human row with quoted Actor text, scope texts (a path that
// is not UTF-8 escaped losslessly) and empty lists as "[]".
#include <gtest/gtest.h>

#include <string>

#include "render/intent_json.hpp"
#include "render/intent_text.hpp"

namespace quorl::cli {
namespace {
namespace intent_render_test {

using ledger::IntentOverlapReason;

// Feeds hand-built reservation views to the intent renderers and compares the results with literal
// text, with no repository involved. One helper makes the views, which differ only in their id,
// and they are then nested into an outcome, an overlap pair and a list. Ids in the expected
// strings are recomputed from the same payloads, so the checks rely on equal payloads giving equal
// ids.
const intent::IntentReservationId kId = intent::IntentReservationId::for_payload("a");
// A second id, so that swapping the two sides of an overlap changes the output.
const intent::IntentReservationId kOther = intent::IntentReservationId::for_payload("b");

ledger::IntentReservationView view(const intent::IntentReservationId& id) {
  const id::ObjectId event = id::ObjectId::for_payload(id::ObjectKind::Event, "e");
  // Values are given by position, so they must follow the order of the view's fields; one event
  // fills both of the last two.
  return ledger::IntentReservationView{id,
                                       history::ActorId::for_payload("actor"),
                                       history::ChangeId::for_payload("change"),
                                       history::RunId::for_payload("run"),
                                       "edit",
                                       "two\n\"lines\"",
                                       ledger::intent_target_views({"Parser  Rewrite", "api"}),
                                       {lease::LeaseScope::parse_pattern("**").value(),
                                        lease::LeaseScope::exact(std::string("a\xff", 2)).value(),
                                        lease::LeaseScope::parse_pattern("src/**").value()},
                                       {},
                                       ledger::IntentReservationStatus::Active,
                                       history::Timestamp{5, 7},
                                       std::nullopt,
                                       event,
                                       event};
}

TEST(IntentRender, TheReservationRowQuotesActorTextAndShowsScopes) {
  EXPECT_EQ(display_intent_reservation_summary(view(kId)),
            kId.to_string() + " | active | operation=\"edit\" | run=" + history::RunId::for_payload("run").to_string() +
                " | targets=[\"Parser  Rewrite\",\"api\"] | scopes=[**,a\\xff,src/**] | tags=[] | "
                "summary=\"two\\n\\\"lines\\\"\"");
}

TEST(IntentRender, OutcomeOverlapListAndWarningKeepTheReasonOrder) {
  // Tag stands before SameOperation, the reverse of the alphabetical order of their names, so a
  // renderer that sorted them would fail.
  const std::vector<IntentOverlapReason> reasons = {IntentOverlapReason::Tag, IntentOverlapReason::SameOperation};
  const ledger::IntentReservationOutcome outcome{view(kId), {{view(kOther), reasons}}};
  const nlohmann::json doc = intent_reservation_outcome_json(outcome);
  EXPECT_EQ(doc["overlaps"][0]["reasons"], nlohmann::json::array({"tag", "same_operation"}));
  EXPECT_EQ(doc["overlaps"][0]["reservation"]["intent_reservation_id"], kOther.to_string());
  EXPECT_EQ(doc["reservation"]["released_at"], nullptr);
  EXPECT_EQ(doc["reservation"]["tags"], nlohmann::json::array());
  EXPECT_EQ(doc["reservation"]["reserved_at"], (nlohmann::json{{"nanoseconds", 7}, {"seconds", 5}}));
  // The warning ends in a newline and names only the other reservation; the overlap row checked
  // below has no newline and names both.
  EXPECT_EQ(intent_overlap_warning(outcome.overlaps[0]),
            "warning: intent overlap with " + kOther.to_string() + " | reasons=tag,same_operation\n");

  const ledger::IntentOverlapView pair{view(kId), view(kOther), reasons};
  EXPECT_EQ(display_intent_overlap_summary(pair),
            kId.to_string() + " <> " + kOther.to_string() + " | reasons=tag,same_operation");
  const nlohmann::json list = intent_overlap_list_json({pair}, {kId, std::nullopt, std::nullopt});
  // Compared as objects, so the order of keys written here does not matter; the two filters not
  // given must still be present as null.
  EXPECT_EQ(list["filters"], (nlohmann::json{{"change_id", nullptr}, {"intent_reservation_id", kId.to_string()},
                                             {"run_id", nullptr}}));
  EXPECT_EQ(list["overlaps"][0]["first"]["intent_reservation_id"], kId.to_string());
  EXPECT_EQ(list["overlaps"][0]["second"]["intent_reservation_id"], kOther.to_string());
}

TEST(IntentRender, ListFiltersNameEachGivenFilterAndNullTheRest) {
  ledger::IntentFilter filter;
  // Only the status is set, and the other five filters must still be printed as null. The keys
  // come out sorted because nlohmann json keeps objects in key order.
  filter.status = ledger::IntentReservationStatus::Ended;
  EXPECT_EQ(intent_list_json({}, filter).dump(),
            R"({"filters":{"actor_id":null,"change_id":null,"operation":null,"run_id":null,"status":"ended","tag":null},"reservations":[]})");
}

}  // namespace intent_render_test
}  // namespace
}  // namespace quorl::cli
