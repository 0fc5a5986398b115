/*
 * Answers reads of the receipt store by walking the namespace under its lock and keeping only the
 * rows a page needs. A list checks its query, takes the lock, turns a non-zero offset into a
 * starting identifier by rank selection, then walks once more to count matches and offer rows to a
 * bounded set. The lock spans these walks, so the starting identifier still fits the last one. The
 * pending scan walks on its own and calls its visitor while the lock is held.
 */
#include "local_operation/query.hpp"

#include <algorithm>
#include <limits>
#include <map>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "local_operation/lifecycle.hpp"

namespace quorl::local_operation {

using error::Error;

namespace {

LocalOperationSummary summary_of(const LocalOperationView& view) {
  std::optional<std::uint64_t> result_bytes;
  // An empty result gives 0 and an absent one gives none, so the two stay distinct.
  if (view.exact_result) result_bytes = view.exact_result->size();
  return {view.operation_id,   view.command_family,          view.idempotency_key, view.request_digest,
          view.canonical_request.size(), result_bytes, view.recovery_state};
}

Result<void> check_query(const LocalOperationFilter& filter, std::optional<std::uint64_t> offset) {
  if (filter.limit < 1 || filter.limit > kMaxListLimit) {
    return fail(Error::invalid_argument(format("local-operation list limit must be between 1 and {}", kMaxListLimit)));
  }
  // Presence is tested, not value, so an offset of 0 conflicts with a cursor too.
  if (offset && filter.after) {
    return fail(Error::invalid_argument("local-operation list --after conflicts with --offset"));
  }
  if (filter.command_family) {
    auto valid = validate_command_family_inner(*filter.command_family);
    if (!valid) return fail(Error::invalid_argument(std::move(valid).error()));
  }
  return ok();
}

// The smallest `limit` + 1 summaries seen, by identifier.
class BoundedSummaries {
 public:
  explicit BoundedSummaries(std::size_t limit) : limit_(limit) {}

  // Rows may arrive in any order. With limit 2 and identifiers 5, 1, 9, 3, the first three fill
  // the set; 3 is below 9, so 9 is dropped and 1, 3, 5 remain.
  void offer(LocalOperationSummary summary) {
    if (held_.size() > limit_) {
      auto largest = std::prev(held_.end());
      if (!(summary.operation_id < largest->first)) return;
      held_.erase(largest);
    }
    held_.emplace(summary.operation_id, std::move(summary));
  }

  // Fills the page's operations, truncation and cursor.
  void finish(LocalOperationPage& page) {
    // The extra row only proves that more exist. With 1, 3, 5 held and limit 2, the page returns 1
    // and 3 with cursor 3, and the next page starts at 5. The limit is at least 1, so a last row
    // remains for the cursor after the erase.
    if (held_.size() > limit_) {
      held_.erase(std::prev(held_.end()));
      page.truncated = true;
      page.next_cursor = std::prev(held_.end())->first;
    }
    page.operations.reserve(held_.size());
    for (auto& [id, summary] : held_) page.operations.push_back(std::move(summary));
  }

 private:
  std::size_t limit_;
  std::map<LocalOperationId, LocalOperationSummary> held_;
};

}  // namespace

Result<std::optional<LocalOperationView>> show_local_operation(const ControlDirectory& control,
                                                               const LocalOperationId& id) {
  return read_local_operation(control, id);
}

Result<LocalOperationPage> scan_local_operations(const ControlDirectory& control, const LocalOperationFilter& filter,
                                                 std::optional<std::uint64_t> offset, bool count) {
  QUORL_CHECK(check_query(filter, offset));
  LocalOperationPage page;
  page.offset = offset.value_or(0);
  auto root = QUORL_TRY(lock_namespace(control, false));
  if (!root) {
    // A store without a namespace counts as empty, not as an error.
    if (count) page.count = 0;
    return page;
  }

  std::optional<LocalOperationId> start;
  if (offset && *offset > 0) {
    RankSelection selection = QUORL_TRY(select_matching_rank(control, *root, filter, *offset));
    if (!selection.id) {
      // An offset at or past the end gives an empty page but still reports the total, which rank
      // selection has already counted.
      if (count) page.count = selection.total;
      return page;
    }
    start = selection.id;
  }

  std::uint64_t matched = 0;
  std::uint64_t before = 0;
  BoundedSummaries held(filter.limit);
  LegacyNamespaceCounts counts;
  QUORL_CHECK(visit_namespace(control, *root, counts, [&](LocalOperationView view) -> Result<void> {
    if (!matches_filter(filter, view)) return ok();
    if (matched == std::numeric_limits<std::uint64_t>::max()) {
      return fail(Error::invalid_repository(control.namespace_path(), "local-operation matched count overflow"));
    }
    // Counted ahead of the cursor and start tests, so the count covers the receipts that pass the
    // filters and not just those from this page on.
    ++matched;
    if (filter.after && !(*filter.after < view.operation_id)) {
      if (count) ++before;
      return ok();
    }
    if (start && view.operation_id < *start) return ok();
    held.offer(summary_of(view));
    return ok();
  }));

  held.finish(page);
  // With a cursor, the position is the number of matches up to and including it. That tally is
  // kept only when a count was asked for; otherwise the offset stays 0.
  if (!offset) page.offset = before;
  if (count) page.count = matched;
  return page;
}

Result<LocalOperationList> list_local_operations(const ControlDirectory& control,
                                                 const LocalOperationFilter& filter) {
  LocalOperationPage page = QUORL_TRY(scan_local_operations(control, filter, std::nullopt, false));
  return LocalOperationList{std::move(page.operations), page.next_cursor};
}

Result<LocalOperationPage> list_local_operations_page(const ControlDirectory& control,
                                                      const LocalOperationFilter& filter,
                                                      std::optional<std::uint64_t> offset, bool count) {
  return scan_local_operations(control, filter, offset, count);
}

Result<void> visit_pending_local_operations(const ControlDirectory& control,
                                            const std::vector<std::string>& families,
                                            const LocalOperationVisitor& visitor) {
  auto root = QUORL_TRY(lock_namespace(control, false));
  if (!root) return ok();
  LegacyNamespaceCounts counts;
  return visit_namespace(control, *root, counts, [&](LocalOperationView view) -> Result<void> {
    if (view.recovery_state != LocalOperationRecoveryState::Required) return ok();
    // An empty list of families reports nothing, though the walk still runs.
    if (std::find(families.begin(), families.end(), view.command_family) == families.end()) return ok();
    return visitor(std::move(view));
  });
}

}  // namespace quorl::local_operation
