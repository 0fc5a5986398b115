// The frozen data set an agent query, a drift or current-range analysis and
// a run context packet evaluate: one replayed cut of history, every record
// family as its views, and one enriched view per Checkpoint that history
// mentions (or a caller asked for), with the Runs it is associated with and
// whether it is reachable from what history mentions.
//
// A data set owns copies of everything it holds and never refers back to
// the snapshot it was built from; it is built once per load and only read
// afterwards. Its `snapshot` member names exactly which Events it reflects:
//   - `causal_cut` is the replayed Event frontier, ascending;
//   - `event_set_fingerprint` is the replayed Event set's fingerprint;
//   - `evaluated_at` is the instant Lease status is judged at.
// A later page passes that snapshot back and must get the same data set.
//
// Invariants of a full build (build_agent_query_data):
//   - `checkpoints` is ascending by Checkpoint ID and holds the ancestor
//     closure of every associated Checkpoint and of every requested one;
//   - a view's `associated_run_ids` are the keys of its
//     `run_association_events`, ascending, each with the smallest Event ID
//     that associates the Run with the Checkpoint;
//   - a Checkpoint with an association is history visible; one brought in
//     only by the request is not, unless an associated one descends from it;
//   - `history_validation` is absent: the full load's Event bound applied;
//   - `events` holds a view of every replayed Event, unless the caller asked
//     for them checked only (EventViews::Checked): then it is empty, and
//     each view is still made as far as it can fail, so that the build fails
//     exactly where and how a build of the views would.
// The build reads the Checkpoints the records name on the pool from the
// start; the Event views, and the other views no Checkpoint walk needs, are
// built on two threads of their own while the others and the walks are made.
// None of it changes the data set or the first failure.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "history/timestamp.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/replay/records.hpp"
#include "ledger/replay/snapshot.hpp"
#include "ledger/views/actor_change_run.hpp"
#include "ledger/views/candidate_evidence.hpp"
#include "ledger/views/canonical_main.hpp"
#include "ledger/views/coordination.hpp"
#include "ledger/views/event_views.hpp"
#include "ledger/views/integration.hpp"
#include "ledger/views/provenance.hpp"
#include "ledger/views/selection.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::agent_query {

// The cut of history an answer was computed from.
struct AgentQuerySnapshot {
  std::vector<id::ObjectId> causal_cut;  // the minimal Event frontier, ascending
  std::string event_set_fingerprint;     // lower-case hex
  history::Timestamp evaluated_at;

  friend bool operator==(const AgentQuerySnapshot&, const AgentQuerySnapshot&) = default;
};

// What the bounded history load read and replayed, and the bounds it ran
// under; present only in data sets that load filled.
struct AgentQueryHistoryValidation {
  std::string coverage;
  std::uint64_t current_graph_events = 0;
  std::uint64_t current_graph_canonical_bytes = 0;
  std::uint64_t replayed_events = 0;
  std::uint64_t replay_definitions = 0;
  std::uint64_t replay_definition_canonical_bytes = 0;
  std::uint64_t maximum_replay_definitions = 0;
  std::uint64_t maximum_replay_definition_canonical_bytes = 0;
  std::uint64_t projected_records = 0;
  std::uint64_t maximum_graph_events = 0;
  std::uint64_t maximum_graph_canonical_bytes = 0;

  friend bool operator==(const AgentQueryHistoryValidation&, const AgentQueryHistoryValidation&) = default;
};

// What a Checkpoint object says of itself: its parents (stored, ascending)
// and its root Tree.
struct AgentCheckpointMetadata {
  std::vector<id::ObjectId> parents;
  id::ObjectId root_tree_id;

  friend bool operator==(const AgentCheckpointMetadata&, const AgentCheckpointMetadata&) = default;
};

// One Checkpoint of a data set.
struct AgentCheckpointQueryView {
  std::vector<id::ObjectId> parents;
  std::vector<ledger::CheckpointCaptureView> captures;  // recorded order
  std::vector<history::RunId> associated_run_ids;       // ascending
  std::map<history::RunId, id::ObjectId> run_association_events;
  bool history_visible = false;
  id::ObjectId checkpoint_id;
  id::ObjectId root_tree_id;

  friend bool operator==(const AgentCheckpointQueryView&, const AgentCheckpointQueryView&) = default;
};

// Whether a data set holds the view of every Event (with a copy of each
// payload, the bulk of a long history's data set) or only proves
// that each could be made. A caller that never reads `events` asks for the
// second; everything else in the data set is the same either way.
enum class EventViews : std::uint8_t { Built, Checked };

struct AgentQueryData {
  AgentQuerySnapshot snapshot;
  std::vector<ledger::ActorView> actors;
  std::vector<ledger::ChangeView> changes;
  std::vector<ledger::RunView> runs;
  std::vector<AgentCheckpointQueryView> checkpoints;
  std::vector<ledger::EventView> events;  // causal order
  std::vector<ledger::CandidateView> candidates;
  std::vector<ledger::EvidenceView> evidence;
  std::vector<ledger::SelectionDecisionView> selections;  // causal order
  std::vector<ledger::LeaseView> leases;                  // judged at `snapshot.evaluated_at`
  std::vector<ledger::IntentReservationView> intents;
  std::vector<ledger::CheckpointCaptureView> captures;  // recorded order
  std::vector<ledger::IntegrationRunView> integrations;
  std::vector<ledger::RelationView> relations;
  ledger::CanonicalMainSnapshot canonical_main;
  std::optional<ledger::CanonicalRefView> main_ref;  // absent while `main` is unborn
  std::optional<AgentQueryHistoryValidation> history_validation;
  // Every Event of the retained history, also when a cut narrowed the replay.
  std::uint64_t retained_event_count = 0;

  // Checkpoint -> its parents, over `checkpoints`.
  std::map<id::ObjectId, std::vector<id::ObjectId>> checkpoint_parent_map() const;

  friend bool operator==(const AgentQueryData&, const AgentQueryData&) = default;
};

// The whole data set of `snapshot`, read under the history lock the caller
// holds. The first failure of: the canonical `main` derivation; the
// Evidence, Integration and Selection views; the two Checkpoint closure
// walks (checkpoint_closure.hpp: associated Checkpoints, then the requested
// ones, over one metadata map); the Event (built or checked, as `events`
// says), Candidate, Evidence, Selection, Lease, Intent and Integration
// views. Nothing partial is returned.
Result<AgentQueryData> build_agent_query_data(const repository::Repository& repo,
                                              const ledger::LedgerSnapshot& snapshot,
                                              std::uint64_t retained_event_count,
                                              const history::Timestamp& evaluated_at,
                                              const std::vector<id::ObjectId>& requested_checkpoint_ids,
                                              EventViews events = EventViews::Built);

}  // namespace quorl::agent_query
