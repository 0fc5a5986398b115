// Modified-path correlation against a plain reference: the pair loop done
// the slow, literal way (every Blob question put to the store when it comes
// up, one thread, the line table held whole, a fresh store read for every
// Tree) over hand-built and randomized before/after trees, bounds and
// budgets. The whole document, every usage counter included, and every
// failure must come out the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "base/thread_pool.hpp"
#include "checkpoint/object_graph.hpp"
#include "error/error.hpp"
#include "origin/correlate.hpp"
#include "origin/flatten_walk.hpp"
#include "origin/path_trees.hpp"
#include "render/correlation_json.hpp"
#include "repository/repository.hpp"
#include "support/result.hpp"

namespace quorl::origin {
namespace {
namespace correlate_differential_test {

using id::ObjectId;
using test::TreePath;
using test::build_tree;

namespace reference {

// Loading a Blob for analysis, step by step, with no read-ahead and no
// shortcut.
Result<std::optional<SharedBytes>> load(const repository::Repository& repo, OriginWorkBudget& budget,
                                        const ObjectId& blob) {
  // Every Blob asked about is recorded here first, before the cache and the limits are looked at,
  // so a refused Blob still counts in source_blobs_considered and one asked for by many pairs
  // counts once.
  budget.considered_blobs.insert(blob);
  // A cache hit returns before any charge, so a Blob that takes part in many pairs is paid for in
  // source bytes once.
  if (auto cached = budget.blob_cache.find(blob); cached != budget.blob_cache.end()) return cached->second;
  // A refusal is remembered and gives the empty optional again without asking the store. An empty
  // optional means left out by a limit; a store failure travels as the error of the Result
  // instead.
  if (budget.skipped_blobs.contains(blob)) return std::nullopt;
  // The length is asked for before the payload is loaded, so a Blob that breaks a limit is refused
  // without its content being read, and damage in that content goes unnoticed.
  const std::uint64_t length = QUORL_TRY(repo.objects.canonical_payload_length(blob));
  // Both comparisons are strict, so a Blob of exactly the per-Blob limit is taken and the total
  // may be filled to its last byte. With 601 of 700 bytes used, a Blob of 500 is refused while a
  // later one of 40 still fits and brings the total to 641.
  if (length > kMaxAnalysisBlobBytes || saturating_add(budget.source_bytes, length) > budget.maximum_source_bytes) {
    budget.skipped_blobs.insert(blob);
    return std::nullopt;
  }
  std::string bytes = QUORL_TRY(load_blob(repo, blob));
  // The charge below uses the length announced earlier, so a payload of another size ends the
  // query as an error before the counter or the cache is touched.
  if (bytes.size() != length) return fail(error::Error::invalid_argument("changed length"));
  budget.source_bytes += length;
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  // The cache and the caller share one immutable string, so the views that the measuring functions
  // take into it stay valid while the caller holds its pointer.
  budget.blob_cache.emplace(blob, shared);
  return shared;
}

// The parents are read and their contents dropped: a parent that cannot be read fails the query,
// after the Checkpoint itself and before the first Tree. The walk charges the budget it is given,
// so flattening two Checkpoints with one budget adds up.
Result<Snapshot> flatten(const repository::Repository& repo, const ObjectId& checkpoint_id, OriginWorkBudget& budget) {
  const object::Checkpoint checkpoint = QUORL_TRY(checkpoint::read_checkpoint(repo, checkpoint_id));
  for (const ObjectId& parent : checkpoint.parents()) QUORL_CHECK(checkpoint::read_checkpoint(repo, parent));
  return flatten_detail::walk_tree_graph(
      checkpoint.root(), [&](const ObjectId& tree) { return checkpoint::read_tree(repo, tree); }, budget);
}

// One comparison cell, or none left.
bool spend(OriginWorkBudget& budget, std::uint64_t cells) {
  // The subtraction cannot wrap, because the amount used is capped at the maximum first. With 92
  // of 120 used, 28 cells pass and 29 do not; a refusal charges nothing, so a cheaper pair later
  // may still be measured.
  if (cells > budget.maximum_comparison_cells - std::min(budget.comparison_cells, budget.maximum_comparison_cells))
    return false;
  budget.comparison_cells += cells;
  return true;
}

// The whole (m + 1) x (n + 1) table, every same-length line pair compared
// byte by byte, each byte paid for before it is compared.
Result<std::optional<std::uint64_t>> line_match(std::string_view a, std::string_view b, OriginWorkBudget& budget) {
  // Each offset pair is the begin and end of a line, so the views cut from it below share the
  // bytes of a and b and copy nothing.
  const auto la = line_offsets(a);
  const auto lb = line_offsets(b);
  const std::size_t m = la.size();
  const std::size_t n = lb.size();
  // The table is paid for in one piece before it is allocated. Four lines against five cost 5 x 6
  // = 30 cells, and an empty side still costs one row or column. The empty optional says that the
  // cells ran out, which is not an error.
  if (!spend(budget, (m + 1) * (n + 1))) return std::optional<std::uint64_t>{};
  // Row m and column n stand for having no lines left. They keep their zeros, which is what the
  // recurrence below starts from.
  std::vector<std::uint64_t> table((m + 1) * (n + 1), 0);
  const auto at = [&](std::size_t i, std::size_t j) -> std::uint64_t& { return table[i * (n + 1) + j]; };
  // Both loops run backwards because a cell needs its neighbours at i + 1 and j + 1 filled in
  // already. The decrement inside the condition lets the unsigned index stop after 0 without
  // wrapping.
  for (std::size_t i = m; i-- > 0;) {
    for (std::size_t j = n; j-- > 0;) {
      const std::string_view x = a.substr(la[i].first, la[i].second - la[i].first);
      const std::string_view y = b.substr(lb[j].first, lb[j].second - lb[j].first);
      // Lines of different lengths are settled here and cost nothing beyond their table cell.
      bool equal = x.size() == y.size();
      for (std::size_t k = 0; equal && k < x.size(); ++k) {
        // The check comes before the charge, so the counter stops exactly at the maximum. The
        // cells already spent on an abandoned pair are not given back. Two lines that differ in
        // their first byte cost one cell; two equal lines cost their full length.
        if (budget.comparison_cells >= budget.maximum_comparison_cells) return std::optional<std::uint64_t>{};
        ++budget.comparison_cells;
        equal = x[k] == y[k];
      }
      // A cell holds the most bytes that the lines from i and from j onward can share in order.
      // Equal lines add their length to the diagonal neighbour; otherwise the better result of
      // skipping one line on either side is carried over.
      at(i, j) = equal ? at(i + 1, j + 1) + x.size() : std::max(at(i + 1, j), at(i, j + 1));
    }
  }
  return std::optional<std::uint64_t>{at(0, 0)};
}

// Order does not matter here, unlike in line_match: the two sides are compared as multisets of
// 64-byte pieces. The price is the sum of both sizes, paid whole or not at all, so this measure
// cannot run out halfway.
std::optional<std::uint64_t> chunk_match(std::string_view a, std::string_view b, OriginWorkBudget& budget) {
  if (!spend(budget, a.size() + b.size())) return std::nullopt;
  std::map<std::string_view, std::uint64_t> counts;
  // The last piece may be shorter than 64 bytes and then matches only a piece with the same bytes
  // and length. The keys are views into a, which has to outlive the map.
  for (std::size_t at = 0; at < a.size(); at += 64) ++counts[a.substr(at, 64)];
  std::uint64_t matched = 0;
  for (std::size_t at = 0; at < b.size(); at += 64) {
    auto found = counts.find(b.substr(at, 64));
    if (found != counts.end() && found->second > 0) {
      // Using up one occurrence per match keeps a piece that a holds once from being matched twice
      // by repeats in b. For 128 bytes against the same 128 plus 10 more, two pieces match and the
      // short tail does not, giving 128.
      --found->second;
      matched += found->first.size();
    }
  }
  return matched;
}

// Both tests are needed: a NUL is valid UTF-8, so the encoding check alone would let it through to
// the line measure.
bool text(std::string_view bytes) {
  return bytes.find('\0') == std::string_view::npos && encoding::utf8_valid(bytes);
}

// Targets are taken one by one, and for each the candidates in the order of the before Snapshot.
// That order is part of the result, because pairs, source bytes and cells are spent as the loop
// goes and whatever comes late is what gets left out.
Result<ModifiedPathCorrelationProjection> correlate(const repository::Repository& repo, const Snapshot& before,
                                                    const Snapshot& after, const CorrelationRequest& request,
                                                    OriginWorkBudget& budget) {
  // The pointers lead into the after Snapshot, which must stay unchanged during the run. A path
  // that before already holds is no target, whatever kind of entry it was there.
  std::vector<const SnapshotEntry*> targets;
  for (const auto& [path, entry] : after)
    if (entry.kind != object::EntryKind::Directory && !before.contains(path) && (!request.path || *request.path == path))
      targets.push_back(&entry);
  // The limit is applied after the path filter, so a request for one path cannot exceed it however
  // many paths were added. It fails the query instead of cutting the answer short, and before a
  // Blob is looked at.
  if (targets.size() > 4096)
    return fail(error::Error::query_limit_exceeded("correlation_targets", targets.size(), 4096));
  ModifiedPathCorrelationProjection projection;
  // These three run on across all targets: the pair bound is for the whole query, and one omission
  // anywhere makes the whole answer incomplete.
  std::uint64_t pairs = 0;
  std::uint64_t omitted = 0;
  bool incomplete = false;
  for (const SnapshotEntry* target : targets) {
    std::vector<const SnapshotEntry*> candidates;
    for (const auto& [path, entry] : before)
      if (entry.kind == target->kind) candidates.push_back(&entry);
    // Counts this target's pairs alone, so that the number it leaves out when the bound is reached
    // can be worked out below.
    std::uint64_t considered = 0;
    std::vector<ModifiedPathCorrelationCandidate> kept;
    for (const SnapshotEntry* candidate : candidates) {
      // The bound is tested only when another candidate is waiting, so a run that uses its last
      // pair on the last candidate stays complete. With bound 1, three candidates and three
      // targets, the first target omits 2 and the others 3 each, 8 in all.
      if (pairs == request.maximum_candidate_pairs) {
        omitted += candidates.size() - considered;
        incomplete = true;
        break;
      }
      // The kind depends on what became of the source path, not on the target: gone or turned into
      // a directory is a move, left exactly as it was is a copy, and still there but changed
      // leaves copy and split undecided.
      CorrelationKind kind = CorrelationKind::CopyOrSplit;
      const auto now = after.find(candidate->path);
      if (now == after.end() || now->second.kind == object::EntryKind::Directory)
        kind = CorrelationKind::Move;
      else if (now->second.kind == candidate->kind && now->second.executable == candidate->executable &&
               now->second.object_id == candidate->object_id)
        kind = CorrelationKind::Copy;
      // The pair is counted before it is measured, so one that a byte or cell limit then leaves
      // out has still used up a place under the pair bound.
      ++pairs;
      ++considered;
      const QueryPath source = QueryPath::from_bytes(candidate->path);
      // The kinds agree already through the candidate filter. When only the executable flag
      // differs the pair goes on to be measured, even though both sides name one Blob.
      if (candidate->executable == target->executable && candidate->object_id == target->object_id) {
        // An exact match asks only for the length, through the store and not through load, so it
        // charges no source bytes and adds nothing to the Blobs considered. A missing object still
        // fails the query here.
        const std::uint64_t length = QUORL_TRY(repo.objects.canonical_payload_length(candidate->object_id));
        // An empty file would give 0/0, so the floor of 1 turns it into 1/1. A file of 14 bytes
        // gives 28/28 with 14 matched.
        const std::uint64_t whole = std::max<std::uint64_t>(1, 2 * length);
        kept.push_back({source, candidate->object_id, kind, true, kExactIdentityMeasurement,
                        CorrelationScore{whole, whole, length}, 0, {}});
        continue;
      }
      // The candidate is loaded before the target, which settles both whose error is reported when
      // the two are damaged and who gets the last source bytes. The target is asked for even if
      // the candidate was refused.
      const auto a = QUORL_TRY(load(repo, budget, candidate->object_id));
      const auto b = QUORL_TRY(load(repo, budget, target->object_id));
      // A side refused by a size limit costs this pair only, and the loop goes on with the next
      // one, which may still fit.
      if (!a || !b) {
        ++omitted;
        incomplete = true;
        continue;
      }
      // One side that is not text is enough to put the pair on the chunk measure.
      const bool lines = text(**a) && text(**b);
      const std::optional<std::uint64_t> matched =
          lines ? QUORL_TRY(line_match(**a, **b, budget)) : chunk_match(**a, **b, budget);
      // Running out of cells leaves out this pair and does not end the loop. A later pair with a
      // smaller table may still be paid for if the table was what did not fit.
      if (!matched) {
        ++omitted;
        incomplete = true;
        continue;
      }
      const std::uint64_t numerator = 2 * *matched;
      const std::uint64_t denominator = (*a)->size() + (*b)->size();
      // The 3/5 threshold is tested in whole numbers: 120/200 gives 600 against 600 and is kept,
      // 118/200 gives 590 and is dropped. A pair dropped here was measured, so it is not counted
      // as omitted and leaves the answer complete.
      if (denominator == 0 || *matched < 32 || 5 * numerator < 3 * denominator) continue;
      kept.push_back({source, candidate->object_id, kind, false,
                      lines ? kWeightedLineMeasurement : kFixedChunkMeasurement,
                      CorrelationScore{numerator, denominator, *matched}, 0, {}});
    }
    std::ranges::stable_sort(kept, [](const auto& x, const auto& y) { return compare_correlation_candidates(x, y) < 0; });
    // The cut comes after the sort, so the best candidates stay. Those cut off count as omitted,
    // and the answer becomes incomplete although every pair was measured.
    if (kept.size() > request.maximum_candidates_per_target) {
      omitted += kept.size() - request.maximum_candidates_per_target;
      incomplete = true;
      kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(request.maximum_candidates_per_target), kept.end());
    }
    for (std::size_t i = 0; i < kept.size(); ++i) kept[i].rank = i + 1;
    // This verdict looks at one target alone and is provisional. The pass after the loop may
    // replace it once all targets are known.
    const CorrelationStatus status = kept.empty()       ? CorrelationStatus::None
                                     : kept.size() == 1 ? CorrelationStatus::Unique
                                                        : CorrelationStatus::Ambiguous;
    projection.targets.push_back({QueryPath::from_bytes(target->path), target->object_id, target->kind, status,
                                  considered, std::move(kept)});
  }
  // Counts how many targets keep the same source, after the per-target cut, so a candidate that
  // was cut off does not make another target ambiguous.
  std::map<std::pair<std::string, ObjectId>, int> uses;
  for (const auto& t : projection.targets)
    for (const auto& c : t.candidates) ++uses[{c.source_path.bytes(), c.source_object_id}];
  // This has to wait for the last target, because a limit met there also changes the status of the
  // targets finished before it. Incompleteness outranks the other verdicts.
  for (auto& t : projection.targets) {
    if (incomplete)
      t.status = CorrelationStatus::BoundedIncomplete;
    else if (std::ranges::any_of(t.candidates, [&](const auto& c) {
               return uses[{c.source_path.bytes(), c.source_object_id}] > 1;
             }))
      t.status = CorrelationStatus::Ambiguous;
  }
  projection.completeness = incomplete ? QueryCompleteness::BoundedIncomplete : QueryCompleteness::Complete;
  // Only the bounds that the request or the budget can vary are filled in; the remaining fields
  // keep the values they are constructed with.
  projection.bounds.maximum_candidate_pairs = request.maximum_candidate_pairs;
  projection.bounds.maximum_candidates_per_target = request.maximum_candidates_per_target;
  projection.bounds.maximum_total_source_bytes = budget.maximum_source_bytes;
  projection.bounds.maximum_comparison_cells = budget.maximum_comparison_cells;
  projection.bounds.maximum_tree_entries = budget.maximum_tree_entries;
  // The counters taken from the budget include whatever was spent on it before this call, while
  // the pairs and omissions below belong to this call alone.
  projection.tree_entries_scanned = budget.tree_entries;
  projection.source_blobs_considered = budget.considered_blobs.size();
  projection.source_bytes_scanned = budget.source_bytes;
  projection.comparison_cells = budget.comparison_cells;
  projection.candidate_pairs_considered = pairs;
  projection.omitted_candidates = omitted;
  return projection;
}

}  // namespace reference

// The whole document, or the failure as code and message; and what the
// budget ends with, which a later user of the same budget (the range
// origin) goes on from.
std::string outcome(const Result<ModifiedPathCorrelationProjection>& result, const OriginWorkBudget& budget) {
  // Success gives a JSON document and failure a code with its message, so the two cannot be
  // confused and one string comparison covers both.
  std::string text = result ? cli::modified_path_correlation_json(*result).dump() : quorl::test::coded(result);
  // The ids are sorted before they are listed, so the order in which a container happens to yield
  // them cannot make two equal budgets look different.
  const auto ascending = [](auto ids) {
    std::ranges::sort(ids);
    std::string listed;
    for (const ObjectId& id : ids) listed += " " + id.to_string();
    return listed;
  };
  text += " | skipped" + ascending(std::vector<ObjectId>(budget.skipped_blobs.begin(), budget.skipped_blobs.end()));
  std::vector<ObjectId> cached;
  for (const auto& [id, bytes] : budget.blob_cache) cached.push_back(id);
  text += " | cached" + ascending(std::move(cached));
  return text;
}

struct RunSetup {
  // Unless a case sets its own, the maxima are those of kCorrelationBudget and the request is the
  // default one.
  OriginBudgetMaxima maxima = kCorrelationBudget;
  CorrelationRequest request;
  // Blobs asked of the budget before the correlation runs, as the range
  // origin does with its target.
  std::vector<ObjectId> loaded_first;
};

RunSetup with_request(const CorrelationRequest& request) {
  RunSetup setup;
  setup.request = request;
  return setup;
}

RunSetup with_maxima(const OriginBudgetMaxima& maxima) {
  RunSetup setup;
  setup.maxima = maxima;
  return setup;
}

// What the reference gives, and what the program gives with its pool at
// one thread and at eight.
struct Outcomes {
  std::string expected;
  std::string actual;
  std::string one_thread;
};

// Flattens and correlates the reference's way and the program's, each with
// a budget of its own, the program's once on one thread and once on eight,
// so that the reads and measurements made ahead are shared out.
Outcomes both(const checkpoint::test_support::ObjectGraph& g, const ObjectId& before_id, const ObjectId& after_id,
              const RunSetup& setup) {
  Outcomes outcomes;
  const auto correlate = [&](bool fast) {
    // Each run gets a new budget, because the cache, the refusals and the counters of an earlier
    // run would change what this one reads and charges.
    OriginWorkBudget budget(setup.maxima);
    const auto run = [&]() -> Result<ModifiedPathCorrelationProjection> {
      // Both sides use the reference's load here, so they start from the same budget state and a
      // difference can only arise after it.
      for (const ObjectId& blob : setup.loaded_first) QUORL_CHECK(reference::load(g.repo(), budget, blob));
      // The before Checkpoint is flattened first on both sides. They share one budget, so the
      // order decides in which of the two a tree limit is met.
      const Snapshot before = QUORL_TRY(fast ? flatten_checkpoint(g.repo(), before_id, budget)
                                             : reference::flatten(g.repo(), before_id, budget));
      const Snapshot after = QUORL_TRY(fast ? flatten_checkpoint(g.repo(), after_id, budget)
                                            : reference::flatten(g.repo(), after_id, budget));
      if (!fast) return reference::correlate(g.repo(), before, after, setup.request, budget);
      return correlate_modified_paths_from_snapshots(
          g.repo(), CorrelationSnapshots{before, after, before_id, after_id}, setup.request, budget);
    };
    auto result = run();
    // The reference works on Snapshots and does not know the Checkpoint ids, so they are added
    // here for the documents to be comparable. On failure there is no document to add them to.
    if (result && !fast) {
      result->before_checkpoint_id = before_id;
      result->after_checkpoint_id = after_id;
    }
    return outcome(result, budget);
  };
  outcomes.expected = correlate(false);
  {
    // The thread count lives in a block of its own, so the eight has ended before the one is set
    // below.
    thread_pool::ScopedThreadCount threads(8);
    outcomes.actual = correlate(true);
  }
  {
    thread_pool::ScopedThreadCount threads(1);
    outcomes.one_thread = correlate(true);
  }
  return outcomes;
}

std::string lines_of(std::initializer_list<std::string> lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// Cases built to sit on each rule's edge.
TEST(CorrelateDifferential, HandBuiltTreesMatchTheReference) {
  checkpoint::test_support::ObjectGraph g;
  // The name counts the line feed that the cases add. In the threshold case the 31 shared bytes
  // give 62/66, well over 3/5, and are still dropped; 32 give 64/68 and are kept.
  const std::string l31(30, 'p');
  const std::string l32(31, 'q');
  // The lines take 15, 14, 17 and 16 bytes with their line feeds, 62 together. The split case's
  // pieces share 29 and 17 bytes with the source, so neither reaches 32.
  const std::string shared = lines_of({"alpha line one", "beta line two", "gamma line three", "delta line four"});
  const std::string with_nul = std::string(1, '\0') + std::string(200, 'c');
  const std::string big(kMaxAnalysisBlobBytes + 1, 'b');
  struct Case {
    std::string name;
    std::vector<TreePath> before;
    std::vector<TreePath> after;
    RunSetup setup;
  };
  // With 700 source bytes, a and the target take 601, b is refused and c still fits. With 120
  // cells, the first pair takes 30 for its table and 62 for its bytes; the next two tables need 36
  // each and are refused, so the counter stays at 92.
  const std::vector<Case> cases = {
      {"move, copy, edited copy, split",
       {{"a", 'f', shared}, {"b", 'f', shared + "tail\n"}, {"c", 'f', lines_of({"one", "two"})}},
       {{"b", 'f', "changed\n"}, {"c", 'f', lines_of({"one", "two"})}, {"m/a", 'f', shared},
        {"s1", 'f', lines_of({"alpha line one", "beta line two"})}, {"s2", 'f', lines_of({"gamma line three"})},
        {"k", 'f', lines_of({"one", "two"})}},
       {}},
      {"31 against 32 shared bytes",
       {{"a", 'f', l31 + "\nX\n"}, {"b", 'f', l32 + "\nY\n"}},
       {{"c", 'f', l31 + "\nZ\n"}, {"d", 'f', l32 + "\nW\n"}},
       {}},
      {"symlinks, executables, a directory where a file was",
       {{"l", 'l', "target/one"}, {"x", 'x', shared}, {"f", 'f', shared}, {"g", 'f', "tiny\n"}},
       {{"l2", 'l', "target/one"}, {"l3", 'l', "target/two"}, {"y", 'f', shared}, {"g/inner", 'f', shared}},
       {}},
      {"chunks for a NUL and for bytes that are not UTF-8",
       {{"a", 'f', with_nul}, {"b", 'f', std::string(130, 'd') + "\xff"}},
       {{"c", 'f', with_nul + "more"}, {"e", 'f', std::string(130, 'd') + "\n"}},
       {}},
      {"pair bound 1, then 4",
       {{"a", 'f', shared}, {"b", 'f', shared + "b\n"}, {"c", 'f', shared + "c\n"}},
       {{"x", 'f', shared + "x\n"}, {"y", 'f', shared + "y\n"}, {"z", 'f', shared}},
       with_request({.path = std::nullopt, .maximum_candidate_pairs = 1})},
      {"pair bound 4",
       {{"a", 'f', shared}, {"b", 'f', shared + "b\n"}, {"c", 'f', shared + "c\n"}},
       {{"x", 'f', shared + "x\n"}, {"y", 'f', shared + "y\n"}, {"z", 'f', shared}},
       with_request({.path = std::nullopt, .maximum_candidate_pairs = 4})},
      {"result bound 1 and one given path",
       {{"a", 'f', shared}, {"b", 'f', shared + "b\n"}, {"c", 'f', shared + "c\n"}},
       {{"x", 'f', shared + "x\n"}, {"y", 'f', shared + "y\n"}},
       with_request({.path = "y", .maximum_candidates_per_target = 1})},
      {"a Blob over the per-Blob limit",
       {{"a", 'f', big}, {"b", 'f', shared}},
       {{"c", 'f', big.substr(1) + "c"}, {"d", 'f', shared + "d\n"}},
       {}},
      {"the total source bytes run out midway, then a smaller Blob still fits",
       {{"a", 'f', std::string(300, 'a')}, {"b", 'f', std::string(500, 'b')}, {"c", 'f', std::string(40, 'c')}},
       {{"t", 'f', std::string(300, 'a') + "t"}},
       with_maxima({.path_bytes = 1 << 20, .tree_bytes = 1 << 20, .tree_entries = 1000, .source_bytes = 700,
                   .comparison_cells = 1 << 20})},
      {"comparison cells run out midway",
       {{"a", 'f', shared}, {"b", 'f', shared + "b\n"}, {"c", 'f', shared + "c\n"}},
       {{"x", 'f', shared + "x\n"}},
       with_maxima({.path_bytes = 1 << 20, .tree_bytes = 1 << 20, .tree_entries = 1000, .source_bytes = 1 << 20,
                   .comparison_cells = 120})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ObjectId before = g.checkpoint(build_tree(g, c.before));
    const ObjectId after = g.checkpoint(build_tree(g, c.after));
    const auto [expected, actual, one_thread] = both(g, before, after, c.setup);
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(one_thread, expected);
  }
}

// A budget that already holds Blobs, cached or refused, as the range origin
// hands it over.
TEST(CorrelateDifferential, ABudgetAlreadyInUseMatchesTheReference) {
  checkpoint::test_support::ObjectGraph g;
  const std::string shared = lines_of({"alpha line one", "beta line two", "gamma line three", "delta line four"});
  const ObjectId before = g.checkpoint(build_tree(g, {{"a", 'f', shared}, {"b", 'f', shared + "b\n"}}));
  const ObjectId after = g.checkpoint(build_tree(g, {{"t", 'f', shared + "t\n"}, {"u", 'f', shared + "u\n"}}));
  const ObjectId cached = g.blob(shared + "t\n");
  const ObjectId refused = g.blob(shared + "b\n");
  // The total is 124 bytes. The first Blob, of 125, is refused, the second is cached at 64, and
  // the third, also 64, no longer fits. The 60 bytes left are too few for the 62 of a, so the run
  // itself meets both a cached target and refused candidates.
  RunSetup setup{.maxima = {.path_bytes = 1 << 20, .tree_bytes = 1 << 20, .tree_entries = 1000,
                         .source_bytes = 2 * shared.size(), .comparison_cells = 1 << 20},
              .request = {},
              .loaded_first = {g.blob(std::string(2 * shared.size() + 1, 'z')), cached, refused}};
  const auto [expected, actual, one_thread] = both(g, before, after, setup);
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(one_thread, expected);
}

// Damage is found where the plain loop finds it, and only there: a Blob the
// loop reads fails the query with the store's error; one it never reads
// (beyond the pair bound, refused by a size limit, or met only as an exact
// match whose length comes from the header) does not.
TEST(CorrelateDifferential, DamagedBlobsFailWhereTheReferenceFails) {
  const std::string shared = lines_of({"alpha line one", "beta line two", "gamma line three", "delta line four"});
  const std::string large(600, 'l');
  const std::vector<TreePath> three = {{"a", 'f', shared + "a\n"}, {"b", 'f', shared + "b\n"}, {"c", 'f', shared + "c\n"}};
  const std::vector<TreePath> added = {{"t", 'f', shared + "t\n"}};
  // Candidates come in the order a, b, c, so two pairs stop short of c.
  const CorrelationRequest two_pairs{.path = std::nullopt, .maximum_candidate_pairs = 2};
  // The large Blob of 600 bytes is over this total on its own, while the candidate and target of
  // 64 bytes each fit.
  const OriginBudgetMaxima small{.path_bytes = 1 << 20, .tree_bytes = 1 << 20, .tree_entries = 1000,
                                 .source_bytes = 400, .comparison_cells = 1 << 20};
  struct Case {
    std::string name;
    std::vector<TreePath> before;
    std::vector<TreePath> after;
    std::vector<std::string> damaged;  // contents of the Blobs damaged once the trees are built
    bool removed = false;              // taken out of the store instead
    RunSetup setup;
    bool fails = false;
  };
  const std::vector<Case> cases = {
      {"a measured candidate", three, added, {shared + "b\n"}, false, {}, true},
      {"a missing measured candidate", three, added, {shared + "b\n"}, true, {}, true},
      {"the first of two damaged candidates is the one reported", three, added,
       {shared + "c\n", shared + "a\n"}, false, {}, true},
      {"the target", three, added, {shared + "t\n"}, false, {}, true},
      {"a candidate beyond the pair bound", three, added, {shared + "c\n"}, false, with_request(two_pairs), false},
      {"a missing candidate beyond the pair bound", three, added, {shared + "c\n"}, true, with_request(two_pairs),
       false},
      {"a candidate refused by the total", {{"a", 'f', large}, {"b", 'f', shared + "b\n"}}, added, {large}, false,
       with_maxima(small), false},
      {"an exact match", {{"a", 'f', shared}}, {{"e", 'f', shared}}, {shared}, false, {}, false},
      {"a missing exact match", {{"a", 'f', shared}}, {{"e", 'f', shared}}, {shared}, true, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own store: the cases reuse the same contents, so damage done for one
    // would reach the next.
    checkpoint::test_support::ObjectGraph g;
    const ObjectId before = g.checkpoint(build_tree(g, c.before));
    const ObjectId after = g.checkpoint(build_tree(g, c.after));
    // A Blob is found again through its content, which gives the id that the trees already use.
    for (const std::string& content : c.damaged) {
      if (c.removed)
        g.remove(g.blob(content));
      else
        g.damage(g.blob(content));
    }
    const auto [expected, actual, one_thread] = both(g, before, after, c.setup);
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(one_thread, expected);
    // The equality above would also hold if both sides wrongly succeeded or wrongly failed. A
    // document begins with a brace and a failure with its code, which pins down which of the two
    // the case must give.
    EXPECT_EQ(expected.starts_with("{"), !c.fails) << expected;
  }
}

// Every comparison-cell budget from none to more than the run needs, so
// that the cells run out at every step of the loop: at a table, inside the
// bytes compared of a pair, at a chunked pair, with pairs measured before
// the loop came to them and pairs it measures itself.
TEST(CorrelateDifferential, EveryCellBudgetMatchesTheReference) {
  checkpoint::test_support::ObjectGraph g;
  const std::string shared = lines_of({"alpha line one", "beta line two", "gamma line three", "delta line four"});
  const std::string binary = std::string(1, '\0') + std::string(150, 'c');
  const ObjectId before = g.checkpoint(build_tree(g, {{"a", 'f', shared + "a\n"},
                                                       {"b", 'f', shared + "b\n"},
                                                       {"c", 'f', binary},
                                                       {"d", 'f', lines_of({"beta line two", "delta line four"})},
                                                       {"e", 'f', shared + shared}}));
  const ObjectId after = g.checkpoint(build_tree(g, {{"s", 'f', binary + "s"},
                                                      {"t", 'f', shared + "t\n"},
                                                      {"u", 'f', lines_of({"delta line four", "x"}) + shared}}));
  // This run has ample room and serves to learn the full price in cells, which sets the end of the
  // sweep below.
  OriginWorkBudget roomy(kCorrelationBudget);
  const Result<Snapshot> from = flatten_checkpoint(g.repo(), before, roomy);
  const Result<Snapshot> to = flatten_checkpoint(g.repo(), after, roomy);
  ASSERT_TRUE(from && to);
  const auto complete = correlate_modified_paths_from_snapshots(g.repo(), {*from, *to, before, after}, {}, roomy);
  ASSERT_TRUE(complete) << complete.error().message();
  const std::uint64_t needed = complete->comparison_cells;
  ASSERT_GT(needed, 100u);
  // The sweep starts at no cells at all, passes the budget that is just enough and ends with one
  // cell to spare.
  for (std::uint64_t cells = 0; cells <= needed + 1; ++cells) {
    SCOPED_TRACE("cells " + std::to_string(cells));
    const auto [expected, actual, one_thread] = both(
        g, before, after,
        with_maxima({.path_bytes = 1 << 20, .tree_bytes = 1 << 20, .tree_entries = 1000, .source_bytes = 1 << 20,
                     .comparison_cells = cells}));
    ASSERT_EQ(actual, expected);
    ASSERT_EQ(one_thread, expected);
  }
}

// Random trees from a small stock of lines, so that files share lines,
// whole files recur and some pairs land near the thresholds; the after tree
// moves, copies, edits, splits and adds. Bounds and budgets vary with the
// seed, from roomy to tight enough to cut the run short.
TEST(CorrelateDifferential, RandomTreesMatchTheReference) {
  const std::vector<std::string> stock = {
      "int main() {",       "  return 0;",         "}",
      "#include <vector>",  "// a comment line that is fairly long, long enough", "",
      "x",                  "the quick brown fox jumps over the lazy dog", "0123456789abcdef0123456789abcdef"};
  // One store for every seed: the objects of one seed's trees are all the
  // other seeds see of them.
  checkpoint::test_support::ObjectGraph g;
  for (std::uint32_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The seed alone drives the generator, so a failing tree can be built again from the seed
    // shown in the trace.
    std::mt19937 random(seed);
    // The argument must not be zero. The sizes passed here are at least 1: before starts with
    // three or more draws, and after gets a path back for each change that removes one.
    const auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    const auto content = [&] {
      std::string text;
      const std::size_t lines = below(12);
      for (std::size_t i = 0; i < lines; ++i) text += stock[below(stock.size())] + "\n";
      // About one file in eight gets a NUL and so falls under the chunk measure.
      if (below(8) == 0) text += std::string(1, '\0') + std::string(below(200), 'n');
      if (below(10) == 0 && !text.empty()) text.pop_back();  // no closing line feed
      return text;
    };
    const auto path = [&] {
      static const char* const dirs[] = {"", "src/", "src/deep/", "doc/", "m/"};
      return std::string(dirs[below(5)]) + static_cast<char>('a' + below(8)) + std::to_string(below(4));
    };
    std::map<std::string, TreePath> before;
    const std::size_t count = 3 + below(25);
    for (std::size_t i = 0; i < count; ++i) {
      const std::string p = path();
      const char kind = "ffffxl"[below(6)];
      // A path drawn twice keeps its first entry, so the tree may hold fewer files than count.
      // Links draw from three targets only, so equal links are common.
      before.emplace(p, TreePath{p, kind, kind == 'l' ? "link/" + std::to_string(below(3)) : content()});
    }
    std::map<std::string, TreePath> after = before;
    const auto pick = [&](const std::map<std::string, TreePath>& from) {
      auto at = from.begin();
      std::advance(at, static_cast<std::ptrdiff_t>(below(from.size())));
      return at->second;
    };
    for (std::size_t change = below(10); change-- > 0;) {
      // The source is picked from before and not from the changed tree, so one file can be chosen
      // repeatedly and become the source of several targets.
      const TreePath old = pick(before);
      TreePath moved = old;
      // The paths of before end in a digit, so the added letter makes this path new in after and
      // thereby a target.
      moved.path = path() + "n";
      switch (below(5)) {
        case 0:  // move, unchanged
          after.erase(old.path);
          break;
        case 1:  // move and edit
          after.erase(old.path);
          moved.content += stock[below(stock.size())] + "\n";
          break;
        case 2:  // copy, the old path edited or kept
          // An earlier change may have removed the old path already; without the check, the map's
          // index operator would create an empty entry for it.
          if (below(2) != 0 && after.contains(old.path)) after[old.path].content += "edited\n";
          break;
        case 3: {  // split in two
          after.erase(old.path);
          TreePath half = moved;
          half.path += "2";
          // The second half is taken before the first is cut down, or its bytes would be lost. The
          // cut falls at a byte count and can split a line, so the halves may share less than
          // whole lines with the source.
          half.content = moved.content.substr(moved.content.size() / 2);
          moved.content.resize(moved.content.size() / 2);
          after[half.path] = half;
          break;
        }
        default:  // something new
          moved.content = content();
      }
      after[moved.path] = moved;
    }
    // A file and a directory may not share a path: drop the files that
    // would sit below another file.
    const auto tree_of = [](const std::map<std::string, TreePath>& paths) {
      std::vector<TreePath> list;
      for (const auto& [p, entry] : paths) {
        bool below_file = false;
        // A path lies below another only if a slash follows the shared beginning: a0/x is below
        // a0, a0n is not.
        for (const auto& [q, other] : paths)
          below_file = below_file || (p.size() > q.size() && p.starts_with(q) && p[q.size()] == '/');
        if (!below_file) list.push_back(entry);
      }
      return list;
    };
    RunSetup setup;
    if (below(3) == 0) setup.request.maximum_candidate_pairs = 1 + below(30);
    if (below(3) == 0) setup.request.maximum_candidates_per_target = 1 + below(3);
    // The path comes from after and may exist in before as well, in which case the answer has no
    // targets.
    if (below(4) == 0) setup.request.path = pick(after).path;
    // Either maximum can come out as 0, so some seeds may refuse every Blob that has content or
    // every comparison.
    if (below(3) == 0) {
      setup.maxima.source_bytes = below(600);
      setup.maxima.comparison_cells = below(400);
    }
    const ObjectId before_id = g.checkpoint(build_tree(g, tree_of(before)));
    const ObjectId after_id = g.checkpoint(build_tree(g, tree_of(after)));
    const auto [expected, actual, one_thread] = both(g, before_id, after_id, setup);
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(one_thread, expected);
  }
}

}  // namespace correlate_differential_test
}  // namespace
}  // namespace quorl::origin
