// The Relation document and lines as exact values: a Relation derived from
// an Integration Plan (a plan and a source position, no declaring Actor)
// and a declared one; the Tag line; the Capture Policy scope texts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "render/coordination_text.hpp"
#include "render/provenance_json.hpp"
#include "render/provenance_text.hpp"
#include "render/workspace_text.hpp"

namespace quorl::cli {
namespace {
namespace relation_render_test {

using nlohmann::json;

// Builds the two kinds of basis side by side. The derived relation has a plan and no actor, the
// declared one an actor and no plan, so between them both optional members are seen set and null.
TEST(RelationRender, DerivedAndDeclaredRelationsInEveryForm) {
  const auto run_a = history::RunId::for_payload("integration run");
  const auto run_b = history::RunId::for_payload("source run");
  const auto plan = integration::IntegrationPlanId::for_payload("plan");
  const auto event = id::ObjectId::for_payload(id::ObjectKind::Event, "start");
  // The fields are given by position, so their order carries the meaning: kind, subject,
  // antecedent, basis, basis event, time, declaring actor, plan, source position. The two
  // endpoints have the same type, and swapping them would compile and reverse the relation.
  const ledger::RelationView derived{relation::RelationKind::Integrates,
                                     relation::RelationEndpoint::run(run_a),
                                     relation::RelationEndpoint::run(run_b),
                                     ledger::RelationBasis::IntegrationPlan,
                                     event,
                                     history::Timestamp{7, 5},
                                     std::nullopt,
                                     plan,
                                     2};
  // Both sides are JSON values, so key order does not matter, but a missing or extra member fails.
  // Timestamp{7, 5} has to come out as 7 seconds and 5 nanoseconds.
  EXPECT_EQ(relation_view_json(derived),
            json({{"antecedent", {{"id", run_b.to_string()}, {"kind", "run"}}},
                  {"basis", "integration_plan"},
                  {"basis_event_id", event.to_string()},
                  {"declaring_actor_id", nullptr},
                  {"integration_plan_id", plan.to_string()},
                  {"kind", "integrates"},
                  {"recorded_at", {{"nanoseconds", 5}, {"seconds", 7}}},
                  {"source_position", 2},
                  {"subject", {{"id", run_a.to_string()}, {"kind", "run"}}}}));
  // The arrow runs from subject to antecedent, and the basis event closes the row in square
  // brackets.
  EXPECT_EQ(display_relation_row(derived),
            "integrates run " + run_a.to_string() + " -> run " + run_b.to_string() + " [" + event.to_string() + "]");

  const auto change_a = history::ChangeId::for_payload("later");
  const auto change_b = history::ChangeId::for_payload("earlier");
  const auto actor = history::ActorId::for_payload("actor");
  // The mirror case: the actor is set, the plan is nullopt and the source position is 0.
  const ledger::RelationView declared{relation::RelationKind::DependsOn,
                                      relation::RelationEndpoint::change(change_a),
                                      relation::RelationEndpoint::change(change_b),
                                      ledger::RelationBasis::Declared,
                                      event,
                                      history::Timestamp{1, 0},
                                      actor,
                                      std::nullopt,
                                      0};
  const json document = relation_view_json(declared);
  EXPECT_EQ(document["basis"], "declared");
  EXPECT_EQ(document["declaring_actor_id"], actor.to_string());
  // The document is const, so looking up a key requires it to exist; the null must therefore be
  // written and cannot simply be left out.
  EXPECT_EQ(document["integration_plan_id"], nullptr);
  EXPECT_EQ(document["subject"], json({{"id", change_a.to_string()}, {"kind", "change"}}));
  // Same endpoint order as the row form, but the event stands in parentheses here. It is passed as
  // a separate argument and is the same event the view holds.
  EXPECT_EQ(display_relation_declared(declared, event), "depends_on change " + change_a.to_string() + " -> change " +
                                                            change_b.to_string() + " (" + event.to_string() + ")");
}

TEST(RelationRender, TagLineAndScopeTexts) {
  // Two fields are event IDs, the tag's own event and the main event it points at. They are
  // derived from different payloads so that exchanging them in the output changes the line.
  const ledger::TagView tag{"release/1.0",
                            id::ObjectId::for_payload(id::ObjectKind::Event, "tag"),
                            history::Timestamp{12, 34},
                            history::ActorId::for_payload("actor"),
                            id::ObjectId::for_payload(id::ObjectKind::Event, "main"),
                            id::ObjectId::for_payload(id::ObjectKind::Checkpoint, "state")};
  // Nanoseconds are padded to nine digits: 12 seconds and 34 nanoseconds print as 12.000000034.
  // Without the padding the text would read as 12.34 seconds.
  EXPECT_EQ(display_tag(tag), "release/1.0 " + tag.tag_event_id.to_string() + " " +
                                  tag.target_main_event_id.to_string() + " " + tag.target_checkpoint_id.to_string() +
                                  " " + tag.declaring_actor_id.to_string() + " 12.000000034");
  EXPECT_EQ(display_capture_scope(capture_policy::ExcludedScope::prefix("").value()), "**");
  EXPECT_EQ(display_capture_scope(capture_policy::ExcludedScope::prefix("out/gen").value()), "out/gen/**");
  EXPECT_EQ(display_capture_scope(capture_policy::ExcludedScope::exact("a\tb").value()), "a\\x09b");
}

}  // namespace relation_render_test
}  // namespace
}  // namespace quorl::cli
