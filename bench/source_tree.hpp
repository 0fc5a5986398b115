// Source trees for benchmarks that compare quorl with git on the same files:
// a generated tree of a given shape, the change of every hundredth file or
// of a few top-level entries, and a fresh copy of a tree for each tool,
// written back before any clock starts.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "shell.hpp"

namespace quorl::bench {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, const std::string& bytes, bool executable) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) shell_failure("cannot write " + path.string());
  ::chmod(path.c_str(), executable ? 0755 : 0644);
}

// The shape of a generated tree: `levels` levels of ten directories each,
// ten files in each leaf directory, sizes spread evenly over
// [min_size, min_size + size_spread). `leaves`, when set, keeps only the
// first that many leaf directories (500 leaves of three levels: 5,000 files).
struct Shape {
  int levels = 3;
  std::size_t min_size = 1000;
  std::size_t size_spread = 18'000;
  std::size_t leaves = 0;
};

// A quarter of the files are random bytes, the rest repetitive text; one
// symbolic link in every tenth leaf directory.
inline void generate_tree(const fs::path& root, const Shape& shape) {
  std::mt19937_64 rng(7);
  std::uint64_t total = 0;
  std::size_t files = 0;
  std::size_t leaves = 1;
  for (int l = 0; l < shape.levels; ++l) leaves *= 10;
  const std::size_t kept = shape.leaves != 0 ? std::min(shape.leaves, leaves) : leaves;
  static const char* const kLevelNames[] = {"pkg", "mod", "part", "unit", "item"};
  for (std::size_t leaf = 0; leaf < kept; ++leaf) {
    fs::path dir = root;
    std::size_t rest = leaf;
    std::size_t scale = leaves / 10;
    for (int l = 0; l < shape.levels; ++l, scale /= 10) {
      dir /= kLevelNames[l] + std::to_string(rest / scale);
      rest %= scale;
    }
    fs::create_directories(dir);
    for (int f = 0; f < 10; ++f) {
      const std::size_t size = shape.min_size + rng() % shape.size_spread;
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
    if (leaf % 10 == 0) fs::create_symlink("file0.txt", dir / "link0");
  }
  std::printf("generated tree: %zu files, %.1f MB\n", files, static_cast<double>(total) / 1e6);
}

// Appends a line to every hundredth regular file of `root` (in sorted path
// order, so that every copy changes the same files).
inline void change_one_percent(const fs::path& root) {
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git" || it->path().filename() == ".quorl") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && !it->is_symlink()) files.push_back(fs::relative(it->path(), root));
  }
  std::sort(files.begin(), files.end());
  for (std::size_t i = 0; i < files.size(); i += 100) {
    std::ofstream out(root / files[i], std::ios::binary | std::ios::app);
    out << "changed for the diff\n";
    if (!out) shell_failure("cannot change " + (root / files[i]).string());
  }
}

// Changes three top-level entries of a generated tree `root`: a line is
// appended to the first file (in sorted path order) of `pkg0` and of `pkg1`,
// and the top-level file `NOTES.txt` is added.
inline void change_top_level_entries(const fs::path& root) {
  for (const char* top : {"pkg0", "pkg1"}) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root / top))
      if (entry.is_regular_file() && !entry.is_symlink()) files.push_back(entry.path());
    if (files.empty()) shell_failure("no file in " + (root / top).string());
    std::ofstream out(*std::min_element(files.begin(), files.end()), std::ios::binary | std::ios::app);
    out << "changed at the top level\n";
    if (!out) shell_failure("cannot change a file of " + (root / top).string());
  }
  write_file(root / "NOTES.txt", "notes\n", false);
}

// A fresh work directory for one run of a benchmark, below $TMPDIR (else
// /tmp), its name starting with `prefix`.
inline fs::path work_directory(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) shell_failure("mkdtemp");
  return pattern;
}

// A fresh directory below the work directory, holding a copy of `source`
// without its top-level .git and .quorl.
inline fs::path fresh_copy(const fs::path& work, const fs::path& source, const std::string& name) {
  const fs::path root = work / name;
  fs::create_directories(root);
  run("cd " + quote(source.string()) + " && tar --exclude=./.git --exclude=./.quorl -cf - . | tar -C " +
      quote(root.string()) + " -xpf -");
  run("sync");
  return root;
}

}  // namespace quorl::bench
