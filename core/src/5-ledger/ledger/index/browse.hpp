// Derived browse: one short, newest-first page of Events, Runs, Changes,
// Evidence or Selections
// read straight from `index.db`, without enumerating, loading or replaying
// history, so that its cost follows the page and not the history.
//
// with_bounded_derived_index, the frame every page shares, in order (the
// first failure ends the page):
//   1. limit 1..100 (InvalidArgument "list page limit must be between 1 and
//      100"); no exact count ("derived index browse does not support exact
//      counts"); the page's lowest repository format
//      (REPOSITORY_UPGRADE_REQUIRED) -- no file touched so far;
//   2. the shared history lock, held until the page is read;
//   3. open_index_read_only (a missing or unusable index fails the page: it
//      is never repaired here; the user rebuilds explicitly);
//   4. the meta rows in form only: "schema_version" exactly "11",
//      "event_count" a decimal u64 (one leading "+" tolerated),
//      "event_set_fingerprint" 64 hex digits of either case; otherwise
//      "bounded derived browse requires a usable current-schema index; run
//      `quorl index rebuild` explicitly";
//   5. the navigation index `events_topo_head`, then the head Event (the
//      last of the causal order): present exactly when the count is not 0
//      ("derived index Event head disagrees with its metadata"), and proved
//      by its derived witness even when the page shows no Event;
//   6. the kind's page query.
//
// A page query (the derived page query): conditions from the present
// filters in a fixed order, one navigation index chosen by priority and
// verified, "SELECT key FROM table INDEXED BY index [WHERE ...] ORDER BY
// seconds DESC, nanoseconds DESC, key DESC LIMIT ? OFFSET ?" with limit + 1
// rows, each row proved against immutable objects before it becomes an item
// (the first row that fails fails the page; none is skipped), then the page:
// truncated with next_offset = offset + limit when limit + 1 rows came, count
// always absent. An offset above the largest signed 64-bit value gives the
// empty page without touching SQLite.
//
// What is proved is what a page shows; completeness is not: a row a damaged
// index lacks is simply not shown.
#pragma once

#include <optional>
#include <vector>

#include "base/result.hpp"
#include "history/event_type.hpp"
#include "history/timestamp.hpp"
#include "id/typed_id.hpp"
#include "ledger/views/actor_change_run.hpp"
#include "ledger/views/candidate_evidence.hpp"
#include "ledger/views/event_views.hpp"
#include "ledger/views/selection.hpp"
#include "pagination/pagination.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

inline constexpr std::string_view kDerivedBrowseRebuildReason =
    "bounded derived browse requires a usable current-schema index; run `quorl index rebuild` explicitly";
inline constexpr std::string_view kDerivedHeadDisagrees = "derived index Event head disagrees with its metadata";
inline constexpr std::string_view kHeadStatement =
    "SELECT event_id FROM events INDEXED BY events_topo_head ORDER BY topo_position DESC, event_id DESC LIMIT 1";

template <class T>
using DerivedPage = pagination::ListPage<T>;

struct EventPageFilters {
  std::optional<history::ActorId> actor;
  std::optional<history::ChangeId> change;
  std::optional<history::RunId> run;
  std::optional<history::EventType> event_type;  // a semantic type, never the wrapper
};

struct RunPageFilters {
  std::optional<history::ChangeId> change;
  std::optional<history::ActorId> actor;
  std::optional<RunStatus> status;
  std::optional<history::RunMode> mode;
};

Result<DerivedPage<EventSummaryView>> browse_derived_events_page(const repository::Repository& repo,
                                                                 const EventPageFilters& filters,
                                                                 const pagination::PageRequest& request);
Result<DerivedPage<RunSummaryView>> browse_derived_runs_page(const repository::Repository& repo,
                                                             const RunPageFilters& filters,
                                                             const pagination::PageRequest& request);
Result<DerivedPage<ChangeSummaryView>> browse_derived_changes_page(const repository::Repository& repo,
                                                                   const pagination::PageRequest& request);
// The navigation index of the first criterion of an Evidence page present
// in `filter`, by the pages' priority (Run, Change, producer, Checkpoint,
// type with result, type, result), else the attachment order's.
std::string_view evidence_navigation_index(const EvidenceFilter& filter);

// From repository format 5.
Result<DerivedPage<EvidenceSummaryView>> browse_derived_evidence_page(const repository::Repository& repo,
                                                                      EvidenceFilter filter,
                                                                      const pagination::PageRequest& request);

struct SelectionPageFilters {
  std::optional<history::ChangeId> change;
  std::optional<history::RunId> run;  // the selected Candidate Run
  std::optional<history::ActorId> actor;
};

// change_accepted and change_selected Events, from repository format 6.
Result<DerivedPage<SelectionSummaryView>> browse_derived_selections_page(const repository::Repository& repo,
                                                                         const SelectionPageFilters& filters,
                                                                         const pagination::PageRequest& request);

// True for "event_count" text the browse frame accepts: a decimal u64 with
// at most one leading "+".
bool is_derived_event_count(std::string_view text);

}  // namespace quorl::ledger
