/*
 * Turns several versions of one file's content into either a merged file entry or a Conflict kind.
 * Both entry points share a pipeline: load the Blobs into owned strings, test them as a set for
 * mergeable text, run the text merge over views of those strings, then map its three outcomes in
 * one visitor. The single-source merge takes its executable flag from the caller, while the
 * common-base merge first decides whether it applies at all and works out the flag itself. A Blob
 * is retained in the merged branch alone, so a conflict returns without storing anything.
 */
#include "integration/text_merge/content_merge.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/encoding.hpp"
#include "base/overloaded.hpp"
#include "error/error.hpp"
#include "integration/text_merge/text_merge.hpp"
#include "object/typed/typed_object.hpp"

namespace quorl::integration {
namespace {

ContentConflict conflict_of(ConflictKind kind) { return ContentConflict{kind, {}}; }

// The comparison is strict: a content of exactly kMaxTextMergeInputBytes is still merged.
bool oversized(const std::string& content) { return content.size() > kMaxTextMergeInputBytes; }

// The first content that cannot be merged as text decides the kind: UTF-8 is
// judged over all of them before zero bytes.
std::optional<ConflictKind> unmergeable_kind(std::span<const std::string> contents) {
  // Two separate passes make the kind independent of position: with a zero byte in the base and
  // broken UTF-8 in the last source, the result is InvalidUtf8Content, which a single combined
  // loop would report as BinaryContent.
  for (const std::string& content : contents) {
    if (!encoding::utf8_valid(content)) return ConflictKind::InvalidUtf8Content;
  }
  // A zero byte is valid UTF-8, so the first pass lets it through and it needs this test of its
  // own.
  for (const std::string& content : contents) {
    if (content.find('\0') != std::string::npos) return ConflictKind::BinaryContent;
  }
  return std::nullopt;
}

// The merged bytes as a file entry with `executable`.
Result<ContentMerged> retain_merged(const repository::Repository& repo, std::string bytes, bool executable,
                                    PublicationMode mode) {
  id::ObjectId blob_id = QUORL_TRY(retain_computed_object(repo, object::Object(object::Blob{std::move(bytes)}), mode));
  return ContentMerged{QUORL_TRY(ExactEntry::make(object::EntryKind::File, executable, blob_id))};
}

// Accepts null, which stands for an absent entry, so callers may dereference a node once this has
// returned true.
bool is_file(const Node* node) { return node != nullptr && node->entry.kind() == object::EntryKind::File; }

}  // namespace

Result<ContentMergeOutcome> merge_file_content(const repository::Repository& repo, const MergeState& state,
                                               const ExactEntry& base, const ExactEntry& destination,
                                               const ExactEntry& source, bool executable, PublicationMode mode) {
  const bool v2 = state.algorithm_version() == 2;
  std::string contents[3];
  const ExactEntry* entries[3] = {&base, &destination, &source};
  for (int i = 0; i < 3; ++i) {
    // A failed read leaves the function as an error here, whereas unsuitable content is a
    // successful result holding a ContentConflict.
    contents[i] = QUORL_TRY(load_blob(repo, entries[i]->object_id()));
    // Version 2 refuses an oversized content before reading the next one.
    if (v2 && oversized(contents[i])) return conflict_of(ConflictKind::TextMergeLimit);
  }
  if (std::optional<ConflictKind> kind = unmergeable_kind(contents)) return conflict_of(*kind);

  // The views borrow from `contents`, so that array has to stay alive and unmodified while the
  // merge runs.
  TextMerge merge = v2 ? QUORL_TRY(merge_text_v2(contents[0], std::vector<std::string_view>{contents[1], contents[2]}))
                       : QUORL_TRY(merge_text(contents[0], contents[1], contents[2]));
  // The visitor takes the alternatives by mutable reference so that the merged bytes and the
  // conflict regions are moved out of `merge`, not copied; `merge` is not usable afterwards.
  return std::visit(Overloaded{
                        [&](TextMerged& merged) -> Result<ContentMergeOutcome> {
                          return QUORL_TRY(retain_merged(repo, std::move(merged.bytes), executable, mode));
                        },
                        [](TextConflict& conflict) -> Result<ContentMergeOutcome> {
                          return ContentConflict{ConflictKind::TextOverlap, std::move(conflict.regions)};
                        },
                        [](TextOverLimit&) -> Result<ContentMergeOutcome> {
                          return conflict_of(ConflictKind::TextMergeLimit);
                        },
                    },
                    merge);
}

Result<CommonBaseOutcome> merge_common_base_sources(const repository::Repository& repo, const Node* destination,
                                                    std::span<const CommonBaseSource> sources,
                                                    PublicationMode mode) {
  // The order of the tests matters: `sources.front()` may be evaluated only once the list is known
  // not to be empty.
  if (!is_file(destination) || sources.empty() || !is_file(sources.front().base)) return CommonBaseNotApplicable{};
  const ExactEntry& common_base = sources.front().base->entry;
  for (const CommonBaseSource& source : sources) {
    // Flag and Blob ID together must equal those of the first base; the is_file test comes first
    // because it guards the dereferences after it. All of this is settled from the entries, before
    // a Blob is read.
    if (!is_file(source.base) || source.base->entry.executable() != common_base.executable() ||
        source.base->entry.object_id() != common_base.object_id() || !is_file(source.source)) {
      return CommonBaseNotApplicable{};
    }
  }

  // The base, the destination, then each source's result.
  std::vector<std::string> contents;
  contents.reserve(sources.size() + 2);
  // Carries two kinds of failure: a store error travels in the Result, while false means the
  // content was read but is too large. The content is appended in both the true and the false
  // case, so callers must stop on false.
  auto read = [&](const ExactEntry& entry) -> Result<bool> {
    contents.push_back(QUORL_TRY(load_blob(repo, entry.object_id())));
    return !oversized(contents.back());
  };
  // Short-circuiting keeps the destination from being read when the base is already too large.
  if (!QUORL_TRY(read(common_base)) || !QUORL_TRY(read(destination->entry))) {
    return conflict_of(ConflictKind::TextMergeLimit);
  }
  for (const CommonBaseSource& source : sources) {
    if (!QUORL_TRY(read(source.source->entry))) return conflict_of(ConflictKind::TextMergeLimit);
  }
  if (std::optional<ConflictKind> kind = unmergeable_kind(contents)) return conflict_of(*kind);

  // Taken after the last push_back, since a reallocation of `contents` could leave earlier views
  // dangling. With three sources `contents` holds five strings and `sides` the last four,
  // destination first.
  const std::vector<std::string_view> sides(contents.begin() + 1, contents.end());
  TextMerge merge = QUORL_TRY(merge_text_v2(contents.front(), sides));
  bool executable = destination->entry.executable();
  // The order of the sources cannot change the result: the flag has two values, so every source
  // that differs from the base carries the same one. With base false, destination true and all
  // sources false, nothing differs and the destination's true stays.
  for (const CommonBaseSource& source : sources) {
    if (source.source->entry.executable() != common_base.executable()) executable = source.source->entry.executable();
  }
  return std::visit(Overloaded{
                        [&](TextMerged& merged) -> Result<CommonBaseOutcome> {
                          return QUORL_TRY(retain_merged(repo, std::move(merged.bytes), executable, mode));
                        },
                        [](TextConflict&) -> Result<CommonBaseOutcome> {
                          return conflict_of(ConflictKind::MultipleSourceDisagreement);
                        },
                        [](TextOverLimit&) -> Result<CommonBaseOutcome> {
                          return conflict_of(ConflictKind::TextMergeLimit);
                        },
                    },
                    merge);
}

}  // namespace quorl::integration
