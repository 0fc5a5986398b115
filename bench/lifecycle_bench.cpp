// The keyed mutations of the change/run road, each timed as one command
// runs it: in a fresh process, opening the repository, taking the lock,
// loading and replaying the whole history, checking, storing and appending
// one Event (with an index installer that does nothing, until the query
// index is hooked in).
//
// For each size (default 1,000, 10,000 and 100,000 Events; "0" holds only
// the eight Actor registrations the others begin with) a history of a
// realistic mix is written straight through the append (history_writer.hpp,
// never through the command line: 100,000 Events take minutes that way). Then three rounds of: Change creation,
// the same request again (a retry answered from history), Run start,
// Evidence attachment with a 4 KiB artifact, Run completion as a Candidate.
// The best of the three rounds is printed per call.
//
// Then the command line as a user runs it, each a whole `qz` process started
// from a shell: `qz change create` and `qz change list --limit 100` (the
// first page; the whole list at 100,000 Events exceeds the output bound of a
// machine document and is refused), median of five runs
// each, on the in-place path (the installed index carries its stamp and
// the stamp identifies the file, so the write changes the file in place and
// the read skips the row comparison), on the image path (the file's mtime
// moved before every run: the write loads the stamped image and installs a
// new one built by delta) and on the full path (the stamp removed before
// every run, so the write builds and verifies the whole index and the read
// compares every row); beside `git
// commit --allow-empty` and `git log --oneline` on a git repository holding
// as many commits as the history holds Events (written by `git
// fast-import`), with git's defaults and with every write flushed
// (`core.fsync=all`), the nearer match to quorl, which always flushes. Best
// of three runs each for git.
// Last, the floor under every command that verifies the whole history: the
// repository's object files alone opened, read and hashed on the program's
// thread pool, with no decoding, replay or process start.
//
// Usage: lifecycle_bench [parent directory] [sizes...]   (default /dev/shm
// when it exists, else /tmp)
//        lifecycle_bench --write <root> <events>   (a history left in place,
//        for profiling one command by hand; prints an Actor to act as)
//        lifecycle_bench --commands <root> <actor>   (the two `qz` commands,
//        and the creation retried, alone, on each path, on a history
//        written by --write)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "base/process_memory.hpp"
#include "base/thread_pool.hpp"
#include "bench_paths.hpp"
#include "git_history.hpp"
#include "history_writer.hpp"
#include "object_files.hpp"
#include "ledger/mutations/changes.hpp"
#include "ledger/mutations/evidence.hpp"
#include "ledger/mutations/runs.hpp"
#include "shell.hpp"
#include "unix_fs/unix_fs.hpp"

namespace {

using namespace quorl::bench;

// What a child reports: its time and the text form of what it recorded.
struct Timed {
  double ms = 0;
  char subject[128] = {};
};

template <class Id>
Id parse_typed(const char* text) {
  return must(Id::parse(text), "identifier");
}

ObjectId parse_object(const char* text) { return must(ObjectId::parse(text), "identifier"); }

// One call, as a command makes it: argv holds the call and its arguments.
Timed call_in_this_process(int argc, char** argv) {
  const std::string what = argv[2];
  const std::string root = argv[3];
  const auto start = std::chrono::steady_clock::now();
  const auto repo = must(quorl::repository::Repository::open_root(root), "open");
  NoIndex no_index;
  std::string subject;
  if (what == "create" && argc == 6) {
    subject =
        must(ledger::create_change_idempotent(
                 repo, ledger::ChangeCreationRequest{.actor = parse_typed<h::ActorId>(argv[4]), .intent = "one more"},
                 argv[5], no_index),
             "change create")
            .subject.to_string();
  } else if (what == "start" && argc == 8) {
    subject = must(ledger::start_run_idempotent(repo, parse_typed<h::ChangeId>(argv[4]),
                                                parse_typed<h::ActorId>(argv[5]), parse_object(argv[6]),
                                                h::RunMode::Normal, argv[7], no_index),
                   "run start")
                  .subject.to_string();
  } else if (what == "attach" && argc == 8) {
    ledger::EvidenceRequest request{parse_typed<h::ActorId>(argv[4]), parse_typed<h::RunId>(argv[5]),
                                    parse_object(argv[6]), "test", "pass", std::string("make check"),
                                    std::string(4096, 'l')};
    subject = must(ledger::attach_evidence_idempotent(repo, std::move(request), argv[7], no_index), "evidence attach")
                  .mutation.subject.to_string();
  } else if (what == "complete" && argc == 7) {
    subject = must(ledger::complete_run_candidate_idempotent(repo, parse_typed<h::RunId>(argv[4]),
                                                             parse_object(argv[5]), argv[6], no_index),
                   "run complete")
                  .subject.to_string();
  } else {
    std::fprintf(stderr, "unknown call\n");
    std::exit(2);
  }
  Timed t;
  t.ms = ms_since(start);
  std::strncpy(t.subject, subject.c_str(), sizeof t.subject - 1);
  return t;
}

// The best of three timings of `command` (a function of the round), in ms.
template <class Command>
double best_of_three(Command command) {
  double best = 1e18;
  for (int round = 0; round < 3; ++round) best = std::min(best, 1000 * timed(command(std::to_string(round))));
  return best;
}

// The median of five timings of `command` (a function of the run), in ms,
// each run after `before`.
template <class Command, class Before>
double median_of_five(Command command, Before before) {
  std::vector<double> times;
  for (int run = 0; run < 5; ++run) {
    before();
    times.push_back(1000 * timed(command(std::to_string(run))));
  }
  return median(std::move(times));
}

// `qz change create` and `qz change list` on the repository at `root`, each
// the median of five whole processes, on each path to the index.
void time_quorl_commands(const std::string& root, const std::string& actor) {
  const std::string qz = "cd " + quote(root) + " && " + quote(QUORL_QZ_PATH);
  const std::string index = root + "/.quorl/index.db";
  // Keys of this run alone, so that every timed creation writes, however
  // often the history was timed before.
  const std::string run_keys = "cli-" + std::to_string(::getpid()) + "-" + std::to_string(::time(nullptr));
  const std::string create = qz + " change create --actor " + actor + " --intent 'one more' --idempotency-key " + run_keys;
  // The first write installs a stamped index; its key is retried below.
  run(create + "-warm > /dev/null");
  // Three paths side by side: the index updated in place; the same stamp
  // with the file's mtime moved before every run, so that it still proves
  // the image but no longer identifies the file (the write loads the image,
  // applies the delta in memory and installs a new one); the stamp removed
  // (the write builds and verifies the whole index, the read compares every
  // row).
  enum class Path { InPlace, Image, Full };
  for (const Path path : {Path::InPlace, Path::Image, Path::Full}) {
    const auto before = [&] {
      if (path == Path::Full) (void)::removexattr(index.c_str(), "user.quorl.index-v1");
      if (path == Path::Image) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000, 0}};
        (void)::utimensat(AT_FDCWD, index.c_str(), times, 0);
      }
    };
    const char* mode = path == Path::InPlace ? "in-place" : path == Path::Image ? "image" : "full";
    const double created = median_of_five(
        [&](const std::string& r) { return create + "-" + mode + "-" + r + " > /dev/null"; }, before);
    // The same request again, answered from history: the replay to its Event.
    const double retried = median_of_five([&](const std::string&) { return create + "-warm > /dev/null"; }, before);
    // The first page: the whole list of 100,000 Events' Changes is more than
    // the output bound lets a machine document hold, and is refused.
    const double list =
        median_of_five([&](const std::string&) { return qz + " change list --limit 100 > /dev/null"; }, before);
    std::printf(
        "%7s         %s path: qz change create %.1f ms, retried %.1f ms, qz change list --limit 100 %.1f ms (medians "
        "of 5)\n",
        "", mode, created, retried, list);
  }
  std::fflush(stdout);
}

// What no command that reads and verifies the whole history can go below on
// this machine (object_files.hpp); a `change list` reads all of these.
void time_object_files_alone(const std::string& root) {
  const ObjectFilesFloor floor = time_object_files(root, 5);
  std::printf("%7s         the %zu object files alone (opened, measured, read, hashed, closed on %zu threads): %.1f ms "
              "(median of 5)\n",
              "", floor.files, quorl::thread_pool::available_threads(), floor.median_ms);
  std::fflush(stdout);
}

void time_git_commands(const std::string& dir, std::size_t events) {
  const std::string git_dir = dir + "/git";
  write_git_history(git_dir, events);
  for (const char* flags : {"", " -c core.fsync=all -c core.fsyncMethod=fsync"}) {
    const std::string git = "git -C " + quote(git_dir) + flags;
    const double commit = best_of_three([&](const std::string& r) {
      return git + " -c user.name=Bench -c user.email=bench@example.invalid commit -q --allow-empty -m 'one more " +
             r + "'";
    });
    const double log = best_of_three([&](const std::string&) { return git + " log --oneline > /dev/null"; });
    std::printf("%7s         git%s commit %.1f ms, git log --oneline %.1f ms\n", "",
                *flags != 0 ? " (fsync=all)" : "", commit, log);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string_view(argv[1]) == "--call") {
    quorl::process_memory::prepare_for_short_command();  // as the program does
    const Timed t = call_in_this_process(argc, argv);
    return ::write(1, &t, sizeof t) == sizeof t ? 0 : 1;
  }
  if (argc == 4 && std::string_view(argv[1]) == "--commands") {
    time_quorl_commands(argv[2], argv[3]);
    time_object_files_alone(argv[2]);
    return 0;
  }
  if (argc == 4 && std::string_view(argv[1]) == "--write") {
    // A history kept for profiling by hand: its root, an Actor to act as.
    Writer writer(argv[2]);
    writer.write(std::strtoull(argv[3], nullptr, 10));
    std::printf("%zu Events; actor %s\n", writer.size(), writer.actors().front().to_string().c_str());
    return 0;
  }
  const SizedRuns runs = sized_runs(argc, argv, {1'000, 10'000, 100'000});
  const char* names[] = {"change create", "change create (retry)", "run start", "evidence attach", "run complete"};
  for (std::size_t size : runs.sizes) {
    const std::string dir = scratch_directory(runs.parent, "lifecycle-bench");
    const std::string root = dir + "/repo";
    std::string actor, base;
    std::size_t events = 0;
    {
      Writer writer(root);
      writer.write(size);
      events = writer.size();
      actor = writer.actors().front().to_string();
      base = writer.main_target().to_string();
    }

    double best[5] = {1e18, 1e18, 1e18, 1e18, 1e18};
    for (int round = 0; round < 3; ++round) {
      const std::string r = std::to_string(round);
      auto call = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "--call");
        return in_fresh_process<Timed>(args);
      };
      const Timed created = call({"create", root, actor, "create-" + r});
      const Timed retried = call({"create", root, actor, "create-" + r});
      const Timed started = call({"start", root, created.subject, actor, base, "start-" + r});
      const Timed attached = call({"attach", root, actor, started.subject, base, "attach-" + r});
      const Timed completed = call({"complete", root, started.subject, base, "complete-" + r});
      const double times[5] = {created.ms, retried.ms, started.ms, attached.ms, completed.ms};
      for (int i = 0; i < 5; ++i) best[i] = std::min(best[i], times[i]);
    }
    std::printf("%7zu Events:", events);
    for (int i = 0; i < 5; ++i) std::printf("  %s %.1f ms%s", names[i], best[i], i < 4 ? "," : "\n");
    std::fflush(stdout);
    time_quorl_commands(root, actor);
    time_object_files_alone(root);
    time_git_commands(dir, events);
    std::filesystem::remove_all(dir);
  }
  return 0;
}
