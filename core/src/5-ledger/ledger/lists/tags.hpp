// The Tag queries of `tag show` and `tag list`, both after the Tag format
// gate: from the proven query index when there is one (a Tag read from its
// creation Event's row, lists/indexed.hpp), else on the strict list
// snapshot; the answer is the same.
//
// Tag order: ascending by name, comparing bytes (so "Beta" comes before
// "alpha"); names are unique, so the order is total. There is no filter and
// no other order.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "ledger/replay/records.hpp"
#include "pagination/pagination.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// RepositoryUpgradeRequired below format 13; the name rules'
// InvalidArgument, before anything is locked or read; TagNotFound "Tag `{}`
// does not exist" for a name no Tag bears (byte for byte, no case folding).
Result<TagView> show_tag(const repository::Repository& repo, std::string_view name);

// RepositoryUpgradeRequired below format 13, then the page limit's
// InvalidArgument; the page of every Tag in Tag order.
Result<pagination::ListPage<TagView>> list_tags_page(const repository::Repository& repo,
                                                     const pagination::ListPageRequest& request);

}  // namespace quorl::ledger
