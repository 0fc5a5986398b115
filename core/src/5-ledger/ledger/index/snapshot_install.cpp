/*
 * Chooses how the index of a snapshot is built and hands that choice, as a callback, to
 * install_built_index together with the stamp facts. The cheapest way is tried first: an update in
 * place, then a delta build, then a full build, which itself tries key order before the written
 * order. Each step falls back to a costlier one.
 */
#include "ledger/index/snapshot_install.hpp"

#include <atomic>

#include "ledger/index/install.hpp"
#include "ledger/index/projection.hpp"
#include "ledger/index/verify.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

namespace index_writer {

namespace {

std::atomic<bool> g_key_order_ignored{false};

Result<sql::Connection> build_full(const repository::Repository& repo, const LedgerSnapshot& snapshot,
                                   const BuildTarget& target) {
  // Both attempts below are verified by this same check against the same snapshot, so the fallback
  // is held to no weaker standard.
  const VerifyBuild verify = [&](const sql::Connection& connection) {
    return verify_build_connection(repo, connection, snapshot);
  };
  if (!key_order_build_ignored()) {
    auto built = build_full_database(
        repo.control_path,
        [&](IndexInsertStatements& statements) { return project_snapshot_in_key_order(repo, snapshot, statements); },
        verify, &target);
    // A write failure noted on the target is returned at once, without a second build.
    if (built || target.write_failed) return built;
    // Whatever else failed, the written order says how, and says it exactly.
  }
  return build_full_database(
      repo.control_path,
      [&](IndexInsertStatements& statements) { return project_snapshot(repo, snapshot, statements); }, verify,
      &target);
}

StampFacts stamp_facts(const repository::Repository& repo, const LedgerSnapshot& snapshot) {
  return StampFacts{repo.format, snapshot.events.size(), snapshot.event_set_fingerprint()};
}

}  // namespace

void set_key_order_build_ignored(bool ignored) { g_key_order_ignored.store(ignored, std::memory_order_relaxed); }
bool key_order_build_ignored() { return g_key_order_ignored.load(std::memory_order_relaxed); }

Result<void> install_index(const repository::Repository& repo, const HistoryLock& lock,
                           const LedgerSnapshot& snapshot) {
  const StampFacts stamp = stamp_facts(repo, snapshot);
  return install_built_index(
      repo.control_path, lock.directory(), [&](const BuildTarget& target) { return build_full(repo, snapshot, target); },
      &stamp);
}

Result<void> install_index_after(const repository::Repository& repo, const HistoryLock& lock,
                                 const LedgerSnapshot& snapshot, const IndexPredecessor& before) {
  // A failed update goes straight to the full build and skips the delta build, which would start
  // from the same installed index. Only an update that does not apply leaves the delta build open.
  switch (update_index_in_place(repo, lock, before, snapshot)) {
    case InPlaceOutcome::Updated:
      return {};
    case InPlaceOutcome::Failed:
      return install_index(repo, lock, snapshot);
    case InPlaceOutcome::NotApplicable:
      break;
  }
  const StampFacts stamp = stamp_facts(repo, snapshot);
  return install_built_index(
      repo.control_path, lock.directory(),
      [&](const BuildTarget& target) -> Result<sql::Connection> {
        // An empty optional means no delta build was made, for whatever reason; the full build
        // then runs within the same installation.
        if (std::optional<sql::Connection> delta = build_delta_database(repo, lock, before, snapshot))
          return std::move(*delta);
        return build_full(repo, snapshot, target);
      },
      &stamp);
}

}  // namespace index_writer

}  // namespace quorl::ledger
