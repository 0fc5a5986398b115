// The rule a Run's result Checkpoint obeys: it equals or descends from the
// Run's base Checkpoint. Run completion and failure check it before they
// record a terminal Event; the replay checks it again for every recorded one.
#pragma once

#include "base/result.hpp"
#include "history/run.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

struct ReplayVerificationCache;

// Success when `result` equals or descends from `base`, asked through
// `cache`. Otherwise InvalidRunResult for the Run and the result with the
// reason "result does not descend from base Checkpoint {base}", or, when the
// test itself failed (a Checkpoint missing, unreadable or invalid), with the
// displayed text of the test's error.
Result<void> validate_run_result_with_verification(const repository::Repository& repo,
                                                   ReplayVerificationCache& cache, const history::RunId& run,
                                                   const id::ObjectId& base, const id::ObjectId& result);

// The same with a fresh, empty cache.
Result<void> validate_run_result(const repository::Repository& repo, const history::RunId& run,
                                 const id::ObjectId& base, const id::ObjectId& result);

}  // namespace quorl::ledger
