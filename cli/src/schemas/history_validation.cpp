#include "schemas/history_validation.hpp"

namespace quorl::schemas {

namespace {

// The replay limits: Events and definitions a replay may hold, and the
// canonical bytes of each (512 MiB).
constexpr std::uint64_t kReplayItems = 1'000'000;
constexpr std::uint64_t kReplayBytes = 536'870'912;


}  // namespace

Json history_validation_schema() {
  // "required" interleaves counters and maxima as the report is read: the
  // graph, then the replay with its limits, then the projection and the
  // graph's limits.
  return object_schema(
      {"coverage", "current_graph_events", "current_graph_canonical_bytes", "replayed_events", "replay_definitions",
       "replay_definition_canonical_bytes", "maximum_replay_definitions", "maximum_replay_definition_canonical_bytes",
       "projected_records", "maximum_graph_events", "maximum_graph_canonical_bytes"},
      {{"coverage", Json{{"const", "requested_causal_cut"}}},
       {"current_graph_events", uint_schema()},
       {"current_graph_canonical_bytes", uint_schema()},
       {"replayed_events", uint_schema()},
       {"replay_definitions", uint_schema()},
       {"replay_definition_canonical_bytes", uint_schema()},
       {"maximum_replay_definitions", constant(kReplayItems)},
       {"maximum_replay_definition_canonical_bytes", constant(kReplayBytes)},
       {"projected_records", uint_schema()},
       {"maximum_graph_events", constant(kReplayItems)},
       {"maximum_graph_canonical_bytes", constant(kReplayBytes)}});
}

}  // namespace quorl::schemas
