// The `lens` launcher: starts the local inspector of one repository by
// replacing this process with a Python 3.11 or newer interpreter.
//
// A launch, in order:
//   1. the interpreter: every executable file named python3.13, python3.12,
//      python3.11 or python3 on PATH, then in the fallback directories, each
//      canonical file once, in that order; the first whose probe exits 0 is
//      taken. A probe runs with null standard streams and is killed after 5
//      seconds. Up to four probes run at once, the next started as the
//      first still undecided is refused, and the ones still running when a
//      candidate is taken are killed;
//   2. this program's own file (/proc/self/exe), the canonical repository
//      root and, unless --no-open, the browser opener `xdg-open` found the
//      same way (none found is no failure: the inspector then opens nothing);
//   3. the runtime directory with the inspector's files
//      (runtime_directory.hpp);
//   Steps 2 and 3 are done while the probes run. Failures are reported in
//   the order of the steps: with no interpreter the launch fails with
//   kPythonUnavailable whatever else failed, and removes the runtime
//   directory it made.
//   4. the process replaced, in the working directory "/", by
//        <interpreter> -I -S -B -c <bootstrap> <runtime directory>
//            --repository <root> --quorl <this program> --port <port>
//            [--no-open] [--human] [--open-command <opener>]
//      with the environment and standard streams unchanged. The bootstrap
//      takes the runtime directory off the arguments, runs the `main` of
//      `quorlhub.launcher` with that directory first on the module path,
//      exits with its status, and removes the directory however it ends.
//      It imports nothing before the launcher (the module that removes the
//      directory only at the end): every import is paid for before the
//      start-up line.
//
// Nothing is created but the runtime directory, and nothing in the
// repository ever.
// The only environment variables read are PATH (the search) and TMPDIR (the
// runtime directory's parent).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lens/failure.hpp"
#include "lens/runtime_directory.hpp"

namespace quorl::cli::lens {

struct LaunchRequest {
  std::string_view repository_root;  // as discovered; canonicalized here
  std::uint16_t port = 0;            // 0: the system picks a free port
  bool no_open = false;
  bool human = false;  // the human output mode
};

// Interpreter names, most preferred first.
inline constexpr std::string_view kPythonNames[] = {"python3.13", "python3.12", "python3.11", "python3"};
// The one browser opener searched for.
inline constexpr std::string_view kOpenerNames[] = {"xdg-open"};
// Searched after PATH, in this order.
inline constexpr std::string_view kFallbackDirectories[] = {"/usr/local/bin", "/opt/homebrew/bin", "/usr/bin", "/bin"};

// The probe program: exit status 0 exactly on Python 3.11 or newer.
inline constexpr std::string_view kPythonProbe = "import sys;raise SystemExit(0 if sys.version_info >= (3,11) else 1)";
static_assert(kPythonProbe.size() == 67);
inline constexpr std::chrono::milliseconds kProbeDeadline{5000};

// The program the interpreter runs first; its two indented lines begin with
// one space.
inline constexpr std::string_view kPythonBootstrap =
    "import sys\n"
    "sys.dont_write_bytecode=True\n"
    "runtime_root=sys.argv.pop(1)\n"
    "sys.path.insert(0,runtime_root)\n"
    "try:\n"
    " from quorlhub.launcher import main\n"
    " status=main()\n"
    "finally:\n"
    " import shutil;shutil.rmtree(runtime_root,ignore_errors=True)\n"
    "raise SystemExit(status)\n";
static_assert(kPythonBootstrap.size() == 253);

// Where executables are searched for.
struct SearchPlaces {
  // The value of PATH; none when it is unset (only the fallbacks are searched).
  std::optional<std::string> path_variable;
  std::span<const std::string_view> fallback_directories = kFallbackDirectories;
};

// Everything a launch takes from outside the request; from_environment()
// is what `qz lens` runs with, and tests choose their own.
struct LaunchSettings {
  SearchPlaces search;
  std::chrono::milliseconds probe_deadline = kProbeDeadline;
  RuntimeSettings runtime;

  // PATH and TMPDIR as this process has them, the fallback directories, the
  // 5-second probe deadline and the system's random source.
  static LaunchSettings from_environment();
};

// The canonical path of `path` (every link resolved) when it names a
// regular file with at least one execute bit; any error, a directory, or a
// file without execute bits gives none.
std::optional<std::string> executable(std::string_view path);

// The canonical paths of the executables carrying one of `names`, directory
// by directory: PATH's absolute entries in order (relative and empty ones
// skipped), then the fallbacks; within a directory in the order of `names`.
// A canonical path already listed is not listed again.
std::vector<std::string> executable_candidates(std::span<const std::string_view> names, const SearchPlaces& places);

// Runs `interpreter -I -S -B -c <probe>` with null standard streams and
// answers whether it exited normally with status 0 before `deadline`; the
// answer comes as soon as the child ends, and a child still running at the
// deadline is killed. A spawn or wait failure answers false.
bool supports_python_3_11(const std::string& interpreter, std::chrono::milliseconds deadline = kProbeDeadline);

// A launch made ready: the runtime directory, owned until the process is
// replaced, and the interpreter's full argument vector (argv[0] is the
// interpreter's canonical path, which is also what is run).
struct LaunchCommand {
  RuntimeDirectory runtime;
  std::vector<std::string> argv;
};

// Steps 1 to 3 above and the argument vector of step 4.
std::expected<LaunchCommand, LaunchFailure> prepare_launch(const LaunchRequest& request,
                                                           const LaunchSettings& settings);

// Replaces the process with the prepared command in the working directory
// "/". Returns only when that failed, with the runtime directory removed:
// always kRuntimeUnavailable.
LaunchFailure replace_process_with(LaunchCommand command);

// The whole launch with the settings of this process's environment. Never
// returns on success.
LaunchFailure launch(const LaunchRequest& request);

}  // namespace quorl::cli::lens
