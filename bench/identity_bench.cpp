// Throughput of object identities: hashing a payload under its kind's domain,
// against git hashing the same bytes as a blob (`git hash-object`, SHA-1).
//
// Usage: identity_bench [MiB]   (default 64)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>

#include "id/id.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  std::string payload(mib << 20, '\0');
  std::mt19937_64 rng(42);
  for (std::size_t i = 0; i + 8 <= payload.size(); i += 8) {
    const std::uint64_t v = rng();
    __builtin_memcpy(&payload[i], &v, 8);
  }

  // Best of five, so a cold cache does not decide the figure.
  double best = 1e9;
  std::string text;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    text = quorl::id::ObjectId::for_payload(quorl::id::ObjectKind::Blob, payload).to_string();
    best = std::min(best, seconds_since(start));
  }
  std::printf("quorl identity: %zu MiB in %.4f s = %.0f MB/s (%s)\n", mib, best,
              payload.size() / best / 1e6, text.substr(0, 20).c_str());

  char path[] = "/tmp/quorl-identity-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || write(fd, payload.data(), payload.size()) != static_cast<ssize_t>(payload.size())) {
    std::perror("write sample");
    return 1;
  }
  close(fd);
  const std::string command = std::string("git hash-object ") + path + " >/dev/null";
  double git_best = 1e9;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "git hash-object failed\n");
      break;
    }
    git_best = std::min(git_best, seconds_since(start));
  }
  unlink(path);
  std::printf("git hash-object: %zu MiB in %.4f s = %.0f MB/s (includes process start and file read)\n", mib,
              git_best, payload.size() / git_best / 1e6);
  std::printf("ratio quorl/git: %.2f\n", best / git_best);
  return 0;
}
