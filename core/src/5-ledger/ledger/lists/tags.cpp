/*
 * Answers a lookup of one Tag by name and a page over every Tag. Both queries check the format and
 * the argument first, then try read_proven, and replay history under its lock only when that
 * yields nothing. Each path builds its own views, so the result outlives the index read or the
 * snapshot.
 */
#include "ledger/lists/tags.hpp"

#include <string>
#include <vector>

#include "base/formats.hpp"
#include "error/error.hpp"
#include "ledger/lists/indexed.hpp"
#include "ledger/lists/source.hpp"
#include "ledger/views/coordination.hpp"
#include "tag/tag.hpp"

namespace quorl::ledger {

Result<TagView> show_tag(const repository::Repository& repo, std::string_view name) {
  QUORL_CHECK(require_list_format(repo, formats::kTags));
  QUORL_CHECK(tag::validate_tag_name(name));
  // This tests for an answer, not for a non-empty map: a proven index without Tags gives
  // TagNotFound here, with no replay.
  if (auto tags = read_proven(repo, [](const sql::Connection& index) { return indexed_tags(index); })) {
    auto found = tags->find(std::string(name));
    if (found == tags->end()) return fail(error::Error::tag_not_found(std::string(name)));
    return std::move(found->second);
  }
  const ListSnapshot opened = QUORL_TRY(strict_list_snapshot(repo));
  std::optional<TagView> view = tag_view(opened.snapshot, name);
  if (!view) return fail(error::Error::tag_not_found(std::string(name)));
  return std::move(*view);
}

Result<pagination::ListPage<TagView>> list_tags_page(const repository::Repository& repo,
                                                     const pagination::ListPageRequest& request) {
  QUORL_CHECK(require_list_format(repo, formats::kTags));
  QUORL_CHECK(pagination::check_limit(request));
  if (auto tags = read_proven(repo, [](const sql::Connection& index) { return indexed_tags(index); })) {
    std::vector<TagView> views;
    views.reserve(tags->size());
    // std::map walks its names as unsigned bytes, "Z" (0x5A) before "a" (0x61), so the views need
    // no sort to match the snapshot path.
    for (auto& [name, view] : *tags) views.push_back(std::move(view));
    return pagination::collect_list_page(request, std::move(views));
  }
  const ListSnapshot opened = QUORL_TRY(strict_list_snapshot(repo));
  // The map is keyed by name in byte order: the Tag order.
  std::vector<TagView> views;
  views.reserve(opened.snapshot.tags.size());
  // Copied, not moved, since `opened` is const.
  for (const auto& [name, view] : opened.snapshot.tags) views.push_back(view);
  return pagination::collect_list_page(request, std::move(views));
}

}  // namespace quorl::ledger
