// Loading and replaying history, and appending to it.
//
// For each size (default 1,000, 10,000 and 100,000 Events) a history of a
// realistic mix is written through the append (prepare_event, with an index
// installer that does nothing): Actor registrations, Changes, Runs, Evidence
// with artifacts, Leases acquired, renewed and released, Candidates, and
// decisions (Selections that move `main`, rejections). Then, in a fresh
// process each, as a command would:
//   - a full load: enumeration of the namespace, reading and verifying every
//     Event, the read-ahead of the records the replay reads, the causal
//     order and the replay; in ms per 1,000 Events, with the process's peak
//     memory;
//   - one more Event appended to the history (lock, load, replay of the new
//     Event, object stored; no index), in ms.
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
#include <string>
#include <vector>

#include "error/error.hpp"
#include "ledger/append/append.hpp"
#include "ledger/append/event_inputs.hpp"
#include "ledger/load/load.hpp"
#include "ledger/replay/replay.hpp"
#include "ledger/requests/request_digests.hpp"
#include "object/typed/typed_object.hpp"
#include "operation/operation.hpp"
#include "repository/init.hpp"
#include "repository/repository.hpp"

namespace {

namespace h = quorl::history;
namespace ledger = quorl::ledger;
using quorl::id::ObjectId;

template <class T>
T must(quorl::Result<T> r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().message().c_str());
    std::exit(1);
  }
  return std::move(*r);
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

class NoIndex : public ledger::IndexInstaller {
 public:
  quorl::Result<void> install(const quorl::repository::Repository&, const ledger::HistoryLock&,
                              const ledger::LedgerSnapshot&) override {
    return quorl::ok();
  }
};

// Writes a history of `events` Events into a new repository at `root`.
class Writer {
 public:
  explicit Writer(const std::string& root)
      : repo_(must(quorl::repository::Repository::open_root(
                       must(quorl::repository::Repository::init_idempotent_internal(root, "bench", std::nullopt),
                            "init")
                           .outcome.repository.root),
                   "open")),
        lock_(must(ledger::lock_repository_control_with(repo_, true), "lock")),
        snapshot_(must(ledger::load_history_locked(repo_), "load")) {}

  std::size_t size() const { return snapshot_.events.size(); }

  void write(std::size_t events) {
    for (int i = 0; i < 8; ++i) actors_.push_back(register_actor("agent-" + std::to_string(i)));
    main_target_ = checkpoint("base", {});
    while (size() < events) work_on_a_change(events);
  }

  const quorl::repository::Repository& repo() const { return repo_; }

 private:
  h::Nonce nonce() {
    h::Nonce n{};
    const std::uint64_t v = ++nonces_;
    for (int i = 0; i < 8; ++i) n[15 - i] = static_cast<std::uint8_t>(v >> (8 * i));
    return n;
  }
  h::Timestamp tick() { return h::Timestamp{1'700'000'000 + static_cast<std::int64_t>(++clock_), 0}; }

  template <class T>
  ObjectId put(const T& record) {
    return must(repo_.objects.put(quorl::object::Object(record)), "store record").id;
  }

  ObjectId checkpoint(const std::string& content, std::vector<ObjectId> parents) {
    const ObjectId blob = put(quorl::object::Blob{content});
    const auto entry = must(quorl::object::TreeEntry::make("f", quorl::object::EntryKind::File, false, blob), "entry");
    const ObjectId tree = put(must(quorl::object::Tree::make({entry}), "tree"));
    return put(must(quorl::object::Checkpoint::make(tree, std::move(parents)), "checkpoint"));
  }

  // Appends `semantic` wrapped under `actor` with request digest `digest`.
  ObjectId append(const h::ActorId& actor, const quorl::digest::Digest& digest, h::EventPayload semantic,
                  const h::Timestamp& at) {
    auto envelope = must(h::OperationEnvelopeV1::make(actor, "k" + std::to_string(++keys_), digest, std::nullopt), "envelope");
    return append_payload(ledger::operation_payload(std::move(envelope), std::move(semantic)), at);
  }
  ObjectId append_payload(h::EventPayload payload, const h::Timestamp& at) {
    h::Event event = must(h::Event::make(nonce(), at, snapshot_.frontier, std::move(payload)), "event");
    const ObjectId id = event.id();
    snapshot_ = must(ledger::prepare_event(repo_, lock_, std::move(snapshot_), std::move(event), no_index_), "append");
    return id;
  }

  h::ActorId register_actor(const std::string& name) {
    const h::Actor actor = must(h::Actor::make(nonce(), "agent", name, std::nullopt, std::nullopt, std::nullopt), "actor");
    put(actor);
    append(actor.id(), must(ledger::actor_registration_request_digest("agent", name, std::nullopt, std::nullopt, std::nullopt), "digest"),
           h::ActorRegistered{actor.id()}, tick());
    return actor.id();
  }

  // About twelve Events: a Change and a Run on `main`, Evidence, a Lease
  // acquired, renewed and released, a Candidate, and a decision.
  void work_on_a_change(std::size_t limit) {
    const h::ActorId& actor = actors_[changes_ % actors_.size()];
    const std::string intent = "objective " + std::to_string(changes_++);
    const h::Change change = must(h::Change::make(nonce(), actor, intent), "change");
    put(change);
    append(actor, must(ledger::change_creation_request_digest(actor, intent), "digest"), h::ChangeCreated{change.id()}, tick());

    const h::Run run = must(h::Run::make(nonce(), change.id(), actor, main_target_, h::RunMode::Normal), "run");
    put(run);
    append(actor, must(ledger::run_start_request_digest(change.id(), actor, main_target_, h::RunMode::Normal), "digest"),
           h::RunStarted{run.id()}, tick());
    if (size() >= limit) return;

    const h::Timestamp acquired_at = tick();
    const auto scope = must(quorl::lease::LeaseScope::prefix("src/" + std::to_string(changes_ % 16)), "scope");
    const quorl::lease::Lease lease = must(
        quorl::lease::Lease::make(nonce(), actor, run.id(), quorl::lease::LeaseMode::Exclusive, scope,
                                  h::Timestamp{acquired_at.seconds + 600, 0}),
        "lease");
    put(lease);
    append(actor, ledger::lease_acquisition_request_digest(run.id(), lease.mode(), scope, 600), h::LeaseAcquired{lease.id()},
           acquired_at);
    const h::Timestamp renewed_at = tick();
    append(actor, ledger::lease_renewal_request_digest(lease.id(), 600),
           h::LeaseRenewed{lease.id(), h::Timestamp{renewed_at.seconds + 600, 0}}, renewed_at);

    const ObjectId result = checkpoint(intent, {main_target_});
    std::vector<quorl::evidence::EvidenceId> cited;
    for (const char* type : {"build", "test"}) {
      const ObjectId artifact = put(quorl::object::Blob{std::string(type) + " log of " + intent});
      const auto evidence = must(quorl::evidence::Evidence::make(nonce(), result, run.id(), actor, type, "pass",
                                                                 std::nullopt, artifact),
                                 "evidence");
      put(evidence);
      append(actor,
             ledger::canonical_operation_request_digest(11, std::string_view(evidence.encode_canonical()).substr(16)),
             h::EvidenceAttached{evidence.id()}, tick());
      cited.push_back(evidence.id());
    }
    quorl::operation::OperationRequestHasher release(8);
    append(actor, release.object(lease.id().id()).optional_object(std::nullopt).finish(), h::LeaseReleased{lease.id()},
           tick());
    append(actor, ledger::run_terminal_request_digest(12, run.id(), result, std::nullopt),
           h::RunCompletedCandidate{run.id(), result}, tick());
    if (size() >= limit) return;

    if (changes_ % 5 == 0) {
      append(actor, ledger::change_decision_request_digest(14, actor, change.id(), std::nullopt, std::string("not now")),
             h::ChangeRejected{actor, change.id(), std::string("not now")}, tick());
      return;
    }
    std::sort(cited.begin(), cited.end());
    const auto decision = must(quorl::provenance::SelectionDecision::make(
                                   nonce(), actor, change.id(), run.id(), result, {run.id()}, std::nullopt,
                                   std::vector<std::string>{"tests pass"}, cited, std::nullopt),
                               "decision");
    put(decision);
    auto mutation = must(h::MutationEnvelopeV1::make(actor, "k" + std::to_string(++keys_), decision.request_digest()), "mutation");
    const std::optional<ObjectId> previous = snapshot_.canonical_main
                                                 ? std::optional(snapshot_.canonical_main->main_event_id)
                                                 : std::nullopt;
    append_payload(must(ledger::operation_payload_for_mutation(
                            h::ChangeSelected{quorl::provenance::SelectionDecisionId::from_digest(decision.id().digest),
                                              result, previous, std::move(mutation)},
                            std::nullopt),
                        "wrap"),
                   tick());
    main_target_ = result;
  }

  quorl::repository::Repository repo_;
  ledger::HistoryLock lock_;
  ledger::LedgerSnapshot snapshot_;
  NoIndex no_index_;
  std::vector<h::ActorId> actors_;
  ObjectId main_target_{};
  std::uint64_t nonces_ = 0;
  std::uint64_t keys_ = 0;
  std::uint64_t clock_ = 0;
  std::uint64_t changes_ = 0;
};

struct LoadFigures {
  double enumerate = 0, read = 0, ahead = 0, order = 0, replay = 0, total = 0;
  double append_total = 0, append_prepare = 0;
  long peak_kib = 0;
  double cpu_ms = 0;  // user and system time of every thread
  std::size_t events = 0;
};

// One command's work in a fresh process: load everything, phase by phase.
LoadFigures load_in_this_process(const std::string& root) {
  LoadFigures f;
  const auto start = std::chrono::steady_clock::now();
  const auto repo = must(quorl::repository::Repository::open_root(root), "open");
  const auto lock = must(ledger::lock_repository_control_with(repo, false), "lock");
  auto t = std::chrono::steady_clock::now();
  auto ns = must(ledger::event_namespace_with_limit(repo, std::nullopt), "enumerate");
  f.enumerate = ms_since(t);
  t = std::chrono::steady_clock::now();
  ledger::EventMap events = must(ledger::read_namespace_events(repo, ns), "read");
  f.read = ms_since(t);
  t = std::chrono::steady_clock::now();
  ledger::ReadAhead ahead = ledger::read_records_ahead(repo, events);
  f.ahead = ms_since(t);
  t = std::chrono::steady_clock::now();
  must(ledger::topological_order(events), "order");
  f.order = ms_since(t);
  t = std::chrono::steady_clock::now();
  const ledger::LedgerSnapshot snapshot = must(ledger::replay_events(repo, std::move(events), &ahead), "replay");
  f.replay = ms_since(t) - f.order;  // replay_events orders again first
  f.total = ms_since(start);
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

// Runs `mode` on `root` in a fresh process (this program again), as a command
// would run: nothing inherited but the arguments.
LoadFigures in_fresh_process(const char* self, const char* mode, const std::string& root) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) std::exit(1);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::execl(self, self, mode, root.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  LoadFigures f;
  if (::read(pipe_fds[0], &f, sizeof f) != sizeof f) {
    std::fprintf(stderr, "%s failed\n", mode);
    std::exit(1);
  }
  ::waitpid(pid, nullptr, 0);
  ::close(pipe_fds[0]);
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
  if (argc == 4 && std::string_view(argv[1]) == "--write") {  // keeps the history, for profiling
    Writer(argv[2]).write(std::strtoull(argv[3], nullptr, 10));
    return 0;
  }
  const char* self = "/proc/self/exe";
  std::string parent = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  std::vector<std::size_t> sizes;
  if (argc > 1) parent = argv[1];
  for (int i = 2; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {1'000, 10'000, 100'000};

  for (std::size_t size : sizes) {
    std::string dir = parent + "/quorl-history-bench-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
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
      LoadFigures f = in_fresh_process(self, "--load", root);
      if (f.total < best.total) best = f;
    }
    const double per_k = 1000.0 / static_cast<double>(best.events);
    std::printf(
        "%7zu Events (written in %.1f s): load %.1f ms = %.2f ms per 1k Events "
        "[enumerate %.2f, read %.2f, read-ahead %.2f, order %.2f, replay %.2f per 1k]; CPU %.1f ms; peak memory %.1f MiB\n",
        best.events, build_s, best.total, best.total * per_k, best.enumerate * per_k, best.read * per_k,
        best.ahead * per_k, best.order * per_k, best.replay * per_k, best.cpu_ms, best.peak_kib / 1024.0);
    const LoadFigures appended = in_fresh_process(self, "--append", root);
    std::printf("%7s append one Event: %.1f ms in all (lock, load, replay, store), %.2f ms in prepare_event\n", "",
                appended.append_total, appended.append_prepare);
    std::fflush(stdout);
    std::filesystem::remove_all(dir);
  }
  return 0;
}
