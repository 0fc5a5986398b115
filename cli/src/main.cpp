// Process entry of qz / quorl: one invocation runs one command and ends.
//
// Order of work: collect the raw words, scan them for the output mode of a
// usage error, parse, answer help and version, report usage errors, launch
// `lens` here or dispatch every other command, and print exactly one
// outcome. Nothing reaches standard output before the dispatcher has
// returned.
//
// A usage error's text quotes what the caller wrote. For a person it is
// escaped as every other human failure line is; the envelope keeps it as
// it is, and JSON escaping covers its control characters.

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/process_memory.hpp"
#include "base/thread_pool.hpp"
#include "checkpoint/commands/root_capture.hpp"
#include "checkpoint/source/capture.hpp"
#include "checkpoint/source/capture_walk.hpp"
#include "checkpoint/stat_cache/command_files.hpp"
#include "checkpoint/stat_cache/stat_cache.hpp"
#include "checkpoint/tree/blob_record.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "dispatch/command_line.hpp"
#include "dispatch/arms/lens.hpp"
#include "dispatch/execute.hpp"
#include "dispatch/registry.hpp"
#include "grammar/input.hpp"
#include "grammar/root.hpp"
#include "ledger/load/frontier_record.hpp"
#include "ledger/load/load.hpp"
#include "ledger/index/delta.hpp"
#include "ledger/index/proof_values.hpp"
#include "ledger/index/proven_index.hpp"
#include "ledger/index/settled_shards.hpp"
#include "ledger/index/snapshot_install.hpp"
#include "ledger/load/shard_record.hpp"
#include "ledger/mutations/leases.hpp"
#include "ledger/replay/actor_mutations.hpp"
#include "ledger/replay/held_bytes.hpp"
#include "ledger/replay/snapshot_codec.hpp"
#include "ledger/views/selection.hpp"
#include "load/command_guide.hpp"
#include "output/envelope.hpp"
#include "render/human_helpers.hpp"
#include "store/store.hpp"
#include "unix_fs/memory_room.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/remove/remove.hpp"
#include "workspace/status/comparison.hpp"
#include "workspace/scan/scan.hpp"

namespace {

using namespace quorl::cli;

// True when some raw word is exactly "--human" and none is exactly "--json".
// Only this decides how a usage error is reported.
bool early_human(const std::vector<std::string>& raw) {
  bool human = false;
  for (const std::string& word : raw) {
    if (word == "--json") return false;
    if (word == "--human") human = true;
  }
  return human;
}

int report_usage(const grammar::UsageError& error, bool human) {
  if (human) {
    (void)write_all(2, error.text);
    return 2;
  }
  // The envelope's message is the same text, its final line break included.
  return report_usage_error(error.text);
}

// Help and version text on standard output. A text that could not be
// written is a failure, not a success: callers reading the version from a
// pipe must not take an empty answer for a good one.
int print_text(std::string_view text) {
  if (auto written = write_all(1, text); !written) {
    print_output_failure(written.error());
    return 1;
  }
  return 0;
}

int run(const std::vector<std::string>& raw) {
  const bool human_usage = early_human(raw);
  const std::vector<std::string> words(raw.begin() + (raw.empty() ? 0 : 1), raw.end());
  auto outcome = parse_command_line(words, human_usage ? &escape_line : nullptr);

  if (const auto* help = std::get_if<grammar::HelpRequest>(&outcome)) return print_text(help->text);
  if (const auto* version = std::get_if<grammar::VersionRequest>(&outcome)) return print_text(version->text);
  if (const auto* usage = std::get_if<grammar::UsageError>(&outcome)) return report_usage(*usage, human_usage);

  const auto& parsed = std::get<grammar::ParsedCommandLine>(outcome);
  auto globals = GlobalOptions::read(parsed.root());
  if (!globals) return report_usage(globals.error(), human_usage);

  const CommandEntry& entry = entry_of(parsed);
  // `lens` replaces this process with the inspector; it returns only to
  // report a failure.
  if (is_launched_by_entry(entry)) return launch_lens(parsed, *globals);
  // A page of the replay checkpoint that fails once the command began to
  // answer from it sends the whole command to the written load: run again
  // from the start, once, with the checkpoint ignored, its first run's
  // result dropped (ledger/replay/held_bytes.hpp argues why the answer is
  // the written load's). Nothing was printed yet.
  const StandardInputKept input;
  // A rewrite of the replay checkpoint a load finds due waits until the
  // command has answered and let its lock go, so that other commands do
  // not wait for it; it runs when this scope ends, after the outcome is
  // printed.
  const quorl::ledger::RefreshAfterCommand refresh_after_command;
  auto result = [&] {
    try {
      return execute(entry, parsed, *globals);
    } catch (const quorl::ledger::CheckpointPageUnproved&) {
      quorl::ledger::set_replay_checkpoint_ignored(true);
      return execute(entry, parsed, *globals);
    }
  }();
  if (!result) {
    report_failure(globals->json, globals->human, entry.identity, result.error());
    return 1;
  }
  // A success too large to print is reported with what the command guide
  // says of the identity it carries.
  return print_success(std::move(*result), globals->json, globals->human, &quorl::load::output_limit_disposition);
}

bool switched_on(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace

int main(int argc, char** argv) {
  quorl::process_memory::prepare_for_short_command(quorl::unix_fs::free_huge_page_room());
  // A closed pipe must surface as a failed write (exit 1), not a killed process.
  std::signal(SIGPIPE, SIG_IGN);
  // A walk 1,024 directories deep holds one descriptor per level, beyond the
  // common soft limit of 1,024; the hard limit is the process's to take.
  quorl::unix_fs::raise_descriptor_limit();
  // Tests run commands with and without each derived shortcut (the replay
  // checkpoint, its body digest standing for each Event's hash, the stat
  // caches, stored objects proved by their status, the record of Event
  // shards, a listed Event file known by its inode number, a writer's own
  // shards taken with the names it knows, the files one
  // command has already read, what one
  // command has verified, the record of Blobs read whole, the proven query
  // index of strict reads and the shards its reads found settled, the key order of a full index build, the second
  // listing of a settled directory, a parent's graph known durable, an
  // unchanged root stored without a walk and its Tree's verified size, a
  // removal's guard passed at its preparation, the kinds a Workspace scan
  // takes from its listings, a root capture's statuses taken from its stat
  // cache until its final check, a status's scan taken from its projection's
  // walk, the recorded writes read in place from the
  // checkpoint's chunks, the replay indexes stored in it, the marks of
  // object directories already flushed, an append's Events before it known
  // from the proof record) and compare the answers; a switch
  // only forces the written path. Two more switches change no shortcut but
  // when a thing runs: a Workspace's walk made only after its load, in
  // sequence, as a comparison for the walk made beside it; and another a
  // writer's checkpoint decoded only once it holds the lock, as a comparison
  // for the decoding made while it waits.
  if (switched_on("QUORL_TEST_IGNORE_REPLAY_CHECKPOINT")) quorl::ledger::set_replay_checkpoint_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_CHECKPOINT_READ_AHEAD")) quorl::ledger::set_checkpoint_read_ahead_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_BODY_PROOF")) quorl::ledger::replay_checkpoint::set_event_ids_rehashed(true);
  if (switched_on("QUORL_TEST_IGNORE_STAT_CACHE")) quorl::checkpoint::stat_cache::set_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_COMMAND_FILES")) quorl::checkpoint::stat_cache::set_command_files_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_STATUS_PROOF")) quorl::store::set_status_proof_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_DURABLE_MARKS")) quorl::store::set_durable_marks_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_SHARD_PROOF")) quorl::ledger::shard_record::set_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_LISTED_INODES")) quorl::ledger::set_listed_inodes_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_KNOWN_SHARD_NAMES")) quorl::ledger::set_known_shard_names_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_COMMAND_MEMO")) quorl::checkpoint::set_command_memo_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_BLOB_RECORD")) quorl::checkpoint::blob_record::set_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_INDEX_READS")) quorl::ledger::set_index_reads_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_INDEX_SHARDS")) quorl::ledger::index_proof::set_settled_shards_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_KEY_ORDER_BUILD")) quorl::ledger::index_writer::set_key_order_build_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_SETTLED_LISTINGS")) quorl::checkpoint::set_settled_listings_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_CACHED_STATUSES")) quorl::checkpoint::set_cached_statuses_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_DURABLE_GRAPH")) quorl::checkpoint::set_durable_graph_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_STORED_ROOT")) quorl::checkpoint::set_stored_root_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_LENT_ROOT_TREE")) quorl::checkpoint::set_lent_root_tree_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_PREPARED_GUARD")) quorl::workspace::set_prepared_guard_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_LISTED_TYPES")) quorl::workspace::set_listed_types_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_WALKED_METADATA")) quorl::workspace::set_walked_metadata_ignored(true);
  if (switched_on("QUORL_TEST_SERIAL_WORKSPACE_WALK")) quorl::workspace::set_workspace_walk_serial(true);
  if (switched_on("QUORL_TEST_IGNORE_HELD_MUTATIONS")) quorl::ledger::ActorMutations::set_held_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_HELD_EVENTS")) quorl::ledger::EventMap::set_held_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_DEFERRED_CAUSAL_INDEX")) quorl::ledger::CausalIndex::set_deferred_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_RECORDED_FRONTIER")) {
    quorl::ledger::CausalIndex::set_recorded_frontier_ignored(true);
    quorl::ledger::frontier_record::set_ignored(true);
  }
  if (switched_on("QUORL_TEST_IGNORE_HELD_RECORDS")) quorl::ledger::set_held_records_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_LISTED_KEYS")) quorl::ledger::set_listed_keys_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_PAGE_UNITS")) quorl::ledger::replay_checkpoint::set_page_units_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_REMEMBERED_VALUES")) quorl::ledger::index_proof::set_remembered_values_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_STORED_COUNTS")) quorl::ledger::index_writer::set_stored_counts_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_RECORDED_FINGERPRINT"))
    quorl::ledger::index_writer::set_recorded_fingerprint_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_INSERTED_REHASH")) quorl::ledger::set_inserted_rehash_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_STORED_REPLAY_INDEXES")) quorl::ledger::set_stored_replay_indexes_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_STORED_ID_ORDER")) quorl::ledger::set_stored_id_order_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_UNRELEASED_LEASES")) quorl::ledger::set_unreleased_leases_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_ACCEPTANCE_INDEX")) quorl::ledger::set_acceptance_index_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_DEFERRED_EVENT_STAMPS")) quorl::ledger::set_event_stamps_kept(true);
  if (switched_on("QUORL_TEST_IGNORE_COPIED_EVENTS")) quorl::ledger::set_events_copy_ignored(true);
  if (switched_on("QUORL_TEST_IGNORE_PAGED_LISTING")) quorl::ledger::set_paged_listing_ignored(true);
  std::vector<std::string> raw(argv, argv + argc);
  int status = 0;
  {
    // Helpers kept for the command, so that a call to the pool costs no
    // thread start; let go here, once everything is printed, idle.
    const quorl::thread_pool::ProcessThreads threads;
    status = run(raw);
  }
  return status;
}
