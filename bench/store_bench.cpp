// Durable writes of the object store: 10,000 small Blobs, then one 64 MiB
// Blob, each into a fresh control directory, with the flushes each new
// object cost (read from the file layer's step counters).
//
// For comparison it has git store the same contents as loose objects
// (`git hash-object -w --stdin-paths`), with git's defaults and with every
// object fsynced (`-c core.fsync=loose-object`), timing only git's run.
//
// Usage: store_bench [parent directory]   (default /tmp; use a real disk,
// since flushes on a memory file system cost nothing)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "store/store.hpp"
#include "unix_fs/fault.hpp"
#include "unix_fs/unix_fs.hpp"

namespace {

namespace fault = quorl::unix_fs::fault;
using quorl::id::ObjectKind;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A fresh control directory with `objects` and `tmp`, removed at the end.
struct ControlDir {
  explicit ControlDir(const std::string& parent) {
    std::string pattern = parent + "/quorl-store-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    path = pattern;
    std::filesystem::create_directory(path + "/objects");
    std::filesystem::create_directory(path + "/tmp");
  }
  ~ControlDir() { std::filesystem::remove_all(path); }

  quorl::store::ObjectStore open() const {
    auto dir = quorl::unix_fs::DirFd::open_ambient(path);
    if (!dir) {
      std::fprintf(stderr, "open %s: %s\n", path.c_str(), dir.error().to_string().c_str());
      std::exit(1);
    }
    auto store = quorl::store::ObjectStore::from_control_dir(path, *dir, 14);
    if (!store) {
      std::fprintf(stderr, "open store: %s\n", store.error().message().c_str());
      std::exit(1);
    }
    return std::move(*store);
  }

  std::string path;
};

struct Run {
  std::size_t objects = 0;
  std::uint64_t canonical_bytes = 0;
  double seconds = 0;
  std::uint64_t file_syncs = 0;
  std::uint64_t dir_syncs = 0;
};

void print(const char* name, const Run& r) {
  const double fsyncs = static_cast<double>(r.file_syncs + r.dir_syncs) / static_cast<double>(r.objects);
  std::printf(
      "%-22s %6zu objects %9.1f MB in %7.3f s: %9.2f objects/s %8.1f MB/s; fsyncs per new object %.2f "
      "(file %.2f, directory %.2f)\n",
      name, r.objects, r.canonical_bytes / 1e6, r.seconds, r.objects / r.seconds,
      r.canonical_bytes / 1e6 / r.seconds, fsyncs, static_cast<double>(r.file_syncs) / r.objects,
      static_cast<double>(r.dir_syncs) / r.objects);
}

template <class Put>
Run measure(std::size_t objects, Put put) {
  Run r;
  r.objects = objects;
  fault::reset_counts();
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < objects; ++i) {
    auto stored = put(i);
    if (!stored || stored->already_present) {
      std::fprintf(stderr, "put %zu: %s\n", i, stored ? "already present" : stored.error().message().c_str());
      std::exit(1);
    }
    r.canonical_bytes += stored->canonical_length;
  }
  r.seconds = seconds_since(start);
  r.file_syncs = fault::calls(fault::Op::SyncFile);
  r.dir_syncs = fault::calls(fault::Op::SyncDir);
  return r;
}

// Writes `payloads` as files under a fresh directory, then times git storing
// them all as loose objects in a fresh repository there.
void compare_with_git(const std::string& parent, const std::vector<std::string>& payloads, const char* name) {
  for (const char* fsync : {"", " -c core.fsync=loose-object -c core.fsyncMethod=fsync"}) {
    std::string pattern = parent + "/quorl-store-bench-git-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    const std::string dir = pattern;
    std::filesystem::create_directory(dir + "/in");
    std::string list;
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      const std::string file = dir + "/in/" + std::to_string(i);
      FILE* f = std::fopen(file.c_str(), "wb");
      std::fwrite(payloads[i].data(), 1, payloads[i].size(), f);
      std::fclose(f);
      list += file + "\n";
    }
    FILE* l = std::fopen((dir + "/list").c_str(), "wb");
    std::fwrite(list.data(), 1, list.size(), l);
    std::fclose(l);
    const std::string init = "git init -q " + dir + "/repo";
    if (std::system(init.c_str()) != 0) return;
    const std::string command = "git -C " + dir + "/repo" + fsync + " hash-object -w --stdin-paths < " + dir +
                                "/list > /dev/null";
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    const double seconds = seconds_since(start);
    std::filesystem::remove_all(dir);
    if (rc != 0) return;
    std::printf("%-22s git hash-object -w%s: %7.3f s, %9.2f objects/s\n", name,
                *fsync ? " (fsync each object)" : " (defaults)", seconds, payloads.size() / seconds);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string parent = argc > 1 ? argv[1] : "/tmp";

  {
    ControlDir control(parent);
    const quorl::store::ObjectStore store = control.open();
    // Small Blobs of 100 to 4,000 bytes of text-like content.
    std::mt19937_64 rng(1);
    std::vector<std::string> payloads;
    for (std::size_t i = 0; i < 10'000; ++i) {
      std::string payload = "object " + std::to_string(i) + "\n";
      payload.resize(100 + rng() % 3900, static_cast<char>('a' + i % 26));
      payloads.push_back(std::move(payload));
    }
    const Run small =
        measure(payloads.size(), [&](std::size_t i) { return store.put_canonical(ObjectKind::Blob, payloads[i]); });
    print("10,000 small Blobs", small);
    compare_with_git(parent, payloads, "10,000 small Blobs");
  }
  {
    ControlDir control(parent);
    const quorl::store::ObjectStore store = control.open();
    std::string payload(64u << 20, '\0');
    std::mt19937_64 rng(2);
    // Half random, half repetitive, so compression has work of both kinds.
    for (std::size_t i = 0; i + 8 <= payload.size() / 2; i += 8) {
      const std::uint64_t v = rng();
      __builtin_memcpy(&payload[i], &v, 8);
    }
    for (std::size_t i = payload.size() / 2; i < payload.size(); ++i)
      payload[i] = static_cast<char>("quorl"[i % 5]);
    const Run big = measure(1, [&](std::size_t) { return store.put_canonical(ObjectKind::Blob, payload); });
    print("one 64 MiB Blob", big);
    compare_with_git(parent, {payload}, "one 64 MiB Blob");
  }
  return 0;
}
