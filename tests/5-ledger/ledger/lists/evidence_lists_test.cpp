// Evidence lists and show over a repository written by the keyed mutations:
// each filter field and their combinations, both orders, every page shape.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ledger/lists/evidence.hpp"
#include "ledger/lists/list_lab.hpp"

namespace quorl::ledger::test {
namespace {
namespace evidence_lists_test {

using evidence::EvidenceId;
using pagination::ListPageRequest;
using pagination::PageFacts;

// Runs one table through the full views and the summaries, and compares the selected IDs apart
// from the page facts, so a wrong filter and a wrong page count fail on different lines.
TEST(EvidenceLists, FilterOrderAndPage) {
  const ListLab& f = shared_lab();
  const struct {
    const char* name;
    EvidenceFilter filter;
    bool newest_first;
    ListPageRequest request;
    // The IDs stand in the order of the page, so a newest-first case lists them already reversed:
    // limit 2 over e1, e2, e4 expects e4, e2, with next_offset 2 because e1 is left.
    std::vector<EvidenceId> ids;
    PageFacts facts;  // count, next_offset, offset, returned, limit, truncated
  } cases[] = {
      {"everything", {}, false, {0, 100, false}, {f.e1, f.e2, f.e3, f.e4},
       {std::nullopt, std::nullopt, 0, 4, 100, false}},
      {"everything newest first, limit 1", {}, true, {0, 1, false}, {f.e4}, {std::nullopt, 1, 0, 1, 1, true}},
      {"everything, second page counted", {}, false, {2, 2, true}, {f.e3, f.e4}, {4, std::nullopt, 2, 2, 2, false}},
      {"everything, beyond the end", {}, true, {9, 100, true}, {}, {4, std::nullopt, 9, 0, 100, false}},
      {"by a producer", {.producer_actor_id = f.bob}, false, {0, 100, false}, {f.e2, f.e3},
       {std::nullopt, std::nullopt, 0, 2, 100, false}},
      // Every Run of the Change, whoever produced the Evidence.
      {"of a Change", {.change_id = f.active}, false, {0, 100, false}, {f.e1, f.e2, f.e4},
       {std::nullopt, std::nullopt, 0, 3, 100, false}},
      {"of a Change newest first, limit 2", {.change_id = f.active}, true, {0, 2, true}, {f.e4, f.e2},
       {3, 2, 0, 2, 2, true}},
      {"of a Run", {.run_id = f.r1}, false, {0, 100, false}, {f.e1, f.e2},
       {std::nullopt, std::nullopt, 0, 2, 100, false}},
      {"about a Checkpoint", {.checkpoint_id = f.r2_result}, false, {0, 100, false}, {f.e4},
       {std::nullopt, std::nullopt, 0, 1, 100, false}},
      {"of a type", {.evidence_type = "test"}, false, {0, 100, false}, {f.e1, f.e3, f.e4},
       {std::nullopt, std::nullopt, 0, 3, 100, false}},
      // Tokens compare byte for byte: no case folding, no prefixes.
      {"of a type in another case", {.evidence_type = "Test"}, false, {0, 100, true}, {},
       {0, std::nullopt, 0, 0, 100, false}},
      {"of a type's prefix", {.evidence_type = "tes"}, false, {0, 100, false}, {},
       {std::nullopt, std::nullopt, 0, 0, 100, false}},
      {"with a result", {.result = "fail"}, false, {0, 100, false}, {f.e2, f.e3},
       {std::nullopt, std::nullopt, 0, 2, 100, false}},
      {"type and result", {.evidence_type = "test", .result = "fail"}, false, {0, 100, false}, {f.e3},
       {std::nullopt, std::nullopt, 0, 1, 100, false}},
      {"producer, Change and type", {.producer_actor_id = f.alice, .change_id = f.active, .evidence_type = "test"},
       false, {0, 100, false}, {f.e1, f.e4}, {std::nullopt, std::nullopt, 0, 2, 100, false}},
      {"Run and Checkpoint that never meet", {.run_id = f.r1, .checkpoint_id = f.r2_result}, false, {0, 100, true},
       {}, {0, std::nullopt, 0, 0, 100, false}},
  };
  // A count is expected just where the request asks for one. Offset 2 with limit 2 over four items
  // returns two, counts 4 and has no next_offset, since 2 + 2 reaches the end.
  for (const auto& c : cases) {
    const auto page = must(list_evidence_page_ordered(f.repo(), c.filter, c.request, c.newest_first));
    EXPECT_EQ(ids_of(page.items, &EvidenceView::evidence_id), c.ids) << c.name;
    // The cast leaves the items out of the comparison. They were checked by ID above, and the
    // table holds no whole views to compare them with.
    EXPECT_EQ(static_cast<const PageFacts&>(page), c.facts) << c.name;
    // The empty braces ask for no expansion. Which items a summary page selects and how it is cut
    // must not differ from the full page.
    const auto summaries =
        must(list_evidence_summaries_page_ordered(f.repo(), c.filter, c.request, {}, c.newest_first));
    EXPECT_EQ(ids_of(summaries.items, &EvidenceSummaryView::evidence_id), c.ids) << c.name;
    EXPECT_EQ(static_cast<const PageFacts&>(summaries), c.facts) << c.name;
    // The unpaged lists take no offset, limit or order, so they can be compared only with a page
    // that starts at 0 and has room for all four items.
    if (c.request.offset == 0 && c.request.limit == 100) {
      auto list = must(list_evidence(f.repo(), c.filter));
      if (c.newest_first) std::reverse(list.evidence.begin(), list.evidence.end());
      // Whole views are compared here, not just IDs, so a field filled differently by the paged
      // and the unpaged read shows up.
      EXPECT_EQ(list.evidence, page.items) << c.name;
      // This call expands the command, unlike the summary page above, so only the IDs are
      // compared: the expansion must not change which items are chosen or their order.
      auto all_summaries = must(list_evidence_summaries(f.repo(), c.filter, {.command = true}));
      if (c.newest_first) std::reverse(all_summaries.begin(), all_summaries.end());
      EXPECT_EQ(ids_of(all_summaries, &EvidenceSummaryView::evidence_id), c.ids) << c.name;
    }
  }
}

// Listing and showing are compared with each other for each item, then one item is compared with
// literal values, because two reads that share a mistake would still agree.
TEST(EvidenceLists, ViewsAreTheSameListedAndShown) {
  const ListLab& f = shared_lab();
  const auto list = must(list_evidence(f.repo(), {}));
  for (const EvidenceView& view : list.evidence) EXPECT_EQ(must(show_evidence(f.repo(), view.evidence_id)), view);
  // e2 fits the literal checks because its producer is bob while its Change is the active one, so
  // a Change taken from the producer's own work would not pass unnoticed.
  const EvidenceView e2 = must(show_evidence(f.repo(), f.e2));
  EXPECT_EQ(e2.producer_actor_id, f.bob);
  EXPECT_EQ(e2.change_id, f.active);  // taken from its Run
  EXPECT_EQ(e2.type, "lint");
  EXPECT_EQ(e2.command, "make check");
}

TEST(EvidenceLists, ShowRefusesEvidenceNoEventAttaches) {
  const ListLab& f = shared_lab();
  // Reusing a Run's digest gives a well-formed Evidence ID that names no Evidence, so the lookup
  // itself has to fail and not the parsing of the ID.
  const EvidenceId unknown = EvidenceId::from_digest(f.r1.digest());
  EXPECT_EQ(failure_of(show_evidence(f.repo(), unknown)),
            "EVIDENCE_NOT_FOUND: Evidence " + unknown.to_string() + " does not exist");
}

}  // namespace evidence_lists_test
}  // namespace
}  // namespace quorl::ledger::test
