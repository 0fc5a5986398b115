// `qz query semantic-diff` on a large Rust file, beside `diff -u` on the same
// two files. The file is built from the installed crate sources
// (/usr/share/cargo/registry), each wrapped in a module of its own so that
// their inner attributes stay legal, until it holds at least 10,000 lines
// (default; the first argument changes it); its second version has a doc
// attribute put in front of every 50th definition (2% edited). Both are
// captured as Checkpoints by the program.
//
// Printed: tokenise, tokenise + file-level parse and whole extraction
// throughput of one side (median of 7 in process), then the wall time of
// the command and of `diff -u`, each a whole process started from a shell
// (median of 7, run alternately so that machine load falls on both).
//
// Usage: semantic_bench [lines] [parent directory]   (default /dev/shm when
// it exists, else /tmp)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_paths.hpp"
#include "semantic/definitions/definition.hpp"
#include "semantic/rust/cursor.hpp"
#include "semantic/rust/item_prefix.hpp"
#include "semantic/rust/items.hpp"
#include "semantic/rust/tokenize.hpp"
#include "shell.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorl;
using namespace quorl::bench;

const id::ObjectId kCheckpoint = id::ObjectId::for_payload(id::ObjectKind::Checkpoint, "bench");
const id::ObjectId kBlob = id::ObjectId::for_payload(id::ObjectKind::Blob, "bench");

semantic::SideResult<semantic::DefinitionSet> extract(const std::string& text) {
  return semantic::parse_definitions(text, kCheckpoint, semantic::SemanticTreeEntry{kBlob, false},
                                     semantic::SemanticSourceSide::before);
}

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_whole(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) shell_failure("cannot write " + path);
}

std::size_t lines_of(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// Crate sources wrapped one per module, in path order, skipping any whose
// module the extraction does not take whole.
std::string corpus_file(std::size_t wanted_lines) {
  std::vector<fs::path> sources;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator("/usr/share/cargo/registry", error))
    if (entry.is_regular_file() && entry.path().extension() == ".rs" &&
        entry.path().string().find("/debian/") == std::string::npos)
      sources.push_back(entry.path());
  std::sort(sources.begin(), sources.end());
  std::string text;
  std::size_t index = 0;
  for (const fs::path& source : sources) {
    if (lines_of(text) >= wanted_lines) break;
    const std::string wrapped = "mod m" + std::to_string(index) + " {\n" + read_whole(source) + "\n}\n";
    if (!extract(wrapped)) continue;
    text += wrapped;
    ++index;
  }
  if (lines_of(text) < wanted_lines) shell_failure("the installed crate sources are too few");
  return text;
}

// A doc attribute in front of every 50th definition, in the order of their
// starts.
std::string edited(const std::string& text, std::size_t& edits) {
  const auto set = extract(text);
  if (!set) shell_failure("the built file does not extract");
  std::vector<std::uint64_t> starts;
  for (const auto& [key, definitions] : *set)
    for (const semantic::InternalDefinition& d : definitions) starts.push_back(d.definition_byte_range.start);
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  std::string out;
  std::uint64_t from = 0;
  edits = 0;
  for (std::size_t i = 0; i < starts.size(); i += 50) {
    out.append(text, from, starts[i] - from);
    out += "#[doc = \"edited\"] ";
    from = starts[i];
    ++edits;
  }
  out.append(text, from, std::string::npos);
  return out;
}

template <class F>
double median_seconds(int runs, F work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return median(std::move(times));
}

// Tokenises and parses every item list of the file (modules' bodies too),
// walking nested lists with a stack of its own.
std::size_t parse_all(const std::string& text) {
  const auto stream = semantic::rust::tokenize(text);
  if (!stream) shell_failure("tokenise failed");
  std::vector<semantic::rust::TreeRange> lists{stream->trees()};
  std::size_t items_read = 0;
  while (!lists.empty()) {
    const semantic::rust::TreeRange range = lists.back();
    lists.pop_back();
    semantic::rust::Cursor cursor(*stream, range, range.end);
    if (!semantic::rust::parse_attributes(cursor, true)) shell_failure("attributes failed");
    const auto items = semantic::rust::parse_items(cursor);
    if (!items) shell_failure("parse failed: " + items.error().message);
    for (const semantic::rust::Item& item : *items) {
      ++items_read;
      if (item.kind == semantic::rust::ItemKind::module && item.body != semantic::rust::kNoTree)
        lists.push_back(stream->contents(item.body));
    }
  }
  return items_read;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t wanted = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10'000;
  const std::string parent = argc > 2 ? argv[2] : (fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
  std::string dir = parent + "/quorl-semantic-bench-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) shell_failure("mkdtemp");

  const std::string before = corpus_file(wanted);
  std::size_t edits = 0;
  const std::string after = edited(before, edits);
  const double mb = static_cast<double>(before.size()) / 1e6;
  const auto definitions = semantic::definitions_len(extract(before).value());

  const double tokenise = median_seconds(7, [&] {
    if (!semantic::rust::tokenize(before)) shell_failure("tokenise failed");
  });
  std::size_t items = 0;
  const double parse = median_seconds(7, [&] { items = parse_all(before); });
  const double extraction = median_seconds(7, [&] {
    if (!extract(before)) shell_failure("extraction failed");
  });

  const std::string root = dir + "/repo";
  const std::string qz = quote(QUORL_QZ_PATH);
  run(qz + " init " + quote(root) + " --idempotency-key init > /dev/null");
  write_whole(root + "/big.rs", before);
  const std::string at_root = "cd " + quote(root) + " && " + qz;
  const std::string before_id = json_string(run(at_root + " checkpoint create --idempotency-key before"), "checkpoint_id");
  write_whole(root + "/big.rs", after);
  const std::string after_id = json_string(run(at_root + " checkpoint create --idempotency-key after"), "checkpoint_id");
  write_whole(dir + "/before.rs", before);
  write_whole(dir + "/after.rs", after);

  const std::string semantic_diff =
      at_root + " query semantic-diff big.rs --before " + before_id + " --at " + after_id + " --limit 1000";
  const std::string check = run(semantic_diff);
  if (check.find("\"status\":\"complete\"") == std::string::npos &&
      check.find("\"status\":\"ambiguous\"") == std::string::npos)
    shell_failure("the comparison did not analyse the file: " + check.substr(0, 400));
  const std::string unified = "diff -u " + quote(dir + "/before.rs") + " " + quote(dir + "/after.rs") + " > /dev/null || true";
  std::vector<double> ours;
  std::vector<double> theirs;
  for (int i = 0; i < 7; ++i) {
    ours.push_back(timed(semantic_diff + " > /dev/null"));
    theirs.push_back(timed(unified));
  }
  const double ours_ms = 1000 * median(ours);
  const double theirs_ms = 1000 * median(theirs);

  std::printf("file: %zu lines, %.2f MB, %llu definitions, %zu edited; %zu items parsed\n", lines_of(before), mb,
              static_cast<unsigned long long>(definitions), edits, items);
  std::printf("tokenise            %8.1f MB/s\n", mb / tokenise);
  std::printf("tokenise + parse    %8.1f MB/s\n", mb / parse);
  std::printf("whole extraction    %8.1f MB/s\n", mb / extraction);
  std::printf("qz query semantic-diff %8.1f ms\n", ours_ms);
  std::printf("diff -u                %8.1f ms   (ratio %.2f)\n", theirs_ms, ours_ms / theirs_ms);
  std::printf("load: %s", run("uptime").c_str());
  fs::remove_all(dir);
  return 0;
}
