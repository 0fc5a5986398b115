// The depends_on graph of Changes and the two ways of asking whether it is
// acyclic: the written walk over the whole graph, which names the cycle it
// finds, and the reachability question a new edge asks. An edge
// subject -> antecedent closes a cycle exactly when the subject is already
// reachable from the antecedent, so replay asks only that for each new edge
// and runs the whole walk only to word a refusal; both must agree.
#pragma once

#include <map>
#include <vector>

#include "base/result.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"

namespace quorl::ledger {

// Each subject's antecedents, ascending.
using DependsOnGraph = std::map<history::ChangeId, std::vector<history::ChangeId>>;

// The written check: Changes in ascending ID order, an explicit stack, the
// first antecedent found on the current path named: InvalidHistory naming
// `event_id`, "depends_on relation graph contains a cycle through {}".
Result<void> require_depends_on_acyclic(const DependsOnGraph& graph, const id::ObjectId& event_id);

// Whether `target` is reachable from `from` over depends_on edges (a Change
// reaches itself).
bool depends_on_reaches(const DependsOnGraph& graph, const history::ChangeId& from, const history::ChangeId& target);

}  // namespace quorl::ledger
