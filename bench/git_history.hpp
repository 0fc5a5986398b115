// A git repository of plain commits for the benchmarks that set quorl beside
// git, written in one `git fast-import`.
#pragma once

#include <cstdio>
#include <string>

#include "shell.hpp"

namespace quorl::bench {

// A git repository of `commits` commits on main, each with its own message.
inline void write_git_history(const std::string& git_dir, std::size_t commits) {
  run("git init -q -b main " + quote(git_dir));
  const std::string stream = git_dir + "/.history-stream";
  {
    FILE* out = std::fopen(stream.c_str(), "w");
    if (out == nullptr) shell_failure("cannot write " + stream);
    for (std::size_t i = 0; i < commits; ++i) {
      const std::string message = "commit " + std::to_string(i) + "\n";
      std::fprintf(out, "commit refs/heads/main\ncommitter Bench <bench@example.invalid> %zu +0000\ndata %zu\n%s\n",
                   1'700'000'000 + i, message.size(), message.c_str());
    }
    std::fclose(out);
  }
  run("cd " + quote(git_dir) + " && git fast-import --quiet < .history-stream && rm .history-stream && "
      "git checkout -q main");
}

}  // namespace quorl::bench
