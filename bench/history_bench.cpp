// Loading and replaying history, and appending to it.
//
// For each size (default 1,000, 10,000 and 100,000 Events) a history of a
// realistic mix is written through the append (prepare_event, with an index
// installer that does nothing): Actor registrations, Changes, Runs, Evidence
// with artifacts, Leases acquired, renewed and released, Candidates, and
// decisions (Selections that move `main`, rejections). Then, in a fresh
// process each, as a command would:
//   - a full load: enumeration of the namespace (with, timed apart, what its
//     one statx per Event file costs when made again), reading and verifying every
//     Event, the causal order, and the replay with the read-ahead of what
//     it reads running alongside; in ms per 1,000 Events, with the
//     process's peak memory;
//   - one more Event appended to the history (lock, load, replay of the new
//     Event, object stored; no index), in ms;
//   - in a process prepared as a command prepares its memory: the full load
//     again, the loaded snapshot written as the body of a replay checkpoint,
//     and, in another such process, that body read back (its heap made
//     present ahead as a load makes it); the medians of three of each, with
//     the body's size, the reading beside the load it stands in for.
//
// Usage: history_bench [parent directory] [sizes...]   (default /dev/shm when
// it exists, else /tmp; on a memory file system the writes of the build cost
// nothing, and the loads read the page cache either way)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/process_memory.hpp"
#include "error/error.hpp"
#include "history_writer.hpp"
#include "ledger/append/append.hpp"
#include "ledger/append/event_inputs.hpp"
#include "ledger/load/load.hpp"
#include "ledger/replay/replay.hpp"
#include "ledger/replay/snapshot_codec.hpp"
#include "ledger/requests/request_digests.hpp"
#include "object/typed/typed_object.hpp"
#include "operation/operation.hpp"
#include "repository/init.hpp"
#include "repository/repository.hpp"
#include "unix_fs/identity.hpp"

namespace {

using namespace quorl::bench;

struct LoadFigures {
  double enumerate = 0, identify = 0, read = 0, order = 0, replay = 0, total = 0;
  double append_total = 0, append_prepare = 0;
  double encode = 0, decode = 0;
  std::size_t body_bytes = 0;
  long peak_kib = 0;
  double cpu_ms = 0;  // user and system time of every thread
  std::size_t events = 0;
};

template <class T>
T must_io(quorl::unix_fs::IoResult<T> r) {
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().to_string().c_str());
    std::exit(1);
  }
  return std::move(*r);
}

// One command's work in a fresh process: load everything, phase by phase.
LoadFigures load_in_this_process(const std::string& root) {
  LoadFigures f;
  const auto start = std::chrono::steady_clock::now();
  const auto repo = must(quorl::repository::Repository::open_root(root), "open");
  const auto lock = must(ledger::lock_repository_control_with(repo, false), "lock");
  auto t = std::chrono::steady_clock::now();
  auto ns = must(ledger::event_namespace_with_limit(repo, std::nullopt), "enumerate");
  f.enumerate = ms_since(t);
  // What the walk's statx of each Event file costs: the same calls again,
  // through each shard opened once.
  t = std::chrono::steady_clock::now();
  {
    std::string shard_name;
    std::optional<quorl::unix_fs::DirFd> shard;
    for (const quorl::id::ObjectId& event_id : ns.event_ids) {
      const std::string hex = quorl::id::encode_hex(event_id.digest);
      if (hex.substr(0, 2) != shard_name) {
        shard_name = hex.substr(0, 2);
        shard = must_io(ns.b3()->open_dir(shard_name));
      }
      must_io(quorl::unix_fs::identify(*shard, hex.substr(2)));
    }
  }
  f.identify = ms_since(t);
  t = std::chrono::steady_clock::now();
  ledger::EventMap events = must(ledger::read_namespace_events(repo, ns), "read");
  f.read = ms_since(t);
  t = std::chrono::steady_clock::now();
  must(ledger::topological_order(events), "order");
  f.order = ms_since(t);
  t = std::chrono::steady_clock::now();
  const ledger::LedgerSnapshot snapshot = must(ledger::replay_reading_ahead(repo, std::move(events)), "replay");
  f.replay = ms_since(t) - f.order;  // the replay orders again first
  f.total = ms_since(start);
  f.events = snapshot.events.size();
  return f;
}

// What the load's heap takes per Event, made present ahead of a reading of
// the body as the load makes it present ahead of reading the Events.
constexpr std::size_t kHeapBytesPerEvent = 1024;

// A command's full load, then the snapshot written as a body to `body_file`.
LoadFigures encode_in_prepared_process(const std::string& root, const std::string& body_file) {
  quorl::process_memory::prepare_for_short_command();
  LoadFigures f;
  auto t = std::chrono::steady_clock::now();
  const auto repo = must(quorl::repository::Repository::open_root(root), "open");
  const auto lock = must(ledger::lock_repository_control_with(repo, false), "lock");
  const ledger::LedgerSnapshot snapshot = must(ledger::load_history_locked(repo), "load");
  f.total = ms_since(t);
  f.events = snapshot.events.size();
  t = std::chrono::steady_clock::now();
  const std::string body = ledger::encode_snapshot_body(snapshot);
  f.encode = ms_since(t);
  f.body_bytes = body.size();
  std::ofstream(body_file, std::ios::binary) << body;
  return f;
}

// The body of `events` Events read back by a command that holds it in memory.
LoadFigures decode_in_prepared_process(const std::string& body_file, std::size_t events) {
  quorl::process_memory::prepare_for_short_command();
  std::stringstream bytes;
  bytes << std::ifstream(body_file, std::ios::binary).rdbuf();
  const std::string body = bytes.str();
  LoadFigures f;
  const auto t = std::chrono::steady_clock::now();
  quorl::process_memory::populate_heap_ahead(events * kHeapBytesPerEvent);
  const ledger::LedgerSnapshot snapshot = must(ledger::decode_snapshot_body(body), "decode");
  f.decode = ms_since(t);
  f.events = snapshot.events.size();
  return f;
}

// A write in a fresh process: lock, load, one Event appended (no index).
LoadFigures append_in_this_process(const std::string& root) {
  LoadFigures f;
  const auto start = std::chrono::steady_clock::now();
  const auto repo = must(quorl::repository::Repository::open_root(root), "open");
  const auto lock = must(ledger::lock_repository_control_with(repo, true), "lock");
  ledger::LedgerSnapshot snapshot = must(ledger::load_history_locked(repo), "load");
  const auto& [actor_id, actor] = *snapshot.actors.begin();
  const std::string intent = "one more";
  const h::Change change = must(h::Change::make(must(ledger::random_nonce(repo), "nonce"), actor_id, intent), "change");
  must(repo.objects.put(quorl::object::Object(change)), "store change");
  const h::Nonce key_nonce = must(ledger::random_nonce(repo), "nonce");
  const std::string key = "one-more-" + quorl::id::encode_hex(quorl::digest::domain_hash("bench", std::string_view(
                                            reinterpret_cast<const char*>(key_nonce.data()), key_nonce.size())));
  auto envelope = must(h::OperationEnvelopeV1::make(actor_id, key,
                                                    must(ledger::change_creation_request_digest(actor_id, intent), "d"),
                                                    std::nullopt),
                       "envelope");
  h::Event event = must(h::Event::make(must(ledger::random_nonce(repo), "nonce"),
                                       must(ledger::current_timestamp(repo.control_path), "now"), snapshot.frontier,
                                       ledger::operation_payload(std::move(envelope), h::ChangeCreated{change.id()})),
                        "event");
  NoIndex no_index;
  const auto t = std::chrono::steady_clock::now();
  snapshot = must(ledger::prepare_event(repo, lock, std::move(snapshot), std::move(event), no_index), "append");
  f.append_prepare = ms_since(t);
  f.append_total = ms_since(start);
  f.events = snapshot.events.size();
  return f;
}

// The child's side: the figures, with the peak memory, written raw to stdout.
int report(LoadFigures f) {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  f.peak_kib = usage.ru_maxrss;
  f.cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  return ::write(1, &f, sizeof f) == sizeof f ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--load") return report(load_in_this_process(argv[2]));
  if (argc == 3 && std::string_view(argv[1]) == "--append") return report(append_in_this_process(argv[2]));
  if (argc == 4 && std::string_view(argv[1]) == "--encode") return report(encode_in_prepared_process(argv[2], argv[3]));
  if (argc == 4 && std::string_view(argv[1]) == "--decode")
    return report(decode_in_prepared_process(argv[2], std::strtoull(argv[3], nullptr, 10)));
  if (argc == 4 && std::string_view(argv[1]) == "--write") {  // keeps the history, for profiling
    Writer(argv[2]).write(std::strtoull(argv[3], nullptr, 10));
    return 0;
  }
  const SizedRuns runs = sized_runs(argc, argv, {1'000, 10'000, 100'000});
  for (std::size_t size : runs.sizes) {
    const std::string dir = scratch_directory(runs.parent, "history-bench");
    const std::string root = dir + "/repo";
    auto start = std::chrono::steady_clock::now();
    {
      Writer writer(root);
      writer.write(size);
    }
    const double build_s = ms_since(start) / 1000;

    LoadFigures best;
    best.total = 1e18;
    for (int round = 0; round < 3; ++round) {
      LoadFigures f = in_fresh_process<LoadFigures>({"--load", root});
      if (f.total < best.total) best = f;
    }
    const double per_k = 1000.0 / static_cast<double>(best.events);
    std::printf(
        "%7zu Events (written in %.1f s): load %.1f ms = %.2f ms per 1k Events "
        "[enumerate %.2f (its statx per Event file, made again on one thread: %.2f), read %.2f, order %.2f, "
        "replay and read-ahead %.2f per 1k]; CPU %.1f ms; peak memory %.1f MiB\n",
        best.events, build_s, best.total - best.identify, (best.total - best.identify) * per_k,
        best.enumerate * per_k, best.identify * per_k, best.read * per_k,
        best.order * per_k, best.replay * per_k, best.cpu_ms, best.peak_kib / 1024.0);
    std::vector<double> loads, encodes, decodes;
    std::size_t body_bytes = 0;
    const std::string body_file = dir + "/snapshot-body";
    for (int round = 0; round < 3; ++round) {
      const LoadFigures encoded = in_fresh_process<LoadFigures>({"--encode", root, body_file});
      loads.push_back(encoded.total);
      encodes.push_back(encoded.encode);
      body_bytes = encoded.body_bytes;
      decodes.push_back(
          in_fresh_process<LoadFigures>({"--decode", body_file, std::to_string(encoded.events)}).decode);
    }
    const double prepared_load = median(loads), decode = median(decodes);
    std::printf("%7s snapshot body: %.1f MiB (%.0f bytes per Event); prepared as a command: load %.1f ms, "
                "encode %.1f ms, decode %.1f ms (%.2fx the load)\n",
                "", static_cast<double>(body_bytes) / 1048576.0,
                static_cast<double>(body_bytes) / static_cast<double>(best.events), prepared_load, median(encodes),
                decode, decode / prepared_load);
    const LoadFigures appended = in_fresh_process<LoadFigures>({"--append", root});
    std::printf("%7s append one Event: %.1f ms in all (lock, load, replay, store), %.2f ms in prepare_event\n", "",
                appended.append_total, appended.append_prepare);
    std::fflush(stdout);
    std::filesystem::remove_all(dir);
  }
  return 0;
}
