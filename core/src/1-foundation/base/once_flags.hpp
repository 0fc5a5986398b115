// base::OnceFlags: work done at most once per index, by any number of
// threads, where the work may throw. A throw leaves its flag unset, so the
// next caller does the work again (and meets the same failure); a done flag
// is seen with everything the work wrote. std::call_once cannot serve here:
// an exception leaving it aborts the process with this toolchain's runtime.
// Callers of one index wait for each other; indexes share one of a few
// locks, so work on one index must not wait for work on another.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

namespace quorl::base {

class OnceFlags {
 public:
  explicit OnceFlags(std::size_t count = 1) : done_(std::make_unique<std::atomic<bool>[]>(count)) {}

  template <class Work>
  void call(std::size_t k, Work&& work) {
    if (done_[k].load(std::memory_order_acquire)) return;
    const std::lock_guard<std::mutex> held(locks_[k % kLocks]);
    if (done_[k].load(std::memory_order_relaxed)) return;
    work();
    done_[k].store(true, std::memory_order_release);
  }
  // Whether the work of `k` is done (and what it wrote is seen).
  bool done(std::size_t k) const { return done_[k].load(std::memory_order_acquire); }

 private:
  static constexpr std::size_t kLocks = 64;
  std::unique_ptr<std::atomic<bool>[]> done_;
  std::array<std::mutex, kLocks> locks_;
};

}  // namespace quorl::base
