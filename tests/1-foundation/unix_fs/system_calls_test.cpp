#include "unix_fs/system_calls.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace quorl::unix_fs {
namespace {

namespace fs = std::filesystem;

// A directory the calls are given, `inside` (open as `dir`), beside one
// they must never reach, `outside`, which holds the empty file `victim`.
class SystemCalls : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(inside);
    fs::create_directories(outside);
    touch(outside / "victim");
    dir = ::open(inside.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
  }
  void TearDown() override {
    if (dir >= 0) ::close(dir);
  }
  static void touch(const fs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }

  test::TempDir t{"quorl-system-calls"};
  const fs::path inside = fs::path(t.path()) / "inside";
  const fs::path outside = fs::path(t.path()) / "outside";
  int dir = -1;
};

// The calls that change the disk refuse a name that is not one entry of the
// directory they are given, whatever the caller checked: nothing outside the
// directory, nor the directory itself, is touched, and no effect is filed
// for the power-cut model.
TEST_F(SystemCalls, ANameThatIsNotOneEntryChangesNothing) {
  touch(inside / "kept");
  const int file = ::open((inside / "kept").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);

  struct Call {
    const char* what;
    std::function<int(const char*)> run;
  };
  const fault::Step step(fault::Op::Any);
  const std::vector<Call> calls = {
      {"unlinkat", [&](const char* n) { auto e = fault::will_unlink(dir, n); return sys::unlinkat(step, e, dir, n, 0); }},
      {"mkdirat", [&](const char* n) { auto e = fault::will_create(dir, n); return sys::mkdirat(step, e, dir, n, 0700); }},
      {"openat", [&](const char* n) {
         auto e = fault::will_create(dir, n);
         return sys::openat(step, e, dir, n, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
       }},
      {"symlinkat", [&](const char* n) { auto e = fault::will_create(dir, n); return sys::symlinkat(step, e, "kept", dir, n); }},
      {"renameat2 to", [&](const char* n) {
         auto e = fault::will_rename(dir, "kept", dir, n, 0);
         return sys::renameat2(step, e, dir, "kept", dir, n, 0);
       }},
      {"renameat2 from", [&](const char* n) {
         auto e = fault::will_rename(dir, n, dir, "moved", 0);
         return sys::renameat2(step, e, dir, n, dir, "moved", 0);
       }},
      {"linkat to", [&](const char* n) { auto e = fault::will_link(file, dir, n); return sys::linkat(step, e, dir, "kept", dir, n, 0); }},
      {"linkat from", [&](const char* n) { auto e = fault::will_link(file, dir, "linked"); return sys::linkat(step, e, dir, n, dir, "linked", 0); }},
      {"link_descriptor", [&](const char* n) { auto e = fault::will_link(file, dir, n); return sys::link_descriptor(step, e, file, dir, n); }},
  };
  for (const Call& call : calls) {
    for (const char* name : {"", ".", "..", "../outside/victim", "sub/x", "/tmp/x"}) {
      SCOPED_TRACE(std::string(call.what) + " '" + name + "'");
      errno = 0;
      EXPECT_EQ(call.run(name), -1);
      EXPECT_EQ(errno, EINVAL);
      EXPECT_TRUE(fs::exists(outside / "victim"));
      std::vector<std::string> left;
      for (const auto& entry : fs::directory_iterator(inside)) left.push_back(entry.path().filename().string());
      EXPECT_EQ(left, std::vector<std::string>{"kept"});
    }
  }
  // And a name that is one entry goes through.
  auto effect = fault::will_link(file, dir, "named");
  EXPECT_EQ(sys::link_descriptor(step, effect, file, dir, "named"), 0);
  EXPECT_TRUE(fs::exists(inside / "named"));
  ::close(file);
}

// The seam stops a call at its wrapper, whatever its caller checked: a
// step armed to fail makes no call of any wrapper that changes the disk,
// each answering the step's error with nothing made, moved or removed.
TEST_F(SystemCalls, AStepThatMustFailMakesNoCall) {
  touch(inside / "kept");
  const int file = ::open((inside / "kept").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, "bytes", 5), 5);

  struct Call {
    const char* what;
    std::function<long(const fault::Step&)> run;
  };
  const std::vector<Call> calls = {
      {"openat", [&](const fault::Step& s) {
         auto e = fault::will_create(dir, "new");
         return sys::openat(s, e, dir, "new", O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
       }},
      {"mkdirat", [&](const fault::Step& s) { auto e = fault::will_create(dir, "new"); return sys::mkdirat(s, e, dir, "new", 0700); }},
      {"symlinkat", [&](const fault::Step& s) { auto e = fault::will_create(dir, "new"); return sys::symlinkat(s, e, "kept", dir, "new"); }},
      {"linkat", [&](const fault::Step& s) { auto e = fault::will_link(file, dir, "new"); return sys::linkat(s, e, dir, "kept", dir, "new", 0); }},
      {"link_descriptor", [&](const fault::Step& s) { auto e = fault::will_link(file, dir, "new"); return sys::link_descriptor(s, e, file, dir, "new"); }},
      {"renameat2", [&](const fault::Step& s) {
         auto e = fault::will_rename(dir, "kept", dir, "new", 0);
         return sys::renameat2(s, e, dir, "kept", dir, "new", 0);
       }},
      {"unlinkat", [&](const fault::Step& s) { auto e = fault::will_unlink(dir, "kept"); return sys::unlinkat(s, e, dir, "kept", 0); }},
      {"ftruncate", [&](const fault::Step& s) { auto e = fault::will_truncate(file, 0); return sys::ftruncate(s, e, file, 0); }},
      {"chmod_descriptor", [&](const fault::Step& s) { auto e = fault::will_set_mode(file); return sys::chmod_descriptor(s, e, file, 0); }},
  };
  const auto mode_of_kept = [&] { return fs::status(inside / "kept").permissions(); };
  const fs::perms mode_before = mode_of_kept();
  for (const Call& call : calls) {
    SCOPED_TRACE(call.what);
    fault::arm(fault::Plan{.op = fault::Op::CreateFile, .nth = 1, .action = fault::Action::Fail, .error = EROFS});
    long answer = 0;
    int error = 0;
    {
      const fault::Step step(fault::Op::CreateFile);
      ASSERT_EQ(step.error(), EROFS);
      errno = 0;
      answer = call.run(step);
      error = errno;
    }
    fault::disarm();
    EXPECT_EQ(answer, -1);
    EXPECT_EQ(error, EROFS);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(inside)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"kept"});
    EXPECT_EQ(fs::file_size(inside / "kept"), 5u);
    EXPECT_EQ(mode_of_kept(), mode_before);
  }
  ::close(file);
}

// No wrapper follows a symbolic link at the name it is given, whatever
// flags its caller passed: an open of a link meets the link, and a hard
// link is never made through one.
TEST_F(SystemCalls, NoWrapperFollowsALinkAtItsName) {
  fs::create_symlink(outside / "victim", inside / "link");
  fs::create_directory_symlink(outside, inside / "dirlink");
  const fault::Step step(fault::Op::Any);
  {
    auto e = fault::will_create(dir, "link");
    errno = 0;
    EXPECT_EQ(sys::openat(step, e, dir, "link", O_WRONLY | O_TRUNC | O_CLOEXEC, 0600), -1);
    EXPECT_EQ(errno, ELOOP);
  }
  {
    const sys::Read read(fault::ReadStep::OpenRegular, "dirlink");
    errno = 0;
    EXPECT_EQ(sys::openat(read, dir, "dirlink", O_RDONLY | O_DIRECTORY | O_CLOEXEC), -1);
    // A link met where a directory is asked for is refused as not one.
    EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << errno;
  }
  {
    const sys::Read read(fault::ReadStep::OpenRegular, "link");
    errno = 0;
    EXPECT_EQ(sys::open(read, (inside / "link").c_str(), O_RDONLY | O_CLOEXEC), -1);
    EXPECT_EQ(errno, ELOOP);
  }
  {
    auto e = fault::will_link(-1, dir, "hard");
    errno = 0;
    EXPECT_EQ(sys::linkat(step, e, dir, "link", dir, "hard", AT_SYMLINK_FOLLOW), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(fs::exists(fs::symlink_status(inside / "hard")));
  }
  EXPECT_EQ(fs::file_size(outside / "victim"), 0u);
}

}  // namespace
}  // namespace quorl::unix_fs
