#include "origin/correlate.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

#include "base/encoding.hpp"
#include "base/process_memory.hpp"
#include "base/text_format.hpp"
#include "base/thread_pool.hpp"
#include "diff/path.hpp"
#include "error/error.hpp"
#include "repository/repository.hpp"

namespace quorl::origin {

std::string_view as_str(CorrelationKind kind) {
  switch (kind) {
    case CorrelationKind::Move:
      return "move";
    case CorrelationKind::Copy:
      return "copy";
    case CorrelationKind::CopyOrSplit:
      return "copy_or_split";
  }
  return "move";
}

std::string_view as_str(CorrelationStatus status) {
  switch (status) {
    case CorrelationStatus::Unique:
      return "unique";
    case CorrelationStatus::Ambiguous:
      return "ambiguous";
    case CorrelationStatus::None:
      return "none";
    case CorrelationStatus::BoundedIncomplete:
      return "bounded_incomplete";
  }
  return "none";
}

std::weak_ordering compare_correlation_candidates(const ModifiedPathCorrelationCandidate& a,
                                                  const ModifiedPathCorrelationCandidate& b) {
  if (a.exact_identity != b.exact_identity)
    return a.exact_identity ? std::weak_ordering::less : std::weak_ordering::greater;
  using Wide = unsigned __int128;
  const Wide left = Wide{a.score.numerator} * b.score.denominator;
  const Wide right = Wide{b.score.numerator} * a.score.denominator;
  if (left != right) return left > right ? std::weak_ordering::less : std::weak_ordering::greater;
  if (const auto by_path = a.source_path.bytes().compare(b.source_path.bytes()) <=> 0; by_path != 0) return by_path;
  return a.source_object_id <=> b.source_object_id;
}

namespace {

// Below this many paths and Blobs a query's memory is freed faster than a
// thread starts.
constexpr std::size_t kReleasedInBackground = 2'048;

// What one measurement found; none when it ran out of comparison cells.
using Measured = std::optional<std::uint64_t>;

// What the measurement of a pair needs to know of each Blob before it
// compares anything, worked out once per Blob of the query.
struct BlobShape {
  bool text = false;       // valid UTF-8 without a NUL byte
  std::uint64_t lines = 0;  // as line_offsets counts them
};

BlobShape shape_of(std::string_view bytes) {
  BlobShape shape;
  shape.text = std::memchr(bytes.data(), '\0', bytes.size()) == nullptr && encoding::utf8_valid(bytes);
  shape.lines = static_cast<std::uint64_t>(std::ranges::count(bytes, '\n'));
  if (!bytes.empty() && bytes.back() != '\n') ++shape.lines;
  return shape;
}

// Adds `cells` to the budget's counter unless that passes its maximum.
bool charge_cells(OriginWorkBudget& budget, std::uint64_t cells) {
  std::uint64_t total = 0;
  if (__builtin_add_overflow(budget.comparison_cells, cells, &total) || total > budget.maximum_comparison_cells)
    return false;
  budget.comparison_cells = total;
  return true;
}

// How filling a line table ended: with the matched bytes and the bytes
// compared, because the bytes compared passed the cap, or because a sum
// overflowed.
struct LineFill {
  enum class End : std::uint8_t { Done, OutOfCells, Overflow };
  End end = End::Done;
  std::uint64_t matched = 0;
  std::uint64_t compared = 0;
};

// Fills the table of the largest total byte length of a common subsequence
// of whole lines, from the ends, two rows at a time. Two lines of equal
// length are compared byte by byte up to their first difference, each byte
// one cell of `cap`; the fill stops where a comparison would pass it, or
// where a sum overflows, whichever comes first in the fill's order. Reads
// nothing but the two texts, so it may run anywhere.
LineFill fill_line_table(std::string_view candidate, std::string_view target, std::uint64_t cap) {
  const auto candidate_lines = line_offsets(candidate);
  const auto target_lines = line_offsets(target);
  const std::size_t m = candidate_lines.size();
  const std::size_t n = target_lines.size();
  LineFill fill;
  // Two rows of the table: row i + 1 and row i, each n + 1 wide, column n 0.
  std::vector<std::uint64_t> below(n + 1, 0);
  std::vector<std::uint64_t> row(n + 1, 0);
  for (std::size_t i = m; i-- > 0;) {
    const std::string_view line_a =
        candidate.substr(candidate_lines[i].first, candidate_lines[i].second - candidate_lines[i].first);
    row[n] = 0;
    for (std::size_t j = n; j-- > 0;) {
      const std::string_view line_b =
          target.substr(target_lines[j].first, target_lines[j].second - target_lines[j].first);
      bool equal = false;
      if (line_a.size() == line_b.size()) {
        const auto [at_a, at_b] = std::ranges::mismatch(line_a, line_b);
        const std::size_t same = static_cast<std::size_t>(at_a - line_a.begin());
        equal = same == line_a.size();
        const std::uint64_t compared = equal ? same : same + 1;
        if (compared > cap - fill.compared) {
          fill.end = LineFill::End::OutOfCells;
          return fill;
        }
        fill.compared += compared;
      }
      if (equal) {
        if (__builtin_add_overflow(below[j + 1], line_a.size(), &row[j])) {
          fill.end = LineFill::End::Overflow;
          return fill;
        }
      } else {
        row[j] = std::max(below[j], row[j + 1]);
      }
    }
    std::swap(below, row);
  }
  fill.matched = below[0];
  return fill;
}

// A measurement of one pair made before the pair loop came to it: which
// measure the two Blobs take and what it found, for the loop to charge.
// Only the budget's counter decides what the loop makes of it, and the loop
// finds the counter at least where it stood when the measurement was made,
// so a fill that passed the cells then left would pass them in the loop too.
struct PairMeasure {
  // The two Blobs' shapes, as the loop would work them out.
  const BlobShape* candidate_shape = nullptr;
  const BlobShape* target_shape = nullptr;
  // Lines: the table's fill, made with the cells left after the table as
  // they stood beforehand; none when the table could not be paid for then.
  std::optional<LineFill> fill;
  // Chunks: the matched bytes.
  std::uint64_t matched_chunks = 0;
};

// The cells left to charge.
std::uint64_t cells_left(const OriginWorkBudget& budget) {
  return budget.maximum_comparison_cells - std::min(budget.comparison_cells, budget.maximum_comparison_cells);
}

// The table's cells, (m + 1) x (n + 1); none when that overflows.
std::optional<std::uint64_t> line_table_cells(std::uint64_t candidate_line_count, std::uint64_t target_line_count) {
  std::uint64_t cells = 0;
  if (__builtin_mul_overflow(candidate_line_count + 1, target_line_count + 1, &cells)) return std::nullopt;
  return cells;
}

// Charges a fill made with at least the cells now left: its bytes compared,
// or, when they pass what is left, the counter to its maximum and the pair
// out of cells, where the fill in the loop would have stopped. None for a
// fill that overflowed (the loop fills again to learn which comes first).
std::optional<Measured> charge_fill(const LineFill& fill, OriginWorkBudget& budget) {
  if (fill.end == LineFill::End::Overflow) return std::nullopt;
  if (fill.end == LineFill::End::OutOfCells || fill.compared > cells_left(budget)) {
    budget.comparison_cells = std::max(budget.comparison_cells, budget.maximum_comparison_cells);
    return std::optional<Measured>(std::in_place);
  }
  budget.comparison_cells += fill.compared;
  return std::optional<Measured>(std::in_place, fill.matched);
}

// The largest total byte length of a common subsequence of whole lines.
// Costs (m + 1) x (n + 1) cells for the table, charged up front, and one
// cell per byte compared between two lines of equal length, up to their
// first difference; a pair that cannot pay stops with the cells it spent.
// The lines are only split once the table is paid for. `ahead`, when the
// pair was measured before, stands for the fill when it can.
Result<Measured> matched_line_bytes(std::string_view candidate, std::uint64_t candidate_line_count,
                                    std::string_view target, std::uint64_t target_line_count,
                                    OriginWorkBudget& budget, const PairMeasure* ahead) {
  const std::optional<std::uint64_t> table_cells = line_table_cells(candidate_line_count, target_line_count);
  if (!table_cells || !charge_cells(budget, *table_cells)) return Measured{};
  if (ahead != nullptr && ahead->fill)
    if (const std::optional<Measured> charged = charge_fill(*ahead->fill, budget)) return *charged;
  const LineFill fill = fill_line_table(candidate, target, cells_left(budget));
  if (fill.end == LineFill::End::Overflow) {
    budget.comparison_cells += fill.compared;
    return fail(error::Error::invalid_argument("correlation score overflow"));
  }
  return *charge_fill(fill, budget);
}

// The bytes of the target's 64-byte chunks that pair with an equal chunk of
// the candidate, each candidate chunk used once.
std::uint64_t chunk_matches(std::string_view candidate, std::string_view target) {
  constexpr std::size_t kChunk = 64;
  std::unordered_map<std::string_view, std::uint64_t> counts;
  for (std::size_t at = 0; at < candidate.size(); at += kChunk) ++counts[candidate.substr(at, kChunk)];
  std::uint64_t matched = 0;
  for (std::size_t at = 0; at < target.size(); at += kChunk) {
    const std::string_view chunk = target.substr(at, kChunk);
    auto found = counts.find(chunk);
    if (found != counts.end() && found->second > 0) {
      --found->second;
      matched += chunk.size();
    }
  }
  return matched;
}

// The chunks' cells, both lengths; none when that overflows.
std::optional<std::uint64_t> chunk_cells(std::string_view candidate, std::string_view target) {
  std::uint64_t cells = 0;
  if (__builtin_add_overflow(std::uint64_t{candidate.size()}, std::uint64_t{target.size()}, &cells))
    return std::nullopt;
  return cells;
}

// chunk_matches(), once both lengths are charged to the cells; `ahead`, when
// the pair was measured before, holds its answer.
Measured matched_chunk_bytes(std::string_view candidate, std::string_view target, OriginWorkBudget& budget,
                             const PairMeasure* ahead) {
  const std::optional<std::uint64_t> cells = chunk_cells(candidate, target);
  if (!cells || !charge_cells(budget, *cells)) return {};
  return ahead != nullptr ? ahead->matched_chunks : chunk_matches(candidate, target);
}

CorrelationKind relation_kind(const Snapshot& after, const SnapshotEntry& candidate) {
  const auto found = after.find(candidate.path);
  if (found == after.end() || found->second.kind == object::EntryKind::Directory) return CorrelationKind::Move;
  const SnapshotEntry& now = found->second;
  if (now.kind == candidate.kind && now.executable == candidate.executable && now.object_id == candidate.object_id)
    return CorrelationKind::Copy;
  return CorrelationKind::CopyOrSplit;
}

// One run of the pair loop over every target.
class Correlation {
 public:
  Correlation(const repository::Repository& repo, const CorrelationSnapshots& snapshots,
              const CorrelationRequest& request, OriginWorkBudget& budget)
      : repo_(repo), snapshots_(snapshots), request_(request), budget_(budget) {
    for (const auto& [path, entry] : snapshots.before) {
      if (entry.kind == object::EntryKind::File) files_.push_back(&entry);
      if (entry.kind == object::EntryKind::Symlink) symlinks_.push_back(&entry);
    }
  }

  Result<ModifiedPathCorrelationProjection> run() {
    const std::vector<const SnapshotEntry*> targets = QUORL_TRY(added_paths());
    // Which Blobs the pair loop asks for, and in which order, depends only
    // on the paths, kinds, flags and object IDs, never on content: the
    // store's answers are read ahead on the pool, and the loop below runs
    // exactly as it would without them.
    const std::vector<Pair> pairs = planned_pairs(targets);
    budget_.read_blobs_ahead(repo_, planned_reads(pairs));
    measure_ahead(pairs);
    ModifiedPathCorrelationProjection projection;
    for (const SnapshotEntry* target : targets) projection.targets.push_back(QUORL_TRY(correlate(*target)));
    finish(projection);
    return projection;
  }

 private:
  bool added(const SnapshotEntry& entry) const {
    return entry.kind != object::EntryKind::Directory && !snapshots_.before.contains(entry.path);
  }

  Result<std::vector<const SnapshotEntry*>> added_paths() const {
    std::vector<const SnapshotEntry*> targets;
    if (request_.path) {
      const auto found = snapshots_.after.find(*request_.path);
      if (found != snapshots_.after.end() && added(found->second)) targets.push_back(&found->second);
    } else {
      // Both maps are in path order: one pass over each finds the paths
      // the before Checkpoint lacks.
      auto before = snapshots_.before.begin();
      for (const auto& [path, entry] : snapshots_.after) {
        while (before != snapshots_.before.end() && before->first < path) ++before;
        const bool listed = before != snapshots_.before.end() && before->first == path;
        if (entry.kind != object::EntryKind::Directory && !listed) targets.push_back(&entry);
      }
    }
    if (targets.size() > kMaxCorrelationTargets)
      return fail(error::Error::query_limit_exceeded("correlation_targets", targets.size(), kMaxCorrelationTargets));
    return targets;
  }

  const std::vector<const SnapshotEntry*>& candidates_of(const SnapshotEntry& target) const {
    return target.kind == object::EntryKind::Symlink ? symlinks_ : files_;
  }

  static bool exact(const SnapshotEntry& candidate, const SnapshotEntry& target) {
    return candidate.executable == target.executable && candidate.object_id == target.object_id;
  }

  // A candidate and a target, in the pair loop's order.
  struct Pair {
    const SnapshotEntry* candidate;
    const SnapshotEntry* target;
  };

  // The pairs the bound lets the loop examine, in its order (correlate
  // below).
  std::vector<Pair> planned_pairs(const std::vector<const SnapshotEntry*>& targets) const {
    std::vector<Pair> pairs;
    for (const SnapshotEntry* target : targets)
      for (const SnapshotEntry* candidate : candidates_of(*target)) {
        if (pairs_ + pairs.size() == request_.maximum_candidate_pairs) return pairs;
        pairs.push_back({candidate, target});
      }
    return pairs;
  }

  // The Blob questions of those pairs, in the loop's order.
  static std::vector<PlannedBlobRead> planned_reads(const std::vector<Pair>& pairs) {
    std::vector<PlannedBlobRead> plan;
    for (const auto& [candidate, target] : pairs) {
      if (exact(*candidate, *target)) {
        plan.push_back({candidate->object_id, true});
        continue;
      }
      plan.push_back({candidate->object_id, false});
      plan.push_back({target->object_id, false});
    }
    return plan;
  }

  // The bytes of a Blob the loads will take without asking the store, when
  // they are at hand: cached, or read ahead whole.
  const std::string* bytes_at_hand(const id::ObjectId& blob) const {
    if (auto cached = budget_.blob_cache.find(blob); cached != budget_.blob_cache.end()) return cached->second.get();
    if (auto ahead = budget_.read_ahead.payloads.find(blob); ahead != budget_.read_ahead.payloads.end() && ahead->second)
      return &*ahead->second;
    return nullptr;
  }

  // Measures on the pool, before the loop, the pairs whose Blobs are both
  // at hand, each with the cells left now: the loop charges each answer as
  // it comes to its pair, in its order (matched_line_bytes), and measures
  // the rest itself. A measurement is a function of the two Blobs' bytes
  // alone, and which Blob an identity names never changes, so whatever the
  // loop would load for the pair is what was measured. The work done ahead
  // is held to twice the cells left, so a run that the cells cut short
  // costs no more than a bounded multiple of its written work.
  void measure_ahead(const std::vector<Pair>& pairs) {
    // Each Blob's bytes and shape slot, found once; the shapes are worked
    // out on the pool, one per Blob.
    struct AtHand {
      const std::string* bytes = nullptr;
      BlobShape* shape = nullptr;
    };
    std::vector<AtHand> blobs;
    std::vector<std::pair<std::size_t, std::size_t>> sides(pairs.size(), {0, 0});  // 1 + place in `blobs`; 0: none
    std::unordered_map<id::ObjectId, std::size_t> place;
    const auto side = [&](const id::ObjectId& blob) -> std::size_t {
      auto [at, fresh] = place.try_emplace(blob, 0);
      if (fresh && !shapes_.contains(blob))
        if (const std::string* bytes = bytes_at_hand(blob)) {
          blobs.push_back({bytes, &shapes_[blob]});
          at->second = blobs.size();
        }
      return at->second;
    };
    for (std::size_t k = 0; k < pairs.size(); ++k)
      if (!exact(*pairs[k].candidate, *pairs[k].target))
        sides[k] = {side(pairs[k].candidate->object_id), side(pairs[k].target->object_id)};
    thread_pool::run(blobs.size(), [&](std::size_t i) { *blobs[i].shape = shape_of(*blobs[i].bytes); }, 64);

    const std::uint64_t left = cells_left(budget_);
    std::atomic<std::uint64_t> spent{0};
    measures_.assign(pairs.size(), std::nullopt);
    kinds_.assign(pairs.size(), CorrelationKind::Move);
    thread_pool::run(
        pairs.size(),
        [&](std::size_t k) {
          kinds_[k] = relation_kind(snapshots_.after, *pairs[k].candidate);
          const auto [candidate_side, target_side] = sides[k];
          if (candidate_side == 0 || target_side == 0) return;
          if (spent.load(std::memory_order_relaxed) > saturating_mul(2, left)) return;
          const AtHand& a = blobs[candidate_side - 1];
          const AtHand& b = blobs[target_side - 1];
          PairMeasure measure;
          measure.candidate_shape = a.shape;
          measure.target_shape = b.shape;
          std::uint64_t work = 0;
          if (a.shape->text && b.shape->text) {
            const std::optional<std::uint64_t> table = line_table_cells(a.shape->lines, b.shape->lines);
            if (table && *table <= left) {
              measure.fill = fill_line_table(*a.bytes, *b.bytes, left - *table);
              work = *table + measure.fill->compared;
            }
          } else if (const std::optional<std::uint64_t> cells = chunk_cells(*a.bytes, *b.bytes);
                     cells && *cells <= left) {
            measure.matched_chunks = chunk_matches(*a.bytes, *b.bytes);
            work = *cells;
          }
          spent.fetch_add(work, std::memory_order_relaxed);
          measures_[k] = std::move(measure);
        },
        16);
  }

  // What was measured ahead of the pair the loop examines as its `ordinal`th.
  const PairMeasure* measured_ahead(std::uint64_t ordinal) const {
    if (ordinal >= measures_.size() || !measures_[ordinal]) return nullptr;
    return &*measures_[ordinal];
  }

  Result<ModifiedPathCorrelationTarget> correlate(const SnapshotEntry& target) {
    const std::vector<const SnapshotEntry*>& candidates = candidates_of(target);
    std::uint64_t considered = 0;
    std::vector<ModifiedPathCorrelationCandidate> kept;
    for (const SnapshotEntry* candidate : candidates) {
      if (pairs_ == request_.maximum_candidate_pairs) {
        // This target, and every later one, stops here: what it did not
        // examine of its kind is omitted.
        omitted_ += candidates.size() - std::min<std::uint64_t>(candidates.size(), considered);
        incomplete_ = true;
        break;
      }
      const CorrelationKind kind =
          pairs_ < kinds_.size() ? kinds_[pairs_] : relation_kind(snapshots_.after, *candidate);
      const PairMeasure* ahead = measured_ahead(pairs_);
      ++pairs_;
      ++considered;
      std::string_view measurement;
      if (exact(*candidate, target)) {
        const std::uint64_t length = QUORL_TRY(budget_.blob_length(repo_, candidate->object_id));
        const std::uint64_t whole = std::max<std::uint64_t>(1, saturating_mul(2, length));
        kept.push_back(ModifiedPathCorrelationCandidate{QueryPath::from_bytes(candidate->path), candidate->object_id,
                                                        kind, true, kExactIdentityMeasurement,
                                                        CorrelationScore{whole, whole, length}, 0, {}});
        continue;
      }
      const std::optional<SharedBytes> source = QUORL_TRY(budget_.load_analysis_blob(repo_, candidate->object_id));
      const std::optional<SharedBytes> destination =
          QUORL_TRY(budget_.load_analysis_blob(repo_, target.object_id));
      if (!source || !destination) {
        omit();
        continue;
      }
      const std::string_view a = **source;
      const std::string_view b = **destination;
      const BlobShape& shape_a = ahead != nullptr ? *ahead->candidate_shape : shape(candidate->object_id, a);
      const BlobShape& shape_b = ahead != nullptr ? *ahead->target_shape : shape(target.object_id, b);
      Measured matched;
      if (shape_a.text && shape_b.text) {
        matched = QUORL_TRY(matched_line_bytes(a, shape_a.lines, b, shape_b.lines, budget_, ahead));
        measurement = kWeightedLineMeasurement;
      } else {
        matched = matched_chunk_bytes(a, b, budget_, ahead);
        measurement = kFixedChunkMeasurement;
      }
      if (!matched) {
        omit();
        continue;
      }
      const std::uint64_t numerator = saturating_mul(2, *matched);
      const std::uint64_t denominator = saturating_add(a.size(), b.size());
      const CorrelationThresholds thresholds;
      if (denominator == 0 || *matched < thresholds.minimum_matched_bytes ||
          saturating_mul(thresholds.minimum_score_denominator, numerator) <
              saturating_mul(thresholds.minimum_score_numerator, denominator))
        continue;
      kept.push_back(ModifiedPathCorrelationCandidate{QueryPath::from_bytes(candidate->path), candidate->object_id,
                                                      kind, false, measurement,
                                                      CorrelationScore{numerator, denominator, *matched}, 0, {}});
    }
    std::ranges::stable_sort(
        kept, [](const auto& a, const auto& b) { return compare_correlation_candidates(a, b) < 0; });
    if (kept.size() > request_.maximum_candidates_per_target) {
      omitted_ += kept.size() - request_.maximum_candidates_per_target;
      incomplete_ = true;
      kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(request_.maximum_candidates_per_target), kept.end());
    }
    for (std::size_t i = 0; i < kept.size(); ++i) kept[i].rank = i + 1;
    CorrelationStatus status = incomplete_        ? CorrelationStatus::BoundedIncomplete
                               : kept.empty()     ? CorrelationStatus::None
                               : kept.size() == 1 ? CorrelationStatus::Unique
                                                  : CorrelationStatus::Ambiguous;
    return ModifiedPathCorrelationTarget{QueryPath::from_bytes(target.path), target.object_id, target.kind, status,
                                         considered, std::move(kept)};
  }

  const BlobShape& shape(const id::ObjectId& blob, std::string_view bytes) {
    auto found = shapes_.find(blob);
    if (found == shapes_.end()) found = shapes_.emplace(blob, shape_of(bytes)).first;
    return found->second;
  }

  void omit() {
    ++omitted_;
    incomplete_ = true;
  }

  // Verdicts across targets, and the run's counters.
  void finish(ModifiedPathCorrelationProjection& projection) const {
    std::map<std::pair<std::string_view, id::ObjectId>, std::uint64_t> sources;
    for (const ModifiedPathCorrelationTarget& target : projection.targets)
      for (const ModifiedPathCorrelationCandidate& candidate : target.candidates)
        ++sources[{candidate.source_path.bytes(), candidate.source_object_id}];
    for (ModifiedPathCorrelationTarget& target : projection.targets) {
      if (incomplete_) {
        target.status = CorrelationStatus::BoundedIncomplete;
        continue;
      }
      const bool shared = std::ranges::any_of(target.candidates, [&](const ModifiedPathCorrelationCandidate& c) {
        return sources.at({c.source_path.bytes(), c.source_object_id}) > 1;
      });
      if (shared) target.status = CorrelationStatus::Ambiguous;
    }
    projection.completeness = incomplete_ ? QueryCompleteness::BoundedIncomplete : QueryCompleteness::Complete;
    projection.before_checkpoint_id = snapshots_.before_checkpoint_id;
    projection.after_checkpoint_id = snapshots_.after_checkpoint_id;
    projection.bounds.maximum_candidate_pairs = request_.maximum_candidate_pairs;
    projection.bounds.maximum_candidates_per_target = request_.maximum_candidates_per_target;
    projection.bounds.maximum_total_source_bytes = budget_.maximum_source_bytes;
    projection.bounds.maximum_comparison_cells = budget_.maximum_comparison_cells;
    projection.bounds.maximum_tree_entries = budget_.maximum_tree_entries;
    projection.tree_entries_scanned = budget_.tree_entries;
    projection.source_blobs_considered = budget_.considered_blobs.size();
    projection.source_bytes_scanned = budget_.source_bytes;
    projection.comparison_cells = budget_.comparison_cells;
    projection.candidate_pairs_considered = pairs_;
    projection.omitted_candidates = omitted_;
  }

  const repository::Repository& repo_;
  const CorrelationSnapshots& snapshots_;
  const CorrelationRequest& request_;
  OriginWorkBudget& budget_;
  // The before Checkpoint's files and symlinks, each in path order.
  std::vector<const SnapshotEntry*> files_;
  std::vector<const SnapshotEntry*> symlinks_;
  std::unordered_map<id::ObjectId, BlobShape> shapes_;
  // Pairs measured before the loop, by their place in its order.
  std::vector<std::optional<PairMeasure>> measures_;
  // The relation kind of each of those pairs' candidates.
  std::vector<CorrelationKind> kinds_;
  std::uint64_t pairs_ = 0;
  std::uint64_t omitted_ = 0;
  bool incomplete_ = false;
};

}  // namespace

Result<ModifiedPathCorrelationProjection> correlate_modified_paths_from_snapshots(
    const repository::Repository& repo, const CorrelationSnapshots& snapshots, const CorrelationRequest& request,
    OriginWorkBudget& budget) {
  return Correlation(repo, snapshots, request, budget).run();
}

Result<ModifiedPathCorrelationProjection> correlate_modified_paths(const repository::Repository& repo,
                                                                   const id::ObjectId& before_checkpoint_id,
                                                                   const id::ObjectId& after_checkpoint_id,
                                                                   const CorrelationRequest& request) {
  if (request.maximum_candidate_pairs < 1 || request.maximum_candidate_pairs > kMaxCorrelationCandidatePairs)
    return fail(error::Error::invalid_argument(
        format("correlation candidate-pair bound must be in 1..={}", kMaxCorrelationCandidatePairs)));
  if (request.maximum_candidates_per_target < 1 ||
      request.maximum_candidates_per_target > kMaxCorrelationCandidatesPerTarget)
    return fail(error::Error::invalid_argument(
        format("correlation result bound must be in 1..={}", kMaxCorrelationCandidatesPerTarget)));
  if (request.path) QUORL_CHECK(diff::validate_repository_path(*request.path, diff::kExplainPathLabel));
  OriginWorkBudget budget(kCorrelationBudget);
  Snapshot before = QUORL_TRY(flatten_checkpoint(repo, before_checkpoint_id, budget));
  Snapshot after = QUORL_TRY(flatten_checkpoint(repo, after_checkpoint_id, budget));
  Result<ModifiedPathCorrelationProjection> projection = correlate_modified_paths_from_snapshots(
      repo, CorrelationSnapshots{before, after, before_checkpoint_id, after_checkpoint_id}, request, budget);
  // Two large Checkpoints and thousands of Blobs are many small
  // allocations: freed on a thread of their own where the process allows
  // it, beside the answer's rendering.
  if (before.size() + after.size() + budget.blob_cache.size() >= kReleasedInBackground &&
      process_memory::releases_in_background()) {
    struct Held {
      OriginWorkBudget budget;
      Snapshot before;
      Snapshot after;
    };
    process_memory::release_in_background(
        std::make_unique<Held>(Held{std::move(budget), std::move(before), std::move(after)}));
  }
  return projection;
}

}  // namespace quorl::origin
