// PairHash: the hash of a pair whose halves each have a std::hash, for
// unordered memos keyed by two values (an identity and a key, two
// identities). The second half's hash is mixed in, so that swapping the
// halves or equal halves do not cancel out.
#pragma once

#include <cstddef>
#include <functional>
#include <utility>

namespace quorl {

struct PairHash {
  template <class A, class B>
  std::size_t operator()(const std::pair<A, B>& pair) const noexcept {
    const std::size_t first = std::hash<A>{}(pair.first);
    return first ^ (std::hash<B>{}(pair.second) + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
  }
};

}  // namespace quorl
