// The merge of a file's contents inside an Integration: the step the path
// decision takes when a source and the destination both changed a regular
// file's content, and the merge of several sources that changed one file
// from the same base.
//
// Contents are read from the store, judged and handed to the text merge
// (text_merge.hpp) of the computation's algorithm version. What cannot be
// merged becomes the Conflict kind the path records: text_merge_limit (an
// input or a bound of the text merge passed), invalid_utf8_content,
// binary_content (a zero byte), text_overlap (with the regions), or, for
// several sources, multiple_source_disagreement. Contents are judged in a
// fixed order, UTF-8 before zero bytes, base before destination before the
// sources; under version 2 an oversized content is refused as soon as it is
// read, before anything after it is read or judged. A merged content becomes
// a Blob through retain_computed_object: stored in publishing mode, only
// identified in computing mode, the same ID either way.
//
// Read failures of the store and a content that is not a Blob are errors and
// end the computation.
#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "integration/conflict.hpp"
#include "integration/entry.hpp"
#include "integration/merge/node.hpp"
#include "integration/merge/state.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::integration {

// A new file entry whose content the text merge produced.
struct ContentMerged {
  ExactEntry entry;
  friend bool operator==(const ContentMerged&, const ContentMerged&) = default;
};

// The Conflict kind of a content that could not be merged; regions only with
// text_overlap.
struct ContentConflict {
  ConflictKind kind;
  std::vector<TextConflictRegion> regions;
  friend bool operator==(const ContentConflict&, const ContentConflict&) = default;
};

using ContentMergeOutcome = std::variant<ContentMerged, ContentConflict>;

// The content merge of one source's file. `base`, `destination` and
// `source` are the effective-base, destination and effective-source entries,
// all files whose Blobs differ pairwise; `executable` is the flag the path
// decision merged for them. Version 1 runs merge_text, version 2
// merge_text_v2 with the sides destination, source.
Result<ContentMergeOutcome> merge_file_content(const repository::Repository& repo, const MergeState& state,
                                               const ExactEntry& base, const ExactEntry& destination,
                                               const ExactEntry& source, bool executable, PublicationMode mode);

// One changed source at a path: its effective-base and effective-source
// entries (null where absent).
struct CommonBaseSource {
  const Node* base = nullptr;
  const Node* source = nullptr;
};

// The sources do not all change one destination file from one shared base.
struct CommonBaseNotApplicable {
  friend bool operator==(const CommonBaseNotApplicable&, const CommonBaseNotApplicable&) = default;
};

using CommonBaseOutcome = std::variant<ContentMerged, ContentConflict, CommonBaseNotApplicable>;

// The merge of two or more sources that propose different entries for one
// path, under algorithm version 2. Applicable when the destination is a file
// and every source's base is a file with the first source's flag and Blob
// and every source's result is a file. The contents are merged by
// merge_text_v2 with the sides destination, then the sources in order; a
// conflict there is multiple_source_disagreement, always without regions.
// The merged flag is the destination's, unless a source changed the base's
// flag.
Result<CommonBaseOutcome> merge_common_base_sources(const repository::Repository& repo, const Node* destination,
                                                    std::span<const CommonBaseSource> sources,
                                                    PublicationMode mode);

}  // namespace quorl::integration
