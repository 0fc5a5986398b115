// The work budget of one provenance query, and the loading of Blobs for
// analysis under it.
//
// One budget lives for one query: both flattenings of its Checkpoints and
// every Blob it analyses charge the same counters, so the limits bound the
// query as a whole. A limit whose excess would make the answer wrong fails
// the query (QueryLimitExceeded, named after the budget); a limit that only
// bounds how much is searched refuses the work and lets the caller count it
// as omitted.
//
// Blobs are loaded for analysis at most once per query and shared: a Blob
// over the per-Blob limit, or one that would pass the total, is refused
// before its payload is read (its length comes from the object's frame
// header) and stays refused; a loaded Blob stays cached and is charged once.
//
// A caller that knows in advance which Blobs it will ask for, and in which
// order, may have the store's answers read ahead on several threads
// (read_blobs_ahead). The loads then take those answers instead of asking the
// store, and everything else happens as without them: the same Blobs
// refused, charged and cached, and the first failure in the order asked the
// one returned. Objects are immutable, so an answer read early is the
// answer. What is read ahead never holds more payload bytes than the source
// bytes left, and a failure read ahead for a Blob the loads never read is
// never returned.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "error/error.hpp"
#include "id/id.hpp"

namespace quorl::repository {
struct Repository;
}
namespace quorl::checkpoint {
class StoredTree;
}

namespace quorl::origin {

class QueryMemo;

// The most bytes one Blob may have to be loaded for analysis.
inline constexpr std::uint64_t kMaxAnalysisBlobBytes = 4'194'304;

// Whether a bounded analysis saw everything it needed.
enum class QueryCompleteness : std::uint8_t {
  Complete = 0,
  BoundedIncomplete = 1,
};
// "complete" or "bounded_incomplete".
std::string_view as_str(QueryCompleteness completeness);

// The authority of every derived provenance projection: written "derived".
struct DerivedAuthority {
  friend bool operator==(DerivedAuthority, DerivedAuthority) = default;
};
inline constexpr std::string_view kDerivedAuthority = "derived";

// A byte budget with the name a failure reports.
struct NamedByteBudget {
  std::string_view name;
  std::uint64_t used = 0;
  std::uint64_t maximum = 0;
};

// The maxima a query sets on its budget.
struct OriginBudgetMaxima {
  std::uint64_t path_bytes = 0;
  std::uint64_t tree_bytes = 0;
  std::uint64_t tree_entries = 0;
  std::uint64_t source_bytes = 0;
  std::uint64_t comparison_cells = 0;
};

using SharedBytes = std::shared_ptr<const std::string>;

// The store's answers for Blobs, read before they are asked for: each
// Blob's canonical length from its frame header, and the whole verified
// payload of those a load would read. Taken out as they are used.
struct BlobReadAhead {
  std::unordered_map<id::ObjectId, Result<std::uint64_t>> lengths;
  std::unordered_map<id::ObjectId, Result<std::string>> payloads;
};

// One question a caller will put, in its order: a Blob to load for analysis,
// or only its length (an exact match needs no more).
struct PlannedBlobRead {
  id::ObjectId blob;
  bool length_only = false;
};

struct OriginWorkBudget {
  explicit OriginWorkBudget(const OriginBudgetMaxima& maxima)
      : path_bytes{"origin_path_bytes", 0, maxima.path_bytes},
        tree_bytes{"origin_tree_bytes", 0, maxima.tree_bytes},
        maximum_tree_entries(maxima.tree_entries),
        maximum_source_bytes(maxima.source_bytes),
        maximum_comparison_cells(maxima.comparison_cells) {}

  // Bytes of path text a flattening keeps, and canonical bytes of the Trees
  // it reads.
  NamedByteBudget path_bytes;
  NamedByteBudget tree_bytes;
  // Tree entries visited by flattening ("origin_tree_entries").
  std::uint64_t tree_entries = 0;
  // Every Blob ever asked of load_analysis_blob.
  std::unordered_set<id::ObjectId> considered_blobs;
  // Canonical bytes of the Blobs loaded for analysis.
  std::uint64_t source_bytes = 0;
  // Comparison work the analyses charged.
  std::uint64_t comparison_cells = 0;
  std::uint64_t maximum_tree_entries = 0;
  std::uint64_t maximum_source_bytes = 0;
  std::uint64_t maximum_comparison_cells = 0;
  std::unordered_map<id::ObjectId, SharedBytes> blob_cache;
  // Blobs refused by a size limit, for the rest of the query.
  std::unordered_set<id::ObjectId> skipped_blobs;
  // Trees read by this query's flattenings, each read from the store once
  // however many paths and Checkpoints reach it (each is still charged per
  // path, flatten.hpp).
  std::unordered_map<id::ObjectId, std::shared_ptr<const checkpoint::StoredTree>> tree_cache;
  // Answers read ahead for the questions still to come; empty otherwise.
  BlobReadAhead read_ahead;
  // The query's memo of verified objects and flattenings (query_memo.hpp),
  // when the query keeps one across several budgets; not owned.
  QueryMemo* memo = nullptr;

  // The Blob's bytes, or none when a size limit refuses it: over
  // kMaxAnalysisBlobBytes, or over what is left of the source bytes (a Blob
  // that fills either exactly is loaded). InvalidArgument "Blob {} changed
  // length between bounded preflight and immutable read" when the payload
  // read is not the length its header gave; the store's errors otherwise.
  Result<std::optional<SharedBytes>> load_analysis_blob(const repository::Repository& repo,
                                                        const id::ObjectId& blob_id);

  // The Blob's canonical length from its frame header, as
  // store::ObjectStore::canonical_payload_length answers (for a Blob the
  // memo keeps, its payload's size); charges nothing.
  Result<std::uint64_t> blob_length(const repository::Repository& repo, const id::ObjectId& blob_id);

  // Reads ahead, on up to `threads` threads (0: as many as the pool gives),
  // what `plan` will ask in its order from this budget as it stands: every
  // length, and the payload of each Blob a load would read (up to the first
  // length the store cannot give), each read with its header while the
  // source bytes left hold it, the rest once the order is known. Fails
  // never: failures are answers, returned when asked for.
  void read_blobs_ahead(const repository::Repository& repo, const std::vector<PlannedBlobRead>& plan,
                        std::size_t threads = 0);

 private:
  // Whether a Blob of `length` bytes is refused: over kMaxAnalysisBlobBytes,
  // or over what is left of `loaded` source bytes.
  bool refused(std::uint64_t length, std::uint64_t loaded) const;
};

// One Blob's bytes: ObjectTypeMismatch for another kind, the store's errors
// unchanged.
Result<std::string> load_blob(const repository::Repository& repo, const id::ObjectId& blob_id);

// The half-open byte ranges of the lines of `bytes`: each ends after its
// line feed, the last one at the end when no line feed closes it. A carriage
// return is an ordinary byte; the empty string has no line.
std::vector<std::pair<std::size_t, std::size_t>> line_offsets(std::string_view bytes);

// a + b, held at the largest value instead of wrapping.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}
constexpr std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

}  // namespace quorl::origin
