// Many writers and readers at once on one large history, each a whole `qz`
// process, as a fleet of agents would run them: the write rate the whole
// repository sustains while its readers read, and the three promises a
// race must keep.
//
// A history of a realistic mix is written straight through the append
// (history_writer.hpp) in a process of its own, then one `qz change create`
// builds the index. Then, for a fixed time, W writer processes each run
// `qz change create` with a fresh key again and again, and R reader
// processes each run `qz change show` of the newest Change acknowledged
// before the read began and `qz change list --limit 100 --order
// newest-first`. A write is acknowledged when its `qz` has exited 0 with a
// Change ID; only then does the writer log it. Afterwards:
//   - every acknowledged Change is present (the newest-first list, paged);
//   - no read missed a write acknowledged before it began (each reader's
//     `change show` of that Change answered it, and the page held it);
//   - the index the racing writes left equals, row for row, the one a full
//     `qz index rebuild` makes.
// Printed: keyed writes a second in total, the medians and worst of each
// command's time, and any breach of the three promises (none expected).
//
// Usage: race_bench [parent directory] [events] [writers] [readers]
//        [seconds]   (defaults: /dev/shm when it exists, else /tmp; 10,000
//        Events; 20 writers; 4 readers; 20 seconds)
//        race_bench --on ROOT ACTOR [writers] [readers] [seconds]
//        (races on a history written before, e.g. by `lifecycle_bench
//        --write`, in place: a history of 1M Events takes longer to write
//        than to race, and more room than a scratch copy may have. Its
//        writes stay in it; the logs go to a scratch directory under /tmp.)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench_paths.hpp"
#include "history_writer.hpp"
#include "shell.hpp"

namespace {

using namespace quorl::bench;
using Clock = std::chrono::steady_clock;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// One `qz` run with its standard output kept in `output`: its exit status
// (-1 when it did not exit) and its wall time.
struct Outcome {
  int status = -1;
  double ms = 0;
};

Outcome spawn_qz(const std::string& dir, const std::vector<std::string>& argv, const std::string& output) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0 ||
      ::posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) != 0 ||
      ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) != 0 ||
      ::posix_spawn_file_actions_addchdir_np(&actions, dir.c_str()) != 0)
    shell_failure("cannot prepare: " + argv.front());
  const auto start = Clock::now();
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, args.front(), &actions, nullptr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) shell_failure("cannot run: " + argv.front());
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) shell_failure("lost a child");
  Outcome outcome;
  outcome.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The value of string member `key`, or empty when the document has none.
std::string member(const std::string& json, const std::string& key) {
  const std::string needle = "\"" + key + "\":\"";
  const auto at = json.find(needle);
  if (at == std::string::npos) return {};
  const auto start = at + needle.size();
  return json.substr(start, json.find('"', start) - start);
}

// A line of a writer's log: when its write was acknowledged, and what.
struct Acknowledged {
  std::int64_t at_ns = 0;
  std::string change;
};

// Every complete line of one log (a line is written whole by one write(2)
// with O_APPEND, so a reader sees whole lines or none).
std::vector<Acknowledged> read_log(const std::string& path) {
  std::vector<Acknowledged> lines;
  std::istringstream in(slurp(path));
  Acknowledged line;
  while (in >> line.at_ns >> line.change) lines.push_back(line);
  return lines;
}

void append_line(int fd, const std::string& line) {
  if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) shell_failure("cannot log");
}

// What a worker reports when it is done, one line per figure.
struct Report {
  std::vector<double> ms;  // every run's time
  int failures = 0;        // runs that did not exit 0 or printed no answer
  int misses = 0;          // reads that did not find an acknowledged write
};

void write_report(const std::string& path, const std::string& name, const Report& report) {
  std::ofstream out(path, std::ios::app);
  out << name << ' ' << report.failures << ' ' << report.misses << ' ' << report.ms.size();
  for (const double ms : report.ms) out << ' ' << ms;
  out << '\n';
}

[[noreturn]] void run_writer(const std::string& root, const std::string& dir, const std::string& actor, int number,
                             std::int64_t until_ns) {
  const std::string log = dir + "/writer-" + std::to_string(number) + ".log";
  const std::string output = dir + "/writer-" + std::to_string(number) + ".out";
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) shell_failure("cannot open " + log);
  Report report;
  const std::int64_t started_ns = now_ns();
  for (int n = 0; now_ns() < until_ns; ++n) {
    const std::string key = "race-" + std::to_string(started_ns) + "-" + std::to_string(number) + "-" + std::to_string(n);
    const Outcome outcome =
        spawn_qz(root, {quorl::bench::measured_program(), "change", "create", "--actor", actor, "--intent", key, "--idempotency-key", key},
                 output);
    const std::string change = member(slurp(output), "change_id");
    if (outcome.status != 0 || change.empty()) {
      ++report.failures;
      continue;
    }
    append_line(fd, std::to_string(now_ns()) + " " + change + "\n");
    report.ms.push_back(outcome.ms);
  }
  ::close(fd);
  write_report(dir + "/report-writer-" + std::to_string(number), "writer", report);
  std::_Exit(0);
}

// The newest write any writer had logged when this is called.
std::optional<Acknowledged> newest_acknowledged(const std::string& dir, int writers) {
  std::optional<Acknowledged> newest;
  for (int w = 0; w < writers; ++w) {
    const std::vector<Acknowledged> lines = read_log(dir + "/writer-" + std::to_string(w) + ".log");
    if (!lines.empty() && (!newest || lines.back().at_ns > newest->at_ns)) newest = lines.back();
  }
  return newest;
}

[[noreturn]] void run_reader(const std::string& root, const std::string& dir, int number, int writers,
                             std::int64_t until_ns) {
  const std::string output = dir + "/reader-" + std::to_string(number) + ".out";
  Report show, list;
  while (now_ns() < until_ns) {
    // Acknowledged before either read began.
    const std::optional<Acknowledged> before = newest_acknowledged(dir, writers);
    if (before) {
      const Outcome shown = spawn_qz(root, {quorl::bench::measured_program(), "change", "show", before->change}, output);
      if (shown.status != 0) ++show.failures;
      else if (member(slurp(output), "change_id") != before->change) ++show.misses;
      else show.ms.push_back(shown.ms);
    }
    const Outcome listed =
        spawn_qz(root, {quorl::bench::measured_program(), "change", "list", "--limit", "100", "--order", "newest-first"}, output);
    if (listed.status != 0) {
      ++list.failures;
      continue;
    }
    if (before && slurp(output).find(before->change) == std::string::npos) ++list.misses;
    list.ms.push_back(listed.ms);
  }
  write_report(dir + "/report-reader-" + std::to_string(number), "show", show);
  write_report(dir + "/report-reader-" + std::to_string(number), "list", list);
  std::_Exit(0);
}

// Every row of the index, table by table, each table's rows sorted, with the
// schema first: a logical dump that does not depend on page layout or on
// the order rows were inserted in.
std::vector<std::string> dump_index(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    shell_failure("cannot open " + path);
  const auto rows = [db](const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) shell_failure("cannot read the index");
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        row += std::to_string(sqlite3_column_type(stmt, c)) + ":" + (text ? text : "") + "|";
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return out;
  };
  std::vector<std::string> dump = rows("SELECT type, name, sql FROM sqlite_schema ORDER BY type, name");
  for (const std::string& table : rows("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name")) {
    const std::string name = table.substr(2, table.size() - 3);  // "3:<name>|"
    std::vector<std::string> body = rows("SELECT * FROM \"" + name + "\"");
    std::sort(body.begin(), body.end());
    dump.push_back("table " + name);
    dump.insert(dump.end(), body.begin(), body.end());
  }
  sqlite3_close(db);
  return dump;
}

struct Summary {
  std::vector<double> ms;
  int failures = 0;
  int misses = 0;
};

std::map<std::string, Summary> read_reports(const std::string& dir) {
  std::map<std::string, Summary> summaries;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind("report-", 0) != 0) continue;
    std::istringstream in(slurp(entry.path()));
    std::string name;
    int failures = 0, misses = 0;
    std::size_t count = 0;
    while (in >> name >> failures >> misses >> count) {
      Summary& s = summaries[name];
      s.failures += failures;
      s.misses += misses;
      for (std::size_t i = 0; i < count; ++i) {
        double ms = 0;
        in >> ms;
        s.ms.push_back(ms);
      }
    }
  }
  return summaries;
}

// Every acknowledged Change that the newest-first list, paged from the
// start, does not hold within as many entries as the race wrote plus one
// page.
std::size_t missing_from_history(const std::string& root, const std::string& dir, std::set<std::string> wanted) {
  const std::size_t pages = wanted.size() / 100 + 2;
  const std::string output = dir + "/page.out";
  for (std::size_t page = 0; page < pages && !wanted.empty(); ++page) {
    if (spawn_qz(root, {quorl::bench::measured_program(), "change", "list", "--limit", "100", "--order", "newest-first", "--offset",
                        std::to_string(page * 100)},
                 output)
            .status != 0)
      shell_failure("cannot page the Change list");
    const std::string bytes = slurp(output);
    for (auto it = wanted.begin(); it != wanted.end();) it = bytes.find(*it) != std::string::npos ? wanted.erase(it) : ++it;
  }
  return wanted.size();
}

double percentile(std::vector<double> ms, double p) {
  if (ms.empty()) return 0;
  std::sort(ms.begin(), ms.end());
  return ms[std::min(ms.size() - 1, static_cast<std::size_t>(p * ms.size()))];
}

}  // namespace

int main(int argc, char** argv) {
  const bool in_place = argc > 1 && std::string(argv[1]) == "--on";
  if (in_place && argc < 4) shell_failure("usage: race_bench --on ROOT ACTOR [writers] [readers] [seconds]");
  // The arguments after the history's own: its parent and size, or its root and Actor.
  const int rest = in_place ? 4 : 3;
  const std::string parent =
      in_place ? "/tmp" : argc > 1 ? argv[1] : (std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp");
  std::size_t events = !in_place && argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10'000;
  const int writers = argc > rest ? std::atoi(argv[rest]) : 20;
  const int readers = argc > rest + 1 ? std::atoi(argv[rest + 1]) : 4;
  const int seconds = argc > rest + 2 ? std::atoi(argv[rest + 2]) : 20;
  const std::string dir = scratch_directory(parent, "race");
  const std::string root = in_place ? std::string(argv[2]) : dir + "/repo";

  int status = 0;
  std::string actor;
  if (in_place) {
    actor = argv[3];
    events = 0;
    for (const auto& shard : std::filesystem::directory_iterator(root + "/.quorl/objects/event/v1/b3"))
      for ([[maybe_unused]] const auto& file : std::filesystem::directory_iterator(shard.path())) ++events;
    std::printf("racing on %s: %zu Events\n", root.c_str(), events);
  } else {
    // The history, written in a child so that the workers forked below are
    // forked from a small process.
    const auto written_at = Clock::now();
    const pid_t history = ::fork();
    if (history == 0) {
      Writer writer(root);
      writer.write(events);
      std::ofstream(dir + "/actor") << writer.actors().front().to_string();
      std::_Exit(0);
    }
    if (::waitpid(history, &status, 0) != history || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      shell_failure("the history writer failed");
    actor = slurp(dir + "/actor");
    std::printf("%zu Events written in %.1f s\n", events, ms_since(written_at) / 1000);
  }
  const Outcome first =
      spawn_qz(root, {quorl::bench::measured_program(), "change", "create", "--actor", actor, "--intent", "first", "--idempotency-key",
                      "race-first-" + std::to_string(now_ns())},
               dir + "/first.out");
  if (first.status != 0) shell_failure("the first write failed");
  std::printf("the first write (%s): %.1f s\n", in_place ? "the derived files brought up to date" : "the whole index built",
              first.ms / 1000);
  std::fflush(stdout);

  const std::int64_t until = now_ns() + std::int64_t{seconds} * 1'000'000'000;
  const auto raced_at = Clock::now();
  std::vector<pid_t> workers;
  for (int w = 0; w < writers; ++w) {
    const pid_t pid = ::fork();
    if (pid == 0) run_writer(root, dir, actor, w, until);
    workers.push_back(pid);
  }
  for (int r = 0; r < readers; ++r) {
    const pid_t pid = ::fork();
    if (pid == 0) run_reader(root, dir, r, writers, until);
    workers.push_back(pid);
  }
  for (const pid_t pid : workers)
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      shell_failure("a racing worker failed");
  const double raced_s = ms_since(raced_at) / 1000;

  std::set<std::string> acknowledged;
  for (int w = 0; w < writers; ++w)
    for (const Acknowledged& line : read_log(dir + "/writer-" + std::to_string(w) + ".log"))
      acknowledged.insert(line.change);
  const std::map<std::string, Summary> summaries = read_reports(dir);
  std::printf("%zu Events, %d writers and %d readers for %.1f s: %zu keyed writes acknowledged, %.1f a second\n",
              events, writers, readers, raced_s, acknowledged.size(), acknowledged.size() / raced_s);
  for (const auto& [name, s] : summaries) {
    std::printf("  %-6s %5zu runs: median %.1f ms, 90th %.1f ms, worst %.1f ms; %d failed", name.c_str(),
                s.ms.size(), percentile(s.ms, 0.5), percentile(s.ms, 0.9), percentile(s.ms, 1.0), s.failures);
    if (name != "writer") std::printf(", %d missed a write acknowledged before it began", s.misses);
    std::printf("\n");
  }

  const std::size_t missing = missing_from_history(root, dir, acknowledged);
  std::printf("acknowledged writes missing from the history: %zu\n", missing);
  bool same_index = true;
  if (in_place) {
    // Two whole dumps of a 1M-Event index and a full rebuild beside them
    // would need more memory than the race; `index_bench` measures the
    // rebuild, and the smaller races compare the indexes.
    std::printf("the index the race left is not compared in place\n");
  } else {
    const std::string index = root + "/.quorl/index.db";
    const std::vector<std::string> raced = dump_index(index);
    const auto rebuilt_at = Clock::now();
    if (spawn_qz(root, {quorl::bench::measured_program(), "index", "rebuild", "--idempotency-key", "race-rebuild"}, dir + "/rebuild.out")
            .status != 0)
      shell_failure("index rebuild failed");
    const double rebuild_s = ms_since(rebuilt_at) / 1000;
    const std::vector<std::string> rebuilt = dump_index(index);
    same_index = raced == rebuilt;
    std::printf("the index the race left %s a full rebuild's (%zu rows and schema lines; rebuild %.1f s)\n",
                same_index ? "equals" : "DIFFERS FROM", rebuilt.size(), rebuild_s);
  }
  std::filesystem::remove_all(dir);
  return same_index && missing == 0 ? 0 : 1;
}
