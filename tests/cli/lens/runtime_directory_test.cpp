// The private runtime directory of a Lens launch: its name, its exact
// modes, every file byte for byte, the retries on a taken name, and its
// removal on every failure and whenever it is dropped, never through a link.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "cli/lens/bytecode.hpp"
#include "lens/runtime_directory.hpp"
#include "lens/runtime_files.hpp"
#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"
#include "unix_fs/fault.hpp"

namespace quorl::cli::lens {
namespace {
namespace runtime_directory_test {

namespace fs = std::filesystem;
namespace fault = unix_fs::fault;
using quorl::test::make_dir;
using quorl::test::mode_of;
using quorl::test::names_in;
using quorl::test::read_file;
using quorl::test::write_file;

// Random bytes 0, 1, 2, ... one value per draw, every byte of a draw the
// same; counts its draws.
struct CountingRandom {
  std::shared_ptr<int> draws = std::make_shared<int>(0);

  RandomSource source() const {
    return [draws = draws](std::span<std::uint8_t> out) -> unix_fs::IoResult<void> {
      std::fill(out.begin(), out.end(), static_cast<std::uint8_t>((*draws)++));
      return {};
    };
  }
  // The name the `n`th draw (from 0) gives in this process.
  static std::string name(int n) {
    std::array<std::uint8_t, 16> bytes;
    bytes.fill(static_cast<std::uint8_t>(n));
    return runtime_directory_name(::getpid(), bytes);
  }
};

class RuntimeDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override { tmp_ = fs::canonical(temp_.path()).string(); }

  const std::string& tmp() const { return tmp_; }

  RuntimeSettings settings(RandomSource random = unix_fs::fill_random) const {
    return RuntimeSettings{.temporary_directory = tmp_, .random = std::move(random)};
  }

 private:
  quorl::test::TempDir temp_{"quorl-lens-tmp"};
  std::string tmp_;
};

TEST_F(RuntimeDirectoryTest, NameIsProcessIdAndLowerCaseHexInByteOrder) {
  const std::array<std::uint8_t, 16> bytes = {0x00, 0x01, 0x0a, 0xff, 0x10, 0x20, 0x30, 0x40,
                                              0x50, 0x60, 0x70, 0x80, 0x90, 0xa0, 0xb0, 0xc0};
  EXPECT_EQ(runtime_directory_name(4321, bytes), "quorl-lens-4321-00010aff102030405060708090a0b0c0");
}

TEST_F(RuntimeDirectoryTest, ExtractWritesEveryFileWithExactModesWhateverTheUmask) {
  const std::vector<std::string> sources = {
      "quorlhub/__init__.py", "quorlhub/errors.py", "quorlhub/launcher.py", "quorlhub/server.py",
      "quorlhub/service.py",  "quorlhub/quorl.py",  "web/index.html",       "web/styles.css",
      "web/app.js"};
  // The sources, then the bytecode of the six modules in their order when
  // the build had an interpreter to compile them.
  std::vector<std::string> paths, compiled_from;
  for (const RuntimeFile& file : runtime_files()) {
    if (auto source = test::bytecode_source(file.path)) {
      compiled_from.push_back(*source);
    } else {
      EXPECT_TRUE(compiled_from.empty()) << file.path;
      paths.emplace_back(file.path);
    }
  }
  EXPECT_EQ(paths, sources);
  if (!compiled_from.empty()) {
    EXPECT_EQ(compiled_from, std::vector<std::string>(sources.begin(), sources.begin() + 6));
  }

  for (mode_t mask : {mode_t{022}, mode_t{0277}, mode_t{0}}) {
    SCOPED_TRACE(mask);
    quorl::test::ScopedUmask umask(mask);
    std::string path;
    {
      auto runtime = RuntimeDirectory::extract(settings());
      ASSERT_TRUE(runtime.has_value());
      path = runtime->path();
      EXPECT_TRUE(std::regex_match(path, std::regex(tmp() + "/quorl-lens-" + std::to_string(::getpid()) +
                                                    "-[0-9a-f]{32}")))
          << path;
      EXPECT_EQ(mode_of(path), 0700);
      EXPECT_EQ(names_in(path), (std::vector<std::string>{"quorlhub", "web"}));
      for (const char* sub : {"/quorlhub", "/quorlhub/__pycache__", "/web"}) EXPECT_EQ(mode_of(path + sub), 0700);
      EXPECT_EQ(names_in(path + "/quorlhub").size() - 1 + names_in(path + "/quorlhub/__pycache__").size() +
                    names_in(path + "/web").size(),
                runtime_files().size());
      for (const RuntimeFile& file : runtime_files()) {
        const std::string written = path + "/" + std::string(file.path);
        EXPECT_EQ(mode_of(written), 0600) << written;
        EXPECT_EQ(read_file(written), file.bytes) << written;
        if (!test::is_bytecode(file.path)) {
          EXPECT_EQ(file.bytes, read_file(std::string(QUORL_SOURCE_DIR) + "/cli/lens/" + std::string(file.path)));
        }
      }
    }
    // Dropped: gone, with everything in it.
    EXPECT_EQ(mode_of(path), -1);
    EXPECT_EQ(names_in(tmp()), std::vector<std::string>{});
  }
}

TEST_F(RuntimeDirectoryTest, AFailedStepRemovesTheWholeDirectory) {
  fault::DisarmOnExit disarm;
  // Learn the steps of one extraction: the runtime directory, its three
  // subdirectories, the runtime directory's mode and each subdirectory's
  // exact one, and a creation and a write for each file.
  const std::uint64_t files = runtime_files().size();
  fault::reset_counts();
  ASSERT_TRUE(RuntimeDirectory::extract(settings()).has_value());
  EXPECT_EQ(fault::calls(fault::Op::CreateDir), 4u);
  EXPECT_EQ(fault::calls(fault::Op::SetMode), 4u);
  EXPECT_EQ(fault::calls(fault::Op::CreateFile), files);
  EXPECT_EQ(fault::calls(fault::Op::Write), files);

  struct Point {
    fault::Op op;
    std::uint64_t nth;
  };
  std::vector<Point> points = {{fault::Op::CreateDir, 1}, {fault::Op::CreateDir, 2}, {fault::Op::CreateDir, 3},
                               {fault::Op::CreateDir, 4}, {fault::Op::SetMode, 1},  {fault::Op::SetMode, 2},
                               {fault::Op::SetMode, 3},   {fault::Op::SetMode, 4}};
  for (std::uint64_t n = 1; n <= files; ++n) points.push_back({fault::Op::CreateFile, n});
  for (std::uint64_t n = 1; n <= files; ++n) points.push_back({fault::Op::Write, n});
  for (const Point& point : points) {
    SCOPED_TRACE(std::to_string(static_cast<int>(point.op)) + " #" + std::to_string(point.nth));
    fault::arm({.op = point.op, .nth = point.nth, .error = ENOSPC});
    auto runtime = RuntimeDirectory::extract(settings());
    fault::disarm();
    ASSERT_FALSE(runtime.has_value());
    EXPECT_EQ(runtime.error(), kRuntimeUnavailable);
    EXPECT_EQ(names_in(tmp()), std::vector<std::string>{});
  }
}

TEST_F(RuntimeDirectoryTest, ATakenNameIsRetriedUpToSixteenNames) {
  // Fifteen taken names: the sixteenth draw is created.
  for (int n = 0; n < 15; ++n) make_dir(tmp() + "/" + CountingRandom::name(n), 0755);
  const std::string before = quorl::test::tree_state(tmp());
  {
    CountingRandom random;
    auto runtime = RuntimeDirectory::extract(settings(random.source()));
    ASSERT_TRUE(runtime.has_value());
    EXPECT_EQ(runtime->path(), tmp() + "/" + CountingRandom::name(15));
    EXPECT_EQ(*random.draws, 16);
  }
  EXPECT_EQ(quorl::test::tree_state(tmp()), before);

  // Sixteen taken names: the launch gives up, touching none of them.
  make_dir(tmp() + "/" + CountingRandom::name(15), 0755);
  const std::string taken = quorl::test::tree_state(tmp());
  CountingRandom random;
  auto runtime = RuntimeDirectory::extract(settings(random.source()));
  ASSERT_FALSE(runtime.has_value());
  EXPECT_EQ(runtime.error(), kRuntimeUnavailable);
  EXPECT_EQ(*random.draws, 16);
  EXPECT_EQ(quorl::test::tree_state(tmp()), taken);
}

TEST_F(RuntimeDirectoryTest, ATakenNameIsNeverEnteredEvenAsALink) {
  // The first name is a link to a directory of someone else's: the
  // extraction must neither write through it nor remove what it points to.
  make_dir(tmp() + "/elsewhere", 0755);
  write_file(tmp() + "/elsewhere/keep", "kept\n");
  fs::create_directory_symlink(tmp() + "/elsewhere", tmp() + "/" + CountingRandom::name(0));
  const std::string before = quorl::test::tree_state(tmp());
  {
    CountingRandom random;
    auto runtime = RuntimeDirectory::extract(settings(random.source()));
    ASSERT_TRUE(runtime.has_value());
    EXPECT_EQ(runtime->path(), tmp() + "/" + CountingRandom::name(1));
  }
  EXPECT_EQ(quorl::test::tree_state(tmp()), before);
}

TEST_F(RuntimeDirectoryTest, RemovalNeverFollowsALinkPlacedInside) {
  make_dir(tmp() + "/outside", 0755);
  write_file(tmp() + "/outside/keep", "kept\n");
  std::string path;
  {
    auto runtime = RuntimeDirectory::extract(settings());
    ASSERT_TRUE(runtime.has_value());
    path = runtime->path();
    fs::create_directory_symlink(tmp() + "/outside", path + "/quorlhub/link");
    fs::create_symlink(tmp() + "/outside/keep", path + "/web/file-link");
  }
  EXPECT_EQ(mode_of(path), -1);
  EXPECT_EQ(names_in(tmp()), std::vector<std::string>{"outside"});
  EXPECT_EQ(read_file(tmp() + "/outside/keep"), "kept\n");
}

TEST_F(RuntimeDirectoryTest, TheTemporaryDirectoryIsCanonicalizedAndDefaultsToTmp) {
  fs::create_directory_symlink(tmp(), tmp() + "-link");
  {
    RuntimeSettings linked = settings();
    linked.temporary_directory = tmp() + "-link/.";
    auto runtime = RuntimeDirectory::extract(linked);
    ASSERT_TRUE(runtime.has_value());
    EXPECT_EQ(fs::path(runtime->path()).parent_path().string(), tmp());
  }
  {
    RuntimeSettings unset = settings();
    unset.temporary_directory.reset();
    auto runtime = RuntimeDirectory::extract(unset);
    ASSERT_TRUE(runtime.has_value());
    EXPECT_EQ(fs::path(runtime->path()).parent_path().string(), fs::canonical("/tmp").string());
  }
  fs::remove(tmp() + "-link");
}

TEST_F(RuntimeDirectoryTest, TwoExtractionsDrawingTheSameBytesGetDistinctDirectories) {
  // Both sources start with the same draw, as two launches of one process
  // ID could; the second finds the name taken and draws again.
  CountingRandom first, second;
  auto one = RuntimeDirectory::extract(settings(first.source()));
  auto two = RuntimeDirectory::extract(settings(second.source()));
  ASSERT_TRUE(one.has_value());
  ASSERT_TRUE(two.has_value());
  EXPECT_NE(one->path(), two->path());
  EXPECT_EQ(*second.draws, 2);
  for (const RuntimeFile& file : runtime_files())
    EXPECT_EQ(read_file(two->path() + "/" + std::string(file.path)), file.bytes);
}

}  // namespace runtime_directory_test
}  // namespace
}  // namespace quorl::cli::lens
