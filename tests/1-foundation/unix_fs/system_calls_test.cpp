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

// The calls that change the disk refuse a name that is not one entry of the
// directory they are given, whatever the caller checked: nothing outside the
// directory, nor the directory itself, is touched, and no effect is filed
// for the power-cut model.
TEST(SystemCalls, ANameThatIsNotOneEntryChangesNothing) {
  test::TempDir t("quorl-system-calls");
  const fs::path inside = fs::path(t.path()) / "inside";
  const fs::path outside = fs::path(t.path()) / "outside";
  fs::create_directories(inside);
  fs::create_directories(outside);
  { std::FILE* f = std::fopen((outside / "victim").c_str(), "w"); std::fclose(f); }
  { std::FILE* f = std::fopen((inside / "kept").c_str(), "w"); std::fclose(f); }
  const int dir = ::open(inside.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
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
  ::close(dir);
}

}  // namespace
}  // namespace quorl::unix_fs
