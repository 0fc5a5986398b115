// The fuzz targets under the regular build: every seed of every target's
// corpus replayed through it, and the committed seeds compared with what the
// real encoders write today.
//
// To refresh the committed seeds after a format change:
//   QUORL_WRITE_FUZZ_SEEDS=1 build/tests/quorl_tests --gtest_filter='FuzzSeeds.*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "fuzz/seeds.hpp"
#include "fuzz/target.hpp"
#include "support/files.hpp"
#include "test_paths.hpp"

namespace quorl::fuzz {

namespace {

std::vector<RegisteredTarget>& registry() {
  static std::vector<RegisteredTarget> targets;
  return targets;
}

struct PropertyFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::size_t accepted_inputs = 0;

}  // namespace

[[noreturn]] void property_failed(std::string_view target, std::string_view what) {
  throw PropertyFailure(std::string(target) + ": " + std::string(what));
}

void accepted() { ++accepted_inputs; }

bool register_target(std::string_view name, TargetFunction function) {
  registry().push_back({name, function});
  return true;
}

std::span<const RegisteredTarget> registered_targets() { return registry(); }

namespace {

namespace fs = std::filesystem;
using quorl::test::read_file;

const fs::path kCorpusRoot = QUORL_FUZZ_CORPUS_DIR;

// Runs `target` once over `bytes`: whether its decoder accepted them, or
// the property the input violated.
ReasonResult<bool> run(TargetFunction target, std::string_view bytes) {
  const std::size_t before = accepted_inputs;
  try {
    target(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  } catch (const PropertyFailure& failure) {
    return std::unexpected(failure.what());
  }
  return accepted_inputs != before;
}

TargetFunction find_target(std::string_view name) {
  for (const RegisteredTarget& target : registered_targets())
    if (target.name == name) return target.function;
  return nullptr;
}

// The corpus directories: every directory under the corpus root but the
// targets' sources.
std::set<std::string> corpus_names() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(kCorpusRoot))
    if (entry.is_directory() && entry.path().filename() != "targets") names.insert(entry.path().filename());
  return names;
}

TEST(FuzzCorpus, EveryTargetHasItsCorpusAndEveryCorpusItsTarget) {
  std::set<std::string> targets;
  for (const RegisteredTarget& target : registered_targets()) targets.insert(std::string(target.name));
  EXPECT_EQ(targets, corpus_names());
}

TEST(FuzzCorpus, EverySeedReplaysThroughItsTarget) {
  for (const RegisteredTarget& target : registered_targets()) {
    std::size_t replayed = 0;
    for (const auto& entry : fs::directory_iterator(kCorpusRoot / target.name)) {
      auto outcome = run(target.function, read_file(entry.path()));
      EXPECT_TRUE(outcome) << entry.path() << ": " << outcome.error();
      ++replayed;
    }
    EXPECT_GT(replayed, 0u) << target.name;
  }
}

// A valid seed that its target's decoder refused would leave the target's
// properties unchecked by the replay, and a harness that no longer reaches
// its decoder unnoticed.
TEST(FuzzSeeds, EachSeedIsAcceptedOrRefusedAsMeant) {
  std::vector<Seed> seeds;
  try {
    seeds = generated_seeds();
  } catch (const std::runtime_error& stale) {
    FAIL() << stale.what();
  }
  for (const Seed& seed : seeds) {
    if (seed.expect == Seed::Expect::either) continue;
    const TargetFunction target = find_target(seed.target);
    ASSERT_NE(target, nullptr) << seed.target;
    auto outcome = run(target, seed.bytes);
    ASSERT_TRUE(outcome) << seed.target << "/" << seed.name << ": " << outcome.error();
    EXPECT_EQ(*outcome, seed.expect == Seed::Expect::accepted) << seed.target << "/" << seed.name;
  }
}

TEST(FuzzSeeds, CommittedSeedsAreWhatTheEncodersWrite) {
  const bool write = std::getenv("QUORL_WRITE_FUZZ_SEEDS") != nullptr;
  std::vector<Seed> seeds;
  try {
    seeds = generated_seeds();
  } catch (const std::runtime_error& stale) {
    FAIL() << stale.what();
  }
  std::set<fs::path> names;
  for (const Seed& seed : seeds) {
    const fs::path path = kCorpusRoot / seed.target / seed.name;
    EXPECT_TRUE(names.insert(path).second) << "two seeds named " << path;
    if (write) {
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary | std::ios::trunc) << seed.bytes;
      continue;
    }
    EXPECT_EQ(read_file(path), seed.bytes)
        << path << " is not what the encoders write now; rewrite the seeds with QUORL_WRITE_FUZZ_SEEDS=1";
  }
}

}  // namespace
}  // namespace quorl::fuzz
