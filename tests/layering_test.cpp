// The layers of the core, as its folders show them, and the order of the
// command line above it, as written in docs/QUORL_ARCHITECTURE.md, hold in
// the code:
//   - core/src holds only layer folders, named "<N>-<name>" and ordered by N;
//     a module is a folder inside one of them, included by its path below its
//     layer ("unix_fs/unix_fs.hpp"), and every include names exactly one file;
//   - an include of the core points to the same layer or a lower one;
//   - tests/ mirrors the layers: each folder of tests' own layers is a module
//     folder of the core's layer of the same name;
//   - among the command line's folders an include only points down its order
//     (a file of the command line may include any of the core);
//   - no file outside the core's file layer makes a file-system call of its own.
//
// The folder layout is the one statement of the core's order and the page the
// one statement of the command line's; this test reads both, so neither can
// drift from the code without failing here.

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

const fs::path kTests = kSource / "tests";
constexpr std::string_view kCliSection = "## Command-line order";

// Folder (relative to cli/src) → rung, from the table under the heading
// `section`: rows of the form "| 3 | `render` | ... |". A row may name a file
// instead, such as the process entry.
std::map<std::string, int> documented_order(std::string_view section = kCliSection) {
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

// The listed folder a path (relative to cli/src) belongs to: the longest
// listed prefix of it, or the path itself where the order lists a file.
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

// The layer folders under `root`, in their order: every folder named
// "<N>-<name>", by N. Anything else directly under `root` is returned in
// `strays`.
std::vector<std::string> layers_under(const fs::path& root, std::vector<std::string>* strays = nullptr) {
  static const std::regex layer_name(R"(^([0-9]+)-[a-z][a-z_]*$)");
  std::vector<std::pair<int, std::string>> found;
  for (const auto& entry : fs::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    std::smatch match;
    if (entry.is_directory() && std::regex_match(name, match, layer_name)) {
      found.emplace_back(std::stoi(match[1].str()), name);
    } else if (strays != nullptr) {
      strays->push_back(name);
    }
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  for (const auto& [number, name] : found) names.push_back(name);
  return names;
}

// Where a file of the core lies: its layer's place in the order and its
// module, the first folder below the layer ("5-ledger", "ledger").
struct Place {
  std::size_t layer;
  std::string module;
};

std::optional<Place> place_of(const std::vector<std::string>& layers, const fs::path& relative) {
  auto part = relative.begin();
  if (part == relative.end()) return std::nullopt;
  const auto layer = std::find(layers.begin(), layers.end(), part->string());
  if (layer == layers.end() || ++part == relative.end()) return std::nullopt;
  return Place{static_cast<std::size_t>(layer - layers.begin()), *layer + "/" + part->string()};
}

// The files of the core (relative to core/src) that an include written in
// `file` may name: a bare name is the file's own neighbour; any other path is
// looked up below every layer.
std::vector<fs::path> include_targets(const std::vector<std::string>& layers, const fs::path& file,
                                      const std::string& included) {
  if (included.find('/') == std::string::npos) return {file.parent_path() / included};
  std::vector<fs::path> found;
  for (const auto& layer : layers) {
    if (fs::exists(kCore / layer / included)) found.push_back(fs::path(layer) / included);
  }
  return found;
}

// The file an include of the command line names, relative to cli/src.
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

TEST(Layering, TheCoreIsMadeOfLayerFolders) {
  std::vector<std::string> strays;
  const auto layers = layers_under(kCore, &strays);
  ASSERT_GE(layers.size(), 2u);
  EXPECT_EQ(layers.front(), "1-foundation");
  EXPECT_TRUE(strays.empty()) << "core/src holds more than layer folders: " << [&] {
    std::string names;
    for (const auto& name : strays) names += name + " ";
    return names;
  }();
  std::vector<std::string> numbers;
  for (const auto& layer : layers) numbers.push_back(layer.substr(0, layer.find('-')));
  EXPECT_EQ(std::set<std::string>(numbers.begin(), numbers.end()).size(), numbers.size())
      << "two layers share a number";
}

TEST(Layering, EveryCoreSourceLiesInAModuleOfALayer) {
  const auto layers = layers_under(kCore);
  std::vector<std::string> loose;
  for (const auto& file : core_sources()) {
    const auto place = place_of(layers, file);
    if (!place || file.parent_path() == fs::path(*file.begin())) loose.push_back(file.generic_string());
  }
  EXPECT_TRUE(loose.empty()) << "sources outside any module folder:" << lines(loose);
}

TEST(Layering, EveryCoreIncludeNamesExactlyOneFile) {
  const auto layers = layers_under(kCore);
  std::vector<std::string> unclear;
  for (const auto& file : core_sources()) {
    for (const auto& included : quoted_includes(read_file(kCore / file))) {
      const auto targets = include_targets(layers, file, included);
      if (targets.size() != 1 || !fs::exists(kCore / targets.front())) {
        unclear.push_back(file.generic_string() + " includes \"" + included + "\", found " +
                          std::to_string(targets.size()) + " times");
      }
    }
  }
  EXPECT_TRUE(unclear.empty()) << "includes that name no file of the core or several:" << lines(unclear);
}

TEST(Layering, CoreIncludesPointDownTheLayers) {
  const auto layers = layers_under(kCore);
  std::vector<std::string> upward;
  for (const auto& file : core_sources()) {
    const auto from = place_of(layers, file);
    if (!from) continue;  // reported above
    for (const auto& included : quoted_includes(read_file(kCore / file))) {
      const auto targets = include_targets(layers, file, included);
      if (targets.size() != 1) continue;  // reported above
      const auto to = place_of(layers, targets.front());
      if (to && to->layer > from->layer) {
        upward.push_back(file.generic_string() + " includes \"" + included + "\" (" + targets.front().generic_string() +
                         ")");
      }
    }
  }
  EXPECT_TRUE(upward.empty()) << "includes pointing up the layers:" << lines(upward);
}

// A folder of the tests' own layers tests the module of the same path in the
// core, so the tests of a module are found where the module is.
TEST(Layering, TheTestsMirrorTheLayers) {
  const auto layers = layers_under(kCore);
  const auto test_layers = layers_under(kTests);
  std::vector<std::string> astray;
  for (const auto& layer : test_layers) {
    if (std::find(layers.begin(), layers.end(), layer) == layers.end()) {
      astray.push_back("tests/" + layer + " is no layer of the core");
      continue;
    }
    for (const auto& entry : fs::directory_iterator(kTests / layer)) {
      if (!entry.is_directory()) {
        astray.push_back("tests/" + layer + "/" + entry.path().filename().string() + " lies outside any module");
      } else if (!fs::is_directory(kCore / layer / entry.path().filename())) {
        astray.push_back("tests/" + layer + "/" + entry.path().filename().string() + " names no module of " + layer);
      }
    }
  }
  EXPECT_TRUE(astray.empty()) << lines(astray);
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
  const auto layers = layers_under(kCore);
  std::vector<std::string> upward;
  for (const auto& file : sources_under(kCli)) {
    const auto from = folder_of(order, file);
    if (!from) continue;  // reported by the test above
    for (const auto& included : quoted_includes(read_file(kCli / file))) {
      const fs::path target = include_target(file, included);
      const bool of_the_command_line = fs::exists(kCli / target);
      if (!of_the_command_line) {
        if (include_targets(layers, file, included).size() != 1) {
          upward.push_back(file.generic_string() + " includes \"" + included + "\", which names no one file");
        }
        continue;
      }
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
  EXPECT_TRUE(upward.empty()) << "includes pointing up the command-line order:" << lines(upward);
}

// The file-system calls the scans below look for.
constexpr std::string_view kFileSystemCalls =
    "open|openat|openat2|creat|close|read|pread|write|pwrite|lseek|fstat|fstatat|stat|lstat|statx|mkdir|mkdirat|"
    "rmdir|unlink|unlinkat|rename|renameat|renameat2|link|linkat|symlink|symlinkat|readlink|readlinkat|fsync|"
    "fdatasync|syncfs|ftruncate|fchmod|fchmodat|flock|opendir|fdopendir|readdir|getdents64|getcwd|realpath|chdir|"
    "fchdir";
// Calls only the file layer could want, looked for inside it too.
constexpr std::string_view kMoreFileSystemCalls =
    "chmod|truncate|statfs|fstatfs|mkdtemp|syscall|getxattr|lgetxattr|fgetxattr|setxattr|lsetxattr|fsetxattr|"
    "removexattr|lremovexattr|fremovexattr";

std::regex raw_call_of(std::string_view names) {
  return std::regex("(^|[^A-Za-z0-9_.>])::(" + std::string(names) + ")\\s*\\(");
}

// The lines of `root`/`file` that make a call `raw_call` matches, comments
// left out, as "path:line: text".
void scan_for_calls(const std::regex& raw_call, const fs::path& root, const fs::path& file,
                    std::vector<std::string>& offenders) {
  std::istringstream text(read_file(root / file));
  std::string line;
  for (int number = 1; std::getline(text, line); ++number) {
    const auto comment = line.find("//");
    const std::string code = comment == std::string::npos ? line : line.substr(0, comment);
    if (std::regex_search(code, raw_call)) {
      offenders.push_back(fs::relative(root / file, kSource).generic_string() + ":" + std::to_string(number) + ": " +
                          line);
    }
  }
}

// File-system calls belong to the file layer, which counts them for the crash
// tests and keeps every step relative to a checked directory; the command
// line above the core makes none of its own either.
TEST(Layering, OnlyTheFileLayerCallsTheFileSystem) {
  const std::regex raw_call = raw_call_of(kFileSystemCalls);
  std::vector<std::string> offenders;
  const auto layers = layers_under(kCore);
  for (const auto& file : core_sources()) {
    const auto place = place_of(layers, file);
    if (!place || !place->module.ends_with("/unix_fs")) scan_for_calls(raw_call, kCore, file, offenders);
  }
  for (const auto& file : sources_under(kCli)) scan_for_calls(raw_call, kCli, file, offenders);
  EXPECT_TRUE(offenders.empty()) << "file-system calls outside unix_fs:" << lines(offenders);
}

// Inside the file layer, each call is written once, in the wrapper that asks
// for its fault step: a call made anywhere else in the layer could skip the
// seam that crash sweeps stop and cut the power at.
TEST(Layering, TheFileLayerCallsTheFileSystemOnlyThroughItsWrappers) {
  const std::regex raw_call = raw_call_of(std::string(kFileSystemCalls) + "|" + std::string(kMoreFileSystemCalls));
  const fs::path wrappers = fs::path("1-foundation") / "unix_fs" / "system_calls.hpp";
  ASSERT_TRUE(fs::exists(kCore / wrappers));
  std::vector<std::string> offenders;
  std::size_t scanned = 0;
  const auto layers = layers_under(kCore);
  for (const auto& file : core_sources()) {
    const auto place = place_of(layers, file);
    if (!place || !place->module.ends_with("/unix_fs") || file == wrappers) continue;
    scan_for_calls(raw_call, kCore, file, offenders);
    ++scanned;
  }
  EXPECT_GT(scanned, 1u) << "no source of the file layer was scanned";
  EXPECT_TRUE(offenders.empty()) << "file-system calls in unix_fs outside its wrappers:" << lines(offenders);
  // The scan finds what it is for.
  std::vector<std::string> found;
  scan_for_calls(raw_call, kCore, wrappers, found);
  EXPECT_FALSE(found.empty());
}

}  // namespace layering_test
}  // namespace
