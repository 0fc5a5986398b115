// Rust definition extraction over real code: a file of about 10,000 lines
// built from the crate sources installed under /usr/share/cargo/registry
// (each file that extracts on its own, wrapped in a module of its own), and
// a version with 2% of its functions edited (an attribute added). Printed:
// tokenise, parse (every item list) and whole extraction of one side in
// MB/s, in process; the extraction of both sides; and, beside it in the
// same run, `diff -u` of the same two files, which a user would run
// instead. Median of 15 runs each.
//
// Usage: semantic_extract_bench [lines]   (default 10,000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "semantic/definitions/definition.hpp"
#include "semantic/rust/cursor.hpp"
#include "semantic/rust/item_prefix.hpp"
#include "semantic/rust/items.hpp"
#include "semantic/rust/prepare.hpp"
#include "semantic/rust/tokenize.hpp"
#include "shell.hpp"

namespace {

using namespace quorl;
using namespace quorl::bench;

const id::ObjectId kCheckpoint = id::ObjectId::for_payload(id::ObjectKind::Checkpoint, "bench");

semantic::SideResult<semantic::DefinitionSet> extract(const std::string& text) {
  return semantic::parse_definitions(text, kCheckpoint, semantic::SemanticTreeEntry{kCheckpoint, false},
                                     semantic::SemanticSourceSide::after);
}

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

template <class F>
double median_seconds(F&& f) {
  std::vector<double> seconds;
  for (int run = 0; run < 15; ++run) {
    const auto start = std::chrono::steady_clock::now();
    f();
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return median(std::move(seconds));
}

// Every item list of the text parsed, nested ones through a stack.
bool parse_all(const std::string& text) {
  auto stream = semantic::rust::tokenize(text);
  if (!stream) return false;
  std::vector<semantic::rust::Cursor> lists{semantic::rust::Cursor::whole(*stream)};
  while (!lists.empty()) {
    semantic::rust::Cursor cursor = lists.back();
    lists.pop_back();
    if (!semantic::rust::parse_attributes(cursor, true)) return false;
    auto items = semantic::rust::parse_items(cursor);
    if (!items) return false;
    for (const auto& item : *items)
      if (item.kind == semantic::rust::ItemKind::module && item.body != semantic::rust::kNoTree)
        lists.push_back(semantic::rust::Cursor::inside(*stream, item.body));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t wanted = argc > 1 ? std::stoul(argv[1]) : 10'000;
  std::vector<std::filesystem::path> sources;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator("/usr/share/cargo/registry", error))
    if (entry.is_regular_file() && entry.path().extension() == ".rs" &&
        entry.path().string().find("/debian/") == std::string::npos)
      sources.push_back(entry.path());
  std::sort(sources.begin(), sources.end());

  std::string before;
  std::size_t lines = 0;
  std::size_t modules = 0;
  for (const auto& path : sources) {
    const std::string text = read(path);
    if (semantic::rust::content_offset(text) != 0 || !extract(text)) continue;
    std::string wrapped = "mod m" + std::to_string(modules) + " {\n" + text + "\n}\n";
    if (!extract(before + wrapped)) continue;  // an inner attribute after items, a file-level bound
    before += wrapped;
    ++modules;
    lines += static_cast<std::size_t>(std::count(wrapped.begin(), wrapped.end(), '\n'));
    if (lines >= wanted) break;
  }
  auto set = extract(before);
  if (!set || before.empty()) shell_failure("no crate sources to build the file from");

  // Every 50th function, in key order, gains an attribute.
  std::vector<std::uint64_t> edits;
  std::size_t functions = 0;
  for (const auto& [key, definitions] : *set)
    for (const auto& definition : definitions)
      if (definition.kind == semantic::SemanticDefinitionKind::function ||
          definition.kind == semantic::SemanticDefinitionKind::associated_function)
        if (functions++ % 50 == 0) edits.push_back(definition.definition_byte_range.start);
  std::sort(edits.begin(), edits.end(), std::greater<>());
  std::string after = before;
  for (std::uint64_t at : edits) after.insert(at, "#[inline] ");

  const std::filesystem::path directory = std::filesystem::temp_directory_path() / "quorl-semantic-bench";
  std::filesystem::create_directories(directory);
  const std::string before_path = (directory / "before.rs").string();
  const std::string after_path = (directory / "after.rs").string();
  std::ofstream(before_path, std::ios::binary) << before;
  std::ofstream(after_path, std::ios::binary) << after;

  const double megabytes = static_cast<double>(before.size()) / 1e6;
  const double tokenise = median_seconds([&] {
    if (!semantic::rust::tokenize(before)) shell_failure("tokenise failed");
  });
  const double parse = median_seconds([&] {
    if (!parse_all(before)) shell_failure("parse failed");
  });
  const double one_side = median_seconds([&] {
    if (!extract(before)) shell_failure("extraction failed");
  });
  const double both_sides = median_seconds([&] {
    if (!extract(before) || !extract(after)) shell_failure("extraction failed");
  });
  // diff exits 1 when the files differ.
  const double diff = median_seconds([&] {
    run("diff -u " + quote(before_path) + " " + quote(after_path) + " > /dev/null; test $? -eq 1");
  });
  std::printf("file: %zu lines, %zu bytes, %zu modules, %zu definitions, %zu functions edited\n", lines,
              before.size(), modules, static_cast<std::size_t>(semantic::definitions_len(*set)), edits.size());
  std::printf("tokenise            %8.1f MB/s  %8.2f ms\n", megabytes / tokenise, 1000 * tokenise);
  std::printf("tokenise + parse    %8.1f MB/s  %8.2f ms\n", megabytes / parse, 1000 * parse);
  std::printf("extract one side    %8.1f MB/s  %8.2f ms\n", megabytes / one_side, 1000 * one_side);
  std::printf("extract both sides               %8.2f ms\n", 1000 * both_sides);
  std::printf("diff -u (process)                %8.2f ms  (both sides / diff -u = %.2f)\n", 1000 * diff,
              both_sides / diff);
  std::filesystem::remove_all(directory);
  return 0;
}
