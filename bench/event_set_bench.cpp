// The two fingerprints a keyed write takes of its Event set: of every Event
// after the append (for the new stamp) and of the set without the appended
// Event (to prove the stamp in place describes the set before), on sets of
// random IDs as a write keeps them.
//
// Two ways side by side, in turns (one run of each, then again, the median
// of the pairs' ratios): every digest copied into one fresh string, hashed,
// the appended one erased and the string hashed again (how a write took
// them until the two shared their hash); and the one pass over the kept IDs
// (event_id_set_fingerprints), the digests before the appended one hashed
// once for both. The copy is made in memory fresh for each run, as in a
// command process: a buffer kept from run to run would hide its page
// faults.
//
// Usage: event_set_bench [events...]   (default 100,000 and 1,000,000; the
// Event left out at the middle of the set)
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "base/thread_pool.hpp"
#include "ledger/index/meta.hpp"
#include "ledger/replay/snapshot.hpp"

namespace {

using quorl::id::ObjectId;

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::vector<ObjectId> random_ids(std::size_t count) {
  std::mt19937_64 random(count);
  std::vector<ObjectId> ids(count, ObjectId{quorl::id::ObjectKind::Event, {}});
  for (ObjectId& id : ids)
    for (std::size_t at = 0; at < id.digest.size(); at += 8) {
      const std::uint64_t word = random();
      std::memcpy(id.digest.data() + at, &word, 8);
    }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The copied way, in a mapping of its own so that each run touches fresh
// pages, as the string of a command process did.
quorl::ledger::EventSetFingerprints copied(const std::vector<ObjectId>& ids, std::size_t left_at) {
  const std::size_t bytes = ids.size() * sizeof(quorl::id::Digest);
  void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) std::abort();
  char* digests = static_cast<char*>(mapped);
  for (std::size_t i = 0; i < ids.size(); ++i) std::memcpy(digests + i * 32, ids[i].digest.data(), 32);
  const std::string_view domain = quorl::ledger::kEventSetFingerprintDomain;
  quorl::ledger::EventSetFingerprints out;
  out.all = quorl::id::encode_hex(quorl::digest::domain_hash(domain, std::string_view(digests, bytes)));
  std::memmove(digests + left_at * 32, digests + (left_at + 1) * 32, bytes - (left_at + 1) * 32);
  out.without = quorl::id::encode_hex(quorl::digest::domain_hash(domain, std::string_view(digests, bytes - 32)));
  ::munmap(mapped, bytes);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {100'000, 1'000'000};
  const quorl::thread_pool::ProcessThreads threads;
  std::printf("Event set fingerprints with and without one Event, on %zu threads (medians of 15 pairs in turns)\n",
              quorl::thread_pool::available_threads());
  for (const std::size_t size : sizes) {
    const std::vector<ObjectId> ids = random_ids(size);
    const std::size_t left_at = size / 2;
    const auto one_pass = [&] { return quorl::ledger::event_id_set_fingerprints(ids, ids[left_at]); };
    const quorl::ledger::EventSetFingerprints expected = copied(ids, left_at);
    const quorl::ledger::EventSetFingerprints made = one_pass();
    if (made.all != expected.all || made.without != expected.without) {
      std::fprintf(stderr, "the two ways differ at %zu Events\n", size);
      return 1;
    }
    std::vector<double> before;
    std::vector<double> after;
    std::vector<double> ratios;
    for (int pair = 0; pair < 15; ++pair) {
      const auto start_copied = std::chrono::steady_clock::now();
      (void)copied(ids, left_at);
      before.push_back(ms_since(start_copied));
      const auto start_one = std::chrono::steady_clock::now();
      (void)one_pass();
      after.push_back(ms_since(start_one));
      ratios.push_back(after.back() / before.back());
    }
    std::printf("%9zu Events: copied and hashed twice %.2f ms, one pass %.2f ms, ratio %.3f\n", size, median(before),
                median(after), median(ratios));
    std::fflush(stdout);
  }
}
