// The module order of the core library and the order of the command line
// above it, as written at the top of docs/QUORL_ARCHITECTURE.md, hold in the code:
// every include points to a folder on the same rung or a lower one of its
// own order (a file of the command line may also include any of the core),
// every folder is placed in its order, and no file outside the core's file
// layer makes a file-system call of its own.
//
// The page is the one statement of both orders; this test reads it, so the
// page cannot drift from the code without failing here.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.hpp"
#include "test_paths.hpp"

namespace {
namespace layering_test {

namespace fs = std::filesystem;
using quorl::test::read_file;

const fs::path kSource = QUORL_SOURCE_DIR;
const fs::path kCore = kSource / "core" / "src";
const fs::path kCli = kSource / "cli" / "src";

constexpr std::string_view kCoreSection = "## Module order";
constexpr std::string_view kCliSection = "## Command-line order";

// Folder (relative to core/src or cli/src) → rung, from the table under the
// heading `section`: rows of the form "| 3 | `unix_fs` | ... |". A row may
// name a file instead, such as the command line's process entry.
std::map<std::string, int> documented_order(std::string_view section = kCoreSection) {
  std::istringstream page(read_file(kSource / "docs" / "QUORL_ARCHITECTURE.md"));
  const std::regex row(R"(^\|\s*(\d+)\s*\|\s*`([a-z_/.]+)`\s*\|)");
  std::map<std::string, int> order;
  std::string line;
  bool in_section = false;
  while (std::getline(page, line)) {
    if (line.rfind("## ", 0) == 0) {
      if (in_section) break;
      in_section = line == section;
      continue;
    }
    std::smatch match;
    if (in_section && std::regex_search(line, match, row)) {
      order.emplace(match[2].str(), std::stoi(match[1].str()));
    }
  }
  return order;
}

// The listed folder a path (relative to core/src or cli/src) belongs to: the
// longest listed prefix of it, or the path itself where the order lists a
// file.
std::optional<std::string> folder_of(const std::map<std::string, int>& order, const fs::path& relative) {
  for (fs::path dir = relative; !dir.empty(); dir = dir.parent_path()) {
    if (order.contains(dir.generic_string())) return dir.generic_string();
  }
  return std::nullopt;
}

// The C++ sources under `root`, relative to it, in order.
std::vector<fs::path> sources_under(const fs::path& root) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto ext = entry.path().extension();
    if (entry.is_regular_file() && (ext == ".cpp" || ext == ".hpp")) {
      files.push_back(fs::relative(entry.path(), root));
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<fs::path> core_sources() { return sources_under(kCore); }

// The file an include names, relative to the source root: a bare name is the
// including file's own neighbour in its folder.
fs::path include_target(const fs::path& file, const std::string& included) {
  return included.find('/') == std::string::npos ? file.parent_path() / included : fs::path(included);
}

std::string lines(const std::vector<std::string>& found) {
  std::string report;
  for (const auto& line : found) report += "\n  " + line;
  return report;
}

std::vector<std::string> quoted_includes(const std::string& text) {
  static const std::regex include(R"re(^\s*#\s*include\s+"([^"]+)")re", std::regex::multiline);
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), include); it != std::sregex_iterator(); ++it) {
    found.push_back((*it)[1].str());
  }
  return found;
}

TEST(Layering, ThePageListsAnOrder) {
  const auto order = documented_order();
  ASSERT_FALSE(order.empty()) << "docs/QUORL_ARCHITECTURE.md has no \"## Module order\" table";
  EXPECT_TRUE(order.contains("base"));
  EXPECT_TRUE(order.contains("unix_fs"));
}

TEST(Layering, EveryCoreFolderIsPlacedInTheOrder) {
  const auto order = documented_order();
  std::set<std::string> unplaced;
  for (const auto& file : core_sources()) {
    if (!folder_of(order, file)) unplaced.insert(file.parent_path().generic_string());
  }
  EXPECT_TRUE(unplaced.empty()) << "folders missing from the module order: " << [&] {
    std::string names;
    for (const auto& name : unplaced) names += name + " ";
    return names;
  }();
}

TEST(Layering, CoreIncludesPointDownTheOrder) {
  const auto order = documented_order();
  std::vector<std::string> upward;
  for (const auto& file : core_sources()) {
    const auto from = folder_of(order, file);
    if (!from) continue;  // reported by the test above
    for (const auto& included : quoted_includes(read_file(kCore / file))) {
      const fs::path target = include_target(file, included);
      const auto to = folder_of(order, target);
      if (!to) {
        upward.push_back(file.generic_string() + " includes \"" + included + "\", which is in no listed folder");
        continue;
      }
      if (order.at(*to) > order.at(*from)) {
        upward.push_back(file.generic_string() + " (" + *from + ") includes \"" + included + "\" (" + *to + ")");
      }
    }
  }
  EXPECT_TRUE(upward.empty()) << "includes pointing up the module order:" << lines(upward);
}

TEST(Layering, ThePageListsACommandLineOrder) {
  const auto order = documented_order(kCliSection);
  ASSERT_FALSE(order.empty()) << "docs/QUORL_ARCHITECTURE.md has no \"" << kCliSection << "\" table";
  EXPECT_TRUE(order.contains("grammar"));
  EXPECT_TRUE(order.contains("dispatch"));
  EXPECT_TRUE(order.contains("main.cpp"));
}

TEST(Layering, EveryCommandLineFolderIsPlacedInItsOrder) {
  const auto order = documented_order(kCliSection);
  std::set<std::string> unplaced;
  for (const auto& file : sources_under(kCli)) {
    if (folder_of(order, file)) continue;
    unplaced.insert(file.has_parent_path() ? file.parent_path().generic_string() : file.generic_string());
  }
  EXPECT_TRUE(unplaced.empty()) << "missing from the command-line order: " << [&] {
    std::string names;
    for (const auto& name : unplaced) names += name + " ";
    return names;
  }();
}

// The command line sits above the whole core: a header of the core is always
// in reach, and among its own folders an include may only point down.
TEST(Layering, CommandLineIncludesPointDownItsOrder) {
  const auto order = documented_order(kCliSection);
  const auto core = documented_order(kCoreSection);
  std::vector<std::string> upward;
  for (const auto& file : sources_under(kCli)) {
    const auto from = folder_of(order, file);
    if (!from) continue;  // reported by the test above
    for (const auto& included : quoted_includes(read_file(kCli / file))) {
      const fs::path target = include_target(file, included);
      const bool of_the_command_line = fs::exists(kCli / target);
      const auto to = of_the_command_line ? folder_of(order, target) : folder_of(core, target);
      if (!to) {
        upward.push_back(file.generic_string() + " includes \"" + included + "\", which is in no listed folder");
        continue;
      }
      if (of_the_command_line && order.at(*to) > order.at(*from)) {
        upward.push_back(file.generic_string() + " (" + *from + ") includes \"" + included + "\" (" + *to + ")");
      }
    }
  }
  EXPECT_TRUE(upward.empty()) << "includes pointing up the command-line order:" << lines(upward);
}

// File-system calls belong to the file layer, which counts them for the crash
// tests and keeps every step relative to a checked directory; the command
// line above the core makes none of its own either.
TEST(Layering, OnlyTheFileLayerCallsTheFileSystem) {
  static const std::regex raw_call(
      R"re((^|[^A-Za-z0-9_.>])::(open|openat|openat2|creat|close|read|pread|write|pwrite|lseek|fstat|fstatat|stat|lstat|statx|mkdir|mkdirat|rmdir|unlink|unlinkat|rename|renameat|renameat2|link|linkat|symlink|symlinkat|readlink|readlinkat|fsync|fdatasync|syncfs|ftruncate|fchmod|fchmodat|flock|opendir|fdopendir|readdir|getdents64|getcwd|realpath|chdir|fchdir)\s*\()re");
  std::vector<std::string> offenders;
  const auto scan = [&](const fs::path& root, const fs::path& file) {
    std::istringstream text(read_file(root / file));
    std::string line;
    for (int number = 1; std::getline(text, line); ++number) {
      const auto comment = line.find("//");
      const std::string code = comment == std::string::npos ? line : line.substr(0, comment);
      if (std::regex_search(code, raw_call)) {
        offenders.push_back(fs::relative(root / file, kSource).generic_string() + ":" + std::to_string(number) +
                            ": " + line);
      }
    }
  };
  for (const auto& file : core_sources()) {
    if (file.begin()->string() != "unix_fs") scan(kCore, file);
  }
  for (const auto& file : sources_under(kCli)) scan(kCli, file);
  EXPECT_TRUE(offenders.empty()) << "file-system calls outside unix_fs:" << lines(offenders);
}

}  // namespace layering_test
}  // namespace
