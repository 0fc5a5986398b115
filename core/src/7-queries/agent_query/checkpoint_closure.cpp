#include "agent_query/checkpoint_closure.hpp"

#include <cstddef>
#include <optional>
#include <vector>

#include "base/thread_pool.hpp"
#include "error/error.hpp"
#include "object/typed/typed_object.hpp"
#include "repository/repository.hpp"

namespace quorl::agent_query {

using error::Error;

namespace {

// Below this many Checkpoints to read a wave is read on the caller alone.
constexpr std::size_t kReadsPerThread = 16;

// Reads on the pool each of `ids` not already in `ahead`, keeping those
// that read; one that fails is left for the walk to read and report.
void read_wave(const repository::Repository& repo, const std::vector<id::ObjectId>& ids, CheckpointReadAhead& ahead) {
  std::vector<std::optional<object::Object>> read(ids.size());
  thread_pool::run(
      ids.size(),
      [&](std::size_t i) {
        if (auto object = repo.objects.read(ids[i])) read[i] = std::move(*object);
      },
      kReadsPerThread);
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (read[i]) ahead.emplace(ids[i], std::move(*read[i]));
}

}  // namespace

std::vector<id::ObjectId> recorded_checkpoints(const ledger::LedgerSnapshot& snapshot) {
  std::set<id::ObjectId> seeds;
  for (const auto& [run_id, record] : snapshot.runs) {
    seeds.insert(record.run.base());
    if (record.terminal && record.terminal->result_checkpoint_id) seeds.insert(*record.terminal->result_checkpoint_id);
  }
  for (const ledger::CheckpointCaptureView& capture : snapshot.checkpoint_captures) seeds.insert(capture.checkpoint_id);
  for (const auto& [evidence_id, record] : snapshot.evidence) seeds.insert(record.evidence.checkpoint());
  for (const auto& [run_id, record] : snapshot.integrations) {
    seeds.insert(record.plan.destination_checkpoint_id());
    for (const integration::IntegrationSource& source : record.plan.sources()) {
      seeds.insert(source.base_checkpoint_id());
      seeds.insert(source.result_checkpoint_id());
    }
    if (record.application && record.application->result_checkpoint_id)
      seeds.insert(*record.application->result_checkpoint_id);
    if (record.resolution) seeds.insert(record.resolution->result_checkpoint_id);
  }
  return std::vector<id::ObjectId>(seeds.begin(), seeds.end());
}

CheckpointReadAhead read_checkpoints_ahead(const repository::Repository& repo, const std::vector<id::ObjectId>& ids,
                                           std::uint64_t maximum) {
  CheckpointReadAhead ahead;
  if (ids.size() > maximum) {
    read_wave(repo, std::vector<id::ObjectId>(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(maximum)), ahead);
  } else {
    read_wave(repo, ids, ahead);
  }
  return ahead;
}

// The walk's answer and its failures are those of reading one Checkpoint
// after another. The seeds the map does not hold, as many as the budget
// leaves room for, are read ahead on the pool before the walk starts (a
// data set's seeds are most of its Checkpoints), unless the caller read
// them ahead already; one that failed ahead is read again by the walk,
// which reports its own failure where it meets it.
Result<std::set<id::ObjectId>> load_agent_checkpoint_closure(const repository::Repository& repo,
                                                             const std::vector<id::ObjectId>& seeds,
                                                             CheckpointMetadataMap& metadata, std::uint64_t maximum,
                                                             CheckpointReadAhead* given) {
  std::set<id::ObjectId> pending(seeds.begin(), seeds.end());
  std::set<id::ObjectId> visited;
  CheckpointReadAhead own;
  CheckpointReadAhead& ahead = given != nullptr ? *given : own;
  if (metadata.size() < maximum) {
    std::vector<id::ObjectId> wave;
    std::uint64_t room = maximum - metadata.size();
    for (const id::ObjectId& seed : pending) {
      if (room == 0) break;
      if (metadata.contains(seed)) continue;
      --room;
      if (!ahead.contains(seed)) wave.push_back(seed);
    }
    read_wave(repo, wave, ahead);
  }
  while (!pending.empty()) {
    const id::ObjectId checkpoint_id = *pending.begin();
    pending.erase(pending.begin());
    if (!visited.insert(checkpoint_id).second) continue;
    if (auto known = metadata.find(checkpoint_id); known != metadata.end()) {
      pending.insert(known->second.parents.begin(), known->second.parents.end());
      continue;
    }
    if (metadata.size() >= maximum) return fail(Error::query_budget_exceeded(metadata.size(), maximum));
    std::optional<object::Object> read;
    if (auto found = ahead.find(checkpoint_id); found != ahead.end()) {
      read.emplace(std::move(found->second));
      ahead.erase(found);
    } else {
      read.emplace(QUORL_TRY(repo.objects.read(checkpoint_id)));
    }
    const auto* checkpoint = read->get<object::Checkpoint>();
    if (checkpoint == nullptr)
      return fail(Error::object_type_mismatch(checkpoint_id, id::ObjectKind::Checkpoint, read->kind()));
    pending.insert(checkpoint->parents().begin(), checkpoint->parents().end());
    metadata.emplace(checkpoint_id, AgentCheckpointMetadata{checkpoint->parents(), checkpoint->root()});
  }
  return visited;
}

Result<bool> checkpoint_is_history_visible(const repository::Repository& repo, const ledger::LedgerSnapshot& snapshot,
                                           const id::ObjectId& checkpoint) {
  CheckpointMetadataMap metadata;
  const std::set<id::ObjectId> visible =
      QUORL_TRY(load_agent_checkpoint_closure(repo, recorded_checkpoints(snapshot), metadata));
  return visible.contains(checkpoint);
}

}  // namespace quorl::agent_query
