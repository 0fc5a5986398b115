// One step of a bisect over canonical `main`: given a known-good and a
// known-bad acceptance Event and the observations made so far, the segment
// of canonical acceptances from good to bad, what is known of each, and the
// next acceptance to test, the boundary, a contradiction, or no way forward.
//
// The search is a pure function of history and of the observations: it
// runs no test, materialises no Checkpoint and writes nothing. History is
// read under the shared lock and released before the search proper runs.
//
// Order of refusals (the first one ends the call):
//   1. more observations than the bound, before history is read;
//   2. good and bad the same Event;
//   3. the data set's failures (format, lock, Event bound, load, views);
//   4. good, then bad, not an acceptance;
//   5. the walk back from bad: a cycle, a segment over its bound, good not
//      met, a previous acceptance missing;
//   6. an observation outside the segment, or two that differ for one
//      acceptance (an equal repeat is taken once);
//   7. a good endpoint observed other than pass, a bad one other than fail;
//   8. per observed acceptance in segment order: its Evidence missing, of
//      another Checkpoint or of another result; pass and fail recorded for
//      one Checkpoint;
//   9. good and bad of one Checkpoint; an endpoint Checkpoint recorded with
//      the opposite outcome.
// Every acceptance sharing a Checkpoint with an observed one (or with an
// endpoint) shares its pass or fail; "skip" and "inconclusive" mark only the
// acceptance observed.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "base/result.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/views/candidate_evidence.hpp"
#include "ledger/views/selection.hpp"
#include "regression/observation.hpp"
#include "regression/projection.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::regression {

// What the search reads of history: every acceptance of canonical `main` in
// canonical order, every Evidence by its identifier, and how many Events
// were loaded.
struct RegressionData {
  std::vector<ledger::SelectionDecisionView> acceptances;
  std::map<evidence::EvidenceId, ledger::EvidenceView> evidence;
  std::uint64_t history_events_loaded = 0;
};

// The data set, loaded under the shared history lock: RepositoryUpgradeRequired
// below the format of Change decisions; the lock's failure; QueryLimitExceeded
// ("query_history_events") over `limits.maximum_history_events` Events before
// any is read; the load's and the views' failures unchanged.
Result<RegressionData> load_regression_data(const repository::Repository& repo,
                                            const RegressionSearchLimits& limits = {});

struct RegressionSearchRequest {
  id::ObjectId good_event_id;
  id::ObjectId bad_event_id;
  std::vector<RegressionObservation> observations;  // as the caller gave them
};

// The step over `data` (steps 4 onwards of the order above).
Result<RegressionSearchProjection> search_regression_in(const RegressionData& data,
                                                        const RegressionSearchRequest& request,
                                                        const RegressionSearchLimits& limits = {});

// The whole step: the two checks on the request alone, the load, the search.
Result<RegressionSearchProjection> search_regression(const repository::Repository& repo,
                                                     const RegressionSearchRequest& request,
                                                     const RegressionSearchLimits& limits = {});

}  // namespace quorl::regression
