// The published-interface commands against the floor of starting the
// program at all: `qz capabilities`, `qz schema list` and the largest
// `qz schema show` beside `qz --version`, and the in-process cost of
// building and hashing every catalogue row: the commands serve the texts
// made while the program was built, so this is the cost of the generator's
// run and of every test that compares the published texts with the builders.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "bench_paths.hpp"
#include "schemas/catalog.hpp"
#include "shell.hpp"

using quorl::bench::median;
using quorl::bench::quote;
using quorl::bench::timed;

int main() {
  const std::string qz = quote(QUORL_QZ_PATH);
  constexpr int kRuns = 41;

  // Interleaved rounds, so a slow spell of the machine touches every
  // command alike.
  const std::vector<std::pair<std::string, std::string>> commands{
      {"qz --version (floor)", qz + " --version"},
      {"qz capabilities", qz + " capabilities"},
      {"qz schema list", qz + " schema list"},
      {"qz schema show semantic-source-comparison", qz + " schema show semantic-source-comparison"},
  };
  std::vector<std::vector<double>> seconds(commands.size());
  for (int round = 0; round < kRuns; ++round) {
    for (std::size_t i = 0; i < commands.size(); ++i) seconds[i].push_back(timed(commands[i].second + " > /dev/null"));
  }
  const double floor = median(seconds[0]);
  std::printf("%-46s %10s %8s\n", "command", "median ms", "x floor");
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const double m = median(seconds[i]);
    std::printf("%-46s %10.2f %8.2f\n", commands[i].first.c_str(), m * 1e3, m / floor);
  }

  std::vector<double> builds;
  std::size_t bytes = 0;
  for (int round = 0; round < kRuns; ++round) {
    const auto start = std::chrono::steady_clock::now();
    const auto entries = quorl::schemas::schema_catalog_range(0, quorl::schemas::kCatalogSize);
    builds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (entries.size() != quorl::schemas::kCatalogSize) quorl::bench::shell_failure("short catalogue");
  }
  for (const auto& row : quorl::schemas::catalog_rows()) {
    bytes += quorl::schemas::compact_text(*quorl::schemas::schema_document(quorl::schemas::schema_urn(row))).size();
  }
  std::printf("%-46s %10.2f %8s  (%zu bytes of schema text)\n", "in-process: build and hash all 28 rows",
              median(builds) * 1e3, "-", bytes);

  // Where one row's time goes, on this thread alone: the document, its
  // compact text and the digest of that text. Rows under 0.2 ms in all are
  // left out.
  std::printf("\n%-46s %8s %8s %8s %10s\n", "one row, single thread (median ms)", "build", "text", "hash", "bytes");
  for (const auto& row : quorl::schemas::catalog_rows()) {
    const std::string urn = quorl::schemas::schema_urn(row);
    std::vector<double> build, text, hash;
    std::size_t size = 0;
    for (int round = 0; round < kRuns; ++round) {
      const auto t0 = std::chrono::steady_clock::now();
      const auto document = quorl::schemas::schema_document(urn);
      const auto t1 = std::chrono::steady_clock::now();
      const std::string compact = quorl::schemas::compact_text(*document);
      const auto t2 = std::chrono::steady_clock::now();
      quorl::digest::Hasher hasher;
      hasher.update(compact);
      const auto digest = hasher.finish();
      const auto t3 = std::chrono::steady_clock::now();
      if (digest.size() == 0) quorl::bench::shell_failure("empty digest");
      build.push_back(std::chrono::duration<double>(t1 - t0).count());
      text.push_back(std::chrono::duration<double>(t2 - t1).count());
      hash.push_back(std::chrono::duration<double>(t3 - t2).count());
      size = compact.size();
    }
    const double b = median(build) * 1e3, t = median(text) * 1e3, h = median(hash) * 1e3;
    if (b + t + h < 0.2) continue;
    std::printf("%-46s %8.2f %8.2f %8.2f %10zu\n", urn.c_str(), b, t, h, size);
  }
  return 0;
}
