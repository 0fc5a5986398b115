/*
 * Answers the Rationale and Context Manifest queries through one set of templates shared by both
 * record kinds. A family struct maps each shared step to the types and functions of its kind, and
 * the exported query functions at the end only pick a family and a template. Complete lists build
 * every view and then filter, while summaries and pages filter and order IDs first and build rows
 * from the IDs they need. All rows of one answer come from the one snapshot that read_from hands
 * to the callback.
 */
#include "ledger/lists/provenance.hpp"

#include <utility>

#include "base/formats.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/lists/source.hpp"

namespace quorl::ledger {

namespace {

// The IDs of the records of `records` that `filter` keeps, in list order;
// `record_of` gives the immutable record a filter matches.
template <class Id, class Records, class Filter, class RecordOf>
std::vector<Id> ordered_ids(const Records& records, const Filter& filter, RecordOf record_of) {
  // Each entry holds the ID twice: inside the sort key, where it breaks ties, and beside it as the
  // value that keyed_ids returns. Two records attached at the same Timestamp are therefore ordered
  // by ID, and the result does not depend on the iteration order of `records`.
  std::vector<TimeKeyed<Id>> keyed;
  // The filter runs before the sort, so only kept records are keyed and ordered.
  for (const auto& [id, record] : records)
    if (filter.matches(record_of(record))) keyed.push_back({{record.attached_at, id}, id});
  // The `false` asks for oldest first, the one order these lists have.
  order_time_keyed(keyed, false);
  return keyed_ids(std::move(keyed));
}

// The records of one family: how to order them and how to project one.
struct RationaleFamily {
  using Id = provenance::RationaleId;
  using Filter = RationaleFilter;
  using View = RationaleView;
  using Summary = RationaleSummaryView;
  using Expansions = RationaleExpansions;
  // Used in the failure text of views_page, followed by the ID.
  static constexpr std::string_view kName = "Rationale";

  // Goes through the exported function, so pages and summaries use the same order that outside
  // callers of ordered_rationale_ids get.
  static std::vector<Id> ids(const LedgerSnapshot& snapshot, const Filter& filter) {
    return ordered_rationale_ids(snapshot, filter);
  }
  // An empty result carries no error of its own. show reports it as not found, while views_page
  // reports it as invalid history.
  static std::optional<View> view(const LedgerSnapshot& snapshot, const Id& id) { return rationale_view(snapshot, id); }
  static std::vector<View> views(const LedgerSnapshot& snapshot) { return rationale_views(snapshot); }
  // The flags are passed by position, text before mutation. Both are bools, so swapping them would
  // still compile and would expand the wrong part.
  static Result<Summary> summary(const LedgerSnapshot& snapshot, const Id& id, const Expansions& expand) {
    return rationale_summary(snapshot, id, expand.text, expand.mutation);
  }
  static error::Error not_found(const Id& id) { return error::Error::rationale_not_found(id); }
};

// Has the same member names as RationaleFamily, because the templates below reach each family only
// through those names. A member that a template starts to use has to be added to both structs.
struct ContextManifestFamily {
  using Id = provenance::ContextManifestId;
  using Filter = ContextManifestFilter;
  using View = ContextManifestView;
  using Summary = ContextManifestSummaryView;
  using Expansions = ContextManifestExpansions;
  static constexpr std::string_view kName = "Context Manifest";

  static std::vector<Id> ids(const LedgerSnapshot& snapshot, const Filter& filter) {
    return ordered_context_manifest_ids(snapshot, filter);
  }
  static std::optional<View> view(const LedgerSnapshot& snapshot, const Id& id) {
    return context_manifest_view(snapshot, id);
  }
  static std::vector<View> views(const LedgerSnapshot& snapshot) { return context_manifest_views(snapshot); }
  // Here the first flag is `entries`, where the Rationale family passes `text`.
  static Result<Summary> summary(const LedgerSnapshot& snapshot, const Id& id, const Expansions& expand) {
    return context_manifest_summary(snapshot, id, expand.entries, expand.mutation);
  }
  static error::Error not_found(const Id& id) { return error::Error::context_manifest_not_found(id); }
};

// The family's view and not_found functions are handed to show_from, which makes the lookup
// generic while an unknown ID still fails with the error of its own record kind.
template <class Family>
Result<typename Family::View> show(const repository::Repository& repo, const typename Family::Id& id) {
  QUORL_CHECK(require_list_format(repo, formats::kProvenance));
  return show_from<typename Family::Id, typename Family::View>(repo, ListSource::IndexChecked, id, &Family::view,
                                                               &Family::not_found);
}

// Nothing here sorts: the order is the one Family::views produces, and erase_if keeps it among the
// views that remain. The filter is matched against finished views here but against records in
// ordered_ids, so a change to one form of `matches` needs the same change in the other, or lists
// and pages would keep different records.
template <class Family>
Result<std::vector<typename Family::View>> list(const repository::Repository& repo,
                                                const typename Family::Filter& filter) {
  QUORL_CHECK(require_list_format(repo, formats::kProvenance));
  return read_from(repo, ListSource::IndexChecked,
                   [&](const ListSnapshot& source) -> Result<std::vector<typename Family::View>> {
                     std::vector<typename Family::View> views = Family::views(source.snapshot);
                     std::erase_if(views, [&](const typename Family::View& view) { return !filter.matches(view); });
                     return views;
                   });
}

// Builds a summary for each matching ID, with no limit on their number. The first summary that
// fails ends the query with its error, so a partial list is not returned.
template <class Family>
Result<std::vector<typename Family::Summary>> summaries(const repository::Repository& repo,
                                                        const typename Family::Filter& filter,
                                                        const typename Family::Expansions& expand) {
  QUORL_CHECK(require_list_format(repo, formats::kProvenance));
  return read_from(repo, ListSource::StrictSnapshot,
                   [&](const ListSnapshot& source) -> Result<std::vector<typename Family::Summary>> {
                     std::vector<typename Family::Summary> rows;
                     for (const typename Family::Id& id : Family::ids(source.snapshot, filter))
                       rows.push_back(QUORL_TRY(Family::summary(source.snapshot, id, expand)));
                     return rows;
                   });
}

// The page of `filter`'s records, each ID of the page turned into its row
// by `hydrate`. The format gate, then the limit, then the source.
template <class Family, class T, class Hydrate>
Result<pagination::ListPage<T>> page(const repository::Repository& repo, const typename Family::Filter& filter,
                                     const pagination::ListPageRequest& request, Hydrate hydrate) {
  // The order of the two checks decides which error wins: a repository below the required format
  // reports that even when the page limit is invalid too.
  QUORL_CHECK(require_list_format(repo, formats::kProvenance));
  QUORL_CHECK(pagination::check_limit(request));
  return read_from(repo, ListSource::StrictSnapshot,
                   [&](const ListSnapshot& source) -> Result<pagination::ListPage<T>> {
                     // Cutting a page needs the whole ordered ID list, but rows are built only
                     // after the cut. With 500 matches and a limit of 20, 500 IDs are ordered and
                     // at most 20 rows are hydrated.
                     auto ids = QUORL_TRY(pagination::collect_list_page(request, Family::ids(source.snapshot, filter)));
                     return std::move(ids).try_map(
                         [&](typename Family::Id id) -> Result<T> { return hydrate(source.snapshot, id); });
                   });
}

template <class Family>
Result<pagination::ListPage<typename Family::View>> views_page(const repository::Repository& repo,
                                                               const typename Family::Filter& filter,
                                                               const pagination::ListPageRequest& request) {
  return page<Family, typename Family::View>(
      repo, filter, request,
      [](const LedgerSnapshot& snapshot, const typename Family::Id& id) -> Result<typename Family::View> {
        std::optional<typename Family::View> view = Family::view(snapshot, id);
        // The ID was taken from this same snapshot, so a missing view means the projection
        // contradicts itself, not that the caller named an unknown record. That is why the error
        // is invalid history and not the family's not_found.
        if (!view)
          return fail(error::Error::invalid_history(
              std::nullopt, format("{} {} disappeared from projection", Family::kName, id)));
        // The explicit move matters: `*view` is an lvalue and would otherwise be copied into the
        // result.
        return std::move(*view);
      });
}

// Family::summary already returns a Result, so its failure passes through without the emptiness
// check views_page needs. The lambda holds `expand` by reference, which is valid because the page
// is complete before this function returns.
template <class Family>
Result<pagination::ListPage<typename Family::Summary>> summaries_page(const repository::Repository& repo,
                                                                      const typename Family::Filter& filter,
                                                                      const pagination::ListPageRequest& request,
                                                                      const typename Family::Expansions& expand) {
  return page<Family, typename Family::Summary>(
      repo, filter, request, [&](const LedgerSnapshot& snapshot, const typename Family::Id& id) {
        return Family::summary(snapshot, id, expand);
      });
}

}  // namespace

std::vector<provenance::RationaleId> ordered_rationale_ids(const LedgerSnapshot& snapshot,
                                                           const RationaleFilter& filter) {
  // The `const auto&` return type hands the filter a reference into the snapshot. A plain `auto`
  // would copy the record for each match test.
  return ordered_ids<provenance::RationaleId>(snapshot.rationales, filter,
                                              [](const RationaleRecord& r) -> const auto& { return r.rationale; });
}

std::vector<provenance::ContextManifestId> ordered_context_manifest_ids(const LedgerSnapshot& snapshot,
                                                                        const ContextManifestFilter& filter) {
  // The filter sees only the inner `context_manifest`; the attachment Timestamp used for ordering
  // comes from the outer record.
  return ordered_ids<provenance::ContextManifestId>(
      snapshot.context_manifests, filter,
      [](const ContextManifestRecord& r) -> const auto& { return r.context_manifest; });
}

Result<RationaleView> show_rationale(const repository::Repository& repo, const provenance::RationaleId& id) {
  return show<RationaleFamily>(repo, id);
}

Result<std::vector<RationaleView>> list_rationales(const repository::Repository& repo, RationaleFilter filter) {
  return list<RationaleFamily>(repo, filter);
}

Result<pagination::ListPage<RationaleView>> list_rationales_page(const repository::Repository& repo,
                                                                 RationaleFilter filter,
                                                                 const pagination::ListPageRequest& request) {
  return views_page<RationaleFamily>(repo, filter, request);
}

Result<std::vector<RationaleSummaryView>> list_rationale_summaries(const repository::Repository& repo,
                                                                   RationaleFilter filter,
                                                                   const RationaleExpansions& expand) {
  return summaries<RationaleFamily>(repo, filter, expand);
}

// Shares its ID selection with list_rationales_page, so over the same history the same filter and
// request pick the same records, and only the shape of the rows differs.
Result<pagination::ListPage<RationaleSummaryView>> list_rationale_summaries_page(
    const repository::Repository& repo, RationaleFilter filter, const pagination::ListPageRequest& request,
    const RationaleExpansions& expand) {
  return summaries_page<RationaleFamily>(repo, filter, request, expand);
}

Result<ContextManifestView> show_context_manifest(const repository::Repository& repo,
                                                  const provenance::ContextManifestId& id) {
  return show<ContextManifestFamily>(repo, id);
}

Result<std::vector<ContextManifestView>> list_context_manifests(const repository::Repository& repo,
                                                                ContextManifestFilter filter) {
  return list<ContextManifestFamily>(repo, filter);
}

Result<pagination::ListPage<ContextManifestView>> list_context_manifests_page(
    const repository::Repository& repo, ContextManifestFilter filter, const pagination::ListPageRequest& request) {
  return views_page<ContextManifestFamily>(repo, filter, request);
}

// Returns every match; the page variant below is the one that bounds the number of rows.
Result<std::vector<ContextManifestSummaryView>> list_context_manifest_summaries(
    const repository::Repository& repo, ContextManifestFilter filter, const ContextManifestExpansions& expand) {
  return summaries<ContextManifestFamily>(repo, filter, expand);
}

Result<pagination::ListPage<ContextManifestSummaryView>> list_context_manifest_summaries_page(
    const repository::Repository& repo, ContextManifestFilter filter, const pagination::ListPageRequest& request,
    const ContextManifestExpansions& expand) {
  return summaries_page<ContextManifestFamily>(repo, filter, request, expand);
}

}  // namespace quorl::ledger
