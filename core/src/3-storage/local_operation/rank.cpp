/*
 * Finds the identifier at a zero-based rank by fixing it one byte at a time, which costs up to 32
 * walks of the namespace. Each round counts the receipts under the current prefix, picks the
 * bucket that holds the rank, and either returns that bucket's sample or lengthens the prefix. The
 * caller's lock must span the rounds, because each relies on the counts of the one before. The
 * list query uses the same filter test, so both agree on which receipts have a rank.
 */
#include "local_operation/rank.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "error/error.hpp"

namespace quorl::local_operation {

using error::Error;

namespace {

constexpr std::size_t kIdBytes = 32;

// Both arrays are indexed by byte value. A sample is the last identifier seen in its bucket, so it
// names the bucket's member for certain only when the count is 1.
struct Pass {
  std::array<std::uint64_t, 256> counts{};
  std::array<std::optional<LocalOperationId>, 256> samples{};
};

// One walk counting the matching operations under `prefix` by their byte at
// position prefix.size().
Result<Pass> count_pass(const ControlDirectory& control, const LockedNamespace& root,
                        const LocalOperationFilter& filter, const std::string& prefix) {
  Pass pass;
  LegacyNamespaceCounts walk_counts;
  const std::size_t depth = prefix.size();
  QUORL_CHECK(visit_namespace(control, root, walk_counts, [&](LocalOperationView view) -> Result<void> {
    if (!matches_filter(filter, view)) return ok();
    const auto& bytes = view.operation_id.bytes();
    // The cast matters where char is signed: a prefix byte 0x90 would otherwise compare as -112
    // and never equal 144.
    if (!std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                    [](char p, std::uint8_t b) { return static_cast<std::uint8_t>(p) == b; })) {
      return ok();
    }
    const std::uint8_t b = bytes[depth];
    if (pass.counts[b] == std::numeric_limits<std::uint64_t>::max()) {
      return fail(Error::invalid_repository(control.namespace_path(), "local-operation rank count overflow"));
    }
    ++pass.counts[b];
    pass.samples[b] = view.operation_id;
    return ok();
  }));
  return pass;
}

}  // namespace

bool matches_filter(const LocalOperationFilter& filter, const LocalOperationView& view) {
  if (filter.command_family && view.command_family != *filter.command_family) return false;
  if (filter.recovery_state && view.recovery_state != *filter.recovery_state) return false;
  return true;
}

Result<RankSelection> select_matching_rank(const ControlDirectory& control, const LockedNamespace& root,
                                           const LocalOperationFilter& filter, std::uint64_t rank) {
  RankSelection selection;
  std::string prefix;
  std::uint64_t remaining = rank;
  for (std::size_t depth = 0; depth < kIdBytes; ++depth) {
    Pass pass = QUORL_TRY(count_pass(control, root, filter, prefix));
    if (depth == 0) {
      // Only the first pass has an empty prefix and so sees every match; later passes must not add
      // to the total.
      for (std::uint64_t count : pass.counts) {
        if (count > std::numeric_limits<std::uint64_t>::max() - selection.total) {
          return fail(Error::invalid_repository(control.namespace_path(), "local-operation count overflow"));
        }
        selection.total += count;
      }
      if (selection.total <= rank) return selection;
    }
    std::optional<std::size_t> bucket;
    // The remaining rank is relative to the current prefix. With 5 remaining and counts 3, 0, 4,
    // the loop subtracts 3 and 0, finds 2 below 4 and takes bucket 2, leaving 2 to skip inside it.
    for (std::size_t b = 0; b < pass.counts.size(); ++b) {
      if (remaining < pass.counts[b]) {
        bucket = b;
        break;
      }
      remaining -= pass.counts[b];
    }
    // The chosen bucket's count must reappear as the sum of the next pass, so running out of
    // buckets means that the passes saw different contents.
    if (!bucket) {
      return fail(Error::invalid_repository(control.namespace_path(),
                                            "local-operation namespace changed during rank selection"));
    }
    if (pass.counts[*bucket] == 1) {
      selection.id = pass.samples[*bucket];
      return selection;
    }
    prefix.push_back(static_cast<char>(*bucket));
  }
  // All 32 bytes are fixed here and the last bucket still held more than one receipt, so their
  // identifiers are equal.
  return fail(Error::invalid_repository(control.namespace_path(),
                                        "local-operation namespace has duplicate canonical identities"));
}

}  // namespace quorl::local_operation
