/*
 * Runs an index rebuild as a local command that can be repeated under one idempotency key.
 * rebuild_index_idempotent prepares the operation: a completed one is answered from its receipt,
 * while a new or interrupted one goes to rebuild_and_complete_index, which rebuilds and then
 * records the counts. Every successful answer is decoded from a completed receipt by
 * index_rebuild_outcome, so a first run and a replay report the same stored counts.
 */
#include "ledger/index/rebuild_command.hpp"

#include <array>
#include <variant>

#include "base/canonical.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/index/protocol.hpp"
#include "ledger/index/schema.hpp"
#include "local_commands/receipts.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

namespace {

constexpr std::uint8_t kRequestVersion = 2;
// Has to change with the number or order of the counts, because a receipt stores them without
// names.
constexpr std::uint8_t kResultVersion = 1;

// The sixteen counts in the order of the recorded result.
std::array<std::uint64_t IndexRebuildOutcome::*, 16> count_fields() {
  // Encoder and decoder both walk this list, so position alone says which count a number is.
  // Swapping two entries would make older receipts decode with those counts exchanged and no
  // error.
  return {&IndexRebuildOutcome::events_indexed,
          &IndexRebuildOutcome::actors_indexed,
          &IndexRebuildOutcome::changes_indexed,
          &IndexRebuildOutcome::runs_indexed,
          &IndexRebuildOutcome::leases_indexed,
          &IndexRebuildOutcome::intent_reservations_indexed,
          &IndexRebuildOutcome::evidence_indexed,
          &IndexRebuildOutcome::rationales_indexed,
          &IndexRebuildOutcome::context_manifests_indexed,
          &IndexRebuildOutcome::selections_indexed,
          &IndexRebuildOutcome::candidates_indexed,
          &IndexRebuildOutcome::integration_runs_indexed,
          &IndexRebuildOutcome::integration_sources_indexed,
          &IndexRebuildOutcome::conflict_sets_indexed,
          &IndexRebuildOutcome::conflict_resolutions_indexed,
          &IndexRebuildOutcome::refs_indexed};
}

ReasonResult<IndexRebuildOutcome> decode_result(std::string_view bytes) {
  local_commands::RawCursor cursor(bytes);
  const std::uint8_t version = QUORL_TRY(cursor.read_u8());
  if (version != kResultVersion) return std::unexpected(format("unsupported version {}", version));
  IndexRebuildOutcome counts;
  for (auto field : count_fields()) counts.*field = QUORL_TRY(cursor.read_u64());
  QUORL_CHECK(cursor.finish());
  return counts;
}

}  // namespace

// The repository format and index schema are part of the request, so after either changes the same
// key no longer comes with the same request bytes.
std::string encode_index_rebuild_request(std::uint32_t format) {
  canonical::Writer out;
  out.u8(kRequestVersion);
  out.u32(format);
  out.u32(kIndexSchemaVersion);
  return std::string(out.data());
}

std::string encode_index_rebuild_result(const IndexRebuildOutcome& counts) {
  canonical::Writer out;
  out.u8(kResultVersion);
  for (auto field : count_fields()) out.u64(counts.*field);
  return std::string(out.data());
}

Result<IndexRebuildCommandOutcome> index_rebuild_outcome(const local_operation::LocalOperationCompleted& completed,
                                                         bool replayed) {
  // Checked before decoding, since another command's result bytes need not be counts at all.
  if (completed.command_family != kIndexRebuildFamily)
    return fail(error::Error::repository_idempotency_key_conflict(completed.idempotency_key));
  auto counts = decode_result(completed.exact_result);
  // A receipt that does not decode is reported as an invalid repository under its own path; the
  // index is not rebuilt to replace it.
  if (!counts)
    return fail(error::Error::invalid_repository(local_commands::receipt_path(completed.operation_id),
                                                 format("invalid index-rebuild completion: {}", counts.error())));
  return IndexRebuildCommandOutcome{.operation_id = completed.operation_id,
                                    .request_digest = completed.request_digest,
                                    .counts = *counts,
                                    .replayed = replayed};
}

Result<IndexRebuildCommandOutcome> rebuild_and_complete_index(const repository::Repository& repo,
                                                              const local_operation::LocalOperationPending& pending,
                                                              bool replayed) {
  // The rebuild comes before the completion. A stop between the two leaves the operation pending,
  // and the next call with the key rebuilds again; the other order could record counts for a
  // rebuild that never finished.
  const IndexRebuildOutcome counts = QUORL_TRY(rebuild_index(repo));
  const auto control = local_commands::control_directory(repo);
  auto completed = local_operation::complete_local_operation(control, pending, encode_index_rebuild_result(counts));
  if (completed) return index_rebuild_outcome(*completed, replayed);
  // Only a key conflict is looked into further, as the operation may have been completed elsewhere
  // in the meantime.
  if (completed.error().variant() != error::Variant::RepositoryIdempotencyKeyConflict)
    return fail(std::move(completed).error());
  auto found = QUORL_TRY(local_commands::prepare_again(control, pending));
  if (!found) return fail(local_commands::recovery_required(pending.operation_id));
  // The answer is the completion found, not the counts of the rebuild just done, and so it is
  // marked as replayed.
  return index_rebuild_outcome(*found, true);
}

Result<IndexRebuildCommandOutcome> rebuild_index_idempotent(const repository::Repository& repo,
                                                            std::string_view idempotency_key) {
  // Comes first, so that a repository whose format is refused gets no pending operation.
  QUORL_CHECK(local_commands::require_local_command_format(repo));
  auto prepared = QUORL_TRY(local_operation::prepare_local_operation(
      local_commands::control_directory(repo), kIndexRebuildFamily, idempotency_key,
      encode_index_rebuild_request(repo.format)));
  // A completed operation is answered without touching the index. A resumed one rebuilds in full
  // yet still reports replayed, because an earlier call had begun it; only a newly started one
  // reports false.
  if (auto* done = std::get_if<local_operation::Completed>(&prepared)) return index_rebuild_outcome(done->completed, true);
  if (auto* started = std::get_if<local_operation::Started>(&prepared))
    return rebuild_and_complete_index(repo, started->pending, false);
  return rebuild_and_complete_index(repo, std::get<local_operation::Resumed>(prepared).pending, true);
}

}  // namespace quorl::ledger
