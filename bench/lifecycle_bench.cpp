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
// commit --allow-empty`, `git log -100` (the page a first `change list`
// shows) and `git log --oneline` (the whole log) on a git repository holding
// as many commits as the history holds Events (written by `git
// fast-import`), with git's defaults and with every write flushed
// (`core.fsync=all`), the nearer match to quorl, which always flushes. Best
// of three runs each for git.
// Then the ratios the targets are stated in, each from pairs run in turn on
// the in-place path against git's defaults (qz, git, qz, git, ...: a drift of
// the machine's speed moves both sides of a pair alike), the median of seven
// pairs' ratios: `qz change list --limit 100` over `git log -100` and `qz
// change create` over `git commit --allow-empty`, with the peak resident
// memory of the list (a read) beside them. After the sizes, when 10,000 and
// 100,000 were both run and 1,000,000 was not, the figures at 1,000,000 are
// projected from those two, linearly in the Events, with the time its
// history would take to write.
// Last, the floor under every command that verifies the whole history: the
// repository's object files alone opened, read and hashed on the program's
// thread pool, with no decoding, replay or process start; and the floor
// under every command that starts from the replay checkpoint: the Event
// namespace walked as a load walks it (every shard listed and proved
// retained, every Event file statx-ed once, nothing read), the proof of
// the checkpoint's cover that no such command can skip, set beside the
// budget that `change list`'s target leaves.
//
// Usage: lifecycle_bench [parent directory] [sizes...]   (default /dev/shm
// when it exists, else /tmp)
//        lifecycle_bench --write <root> <events> [--sync-each-step]   (a
//        history left in place, for profiling one command by hand, made
//        durable once at its end, or at every step as a command makes it;
//        prints an Actor to act as and the last Change it created)
//        lifecycle_bench --commands <root> <actor>   (the two `qz` commands,
//        and the creation retried, alone, on each path, on a history
//        written by --write)
//        lifecycle_bench --scale [parent directory] [sizes...]   (default
//        10,000, 100,000 and 1,000,000 Events: each history written by
//        --write in a process of its own, timed with its peak memory, its
//        git twin, the first write, which builds the whole index, then
//        `qz change list --limit 100 --order newest-first` and `qz log
//        --limit 100 --order newest-first` against `git log -100`, `qz
//        change show` against `git show --stat`, `qz change create`
//        against `git commit --allow-empty`, in pairs run in turn on two
//        processors (12 and 13) and on eight (6 to 13): medians of seven
//        pairs (after one untimed run of each), each with the largest peak
//        resident memory of its qz runs; a table row per size and set;
//        `--scale --processors 2,3 ...` times on that one set instead)
//        lifecycle_bench --scale-via <write parent> <parent> [sizes...]
//        (the same, each history written under the first directory, a
//        tmpfs, and moved under the second, a disk, before it is timed;
//        default 1,000,000 Events)
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <functional>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "base/process_memory.hpp"
#include "base/thread_pool.hpp"
#include "bench_paths.hpp"
#include "git_history.hpp"
#include "history_writer.hpp"
#include "object_files.hpp"
#include "ledger/load/event_namespace.hpp"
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

// What no command that starts from the replay checkpoint can go below: the
// load's own walk of the Event namespace (ledger/load/event_namespace.hpp),
// in this process, the repository opened before the clock starts. Returns
// the median, in ms.
double time_event_files_alone(const std::string& root) {
  const auto repo = must(quorl::repository::Repository::open_root(root), "open");
  std::vector<double> times;
  std::size_t files = 0;
  for (int run = 0; run < 6; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const auto walked = must(ledger::event_namespace_with_limit(repo, std::nullopt), "Event namespace");
    if (run > 0) times.push_back(ms_since(start));  // the first warms the caches
    files = walked.event_ids.size();
  }
  const double ms = median(std::move(times));
  std::printf("%7s         the %zu Event files alone (listed and statx-ed once each as the load walks them, no "
              "read, on %zu threads): %.1f ms (median of 5)\n",
              "", files, quorl::thread_pool::available_threads(), ms);
  std::fflush(stdout);
  return ms;
}

// The git commands beside them, on a git twin of `events` commits written
// into `git_dir`.
void time_git_commands(const std::string& git_dir, std::size_t events) {
  write_git_history(git_dir, events);
  for (const char* flags : {"", " -c core.fsync=all -c core.fsyncMethod=fsync"}) {
    const std::string git = "git -C " + quote(git_dir) + flags;
    const double commit = best_of_three([&](const std::string& r) {
      return git + " -c user.name=Bench -c user.email=bench@example.invalid commit -q --allow-empty -m 'one more " +
             r + "'";
    });
    const double page = best_of_three([&](const std::string&) { return git + " log -100 > /dev/null"; });
    const double log = best_of_three([&](const std::string&) { return git + " log --oneline > /dev/null"; });
    std::printf("%7s         git%s commit %.1f ms, git log -100 %.1f ms, git log --oneline %.1f ms\n", "",
                *flags != 0 ? " (fsync=all)" : "", commit, page, log);
  }
  std::fflush(stdout);
}

// What the targets are judged on, at one size.
struct TargetFigures {
  double list_ms = 0;
  double create_ms = 0;
  double list_ratio = 0;
  double create_ratio = 0;
  double read_peak_mib = 0;
};

// The ratio targets at `events` Events (none where no target is set):
// `list` for change list over git log -100, `create` for change create over
// git commit, and the peak memory of a read, in MiB.
struct Targets {
  double list = 0, create = 0, peak_mib = 0;
};
std::optional<Targets> targets_at(std::size_t events) {
  if (events >= 9'000 && events <= 11'000) return Targets{4, 6, 64};
  if (events >= 90'000 && events <= 110'000) return Targets{15, 15, 400};
  return std::nullopt;
}

// qz against git in pairs run in turn, on the in-place path (the index as
// the last write left it) and git's defaults.
TargetFigures time_targets(const std::string& root, const std::string& actor, const std::string& git_dir,
                           std::size_t events, double event_files_ms) {
  constexpr int kPairs = 7;
  const std::string run_keys = "pair-" + std::to_string(::getpid()) + "-" + std::to_string(::time(nullptr));
  const std::vector<std::string> list = {QUORL_QZ_PATH, "change", "list", "--limit", "100"};
  const auto create = [&](int pair) {
    return std::vector<std::string>{QUORL_QZ_PATH, "change",   "create", "--actor", actor, "--intent", "one more",
                                    "--idempotency-key", run_keys + "-" + std::to_string(pair)};
  };
  const auto commit = [&](int pair) {
    return std::vector<std::string>{"/usr/bin/git", "-c", "user.name=Bench", "-c", "user.email=bench@example.invalid",
                                    "commit", "-q", "--allow-empty", "-m", "pair " + std::to_string(pair)};
  };
  const std::vector<std::string> page = {"/usr/bin/git", "log", "-100"};
  // The full path's runs above left the index without its stamp: one write
  // first installs a stamped index, so that every timed one is in place.
  (void)run_direct(root, create(-1));
  std::vector<double> lists, creates, list_ratios, create_ratios, peaks, pages;
  for (int pair = 0; pair < kPairs; ++pair) {
    const DirectRun created = run_direct(root, create(pair));
    const DirectRun committed = run_direct(git_dir, commit(pair));
    const DirectRun listed = run_direct(root, list);
    const DirectRun paged = run_direct(git_dir, page);
    creates.push_back(1000 * created.seconds);
    lists.push_back(1000 * listed.seconds);
    create_ratios.push_back(created.seconds / committed.seconds);
    list_ratios.push_back(listed.seconds / paged.seconds);
    peaks.push_back(listed.peak_mib);
    pages.push_back(1000 * paged.seconds);
  }
  const TargetFigures figures{median(lists), median(creates), median(list_ratios), median(create_ratios),
                              *std::max_element(peaks.begin(), peaks.end())};
  const std::optional<Targets> targets = targets_at(events);
  const auto target = [&](double value, double bound, const char* unit) {
    if (!targets) return std::string();
    char text[96];
    std::snprintf(text, sizeof text, " (target <= %g%s: %s)", bound, unit, value <= bound ? "met" : "NOT met");
    return std::string(text);
  };
  std::printf("%7s         ratios (in-place path, qz and git in turn, medians of %d pairs): change list --limit 100 "
              "%.1f ms = %.1fx git log -100%s; change create %.1f ms = %.1fx git commit --allow-empty%s\n",
              "", kPairs, figures.list_ms, figures.list_ratio,
              target(figures.list_ratio, targets ? targets->list : 0, "x").c_str(), figures.create_ms,
              figures.create_ratio, target(figures.create_ratio, targets ? targets->create : 0, "x").c_str());
  std::printf("%7s         peak memory of a read (qz change list --limit 100, the largest of %d): %.1f MiB%s\n", "",
              kPairs, figures.read_peak_mib,
              target(figures.read_peak_mib, targets ? targets->peak_mib : 0, " MiB").c_str());
  if (targets) {
    const double budget = targets->list * median(pages);
    std::printf("%7s         change list's budget (%gx the median git log -100 of the pairs): %.1f ms, of which the "
                "Event files' walk takes %.1f ms, leaving %.1f ms for process start, the checkpoint, the suffix and "
                "the page\n",
                "", targets->list, budget, event_files_ms, budget - event_files_ms);
  }
  std::fflush(stdout);
  return figures;
}

// The figures at 1,000,000 Events, projected linearly in the Events from
// runs near 10,000 and 100,000, when both were run and no run of 1,000,000
// was (its history alone takes longer to write than a benchmark should).
template <class Figures>
void project_a_million(const std::vector<Figures>& figures) {
  const Figures* small = nullptr;
  const Figures* large = nullptr;
  for (const Figures& f : figures) {
    if (f.events >= 900'000) return;
    if (targets_at(f.events) && f.events < 50'000) small = &f;
    if (targets_at(f.events) && f.events > 50'000) large = &f;
  }
  if (small == nullptr || large == nullptr) return;
  const double at = (1'000'000.0 - large->events) / (static_cast<double>(large->events) - small->events);
  const auto project = [&](double a, double b) { return b + (b - a) * at; };
  std::printf("1000000 Events (projected linearly from %zu and %zu, not run): history written in about %.0f s; "
              "change list --limit 100 about %.0f ms, change create about %.0f ms\n",
              small->events, large->events, project(small->write_seconds, large->write_seconds),
              project(small->targets.list_ms, large->targets.list_ms),
              project(small->targets.create_ms, large->targets.create_ms));
  std::fflush(stdout);
}

// ---- The scale runs: the commands a user runs most, against git, at sizes
// up to a million Events, on two processors and on eight.

// The processors a scale run pins its timed commands to (the children
// inherit the mask of the thread that spawns them; the program's pool sizes
// itself from it).
struct Processors {
  const char* name;
  std::vector<int> cpus;
};

void pin_to(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int cpu : cpus) CPU_SET(cpu, &set);
  if (::sched_setaffinity(0, sizeof set, &set) != 0) shell_failure("cannot pin to the chosen processors");
}

// A history written by --write in a process of its own, so that this one
// stays small while the commands run, with what that process printed and
// cost.
struct WrittenHistory {
  std::size_t events = 0;
  std::string actor;
  std::string change;
  DirectRun run;
};

WrittenHistory write_in_own_process(const std::string& dir, std::size_t events) {
  const std::string report = dir + "/written";
  WrittenHistory written;
  written.run = run_direct(dir, {"/proc/self/exe", "--write", dir + "/repo", std::to_string(events)}, report);
  char actor[128] = {}, change[128] = {};
  FILE* in = std::fopen(report.c_str(), "r");
  if (in == nullptr || std::fscanf(in, "%zu Events; actor %127s change %127s", &written.events, actor, change) != 3)
    shell_failure("no report from the history writer");
  std::fclose(in);
  written.actor = actor;
  written.change = change;
  return written;
}

// One command of the table and its git counterpart, each a function of the
// pair's number (a write takes a fresh key or message every time).
struct Compared {
  const char* qz_name;
  const char* git_name;
  std::function<std::vector<std::string>(int)> qz;
  std::function<std::vector<std::string>(int)> git;
};

std::vector<Compared> compared_commands(const WrittenHistory& history) {
  const std::string keys = "scale-" + std::to_string(::getpid()) + "-" + std::to_string(::time(nullptr));
  const auto fixed = [](std::vector<std::string> argv) { return [argv](int) { return argv; }; };
  const std::vector<std::string> page = {"/usr/bin/git", "log", "-100"};
  return {
      {"change list --limit 100 --order newest-first", "git log -100",
       fixed({QUORL_QZ_PATH, "change", "list", "--limit", "100", "--order", "newest-first"}), fixed(page)},
      {"log --limit 100 --order newest-first", "git log -100",
       fixed({QUORL_QZ_PATH, "log", "--limit", "100", "--order", "newest-first"}), fixed(page)},
      {"change show", "git show --stat", fixed({QUORL_QZ_PATH, "change", "show", history.change}),
       fixed({"/usr/bin/git", "show", "--stat", "HEAD"})},
      {"change create", "git commit --allow-empty",
       [keys, actor = history.actor](int pair) {
         return std::vector<std::string>{QUORL_QZ_PATH, "change", "create", "--actor", actor, "--intent", "one more",
                                         "--idempotency-key", keys + "-" + std::to_string(pair)};
       },
       [](int pair) {
         return std::vector<std::string>{"/usr/bin/git", "-c", "user.name=Bench", "-c",
                                         "user.email=bench@example.invalid", "commit", "-q", "--allow-empty", "-m",
                                         "pair " + std::to_string(pair)};
       }},
  };
}

// The figures of one command against git: medians of pairs run in turn (qz,
// git, qz, git, ...), and the largest peak memory of the qz runs.
struct PairedFigures {
  double qz_ms = 0;
  double git_ms = 0;
  double ratio = 0;
  double peak_mib = 0;
};

PairedFigures time_pairs(const std::string& root, const std::string& git_dir, const Compared& command, int pairs,
                         int& runs) {
  // One of each first, untimed: the caches warm and, for a write, the index
  // of the run before settled.
  (void)run_direct(root, command.qz(runs++));
  (void)run_direct(git_dir, command.git(runs++));
  std::vector<double> qz, git, ratios;
  double peak = 0;
  for (int pair = 0; pair < pairs; ++pair) {
    const DirectRun ours = run_direct(root, command.qz(runs++));
    const DirectRun theirs = run_direct(git_dir, command.git(runs++));
    qz.push_back(1000 * ours.seconds);
    git.push_back(1000 * theirs.seconds);
    ratios.push_back(ours.seconds / theirs.seconds);
    peak = std::max(peak, ours.peak_mib);
  }
  return {median(qz), median(git), median(ratios), peak};
}

// The table row of one size on one set of processors, after a line per
// command.
void time_table_row(const std::string& root, const std::string& git_dir, const WrittenHistory& history,
                    const Processors& processors, int pairs) {
  pin_to(processors.cpus);
  int runs = 0;
  std::string row = "| " + std::to_string(history.events) + " | " + processors.name + " |";
  for (const Compared& command : compared_commands(history)) {
    const PairedFigures f = time_pairs(root, git_dir, command, pairs, runs);
    std::printf("%7s         %s: qz %s %.1f ms = %.1fx %s %.1f ms (medians of %d pairs), qz peak %.0f MiB\n", "",
                processors.name, command.qz_name, f.qz_ms, f.ratio, command.git_name, f.git_ms, pairs, f.peak_mib);
    std::fflush(stdout);
    char cell[96];
    std::snprintf(cell, sizeof cell, " %.1f ms, %.1fx, %.0f MiB |", f.qz_ms, f.ratio, f.peak_mib);
    row += cell;
  }
  std::printf("%s\n", row.c_str());
  std::fflush(stdout);
}

// The scale runs at each size: the history written (timed, in a process of
// its own) under `write_parent` when given, then moved beside the run (a
// history of a million Events fills most of a tmpfs that the commands also
// need memory from, and a disk takes the store's flushes of every object
// many times slower), its git twin, the first write (which builds the whole
// index), then the table's commands on each set of processors.
void run_at_scale(const SizedRuns& runs, const std::optional<std::string>& write_parent,
                  const std::optional<Processors>& only) {
  const std::vector<Processors> processor_sets =
      only ? std::vector<Processors>{*only}
           : std::vector<Processors>{{"2 processors", {12, 13}}, {"8 processors", {6, 7, 8, 9, 10, 11, 12, 13}}};
  std::printf("| Events | processors | change list --limit 100 --order newest-first (qz, x git log -100, peak) | log "
              "--limit 100 --order newest-first (x git log -100) | change show (x git show --stat) | change create "
              "(x git commit --allow-empty) |\n");
  for (const std::size_t size : runs.sizes) {
    pin_to(processor_sets.back().cpus);
    const std::string dir = scratch_directory(runs.parent, "lifecycle-scale");
    const std::string written_dir = write_parent ? scratch_directory(*write_parent, "lifecycle-scale") : dir;
    const WrittenHistory history = write_in_own_process(written_dir, size);
    std::printf("%7zu Events written straight through the append in %.1f s, writer peak %.0f MiB (in %s)\n",
                history.events, history.run.seconds, history.run.peak_mib,
                (write_parent ? *write_parent : runs.parent).c_str());
    if (write_parent) {
      const double moved = timed("mv " + quote(written_dir + "/repo") + " " + quote(dir + "/repo") + " && rm -rf " +
                                 quote(written_dir));
      std::printf("%7s         moved to %s in %.0f s\n", "", runs.parent.c_str(), moved);
    }
    const std::string root = dir + "/repo";
    const std::string git_dir = dir + "/git";
    write_git_history(git_dir, history.events);
    const DirectRun first =
        run_direct(root, {QUORL_QZ_PATH, "change", "create", "--actor", history.actor, "--intent", "first",
                          "--idempotency-key", "scale-first"});
    std::printf("%7s         the first write (the whole index built): %.1f s, peak %.0f MiB\n", "", first.seconds,
                first.peak_mib);
    std::fflush(stdout);
    // Seven pairs at every size: at a million Events a write takes tens of
    // milliseconds once the untimed one before the pairs has recorded what
    // the first write's whole build left unrecorded, and a median of three
    // would be one write's luck.
    const int pairs = 7;
    for (const Processors& processors : processor_sets) time_table_row(root, git_dir, history, processors, pairs);
    std::filesystem::remove_all(dir);
  }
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
    (void)time_event_files_alone(argv[2]);
    return 0;
  }
  if ((argc == 4 || (argc == 5 && std::string_view(argv[4]) == "--sync-each-step")) &&
      std::string_view(argv[1]) == "--write") {
    // A history kept for profiling by hand: its root, an Actor to act as,
    // and a Change to show.
    Writer writer(argv[2], argc == 5 ? Syncs::EachStep : Syncs::Deferred);
    writer.write(std::strtoull(argv[3], nullptr, 10));
    std::printf("%zu Events; actor %s change %s\n", writer.size(), writer.actors().front().to_string().c_str(),
                writer.last_change() ? writer.last_change()->to_string().c_str() : "none");
    return 0;
  }
  // `--processors 2,3` after --scale or --scale-via: that one set instead of both.
  std::optional<Processors> only;
  if (argc >= 4 && std::string_view(argv[1]).starts_with("--scale") && std::string_view(argv[2]) == "--processors") {
    static std::string name;
    name = std::string(argv[3]) + " processors";
    only = Processors{name.c_str(), {}};
    for (const char* at = argv[3]; *at != '\0';) {
      char* end = nullptr;
      only->cpus.push_back(static_cast<int>(std::strtol(at, &end, 10)));
      if (end == at || (*end != ',' && *end != '\0')) shell_failure("--processors takes a list such as 2,3");
      at = *end == ',' ? end + 1 : end;
    }
    argv[3] = argv[1];
    argv += 2;
    argc -= 2;
  }
  if (argc >= 2 && std::string_view(argv[1]) == "--scale") {
    run_at_scale(sized_runs(argc - 1, argv + 1, {10'000, 100'000, 1'000'000}), std::nullopt, only);
    return 0;
  }
  if (argc >= 3 && std::string_view(argv[1]) == "--scale-via") {
    run_at_scale(sized_runs(argc - 2, argv + 2, {1'000'000}), std::string(argv[2]), only);
    return 0;
  }
  const SizedRuns runs = sized_runs(argc, argv, {1'000, 10'000, 100'000});
  const char* names[] = {"change create", "change create (retry)", "run start", "evidence attach", "run complete"};
  // Per size run: its Events, the seconds its history took to write, and
  // the figures of its targets.
  struct SizeFigures {
    std::size_t events = 0;
    double write_seconds = 0;
    TargetFigures targets;
  };
  std::vector<SizeFigures> figures;
  for (std::size_t size : runs.sizes) {
    const std::string dir = scratch_directory(runs.parent, "lifecycle-bench");
    const std::string root = dir + "/repo";
    std::string actor, base;
    std::size_t events = 0;
    double write_seconds = 0;
    {
      const auto start = std::chrono::steady_clock::now();
      Writer writer(root);
      writer.write(size);
      write_seconds = ms_since(start) / 1000;
      events = writer.size();
      actor = writer.actors().front().to_string();
      base = writer.main_target().to_string();
    }
    std::printf("%7zu Events written straight through the append in %.1f s\n", events, write_seconds);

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
    const double event_files_ms = time_event_files_alone(root);
    const std::string git_dir = dir + "/git";
    time_git_commands(git_dir, events);
    figures.push_back({events, write_seconds, time_targets(root, actor, git_dir, events, event_files_ms)});
    std::filesystem::remove_all(dir);
  }
  project_a_million(figures);
  return 0;
}
