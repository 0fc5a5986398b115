// A repository beside a source directory for the capture tests, with helpers
// that build source trees (files with exact modes, directories, links,
// FIFOs) and that stage a concurrent writer at an exact read-side step.
// Header-only, since the test build compiles only *_test.cpp files.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "repository/repo_fixture.hpp"
#include "repository/repository.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "unix_fs/fault.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::checkpoint::test {

namespace fs = std::filesystem;

// Plain POSIX steps on whole paths, so a test's own changes never pass
// through the layer under test. Each fails the test that asked for it.
using quorl::test::make_dir;

// A source file of exactly `mode`, whatever it was before.
inline void write_file(const std::string& path, std::string_view bytes, mode_t mode = 0644) {
  quorl::test::write_file(path, bytes, mode);
}

inline void append_file(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())) << path;
  ::close(fd);
}

// A file of `size` zero bytes that takes no disk space.
inline void sparse_file(const std::string& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0) << path;
  ::close(fd);
}

inline void make_link(const std::string& path, const std::string& target) {
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
}

inline void make_fifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path; }

inline struct stat lstat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// `depth` nested directories "d" below `path`, made through descriptors so
// no path grows long.
inline void nest_dirs(const std::string& path, std::size_t depth) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  for (std::size_t i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << i;
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(next, 0) << i;
    ::close(fd);
    fd = next;
  }
  ::close(fd);
}

// Runs `action` once, right before the `nth` read-side step `step` that
// names `name` (empty: steps on an open descriptor), for as long as it lives.
class RaceAt {
 public:
  RaceAt(unix_fs::fault::ReadStep step, std::string name, int nth, std::function<void()> action) {
    unix_fs::fault::observe_reads([=, seen = 0, done = false](unix_fs::fault::ReadStep s,
                                                              std::string_view n) mutable {
      if (done || s != step || n != name || ++seen != nth) return;
      done = true;
      action();
    });
  }
  ~RaceAt() { unix_fs::fault::observe_reads({}); }
  RaceAt(const RaceAt&) = delete;
  RaceAt& operator=(const RaceAt&) = delete;
};

// A fresh repository at <tmp>/repo and an empty source directory <tmp>/src.
class SourceFixture {
 public:
  SourceFixture() : temp_("quorl-capture") {
    root_ = repository::test_support::make_repository(temp_.path() + "/repo");
    repo_ = repository::Repository::open(root_).value();
    src_ = temp_.path() + "/src";
    make_dir(src_);
  }

  const repository::Repository& repo() const { return *repo_; }
  const std::string& root() const { return root_; }
  const std::string& src() const { return src_; }
  std::string src(std::string_view relative) const { return src_ + "/" + std::string(relative); }
  const std::string& temp() const { return temp_.path(); }

  static unix_fs::DirFd open(const std::string& path) { return unix_fs::DirFd::open_ambient(path).value(); }

  // Files below the object store, of every kind.
  std::size_t stored_objects() const {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(root_ + "/.quorl/objects"))
      if (e.is_regular_file()) ++n;
    return n;
  }

 private:
  quorl::test::TempDir temp_;
  std::string root_;
  std::string src_;
  std::optional<repository::Repository> repo_;
};

// A small source tree of every kind of entry:
//   a.txt "hello\n" 0644, empty/, link -> a.txt, run "#!/bin/sh\n" 0755,
//   sub/b "b" 0600.
inline void build_sample(const SourceFixture& fx) {
  write_file(fx.src("a.txt"), "hello\n", 0644);
  make_dir(fx.src("empty"));
  make_link(fx.src("link"), "a.txt");
  write_file(fx.src("run"), "#!/bin/sh\n", 0755);
  make_dir(fx.src("sub"));
  write_file(fx.src("sub/b"), "b", 0600);
}

// The digest of the sample's Tree, computed with b3sum over "quorl:tree:v1",
// one zero byte and the payload the walk's tests write out by hand.
inline constexpr std::string_view kSampleTree = "fdef7fbfa80b624b1711e3c0ab479d7a0596dc7190211ed23581b2bb9a678d3a";

}  // namespace quorl::checkpoint::test
