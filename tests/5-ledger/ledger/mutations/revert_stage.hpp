// The Integration stage with canonical `main` moved once more: Change
// `next` accepted on top of `landed`, so that its acceptance (`second`)
// has a prior canonical state a revert can go back to. `own` is open and
// may own the revert. Header-only, since the test build compiles only
// *_test.cpp files.
#pragma once

#include <string>

#include "ledger/integration_fixture.hpp"

namespace quorl::ledger::test {

struct RevertStage {
  IntegrationStage s;
  id::ObjectId landed_target = s.result_of(s.landed_run);
  history::ChangeId next = s.lab.change(s.alice, "next");
  history::RunId next_run = s.candidate_with(next, s.base, s.files({{"f", "f next\n"}, {"h", "h main\n"}}, {landed_target}));
  id::ObjectId second = s.accept(next, next_run);

  // A new acceptance on top of `second`: `main` moves on.
  id::ObjectId move_main() {
    const history::ChangeId later = s.lab.change(s.alice, "later");
    return s.accept(later,
                    s.candidate_with(later, s.base, s.files({{"f", "f later\n"}, {"h", "h main\n"}}, {s.result_of(next_run)})));
  }
};

}  // namespace quorl::ledger::test
