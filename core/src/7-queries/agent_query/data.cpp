#include "agent_query/data.hpp"

#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "agent_query/checkpoint_closure.hpp"
#include "base/thread_pool.hpp"
#include "repository/repository.hpp"

namespace quorl::agent_query {

std::map<id::ObjectId, std::vector<id::ObjectId>> AgentQueryData::checkpoint_parent_map() const {
  std::map<id::ObjectId, std::vector<id::ObjectId>> out;
  for (const AgentCheckpointQueryView& view : checkpoints) out.insert_or_assign(view.checkpoint_id, view.parents);
  return out;
}

namespace {

// Who history associates with each Checkpoint, and through which Event.
struct Associations {
  std::map<id::ObjectId, std::vector<ledger::CheckpointCaptureView>> captures;
  std::map<id::ObjectId, std::map<history::RunId, id::ObjectId>> runs;

  // Keeps the smallest Event per (Checkpoint, Run): the result does not
  // depend on the order the sources are walked in.
  void add(const id::ObjectId& checkpoint, const history::RunId& run, const id::ObjectId& event) {
    auto [it, inserted] = runs[checkpoint].emplace(run, event);
    if (!inserted && event < it->second) it->second = event;
  }
};

// Work begun on a thread of its own, or, where none can be started, done
// when its result is first asked for. Its result must be asked for before
// it is destroyed. An exception the work throws (a held Event whose page
// fails, ledger/replay/held_bytes.hpp) is thrown again where the result is
// asked for, on the command's thread.
class ViewsBeside {
 public:
  explicit ViewsBeside(std::function<Result<void>()> work)
      : work_(std::move(work)), thread_(thread_pool::try_start([this] {
          try {
            result_.emplace(work_());
          } catch (...) {
            failure_ = std::current_exception();
          }
        })) {}
  ViewsBeside(const ViewsBeside&) = delete;
  ViewsBeside& operator=(const ViewsBeside&) = delete;
  ~ViewsBeside() {
    if (thread_.joinable()) thread_.join();
  }

  Result<void> result() {
    if (thread_.joinable())
      thread_.join();
    else if (!result_ && !failure_)
      result_.emplace(work_());
    if (failure_) std::rethrow_exception(failure_);
    return *result_;
  }

 private:
  std::function<Result<void>()> work_;
  std::optional<Result<void>> result_;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace

// The views that no Checkpoint walk needs are built on two threads of their
// own (the Event views on one, the rest on the other) while the Checkpoints
// the records name are read on the pool and this thread builds the views
// the walks start from and then walks the Checkpoint closures. The answer,
// and the first failure, are those of the order in data.hpp: a failure of
// those views is reported only after everything before them succeeded.
Result<AgentQueryData> build_agent_query_data(const repository::Repository& repo,
                                              const ledger::LedgerSnapshot& snapshot,
                                              std::uint64_t retained_event_count,
                                              const history::Timestamp& evaluated_at,
                                              const std::vector<id::ObjectId>& requested_checkpoint_ids,
                                              EventViews events) {
  // The Checkpoints the records name (nearly all a closure walks) are read
  // on the pool from the start, beside the views the walk must wait for.
  CheckpointReadAhead ahead;
  std::thread reader =
      thread_pool::try_start([&] { ahead = read_checkpoints_ahead(repo, recorded_checkpoints(snapshot)); });
  // Every return below waits for the reader first: it writes into `ahead`.
  const auto read = [&] {
    if (reader.joinable()) reader.join();
  };
  struct JoinedOnReturn {
    const decltype(read)& join;
    ~JoinedOnReturn() { join(); }
  } reader_joined{read};
  AgentQueryData data;
  // The Event views (or their checks) on one thread, the other views that
  // no walk needs on another; each writes its own members of `data`. Both
  // walk the causal order, so it is indexed before either starts: a
  // deferred index builds itself on its first whole question, and two
  // threads asking at once would build it over each other.
  snapshot.causal_index().index_every_event();
  ViewsBeside event_checks([&]() -> Result<void> {
    // The Event set's fingerprint the data set names is computed here and
    // kept by the snapshot, which nothing else asks for it before this
    // thread is joined.
    (void)snapshot.event_set_fingerprint();
    if (events == EventViews::Built) {
      data.events.reserve(snapshot.order.size());
      for (const ledger::EventEntry* entry : snapshot.entries_in_order())
        data.events.push_back(QUORL_TRY(ledger::event_view(snapshot, *entry)));
    } else {
      // The heading of a view fails exactly as the view does, and copies no
      // payload.
      for (const ledger::EventEntry* entry : snapshot.entries_in_order())
        QUORL_CHECK(ledger::event_view_heading(snapshot, *entry));
    }
    return {};
  });
  ViewsBeside other_views([&]() -> Result<void> {
    data.actors = ledger::actor_views(snapshot);
    data.changes = ledger::change_views(snapshot);
    data.candidates = QUORL_TRY(ledger::candidate_views(snapshot));
    data.leases = QUORL_TRY(ledger::lease_views(snapshot, evaluated_at));
    data.intents = QUORL_TRY(ledger::intent_reservation_views(snapshot));
    data.captures = snapshot.checkpoint_captures;
    data.relations = ledger::relation_views(snapshot);
    return {};
  });
  // Every return below waits for both first: they write into `data`. The
  // Event views come before the others in the written order.
  const auto joined = [&]() -> Result<void> {
    Result<void> first = event_checks.result();
    Result<void> second = other_views.result();
    QUORL_CHECK(first);
    return second;
  };
  struct Early {
    std::vector<ledger::SelectionDecisionView> selections;
    ledger::CanonicalMainSnapshot canonical_main;
    Associations associations;
    std::vector<ledger::RunView> runs;
    std::vector<ledger::EvidenceView> evidence;
    std::vector<ledger::IntegrationRunView> integrations;
    CheckpointMetadataMap metadata;
    std::set<id::ObjectId> visible;
  };
  Result<Early> early = [&]() -> Result<Early> {
    Early e;
    // `main` is derived from the Selection views, which can fail only there.
    e.selections = QUORL_TRY(ledger::selection_views(snapshot));
    e.canonical_main = ledger::canonical_main_snapshot_from_selections(snapshot, e.selections);

    Associations& associations = e.associations;
    for (const ledger::CheckpointCaptureView& capture : snapshot.checkpoint_captures) {
      associations.captures[capture.checkpoint_id].push_back(capture);
      associations.add(capture.checkpoint_id, capture.run_id, capture.capture_event_id);
    }
    e.runs = ledger::run_views(snapshot);
    for (const ledger::RunView& run : e.runs)
      associations.add(run.base_checkpoint_id, run.run_id, run.started_event_id);
    for (const ledger::RunView& run : e.runs)
      if (run.result_checkpoint_id)
        associations.add(*run.result_checkpoint_id, run.run_id,
                         run.terminal_event_id ? *run.terminal_event_id : run.started_event_id);
    e.evidence = QUORL_TRY(ledger::evidence_views(snapshot));
    for (const ledger::EvidenceView& view : e.evidence)
      associations.add(view.checkpoint_id, view.run_id, view.attachment_event_id);
    e.integrations = QUORL_TRY(ledger::integration_views(snapshot));
    for (const ledger::IntegrationRunView& view : e.integrations) {
      const history::RunId& run = view.run.run_id;
      const id::ObjectId& started = view.run.started_event_id;
      associations.add(view.destination_checkpoint_id, run, started);
      for (const integration::IntegrationSource& source : view.sources) {
        associations.add(source.base_checkpoint_id(), source.candidate_run_id(), started);
        associations.add(source.result_checkpoint_id(), source.candidate_run_id(), started);
      }
      if (view.application && view.application->result_checkpoint_id)
        associations.add(*view.application->result_checkpoint_id, run, view.application->event_id);
      if (view.resolution) associations.add(view.resolution->result_checkpoint_id, run, view.resolution->event_id);
    }
    for (const ledger::SelectionDecisionView& view : e.selections)
      associations.add(view.target_checkpoint_id, view.selected_candidate_run_id, view.acceptance_event_id);

    std::vector<id::ObjectId> associated;
    associated.reserve(associations.runs.size());
    for (const auto& [checkpoint, by_run] : associations.runs) associated.push_back(checkpoint);
    read();
    e.visible = QUORL_TRY(load_agent_checkpoint_closure(repo, associated, e.metadata, kCheckpointClosureMaximum, &ahead));
    QUORL_TRY(
        load_agent_checkpoint_closure(repo, requested_checkpoint_ids, e.metadata, kCheckpointClosureMaximum, &ahead));
    return e;
  }();
  const Result<void> built = joined();
  Early e = QUORL_TRY(std::move(early));
  QUORL_CHECK(built);
  std::vector<ledger::SelectionDecisionView>& selections = e.selections;
  ledger::CanonicalMainSnapshot& canonical_main = e.canonical_main;
  Associations& associations = e.associations;
  std::vector<ledger::RunView>& runs = e.runs;
  std::vector<ledger::EvidenceView>& evidence = e.evidence;
  std::vector<ledger::IntegrationRunView>& integrations = e.integrations;
  CheckpointMetadataMap& metadata = e.metadata;
  const std::set<id::ObjectId>& visible = e.visible;

  data.checkpoints.reserve(metadata.size());
  for (auto& [checkpoint_id, entry] : metadata) {
    AgentCheckpointQueryView view;
    view.parents = std::move(entry.parents);
    if (auto found = associations.captures.find(checkpoint_id); found != associations.captures.end())
      view.captures = std::move(found->second);
    if (auto found = associations.runs.find(checkpoint_id); found != associations.runs.end()) {
      for (const auto& [run, event] : found->second) view.associated_run_ids.push_back(run);
      view.run_association_events = std::move(found->second);
    }
    view.history_visible = visible.contains(checkpoint_id);
    view.checkpoint_id = checkpoint_id;
    view.root_tree_id = entry.root_tree_id;
    data.checkpoints.push_back(std::move(view));
  }

  data.snapshot = AgentQuerySnapshot{snapshot.frontier, snapshot.event_set_fingerprint(), evaluated_at};
  data.runs = std::move(runs);
  data.evidence = std::move(evidence);
  data.selections = std::move(selections);
  data.integrations = std::move(integrations);
  data.main_ref = canonical_main.canonical_ref;
  data.canonical_main = std::move(canonical_main);
  data.retained_event_count = retained_event_count;
  return data;
}

}  // namespace quorl::agent_query
