// Capture and materialisation of a whole source tree, side by side with git
// doing the same jobs, each as the user would run it (one process a job):
//
//   capture:      qz checkpoint create            vs  git add -A && git write-tree
//   materialise:  qz checkpoint materialize       vs  git worktree add (of a
//                                                     commit of that tree)
//
// git runs twice: with its defaults (which never flush) and with every write
// flushed (`-c core.fsync=all -c core.fsyncMethod=fsync`), the nearer match
// to quorl, which always flushes. Every run starts from a fresh repository
// holding its own copy of the tree; the copies are made, and written back,
// before the clock starts, so all tools read from a warm page cache and no
// tool's flushes pay for writing back the benchmark's own copies.
//
// The tree is generated: 10,000 files of about 100 MB in all, in nested
// directories, a mix of text-like and incompressible content, some files
// executable, a few symbolic links. A directory given as the argument is
// measured as well (copied the same way, its top-level .git and .quorl left
// out).
//
// Usage: checkpoint_bench [directory]   (work files go under $TMPDIR or /tmp;
// use a real disk, since flushes on a memory file system cost nothing)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "shell.hpp"

namespace {

using quorl::bench::json_string;
using quorl::bench::quote;
using quorl::bench::run;
using quorl::bench::timed;

namespace fs = std::filesystem;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "checkpoint_bench: %s\n", what.c_str());
  std::exit(1);
}

void write_file(const fs::path& path, const std::string& bytes, bool executable) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) die("cannot write " + path.string());
  ::chmod(path.c_str(), executable ? 0755 : 0644);
}

// 10 top-level directories x 10 subdirectories x 10 leaf directories, 10
// files in each leaf: 10,000 files. Sizes follow a skewed spread around 10
// KB; a quarter of the files are random bytes, the rest repetitive text.
void generate_tree(const fs::path& root) {
  std::mt19937_64 rng(7);
  std::uint64_t total = 0;
  std::size_t files = 0;
  for (int a = 0; a < 10; ++a) {
    for (int b = 0; b < 10; ++b) {
      for (int c = 0; c < 10; ++c) {
        const fs::path dir = root / ("pkg" + std::to_string(a)) / ("mod" + std::to_string(b)) /
                             ("part" + std::to_string(c));
        fs::create_directories(dir);
        for (int f = 0; f < 10; ++f) {
          const std::size_t size = 1000 + rng() % 18'000;
          std::string bytes;
          bytes.reserve(size);
          if (rng() % 4 == 0) {
            while (bytes.size() < size) bytes.push_back(static_cast<char>(rng()));
          } else {
            std::uint64_t line = 0;
            while (bytes.size() < size)
              bytes += "    let value_" + std::to_string(line++) + " = compute(" + std::to_string(rng() % 1000) +
                       ", \"" + std::to_string(files) + "\");\n";
            bytes.resize(size);
          }
          write_file(dir / ("file" + std::to_string(f) + ".txt"), bytes, rng() % 16 == 0);
          total += size;
          ++files;
        }
        if (c == 0) fs::create_symlink("file0.txt", dir / "link0");
      }
    }
  }
  std::printf("generated tree: %zu files, %.1f MB\n", files, static_cast<double>(total) / 1e6);
}

// A fresh directory below the work directory, holding a copy of `source`
// without its top-level .git and .quorl.
fs::path fresh_copy(const fs::path& work, const fs::path& source, const std::string& name) {
  const fs::path root = work / name;
  fs::create_directories(root);
  run("cd " + quote(source.string()) + " && tar --exclude=./.git --exclude=./.quorl -cf - . | tar -C " +
      quote(root.string()) + " -xpf -");
  run("sync");
  return root;
}

struct Figures {
  double capture = 0;
  double materialise = 0;
};

Figures measure_quorl(const fs::path& work, const fs::path& source, const std::string& qz) {
  const fs::path root = fresh_copy(work, source, "quorl");
  run(quote(qz) + " init " + quote(root.string()) + " --idempotency-key bench >/dev/null");
  std::string created;
  Figures f;
  f.capture = timed("cd " + quote(root.string()) + " && " + quote(qz) +
                        " checkpoint create --idempotency-key bench-capture",
                    &created);
  const std::string checkpoint = json_string(created, "checkpoint_id");
  f.materialise = timed("cd " + quote(root.string()) + " && " + quote(qz) + " checkpoint materialize " +
                        checkpoint + " " + quote((work / "quorl-out").string()) +
                        " --idempotency-key bench-materialize >/dev/null");
  return f;
}

Figures measure_git(const fs::path& work, const fs::path& source, const std::string& flags, const std::string& name) {
  const fs::path root = fresh_copy(work, source, name);
  const std::string git = "git -C " + quote(root.string()) + " " + flags;
  run(git + " init -q");
  Figures f;
  std::string tree;
  f.capture = timed(git + " add -A && " + git + " write-tree", &tree);
  while (!tree.empty() && tree.back() == '\n') tree.pop_back();
  const std::string commit =
      run("GIT_AUTHOR_NAME=b GIT_AUTHOR_EMAIL=b@b GIT_COMMITTER_NAME=b GIT_COMMITTER_EMAIL=b@b " + git +
          " commit-tree " + tree + " -m bench");
  f.materialise = timed(git + " worktree add -q --detach " + quote((work / (name + "-out")).string()) + " " +
                        commit.substr(0, commit.find('\n')));
  return f;
}

void report(const std::string& label, const Figures& quorl, const Figures& git_default, const Figures& git_fsync) {
  std::printf("\n%s\n", label.c_str());
  std::printf("  %-12s %10s %14s %14s %16s %16s\n", "job", "quorl", "git default", "git fsync=all",
              "quorl/git dflt", "quorl/git fsync");
  auto row = [](const char* job, double q, double d, double s) {
    std::printf("  %-12s %9.3fs %13.3fs %13.3fs %16.2f %16.2f\n", job, q, d, s, q / d, q / s);
  };
  row("capture", quorl.capture, git_default.capture, git_fsync.capture);
  row("materialise", quorl.materialise, git_default.materialise, git_fsync.materialise);
}

void bench(const fs::path& source, const std::string& label, const std::string& qz) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/quorl-checkpoint-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp");
  const fs::path work = pattern;
  const Figures quorl = measure_quorl(work, source, qz);
  const Figures git_default = measure_git(work, source, "", "git-default");
  const Figures git_fsync = measure_git(work, source, "-c core.fsync=all -c core.fsyncMethod=fsync", "git-fsync");
  report(label, quorl, git_default, git_fsync);
  fs::remove_all(work);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string qz = QUORL_QZ_PATH;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/quorl-checkpoint-bench-tree-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp");
  const fs::path generated = pattern;
  generate_tree(generated);
  bench(generated, "generated tree (10,000 files, ~100 MB)", qz);
  fs::remove_all(generated);
  if (argc > 1) bench(fs::absolute(argv[1]), std::string("directory ") + argv[1], qz);
  return 0;
}
