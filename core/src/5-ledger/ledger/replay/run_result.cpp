/*
 * Turns one ancestry question about two Checkpoints, asked through a cache, into success or a
 * refusal that names the Run and its result.
 */
#include "ledger/replay/run_result.hpp"

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/replay/loaders.hpp"
#include "ledger/replay/verification_cache.hpp"

namespace quorl::ledger {

using error::Error;

Result<void> validate_run_result_with_verification(const repository::Repository& repo,
                                                   ReplayVerificationCache& cache, const history::RunId& run,
                                                   const id::ObjectId& base, const id::ObjectId& result) {
  // The result goes first and the base second; swapped, an ancestor of the base would pass.
  auto descends = cache.checkpoint_descends_from(repo, result, base);
  // An error means the question got no answer, so it is handled before `*descends` may be read.
  if (!descends)
    return fail(refusal_unless_exhausted(descends.error(),
                                         Error::invalid_run_result(run, result, descends.error().message())));
  if (!*descends)
    return fail(Error::invalid_run_result(run, result, format("result does not descend from base Checkpoint {}", base)));
  return ok();
}

Result<void> validate_run_result(const repository::Repository& repo, const history::RunId& run,
                                 const id::ObjectId& base, const id::ObjectId& result) {
  // Lives for this call only, so repeated calls share no ancestry answers through it.
  ReplayVerificationCache cache;
  return validate_run_result_with_verification(repo, cache, run, base, result);
}

}  // namespace quorl::ledger
