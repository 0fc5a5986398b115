// The Integration stage with canonical `main` moved once more: Change
// `next` accepted on top of `landed`, so that its acceptance (`second`)
// has a prior canonical state a revert can go back to. `own` is open and
// may own the revert. Header-only, since the test build compiles only
// *_test.cpp files.
#pragma once

#include <string>

#include "ledger/load/load.hpp"
#include "ledger/mutations/integration_stage.hpp"
#include "ledger/mutations/selection.hpp"

namespace quorl::ledger::test {

struct RevertStage {
  IntegrationStage s;
  id::ObjectId landed_target = result_of(s.landed_run);
  history::ChangeId next = s.lab.change(s.alice, "next");
  history::RunId next_run = s.candidate(next, s.files({{"f", "f next\n"}, {"h", "h main\n"}}, {landed_target}));
  id::ObjectId second = accept(next, next_run);

  // The result Checkpoint of the completed `run`.
  id::ObjectId result_of(const history::RunId& run) {
    const HistoryLock lock = lock_repository_control_with(s.lab.repo(), false).value();
    return *load_history_locked(s.lab.repo()).value().runs.at(run).terminal->result_checkpoint_id;
  }
  // Selects `run` of `change`; the acceptance Event.
  id::ObjectId accept(const history::ChangeId& change, const history::RunId& run) {
    return must(select_change(s.lab.repo(), {.change = change, .candidate = run, .actor = s.alice}, s.lab.key(),
                              s.lab.installer))
        .operation_id;
  }
  // A new acceptance on top of `second`: `main` moves on.
  id::ObjectId move_main() {
    const history::ChangeId later = s.lab.change(s.alice, "later");
    return accept(later, s.candidate(later, s.files({{"f", "f later\n"}, {"h", "h main\n"}}, {result_of(next_run)})));
  }
};

}  // namespace quorl::ledger::test
