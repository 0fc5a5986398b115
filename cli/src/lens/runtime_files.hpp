// The files of the Lens inspector, carried inside the executable.
//
// They are compiled in from cli/lens/ (the Python package `quorlhub` and
// the static web files) by cmake/EmbedFiles.cmake, byte for byte: the build
// turns each file into a byte array, so any content survives (NUL, quotes,
// backslashes, bytes that are not UTF-8), and a changed file rebuilds the
// program. Beside them goes the package's bytecode as the build's
// interpreter compiled it (cmake/PythonBytecode.cmake), when the build had
// one: unchecked-hash files under quorlhub/__pycache__, named with that
// interpreter's cache tag, which an interpreter of the same version and magic
// number imports instead of compiling the sources; any other interpreter
// compiles the sources as if they were absent. The launcher writes the files
// into its runtime directory in this order, each under its relative path.
#pragma once

#include <span>
#include <string_view>

namespace quorl::cli::lens {

struct RuntimeFile {
  std::string_view path;   // relative to the runtime directory: "quorlhub/server.py"
  std::string_view bytes;  // the file's exact content
};

// The subdirectories that hold the files, created before any file, each
// after its parent.
inline constexpr std::string_view kRuntimeSubdirectories[] = {"quorlhub", "quorlhub/__pycache__", "web"};

// The files in writing order: quorlhub/__init__.py, errors.py, launcher.py,
// server.py, service.py, quorl.py, then web/index.html, styles.css and
// app.js, then the bytecode of the six modules in the same order, if any.
// Static storage; the same answer on every call.
std::span<const RuntimeFile> runtime_files();

}  // namespace quorl::cli::lens
