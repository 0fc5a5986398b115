// The installed handoff and the inspector against what a caller would run
// instead: `qz load` (both forms) beside `qz --version`; `qz lens` until its
// start-up line beside starting the bare interpreter it runs (the program
// the first inspector's process became, so a wrapper on PATH such as a
// version manager's shim is not timed for one and skipped for the other;
// the bench names it); the inspector's first
// (cold) changes page beside the one command it runs for it; and the same
// page again, answered from the inspector's cache. The repository holds a
// generated history (10k Events by default; sizes as arguments).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_paths.hpp"
#include "history_writer.hpp"
#include "shell.hpp"

namespace {

using namespace quorl::bench;
using Clock = std::chrono::steady_clock;

double ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

// One inspector started by `qz lens`, with its start-up line read.
struct Lens {
  pid_t pid = -1;
  std::string interpreter;  // the program the process became
  int port = 0;
  std::string token;
  double startup_ms = 0;
};

Lens start_lens(const std::string& root) {
  int out[2];
  if (::pipe(out) != 0) shell_failure("pipe");
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    if (::chdir(root.c_str()) != 0) ::_exit(127);
    ::execl(QUORL_QZ_PATH, QUORL_QZ_PATH, "lens", "--no-open", "--port", "0", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  Lens lens;
  lens.startup_ms = ms(start);
  ::close(out[0]);
  lens.pid = pid;
  char exe[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t length = ::readlink(link.c_str(), exe, sizeof exe);
  if (length <= 0) shell_failure("cannot read " + link);
  lens.interpreter.assign(exe, static_cast<std::size_t>(length));
  const auto port_at = line.find("\"port\":");
  const auto token_at = line.find("#token=");
  if (port_at == std::string::npos || token_at == std::string::npos) shell_failure("lens start-up line: " + line);
  lens.port = std::stoi(line.substr(port_at + 7));
  const auto token_end = line.find('"', token_at);
  lens.token = line.substr(token_at + 7, token_end - token_at - 7);
  return lens;
}

void stop_lens(const Lens& lens) {
  ::kill(lens.pid, SIGINT);
  int status = 0;
  ::waitpid(lens.pid, &status, 0);
}

// One GET over a fresh connection; the response's status line must be 200.
void get(const Lens& lens, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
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

void bench_size(const std::string& parent, std::size_t events) {
  const std::string dir = scratch_directory(parent, "load-lens");
  const std::string root = dir + "/repo";
  {
    Writer writer(root);
    writer.write(events);
  }
  const std::string qz = "cd " + quote(root) + " && " + quote(QUORL_QZ_PATH);
  run(qz + " index rebuild --idempotency-key index-rebuild > /dev/null");  // the index exists before anything is timed

  std::string interpreter;
  {
    const Lens first = start_lens(root);
    interpreter = first.interpreter;
    stop_lens(first);
  }
  std::printf("interpreter: %s\n", interpreter.c_str());
  std::fflush(stdout);
  constexpr int kRuns = 9;
  std::vector<double> startup, cold, cached, python, browse;
  for (int i = 0; i < kRuns; ++i) {
    python.push_back(1000 * timed(quote(interpreter) + " -I -c pass"));
    browse.push_back(1000 * timed(qz + " index browse change --limit 25 > /dev/null"));
    const Lens lens = start_lens(root);
    startup.push_back(lens.startup_ms);
    auto start = Clock::now();
    get(lens, "/api/changes");
    cold.push_back(ms(start));
    for (int j = 0; j < 5; ++j) {
      start = Clock::now();
      get(lens, "/api/changes");
      cached.push_back(ms(start));
    }
    stop_lens(lens);
  }
  const double m_python = median(python), m_browse = median(browse);
  std::printf("%7zu Events: lens until its start-up line %.1f ms vs the interpreter -I -c pass %.1f ms (%.2fx); "
              "cold /api/changes %.1f ms vs qz index browse change --limit 25 %.1f ms (%.2fx); "
              "cached /api/changes %.2f ms (medians of %d)\n",
              events, median(startup), m_python, median(startup) / m_python, median(cold), m_browse,
              median(cold) / m_browse, median(cached), kRuns);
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
