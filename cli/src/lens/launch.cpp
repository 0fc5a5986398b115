#include "lens/launch.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <utility>

#include "process/process.hpp"
#include "unix_fs/os_path.hpp"
#include "unix_fs/whole_path.hpp"

namespace quorl::cli::lens {

namespace {

// The link the kernel keeps to this program's own file.
constexpr std::string_view kOwnExecutableLink = "/proc/self/exe";

constexpr std::string_view kWorkingDirectory = "/";

// Starts `interpreter -I -S -B -c <probe>` with null standard streams.
std::optional<process::Child> start_probe(const std::string& interpreter) {
  const std::string arguments[] = {interpreter, "-I", "-S", "-B", "-c", std::string(kPythonProbe)};
  auto child = process::spawn_with_null_streams(interpreter, arguments);
  if (!child) return std::nullopt;
  return std::move(*child);
}

// Whether a started probe exits with status 0 within `deadline`; one still
// running then is killed and reaped.
bool probe_answer(process::Child& child, std::chrono::milliseconds deadline) {
  const auto end = child.wait_for(deadline);
  if (end && *end) return (*end)->succeeded();
  // Still running at the deadline, or the wait failed.
  child.kill_and_wait();
  return false;
}

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Most probes running at once: enough to cover a row of refused candidates
// (a version manager's stand-ins for versions it does not select, say),
// few enough that a long PATH never starts a crowd of interpreters.
constexpr std::size_t kProbesAtOnce = 4;

// The version probes of every candidate, run side by side in the order of
// the candidates, so that a row of refused candidates costs about the
// slowest of their probes instead of their sum. Each probe has its own
// deadline from its own start; a candidate is taken only once every
// candidate before it has been refused, so the answer is the one the probes
// run one after another would give.
class InterpreterSearch {
 public:
  explicit InterpreterSearch(const LaunchSettings& settings)
      : candidates_(executable_candidates(kPythonNames, settings.search)), deadline_(settings.probe_deadline) {
    probes_.resize(candidates_.size());
    start_up_to(kProbesAtOnce);
  }

  // The first candidate whose probe passes; every probe still running then
  // is killed and reaped.
  std::optional<std::string> first_passing() {
    std::optional<std::string> found;
    for (std::size_t at = 0; at < candidates_.size() && !found; ++at) {
      start_up_to(at + kProbesAtOnce);
      if (passed(probes_[at])) found = candidates_[at];
    }
    probes_.clear();
    return found;
  }

 private:
  struct Probe {
    std::optional<process::Child> child;  // none when it could not be started
    std::chrono::steady_clock::time_point started;
  };

  void start_up_to(std::size_t end) {
    for (; started_ < std::min(end, candidates_.size()); ++started_) {
      Probe& probe = probes_[started_];
      probe.started = std::chrono::steady_clock::now();
      auto child = start_probe(candidates_[started_]);
      if (child) probe.child.emplace(std::move(*child));
    }
  }

  bool passed(Probe& probe) const {
    if (!probe.child) return false;
    const auto spent = std::chrono::steady_clock::now() - probe.started;
    const auto left = std::max(std::chrono::milliseconds{0},
                               deadline_ - std::chrono::duration_cast<std::chrono::milliseconds>(spent));
    return probe_answer(*probe.child, left);
  }

  std::vector<std::string> candidates_;
  std::chrono::milliseconds deadline_;
  std::vector<Probe> probes_;
  std::size_t started_ = 0;
};

std::optional<std::string> own_executable() {
  auto target = unix_fs::read_link_path(kOwnExecutableLink);
  if (!target) return std::nullopt;
  return executable(*target);
}

std::vector<std::string> interpreter_arguments(const LaunchRequest& request, const std::string& interpreter,
                                               const std::string& runtime, const std::string& root,
                                               const std::string& program, const std::optional<std::string>& opener) {
  std::vector<std::string> argv = {interpreter, "-I",     "-S",      "-B",           "-c",
                                   std::string(kPythonBootstrap), runtime, "--repository", root,
                                   "--quorl",   program,  "--port",  std::to_string(request.port)};
  if (request.no_open) argv.emplace_back("--no-open");
  if (request.human) argv.emplace_back("--human");
  if (!request.no_open && opener) {
    argv.emplace_back("--open-command");
    argv.push_back(*opener);
  }
  return argv;
}

}  // namespace

LaunchSettings LaunchSettings::from_environment() {
  LaunchSettings settings;
  settings.search.path_variable = environment_variable("PATH");
  settings.runtime.temporary_directory = environment_variable("TMPDIR");
  return settings;
}

std::optional<std::string> executable(std::string_view path) {
  auto canonical = unix_fs::canonicalize_path(path);
  if (!canonical) return std::nullopt;
  auto status = unix_fs::stat_path(*canonical);
  if (!status || !S_ISREG(status->st_mode) || (status->st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0)
    return std::nullopt;
  return std::move(*canonical);
}

std::vector<std::string> executable_candidates(std::span<const std::string_view> names, const SearchPlaces& places) {
  std::vector<std::string> found;
  std::set<std::string, std::less<>> seen;
  const auto search = [&](std::string_view directory) {
    for (std::string_view name : names) {
      auto canonical = executable(unix_fs::join_path(directory, name));
      if (canonical && seen.insert(*canonical).second) found.push_back(std::move(*canonical));
    }
  };
  if (places.path_variable) {
    std::string_view rest = *places.path_variable;
    for (;;) {
      const std::size_t colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      // Only absolute entries: an empty or relative one would search the
      // working directory, which a caller may not control.
      if (entry.starts_with('/')) search(entry);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (std::string_view directory : places.fallback_directories) search(directory);
  return found;
}

bool supports_python_3_11(const std::string& interpreter, std::chrono::milliseconds deadline) {
  auto child = start_probe(interpreter);
  return child && probe_answer(*child, deadline);
}

std::expected<LaunchCommand, LaunchFailure> prepare_launch(const LaunchRequest& request,
                                                           const LaunchSettings& settings) {
  // The probes run while the rest is made ready; a launch without an
  // interpreter then drops what it made (the runtime directory goes with
  // it) and fails as it always has, before any other failure.
  InterpreterSearch search(settings);
  const auto program = own_executable();
  const auto root = unix_fs::canonicalize_path(request.repository_root);
  std::optional<std::string> opener;
  if (!request.no_open) {
    auto openers = executable_candidates(kOpenerNames, settings.search);
    if (!openers.empty()) opener = std::move(openers.front());
  }
  std::optional<std::expected<RuntimeDirectory, LaunchFailure>> runtime;
  if (program && root) runtime.emplace(RuntimeDirectory::extract(settings.runtime));
  const auto interpreter = search.first_passing();
  if (!interpreter) return std::unexpected(kPythonUnavailable);
  if (!program || !root) return std::unexpected(kRuntimeUnavailable);
  if (!*runtime) return std::unexpected(runtime->error());
  auto argv = interpreter_arguments(request, *interpreter, (*runtime)->path(), *root, *program, opener);
  return LaunchCommand{std::move(**runtime), std::move(argv)};
}

LaunchFailure replace_process_with(LaunchCommand command) {
  // On success nothing below runs: the interpreter owns the runtime
  // directory from here. On failure the error says nothing the fixed
  // message does not, and dropping `command` removes the directory.
  (void)process::replace_process(command.argv.front(), command.argv, kWorkingDirectory);
  return kRuntimeUnavailable;
}

LaunchFailure launch(const LaunchRequest& request) {
  auto prepared = prepare_launch(request, LaunchSettings::from_environment());
  if (!prepared) return prepared.error();
  return replace_process_with(std::move(*prepared));
}

}  // namespace quorl::cli::lens
