// The depends_on acyclicity check: the reachability question replay asks
// of each new edge must give the written whole-graph walk's answer, on
// random graphs grown one edge at a time; and the walk names the Change it
// finds the cycle through.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "base/digest.hpp"
#include "error/error.hpp"
#include "ledger/replay/depends_on.hpp"

namespace quorl::ledger {
namespace {
namespace depends_on_test {

history::ChangeId change_number(std::uint32_t n) {
  return history::ChangeId::for_payload("change " + std::to_string(n));
}

// An edge subject -> antecedent added the way replay keeps it.
void add_edge(DependsOnGraph& graph, const history::ChangeId& subject, const history::ChangeId& antecedent) {
  std::vector<history::ChangeId>& edges = graph[subject];
  edges.insert(std::upper_bound(edges.begin(), edges.end(), antecedent), antecedent);
}

TEST(DependsOn, TheReachabilityOfANewEdgeAgreesWithTheWholeWalkOnRandomGraphs) {
  const id::ObjectId event = id::ObjectId::for_payload(id::ObjectKind::Event, "event");
  std::mt19937 random(20261214);
  int refused = 0;
  int accepted = 0;
  for (int graph_number = 0; graph_number < 200; ++graph_number) {
    const std::uint32_t nodes = 2 + random() % 24;
    const int edges = static_cast<int>(random() % (3 * nodes));
    std::vector<history::ChangeId> changes;
    for (std::uint32_t i = 0; i < nodes; ++i) changes.push_back(change_number(graph_number * 100 + i));
    DependsOnGraph graph;
    for (int e = 0; e < edges; ++e) {
      const history::ChangeId subject = changes[random() % nodes];
      const history::ChangeId antecedent = changes[random() % nodes];
      if (subject == antecedent) continue;  // refused before it reaches history
      if (auto known = graph.find(subject);
          known != graph.end() && std::binary_search(known->second.begin(), known->second.end(), antecedent))
        continue;  // a relation is recorded once
      const bool closes = depends_on_reaches(graph, antecedent, subject);
      DependsOnGraph grown = graph;
      add_edge(grown, subject, antecedent);
      const Result<void> whole = require_depends_on_acyclic(grown, event);
      ASSERT_EQ(closes, !whole) << "graph " << graph_number << " edge " << e;
      if (closes) {
        EXPECT_TRUE(whole.error().message().starts_with(
            "invalid authoritative history: depends_on relation graph contains a cycle through change:"))
            << whole.error().message();
        ++refused;
        continue;  // replay refuses the Event: the graph stays as it was
      }
      graph = std::move(grown);
      ++accepted;
    }
    ASSERT_TRUE(require_depends_on_acyclic(graph, event)) << "graph " << graph_number;
  }
  // Both answers were exercised, many times.
  EXPECT_GT(refused, 100);
  EXPECT_GT(accepted, 100);
}

TEST(DependsOn, ARingIsNamedByItsSmallestChange) {
  const id::ObjectId event = id::ObjectId::for_payload(id::ObjectKind::Event, "event");
  std::vector<history::ChangeId> ring;
  for (std::uint32_t i = 0; i < 50; ++i) ring.push_back(change_number(i));
  DependsOnGraph graph;
  for (std::size_t i = 0; i + 1 < ring.size(); ++i) add_edge(graph, ring[i + 1], ring[i]);
  EXPECT_TRUE(depends_on_reaches(graph, ring.back(), ring.front()));
  EXPECT_FALSE(depends_on_reaches(graph, ring.front(), ring.back()));
  EXPECT_TRUE(depends_on_reaches(graph, ring[10], ring[10]));
  add_edge(graph, ring.front(), ring.back());
  const Result<void> whole = require_depends_on_acyclic(graph, event);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().message(), "invalid authoritative history: depends_on relation graph contains a cycle through " +
                                         std::min_element(ring.begin(), ring.end())->to_string());
}

}  // namespace depends_on_test
}  // namespace
}  // namespace quorl::ledger
