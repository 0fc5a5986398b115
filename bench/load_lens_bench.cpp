// The installed handoff and the inspector against what a caller would run
// instead. `qz load` (both forms) beside `qz --version`. Then the
// inspector's time to first view: from starting `qz lens --no-open --port 0`
// to the first complete `/api/changes` answer, beside its floor: the bare
// interpreter it runs (`-I -c pass`) and then the one `qz index browse
// change --limit 25` that answer needs, with the arguments the inspector
// gives it. The two sides are timed in turn, pair by pair, each pair in the
// other order from the one before, and the figure is the median of the
// pairs' ratios, which a machine whose speed drifts moves far less than
// either median alone. Beside it, not compared with anything: each side's
// median, the start-up line alone, and the same page answered again from
// the inspector's cache.
//
// The interpreter is the program the inspector runs from this environment's
// PATH (or the one QUORL_BENCH_PYTHON names), taken as the program the
// process became, so a wrapper such as a version manager's shim is seen
// through. The timed inspectors are given a PATH of one private directory
// that links only that program, so that both sides run it and neither runs
// a wrapper; one more line times the inspector through this environment's
// own PATH, wrappers and all. The repository holds a generated history (10k
// Events by default; sizes as arguments).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_paths.hpp"
#include "history_writer.hpp"
#include "shell.hpp"

namespace {

using namespace quorl::bench;
using Clock = std::chrono::steady_clock;

constexpr int kPairs = 15;
constexpr int kCachedRequests = 5;
constexpr int kWrappedRuns = 5;

double ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

// This process's environment with PATH replaced by `path` (none: unchanged).
class Environment {
 public:
  explicit Environment(const std::string* path) {
    for (char** entry = environ; *entry != nullptr; ++entry)
      if (path == nullptr || std::strncmp(*entry, "PATH=", 5) != 0) entries_.emplace_back(*entry);
    if (path != nullptr) entries_.push_back("PATH=" + *path);
    for (std::string& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
  }
  char* const* get() const { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

// One inspector started by `qz lens`, with its start-up line read.
struct Lens {
  pid_t pid = -1;
  Clock::time_point started;
  double startup_ms = 0;  // until the start-up line had been read
  int port = 0;
  std::string token;
};

// Starts `qz lens --no-open --port 0` in `root` and reads its start-up line.
// Spawned, not forked: this process has just written a whole history, and a
// fork would copy its page tables inside the timed span.
Lens start_lens(const std::string& root, const Environment& environment) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) shell_failure("pipe");
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0 || ::posix_spawn_file_actions_adddup2(&actions, out[1], 1) != 0 ||
      ::posix_spawn_file_actions_addchdir_np(&actions, root.c_str()) != 0)
    shell_failure("cannot prepare qz lens");
  const char* argv[] = {QUORL_QZ_PATH, "lens", "--no-open", "--port", "0", nullptr};
  Lens lens;
  lens.started = Clock::now();
  const int spawned =
      ::posix_spawn(&lens.pid, QUORL_QZ_PATH, &actions, nullptr, const_cast<char* const*>(argv), environment.get());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) shell_failure("cannot start qz lens");
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  lens.startup_ms = ms(lens.started);
  ::close(out[0]);
  const auto port_at = line.find("\"port\":");
  const auto token_at = line.find("#token=");
  if (port_at == std::string::npos || token_at == std::string::npos) shell_failure("lens start-up line: " + line);
  lens.port = std::stoi(line.substr(port_at + 7));
  const auto token_end = line.find('"', token_at);
  lens.token = line.substr(token_at + 7, token_end - token_at - 7);
  return lens;
}

// The program a running inspector's process became.
std::string program_of(const Lens& lens) {
  char exe[4096];
  const std::string link = "/proc/" + std::to_string(lens.pid) + "/exe";
  const ssize_t length = ::readlink(link.c_str(), exe, sizeof exe);
  if (length <= 0) shell_failure("cannot read " + link);
  return std::string(exe, static_cast<std::size_t>(length));
}

void stop_lens(const Lens& lens) {
  ::kill(lens.pid, SIGINT);
  int status = 0;
  ::waitpid(lens.pid, &status, 0);
}

// One GET over a fresh connection, read to its end; the response's status
// line must be 200.
void get(const Lens& lens, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(lens.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) shell_failure("connect");
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(lens.port) +
                              "\r\nX-QuorlHub-Token: " + lens.token + "\r\nConnection: close\r\n\r\n";
  if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) shell_failure("write");
  std::string response;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) response.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  if (!response.starts_with("HTTP/1.1 200") && !response.starts_with("HTTP/1.0 200"))
    shell_failure("GET " + target + ": " + response.substr(0, 200));
}

// Milliseconds from starting an inspector to its first complete changes
// page; the start-up line's time, and the cached page's, go to `startup`
// and `cached` when given.
double first_view(const std::string& root, const Environment& environment, std::vector<double>* startup = nullptr,
                  std::vector<double>* cached = nullptr) {
  const Lens lens = start_lens(root, environment);
  get(lens, "/api/changes");
  const double total = ms(lens.started);
  if (startup != nullptr) startup->push_back(lens.startup_ms);
  for (int i = 0; cached != nullptr && i < kCachedRequests; ++i) {
    const auto start = Clock::now();
    get(lens, "/api/changes");
    cached->push_back(ms(start));
  }
  stop_lens(lens);
  return total;
}

// The interpreter the inspector runs: QUORL_BENCH_PYTHON, or the program an
// inspector started from this environment became.
std::string interpreter_for(const std::string& root) {
  if (const char* chosen = std::getenv("QUORL_BENCH_PYTHON"); chosen != nullptr && *chosen != '\0')
    return std::filesystem::canonical(chosen).string();
  const Lens lens = start_lens(root, Environment(nullptr));
  const std::string program = program_of(lens);
  stop_lens(lens);
  return program;
}

void bench_size(const std::string& parent, std::size_t events) {
  const std::string dir = scratch_directory(parent, "load-lens");
  const std::string root = dir + "/repo";
  {
    Writer writer(root);
    writer.write(events);
  }
  // The index exists before anything is timed.
  run("cd " + quote(root) + " && " + quote(QUORL_QZ_PATH) +
      " index rebuild --idempotency-key index-rebuild > /dev/null");

  const std::string interpreter = interpreter_for(root);
  const std::string private_bin = dir + "/bin";
  std::filesystem::create_directory(private_bin);
  std::filesystem::create_symlink(interpreter, private_bin + "/python3");
  const Environment only_interpreter(&private_bin);
  const std::vector<std::string> bare = {interpreter, "-I", "-c", "pass"};
  // The command the inspector runs for the page, as it runs it.
  const std::vector<std::string> browse = {QUORL_QZ_PATH, "--repository", root,     "index",    "browse", "change",
                                           "--limit",     "25",           "--offset", "0",        "--json"};
  std::printf("interpreter: %s\n", interpreter.c_str());
  std::fflush(stdout);

  // Untimed: the page cache holds everything either side reads.
  (void)first_view(root, only_interpreter);
  (void)run_direct("/", bare);
  (void)run_direct("/", browse);
  std::vector<double> lens, floor, ratios, bare_ms, browse_ms, startup, cached;
  const auto time_floor = [&] {
    const double python = 1000 * run_direct("/", bare).seconds;
    const double page = 1000 * run_direct("/", browse).seconds;
    bare_ms.push_back(python);
    browse_ms.push_back(page);
    return python + page;
  };
  for (int pair = 0; pair < kPairs; ++pair) {
    double a = 0, b = 0;
    if (pair % 2 == 0) {
      a = first_view(root, only_interpreter, &startup, &cached);
      b = time_floor();
    } else {
      b = time_floor();
      a = first_view(root, only_interpreter, &startup, &cached);
    }
    lens.push_back(a);
    floor.push_back(b);
    ratios.push_back(a / b);
  }
  std::printf("%7zu Events: qz lens --no-open --port 0 to its first complete /api/changes %.1f ms vs "
              "the interpreter -I -c pass %.1f ms + qz index browse change --limit 25 %.1f ms = %.1f ms: "
              "%.2fx paired (target 2x; medians of %d pairs)\n",
              events, median(lens), median(bare_ms), median(browse_ms), median(floor), median(ratios), kPairs);
  std::printf("               start-up line %.1f ms; cached /api/changes %.2f ms\n", median(startup), median(cached));
  std::vector<double> wrapped;
  const Environment own_path(nullptr);
  for (int i = 0; i < kWrappedRuns; ++i) wrapped.push_back(first_view(root, own_path));
  std::printf("               through this environment's own PATH: first /api/changes %.1f ms (median of %d)\n",
              median(wrapped), kWrappedRuns);
  std::fflush(stdout);
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string qz = quote(QUORL_QZ_PATH);
  std::vector<double> floor, load, human;
  for (int i = 0; i < 21; ++i) {
    floor.push_back(1000 * timed(qz + " --version > /dev/null"));
    load.push_back(1000 * timed(qz + " load > /dev/null"));
    human.push_back(1000 * timed(qz + " --human load > /dev/null"));
  }
  const double m_floor = median(floor);
  std::printf("qz --version %.2f ms; qz load %.2f ms (%.2fx); qz --human load %.2f ms (%.2fx) (medians of 21)\n",
              m_floor, median(load), median(load) / m_floor, median(human), median(human) / m_floor);
  std::fflush(stdout);
  const SizedRuns runs = sized_runs(argc, argv, {10'000});
  for (const std::size_t events : runs.sizes) bench_size(runs.parent, events);
  return 0;
}
