/*
 * Loads Blobs for analysis within a total byte budget and splits bytes into line ranges. The
 * budget object remembers both loaded and refused Blobs, so asking again costs no further budget.
 */
#include "origin/budget.hpp"

#include "base/text_format.hpp"
#include "checkpoint/tree/tree_read.hpp"
#include "error/error.hpp"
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

Result<std::optional<SharedBytes>> OriginWorkBudget::load_analysis_blob(const repository::Repository& repo,
                                                                        const id::ObjectId& blob_id) {
  // Counted before any outcome is known, so refused and failing Blobs are included.
  considered_blobs.insert(blob_id);
  if (auto cached = blob_cache.find(blob_id); cached != blob_cache.end()) return cached->second;
  if (skipped_blobs.contains(blob_id)) return std::nullopt;
  const std::uint64_t length = QUORL_TRY(repo.objects.canonical_payload_length(blob_id));
  // The length is checked before the content is read. With 100 bytes allowed and 60 used, a
  // 40-byte Blob still fits and a 41-byte one is skipped; a skipped Blob stays skipped on later
  // calls.
  if (length > kMaxAnalysisBlobBytes || saturating_add(source_bytes, length) > maximum_source_bytes) {
    skipped_blobs.insert(blob_id);
    return std::nullopt;
  }
  std::string bytes = QUORL_TRY(load_blob(repo, blob_id));
  if (bytes.size() != length)
    return fail(error::Error::invalid_argument(
        format("Blob {} changed length between bounded preflight and immutable read", blob_id.to_string())));
  source_bytes += length;
  SharedBytes shared = std::make_shared<const std::string>(std::move(bytes));
  blob_cache.emplace(blob_id, shared);
  return shared;
}

Result<std::string> load_blob(const repository::Repository& repo, const id::ObjectId& blob_id) {
  return checkpoint::read_blob(repo.objects, blob_id);
}

// Ranges are half-open and include the newline: "a\nb" gives (0,2) and (2,3), "a\n" gives just
// (0,2), and empty input gives none.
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
