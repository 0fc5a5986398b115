/*
 * Keeps an ascending list of IDs in one of two forms: a plain vector, or a sequence of runs that
 * each cover a stretch of a shared list or of the list's own IDs. An empty run list marks the
 * plain form, and most operations branch on that first. In the run form, starts_ holds the list
 * position at which each run begins and must stay in step with runs_ and size_. Insertion cuts
 * runs and leaves the shared IDs untouched; asking for the mutable vector flattens everything back
 * to the plain form.
 */
#include "ledger/replay/event_id_list.hpp"

#include <algorithm>

namespace quorl::ledger {

EventIdList EventIdList::of_runs(std::shared_ptr<const AscendingIds> shared,
                                 std::vector<id::ObjectId> own, const std::vector<Run>& runs) {
  EventIdList list;
  list.shared_ = std::move(shared);
  list.own_ = std::move(own);
  for (const Run& run : runs) {
    // Empty runs are dropped because lookups read the first ID of a run, and because starts_ must
    // rise strictly.
    if (run.count == 0) continue;
    list.starts_.push_back(list.size_);
    list.runs_.push_back(run);
    list.size_ += run.count;
  }
  // No runs: no IDs, held as an empty vector.
  if (list.runs_.empty()) {
    list.own_.clear();
    list.shared_.reset();
  }
  return list;
}

// Finds the last run starting at or before i. With starts 0, 3 and 7, position 5 gives upper bound
// 2 and so run 1. Needs at least one run.
std::size_t EventIdList::run_of(std::size_t i) const {
  return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), i) - starts_.begin()) - 1;
}

const id::ObjectId& EventIdList::operator[](std::size_t i) const {
  if (runs_.empty()) return own_[i];
  const std::size_t r = run_of(i);
  return *part(runs_[r], i - starts_[r]).first;
}

void EventIdList::const_iterator::seek(std::size_t i) {
  i_ = i;
  const EventIdList& list = *list_;
  if (list.runs_.empty()) {
    at_ = list.own_.data() + i;
    run_end_ = list.own_.data() + list.own_.size();
    return;
  }
  if (i >= list.size_) {
    at_ = run_end_ = nullptr;
    return;
  }
  const std::size_t r = list.run_of(i);
  const auto [first, count] = list.part(list.runs_[r], i - list.starts_[r]);
  at_ = first;
  // This is the end of the contiguous piece that part() returned, which may fall short of the end
  // of the run.
  run_end_ = first + count;
}

std::size_t EventIdList::lower_bound(const id::ObjectId& id) const {
  if (runs_.empty()) return static_cast<std::size_t>(std::lower_bound(own_.begin(), own_.end(), id) - own_.begin());
  // The run it falls in (the last whose first ID is not above it), then a
  // search of that run alone: of the shared list's by its own search, which
  // reads one block of a list held as blocks rather than one per step.
  std::size_t low = 0;
  std::size_t high = runs_.size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (*part(runs_[mid], 0).first <= id)
      low = mid + 1;
    else
      high = mid;
  }
  // The first ID of the whole list is already above `id`.
  if (low == 0) return 0;
  const std::size_t r = low - 1;
  const Run& run = runs_[r];
  std::size_t within;
  if (run.source == Source::Own) {
    const auto first = own_.begin() + static_cast<std::ptrdiff_t>(run.at);
    within = static_cast<std::size_t>(std::lower_bound(first, first + static_cast<std::ptrdiff_t>(run.count), id) - first);
  } else {
    // The shared search covers the whole shared list, so its answer is clamped to this run. For a
    // run at 10 with count 5, an answer of 12 gives 2 and an answer of 30 gives 5, the position
    // just after the run.
    within = std::clamp(shared_->lower_bound(id), run.at, run.at + run.count) - run.at;
  }
  return starts_[r] + within;
}

// Copies digests run by run and stops when the `shared` callback returns false; by then `into` may
// be partly written.
template <class Shared>
bool EventIdList::copy_runs(std::size_t first, std::size_t count, char* into, const Shared& shared) const {
  constexpr std::size_t kDigest = sizeof(id::Digest);
  if (runs_.empty()) {
    digests_into(own_.data() + first, count, into);
    return true;
  }
  if (count == 0) return true;
  for (std::size_t r = run_of(first), done = 0; done < count; ++r) {
    const Run& run = runs_[r];
    // Nonzero only in the first run touched; later runs are read from their beginning.
    const std::size_t from = first + done - starts_[r];
    const std::size_t take = std::min(run.count - from, count - done);
    if (run.source == Source::Own)
      digests_into(own_.data() + run.at + from, take, into + done * kDigest);
    else if (!shared(run.at + from, take, into + done * kDigest))
      return false;
    done += take;
  }
  return true;
}

void EventIdList::copy_digests(std::size_t first, std::size_t count, char* into) const {
  (void)copy_runs(first, count, into, [&](std::size_t k, std::size_t n, char* out) {
    shared_->copy_digests(k, n, out);
    return true;
  });
}

bool EventIdList::copy_digests_unproved(std::size_t first, std::size_t count, char* into) const {
  return copy_runs(first, count, into,
                   [&](std::size_t k, std::size_t n, char* out) { return shared_->copy_digests_unproved(k, n, out); });
}

// Entry s counts the IDs whose first digest byte is below s, so entry 0 is 0 and entry 256 the
// total. First bytes 0, 0, 2 give 0, 2, 2, 3 for entries 0 to 3. Counts add up across runs, so
// each run is counted separately.
std::array<std::size_t, 257> EventIdList::shard_starts() const {
  std::array<std::size_t, 257> starts{};
  // How many of the IDs [first, last) lie in shards below each byte.
  const auto add_below = [&](const id::ObjectId* first, const id::ObjectId* last) {
    // Never moves back: the IDs ascend, so each shard's search resumes where the previous one
    // ended.
    const id::ObjectId* at = first;
    for (std::size_t shard = 0; shard <= 256; ++shard) {
      at = std::partition_point(at, last, [&](const id::ObjectId& id) { return id.digest[0] < shard; });
      starts[shard] += static_cast<std::size_t>(at - first);
    }
  };
  if (runs_.empty()) {
    add_below(own_.data(), own_.data() + own_.size());
    return starts;
  }
  std::array<std::size_t, 257> shared{};
  if (shared_ != nullptr) shared = shared_->shard_starts();
  for (const Run& run : runs_) {
    if (run.source == Source::Own) {
      add_below(own_.data() + run.at, own_.data() + run.at + run.count);
      continue;
    }
    for (std::size_t shard = 0; shard <= 256; ++shard)
      starts[shard] += std::clamp(shared[shard], run.at, run.at + run.count) - run.at;
  }
  return starts;
}

void EventIdList::insert(const id::ObjectId& id) {
  if (runs_.empty()) {
    own_.insert(std::lower_bound(own_.begin(), own_.end(), id), id);
    return;
  }
  const std::size_t at = lower_bound(id);
  // Appending leaves the offsets of existing own runs valid. In the run form own_ as a whole need
  // not ascend, only the stretch each run covers.
  own_.push_back(id);
  const Run one{Source::Own, own_.size() - 1, 1};
  std::size_t r = at == size_ ? runs_.size() : run_of(at);
  if (r < runs_.size() && starts_[r] < at) {
    // Within a run: it is cut in two around the new one.
    const std::size_t before = at - starts_[r];
    // Inserting at position 22 into a run with offset 10 and count 5 that starts at 20 leaves a
    // head of 2, the new ID at 22, and a tail with offset 12 and count 3. The tail's start is
    // entered as 22 and becomes 23 in the shift below.
    Run after = runs_[r];
    after.at += before;
    after.count -= before;
    runs_[r].count = before;
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(r) + 1, after);
    starts_.insert(starts_.begin() + static_cast<std::ptrdiff_t>(r) + 1, at);
    ++r;
  }
  runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(r), one);
  starts_.insert(starts_.begin() + static_cast<std::ptrdiff_t>(r), at);
  for (std::size_t k = r + 1; k < starts_.size(); ++k) ++starts_[k];
  ++size_;
}

std::vector<id::ObjectId> EventIdList::to_vector() const {
  if (runs_.empty()) return own_;
  std::vector<id::ObjectId> joined;
  joined.reserve(size_ + 1);
  for (const Run& run : runs_)
    for (std::size_t from = 0; from < run.count;) {
      const auto [first, count] = part(run, from);
      joined.insert(joined.end(), first, first + count);
      from += count;
    }
  return joined;
}

std::vector<id::ObjectId>& EventIdList::vector() {
  if (!runs_.empty()) {
    // Joined before the runs and the shared list are released, since the copy reads through both.
    own_ = to_vector();
    runs_.clear();
    starts_.clear();
    shared_.reset();
    size_ = 0;
  }
  return own_;
}

// Compares the IDs in order, so two lists cut into different runs can still be equal.
bool operator==(const EventIdList& a, const EventIdList& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool operator==(const EventIdList& a, const std::vector<id::ObjectId>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace quorl::ledger
