// Writing a history of a realistic mix for the benchmarks, straight through
// the append (prepare_event, with an index installer that does nothing):
// Actor registrations, Changes, Runs, Evidence with artifacts, Leases
// acquired, renewed and released, Candidates, and decisions (Selections
// that move `main`, rejections); or a road of acceptances over Checkpoints
// the caller stored. One writer holds the lock and its snapshot
// for the whole history, so writing N Events costs N suffix replays, each
// of the one new Event (the frontier it extends is kept, never found by a
// walk of every Event): a million Events take minutes, spent mostly in the
// store's protocol for each new object. The history is a scratch file set
// its benchmark needs durable once, before it is timed, not per Event: its
// Events are written with the syncs of files and directories deferred
// (unix_fs/fault.hpp), and the whole file system made durable by one
// syncfs when they are all written. A Writer made with
// Syncs::EachStep syncs every step as a command does, and writes the same
// bytes.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "shell.hpp"
#include "ledger/append/append.hpp"
#include "ledger/append/event_inputs.hpp"
#include "ledger/load/load.hpp"
#include "ledger/requests/request_digests.hpp"
#include "object/typed/typed_object.hpp"
#include "operation/operation.hpp"
#include "repository/init.hpp"
#include "repository/repository.hpp"
#include "unix_fs/fault.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::bench {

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

inline double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The median, in milliseconds, of `runs` timings of `work` in this process.
template <class Work>
double median_ms_in_process(int runs, const Work& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(ms_since(start));
  }
  return median(std::move(times));
}

// The command line of a benchmark over history sizes:
// [parent directory] [sizes...]; the parent defaults to /dev/shm where it
// exists (the writes of the build cost nothing there), else /tmp.
struct SizedRuns {
  std::string parent;
  std::vector<std::size_t> sizes;
};

inline SizedRuns sized_runs(int argc, char** argv, std::vector<std::size_t> defaults) {
  SizedRuns runs{std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp", {}};
  if (argc > 1) runs.parent = argv[1];
  for (int i = 2; i < argc; ++i) runs.sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (runs.sizes.empty()) runs.sizes = std::move(defaults);
  return runs;
}

// A fresh directory under `parent` for one size of the benchmark `name`.
inline std::string scratch_directory(const std::string& parent, const std::string& name) {
  std::string dir = parent + "/quorl-" + name + "-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return dir;
}

// Runs this program again with `args` in a fresh process, as a command
// would run (nothing inherited but the arguments), and reads back the raw
// `Figures` the child writes to its standard output; exits when it fails.
template <class Figures>
Figures in_fresh_process(const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) std::exit(1);
  std::fflush(nullptr);
  // Made before the fork: until it executes, the child of a parent with
  // threads may make only async-signal-safe calls, and an allocation there
  // can wait forever on a lock another thread held at the fork.
  static char self[] = "/proc/self/exe";
  std::vector<char*> argv{self};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::execv(self, argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  Figures f;
  if (::read(pipe_fds[0], &f, sizeof f) != sizeof f) {
    std::fprintf(stderr, "%s failed\n", args.empty() ? "child" : args.front().c_str());
    std::exit(1);
  }
  ::waitpid(pid, nullptr, 0);
  ::close(pipe_fds[0]);
  return f;
}

// Objects written straight into a store, for histories whose Checkpoints
// the benchmark shapes itself.
class Builder {
 public:
  explicit Builder(const quorl::repository::Repository& repo) : repo_(repo) {}

  ObjectId put(quorl::object::Object object) { return must(repo_.objects.put(object), "store").id; }
  ObjectId blob(std::string bytes) { return put(quorl::object::Object(quorl::object::Blob{std::move(bytes)})); }
  ObjectId tree(std::vector<quorl::object::TreeEntry> entries) {
    return put(quorl::object::Object(must(quorl::object::Tree::make(std::move(entries)), "tree")));
  }
  static quorl::object::TreeEntry entry(const std::string& name, quorl::object::EntryKind kind, const ObjectId& object) {
    return must(quorl::object::TreeEntry::make(name, kind, false, object), "entry");
  }

 private:
  const quorl::repository::Repository& repo_;
};

class NoIndex : public ledger::IndexInstaller {
 public:
  quorl::Result<void> install(const quorl::repository::Repository&, const ledger::HistoryLock&,
                              const ledger::LedgerSnapshot&) override {
    return quorl::ok();
  }
};

// How a Writer's Events reach the disk: each step synced as a command
// syncs it, or every sync deferred to one of the whole file system once
// they are written.
enum class Syncs { Deferred, EachStep };

// Syncs deferred for the life of the value (unless `syncs` asks for each
// step's), the file system holding `root` made durable by finish().
class DeferredSyncs {
 public:
  DeferredSyncs(quorl::unix_fs::DirFd root, Syncs syncs) : root_(std::move(root)) {
    if (syncs == Syncs::Deferred && !quorl::unix_fs::fault::defer_syncs(true)) {
      std::fprintf(stderr, "syncs cannot be deferred while power-cut effects are recorded\n");
      std::exit(1);
    }
  }
  ~DeferredSyncs() { finish(); }
  DeferredSyncs(const DeferredSyncs&) = delete;
  DeferredSyncs& operator=(const DeferredSyncs&) = delete;

  // Every step from now on syncs as a command's does, and what the deferred
  // ones wrote is made durable by one syncfs (even when nothing was
  // deferred: it costs one flush).
  void finish() {
    if (finished_) return;
    finished_ = true;
    (void)quorl::unix_fs::fault::defer_syncs(false);
    if (!root_.sync_filesystem()) {
      std::fprintf(stderr, "the syncfs that makes the history durable failed\n");
      std::exit(1);
    }
  }

 private:
  quorl::unix_fs::DirFd root_;
  bool finished_ = false;
};

// Writes a history of `events` Events into a new repository at `root`.
class Writer {
 public:
  explicit Writer(const std::string& root, Syncs syncs = Syncs::Deferred)
      : syncs_(syncs),
        repo_(must(quorl::repository::Repository::open_root(
                       must(quorl::repository::Repository::init_idempotent_internal(root, "bench", std::nullopt),
                            "init")
                           .outcome.repository.root),
                   "open")),
        lock_(must(ledger::lock_repository_control_with(repo_, true), "lock")),
        snapshot_(must(ledger::load_history_locked(repo_), "load")) {}

  std::size_t size() const { return snapshot_.events.size(); }

  void write(std::size_t events) {
    DeferredSyncs deferred(repo_.root_dir, syncs_);
    for (int i = 0; i < 8; ++i) actors_.push_back(register_actor("agent-" + std::to_string(i)));
    main_target_ = checkpoint("base", {});
    while (size() < events) work_on_a_change(events);
    deferred.finish();
  }

  // A road of acceptances over Checkpoints the caller stored: one Actor, and
  // per result, in order, a Change, its Run on `main` (the first on
  // `base`), completed as a Candidate holding the result, and a Selection
  // Decision that moves `main` to it. Each result must have the previous
  // `main` among its parents.
  void accept_road(const ObjectId& base, const std::vector<ObjectId>& results) {
    DeferredSyncs deferred(repo_.root_dir, syncs_);
    const h::ActorId actor = register_actor("road");
    main_target_ = base;
    for (const ObjectId& result : results) {
      const std::string intent = "transition " + std::to_string(changes_++);
      const h::Change change = must(h::Change::make(nonce(), actor, intent), "change");
      put(change);
      append(actor, must(ledger::change_creation_request_digest(actor, intent), "digest"), h::ChangeCreated{change.id()},
             tick());
      const h::Run run = must(h::Run::make(nonce(), change.id(), actor, main_target_, h::RunMode::Normal), "run");
      put(run);
      append(actor,
             must(ledger::run_start_request_digest(change.id(), actor, main_target_, h::RunMode::Normal), "digest"),
             h::RunStarted{run.id()}, tick());
      append(actor, ledger::run_terminal_request_digest(12, run.id(), result, std::nullopt),
             h::RunCompletedCandidate{run.id(), result}, tick());
      select(actor, change.id(), run.id(), result, {});
    }
    deferred.finish();
  }

  const quorl::repository::Repository& repo() const { return repo_; }
  // The registered Actors, and the Checkpoint canonical `main` points at
  // (the first base before any selection).
  const std::vector<h::ActorId>& actors() const { return actors_; }
  const ObjectId& main_target() const { return main_target_; }
  // The last Change created (none before the first).
  const std::optional<h::ChangeId>& last_change() const { return last_change_; }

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
    auto envelope = must(h::OperationEnvelopeV1::make(actor, format("k{}", ++keys_), digest, std::nullopt), "envelope");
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
    last_change_ = change.id();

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
      append(actor, ledger::evidence_attachment_request_digest(evidence), h::EvidenceAttached{evidence.id()}, tick());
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
    select(actor, change.id(), run.id(), result, std::move(cited));
  }

  // A Selection Decision of `run`'s result that moves `main` to it, citing
  // `cited` (none: Evidence not recorded).
  void select(const h::ActorId& actor, const h::ChangeId& change, const h::RunId& run, const ObjectId& result,
              std::vector<quorl::evidence::EvidenceId> cited) {
    std::sort(cited.begin(), cited.end());
    const auto decision = must(quorl::provenance::SelectionDecision::make(
                                   nonce(), actor, change, run, result, {run}, std::nullopt,
                                   std::vector<std::string>{"tests pass"},
                                   cited.empty() ? std::nullopt : std::optional(cited), std::nullopt),
                               "decision");
    put(decision);
    auto mutation = must(h::MutationEnvelopeV1::make(actor, format("k{}", ++keys_), decision.request_digest()), "mutation");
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

  Syncs syncs_;
  quorl::repository::Repository repo_;
  ledger::HistoryLock lock_;
  ledger::LedgerSnapshot snapshot_;
  NoIndex no_index_;
  std::vector<h::ActorId> actors_;
  ObjectId main_target_{};
  std::optional<h::ChangeId> last_change_;
  std::uint64_t nonces_ = 0;
  std::uint64_t keys_ = 0;
  std::uint64_t clock_ = 0;
  std::uint64_t changes_ = 0;
};

}  // namespace quorl::bench
