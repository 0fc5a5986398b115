// The row of `index browse selection`. The commands of this build record no
// Selection, so no browse page of theirs holds one; the row is rendered here
// from a view and held to its exact bytes and to its shape.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/document_shapes.hpp"
#include "render/index_json.hpp"
#include "support/bytes.hpp"

namespace quorl::cli {
namespace {
namespace index_render_test {

TEST(IndexBrowseRender, TheSelectionRowHasItsShapeAndExactBytes) {
  ledger::SelectionSummaryView view{
      .acceptance_event_id = test::oid(id::ObjectKind::Event, 0x11),
      .selection_decision_id = std::nullopt,
      .accepted_at = history::Timestamp{.seconds = 1700000000, .nanoseconds = 5},
      .decision_actor_id = test::typed<history::ActorId>(0x22),
      .change_id = test::typed<history::ChangeId>(0x33),
      .selected_candidate_run_id = test::typed<history::RunId>(0x44),
      .target_checkpoint_id = test::oid(id::ObjectKind::Checkpoint, 0x55),
      .previous_main_event_id = std::nullopt,
      .observed_candidates = {},
      .evaluated_candidates = {},
      .criteria = {},
      .evidence = {},
      .rationales = {},
      .mutation = std::nullopt,
  };
  const nlohmann::json row = index_browse_row_json(view);
  EXPECT_TRUE(test::shape::matches(row, test::shapes::index_browse_row("selection")));
  EXPECT_EQ(row.dump(), R"({"acceptance_event_id":"event:v1:b3:)" + std::string(64, '1') +
                            R"(","accepted_at":{"nanoseconds":5,"seconds":1700000000},"change_id":"change:v1:b3:)" +
                            std::string(64, '3') + R"(","kind":"selection",)" +
                            R"("selected_candidate_run_id":"run:v1:b3:)" + std::string(64, '4') +
                            R"(","target_checkpoint_id":"checkpoint:v1:b3:)" + std::string(64, '5') + R"("})");
}

}  // namespace index_render_test
}  // namespace
}  // namespace quorl::cli
