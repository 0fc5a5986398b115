#include "lens/launch.hpp"

#include <sys/stat.h>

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

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The first candidate that passes the probe; later ones are not probed.
std::optional<std::string> find_interpreter(const LaunchSettings& settings) {
  for (const std::string& candidate : executable_candidates(kPythonNames, settings.search)) {
    if (supports_python_3_11(candidate, settings.probe_deadline)) return candidate;
  }
  return std::nullopt;
}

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
  const std::string arguments[] = {interpreter, "-I", "-S", "-B", "-c", std::string(kPythonProbe)};
  auto child = process::spawn_with_null_streams(interpreter, arguments);
  if (!child) return false;
  const auto end = child->wait_for(deadline);
  if (end && *end) return (*end)->succeeded();
  // Still running at the deadline, or the wait failed.
  child->kill_and_wait();
  return false;
}

std::expected<LaunchCommand, LaunchFailure> prepare_launch(const LaunchRequest& request,
                                                           const LaunchSettings& settings) {
  const auto interpreter = find_interpreter(settings);
  if (!interpreter) return std::unexpected(kPythonUnavailable);
  const auto program = own_executable();
  if (!program) return std::unexpected(kRuntimeUnavailable);
  const auto root = unix_fs::canonicalize_path(request.repository_root);
  if (!root) return std::unexpected(kRuntimeUnavailable);
  std::optional<std::string> opener;
  if (!request.no_open) {
    auto openers = executable_candidates(kOpenerNames, settings.search);
    if (!openers.empty()) opener = std::move(openers.front());
  }
  auto runtime = RuntimeDirectory::extract(settings.runtime);
  if (!runtime) return std::unexpected(runtime.error());
  auto argv = interpreter_arguments(request, *interpreter, runtime->path(), *root, *program, opener);
  return LaunchCommand{std::move(*runtime), std::move(argv)};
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
