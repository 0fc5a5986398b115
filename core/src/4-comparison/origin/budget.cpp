#include "origin/budget.hpp"

#include <algorithm>
#include <atomic>

#include "base/text_format.hpp"
#include "base/thread_pool.hpp"
#include "checkpoint/tree/tree_read.hpp"
#include "error/error.hpp"
#include "origin/query_memo.hpp"
#include "repository/repository.hpp"

namespace quorl::origin {

std::string_view as_str(QueryCompleteness completeness) {
  switch (completeness) {
    case QueryCompleteness::Complete:
      return "complete";
    case QueryCompleteness::BoundedIncomplete:
      return "bounded_incomplete";
  }
  return "complete";
}

namespace {

// load_blob()'s answer, from the store's answer for an identity of a Blob.
Result<std::string> blob_payload(const id::ObjectId& blob_id, Result<object::Object>&& read) {
  object::Object object = QUORL_TRY(std::move(read));
  if (object.kind() != id::ObjectKind::Blob)
    return fail(error::Error::object_type_mismatch(blob_id, id::ObjectKind::Blob, object.kind()));
  return std::move(object).into_canonical_payload();
}

}  // namespace

bool OriginWorkBudget::refused(std::uint64_t length, std::uint64_t loaded) const {
  return length > kMaxAnalysisBlobBytes || saturating_add(loaded, length) > maximum_source_bytes;
}

Result<std::uint64_t> OriginWorkBudget::blob_length(const repository::Repository& repo,
                                                    const id::ObjectId& blob_id) {
  // Lengths stay for later questions: an exact match may ask for one again.
  if (auto ahead = read_ahead.lengths.find(blob_id); ahead != read_ahead.lengths.end()) return ahead->second;
  if (memo != nullptr)
    if (const std::optional<SharedBytes> kept = memo->kept_blob(blob_id)) return (*kept)->size();
  return repo.objects.canonical_payload_length(blob_id);
}

Result<std::optional<SharedBytes>> OriginWorkBudget::load_analysis_blob(const repository::Repository& repo,
                                                                        const id::ObjectId& blob_id) {
  considered_blobs.insert(blob_id);
  if (auto cached = blob_cache.find(blob_id); cached != blob_cache.end()) return cached->second;
  if (skipped_blobs.contains(blob_id)) return std::nullopt;
  if (memo != nullptr) {
    // Verified whole earlier in the query: its length is its size, and it
    // is refused or charged as the store's answers would have it.
    if (std::optional<SharedBytes> kept = memo->kept_blob(blob_id)) {
      if (refused((*kept)->size(), source_bytes)) {
        skipped_blobs.insert(blob_id);
        return std::nullopt;
      }
      source_bytes += (*kept)->size();
      blob_cache.emplace(blob_id, *kept);
      return *kept;
    }
  }
  std::uint64_t length = 0;
  std::optional<Result<std::string>> read_payload;
  if (const auto ahead = read_ahead.lengths.find(blob_id); ahead != read_ahead.lengths.end()) {
    Result<std::uint64_t> known = ahead->second;
    length = QUORL_TRY(std::move(known));
  } else if (blob_id.kind != id::ObjectKind::Blob) {
    length = QUORL_TRY(blob_length(repo, blob_id));
  } else {
    // The length and, unless it is refused, the payload, from one open.
    auto read = QUORL_TRY(repo.objects.read_length_then_object(
        blob_id, [&](std::uint64_t canonical_length) { return !refused(canonical_length, source_bytes); }));
    length = read.canonical_length;
    if (read.object) read_payload = blob_payload(blob_id, std::move(*read.object));
  }
  if (refused(length, source_bytes)) {
    skipped_blobs.insert(blob_id);
    return std::nullopt;
  }
  std::string bytes;
  if (read_payload) {
    bytes = QUORL_TRY(std::move(*read_payload));
  } else if (auto ahead = read_ahead.payloads.find(blob_id); ahead != read_ahead.payloads.end()) {
    Result<std::string> payload = std::move(ahead->second);
    read_ahead.payloads.erase(ahead);
    bytes = QUORL_TRY(std::move(payload));
  } else {
    bytes = QUORL_TRY(load_blob(repo, blob_id));
  }
  if (bytes.size() != length)
    return fail(error::Error::invalid_argument(
        format("Blob {} changed length between bounded preflight and immutable read", blob_id.to_string())));
  source_bytes += length;
  SharedBytes shared = std::make_shared<const std::string>(std::move(bytes));
  blob_cache.emplace(blob_id, shared);
  if (memo != nullptr) memo->keep_blob(blob_id, shared);
  return shared;
}

void OriginWorkBudget::read_blobs_ahead(const repository::Repository& repo, const std::vector<PlannedBlobRead>& plan,
                                        std::size_t threads) {
  // Each Blob of the plan once, in the order first asked, with what the
  // plan asks of it and what this budget already holds of it; every
  // question then refers to its Blob by place, so that walking the plan
  // costs no lookups.
  struct Asked {
    id::ObjectId blob;
    bool loaded = false;       // a load asks for it
    bool length_only = false;  // a question asks only its length
    bool known = false;        // cached or refused already
    bool kept = false;         // in the memo
    const Result<std::uint64_t>* length = nullptr;  // once known
  };
  std::vector<Asked> asked;
  std::vector<std::size_t> place_of(plan.size());
  {
    std::unordered_map<id::ObjectId, std::size_t> place;
    place.reserve(plan.size());
    for (std::size_t i = 0; i < plan.size(); ++i) {
      const auto [at, fresh] = place.try_emplace(plan[i].blob, asked.size());
      if (fresh) asked.push_back({.blob = plan[i].blob});
      place_of[i] = at->second;
      (plan[i].length_only ? asked[at->second].length_only : asked[at->second].loaded) = true;
    }
  }
  // Every length asked for, once per Blob, unless the store was asked
  // already: a load of a Blob cached or refused asks nothing.
  std::vector<id::ObjectId> unknown;
  std::vector<bool> loads;  // for each of `unknown`, whether a load asks for it, not only its length
  for (Asked& blob : asked) {
    blob.known = blob_cache.contains(blob.blob) || skipped_blobs.contains(blob.blob);
    if (blob.known && !blob.length_only) continue;
    if (read_ahead.lengths.contains(blob.blob)) continue;
    if (memo != nullptr)
      if (const std::optional<SharedBytes> kept = memo->kept_blob(blob.blob)) {
        // Its length is known and its load takes the memo's payload.
        read_ahead.lengths.emplace(blob.blob, (*kept)->size());
        blob.kept = true;
        continue;
      }
    unknown.push_back(blob.blob);
    loads.push_back(blob.loaded && !blob.known);
  }
  // A Blob a load asks for is read whole right after its header while that
  // fits what is left of the source bytes, whatever the order: then nothing
  // is held that the loads in order could not hold too. The rest wait for
  // the order below.
  const std::uint64_t room = maximum_source_bytes - std::min(source_bytes, maximum_source_bytes);
  std::atomic<std::uint64_t> reserved{0};
  const auto reserve = [&](std::uint64_t length) {
    std::uint64_t now = reserved.load(std::memory_order_relaxed);
    do {
      if (length > room - now) return false;
    } while (!reserved.compare_exchange_weak(now, now + length, std::memory_order_relaxed));
    return true;
  };
  struct Answer {
    std::optional<Result<std::uint64_t>> length;
    std::optional<Result<std::string>> payload;
  };
  std::vector<Answer> answers(unknown.size());
  thread_pool::run(
      unknown.size(),
      [&](std::size_t i) {
        Answer& answer = answers[i];
        const id::ObjectId& blob = unknown[i];
        const auto wanted = [&](std::uint64_t length) { return length <= kMaxAnalysisBlobBytes && reserve(length); };
        if (loads[i] && blob.kind == id::ObjectKind::Blob) {
          // Both answers from one open of the Blob's file.
          auto read = repo.objects.read_length_then_object(blob, wanted);
          if (!read) {
            answer.length = fail(std::move(read).error());
            return;
          }
          answer.length = read->canonical_length;
          if (read->object) answer.payload = blob_payload(blob, std::move(*read->object));
          return;
        }
        answer.length = repo.objects.canonical_payload_length(blob);
        if (loads[i] && *answer.length && wanted(**answer.length)) answer.payload = load_blob(repo, blob);
      },
      16, threads);
  read_ahead.lengths.reserve(read_ahead.lengths.size() + unknown.size());
  read_ahead.payloads.reserve(read_ahead.payloads.size() + unknown.size());
  for (std::size_t i = 0; i < unknown.size(); ++i) {
    read_ahead.lengths.emplace(unknown[i], std::move(*answers[i].length));
    if (answers[i].payload) read_ahead.payloads.emplace(unknown[i], std::move(*answers[i].payload));
  }

  // The loads as load_analysis_blob will make them, in order: which Blobs
  // are read, which refused, until a length fails the caller.
  for (Asked& blob : asked) {
    if (const auto found = read_ahead.lengths.find(blob.blob); found != read_ahead.lengths.end())
      blob.length = &found->second;
    blob.kept = blob.kept || (memo != nullptr && memo->kept_blob(blob.blob));
  }
  std::vector<id::ObjectId> reads;
  std::vector<bool> settled(asked.size(), false);
  std::uint64_t loaded = source_bytes;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const std::size_t u = place_of[i];
    Asked& blob = asked[u];
    if (!plan[i].length_only && blob.known) continue;
    if (!*blob.length) break;
    if (plan[i].length_only || settled[u]) continue;
    settled[u] = true;
    if (refused(**blob.length, loaded)) continue;
    loaded += **blob.length;
    if (blob.kept || read_ahead.payloads.contains(blob.blob)) continue;
    reads.push_back(blob.blob);
  }
  std::vector<std::optional<Result<std::string>>> payloads(reads.size());
  thread_pool::run(reads.size(), [&](std::size_t i) { payloads[i] = load_blob(repo, reads[i]); }, 16, threads);
  for (std::size_t i = 0; i < reads.size(); ++i) read_ahead.payloads.emplace(reads[i], std::move(*payloads[i]));
}

Result<std::string> load_blob(const repository::Repository& repo, const id::ObjectId& blob_id) {
  return checkpoint::read_blob(repo.objects, blob_id);
}

std::vector<std::pair<std::size_t, std::size_t>> line_offsets(std::string_view bytes) {
  std::vector<std::pair<std::size_t, std::size_t>> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') {
      lines.emplace_back(start, i + 1);
      start = i + 1;
    }
  }
  if (start < bytes.size()) lines.emplace_back(start, bytes.size());
  return lines;
}

}  // namespace quorl::origin
