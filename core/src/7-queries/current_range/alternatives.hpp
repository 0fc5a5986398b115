// The other attempts at an attributed Change, and the claim labels of every
// field a current-range answer reports.
//
// Alternatives are the snapshot's Runs of the attributed Change other than
// the selected one, each given a kind from its status and its Candidate's,
// listed by (kind in declaration order, start time, Run ID). Only the first
// `limit` are projected: they alone spend Evidence and projection budget;
// the rest are only counted. A projected alternative says where the
// accepted text of the attributed transition stands in that attempt's own
// result (an origin projection from the attempt's result to the accepted
// after Checkpoint).
//
// The classification builders never fail and read nothing: they label
// values the query already holds. The alternatives fail with the budget's
// first error; no partial list is returned.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent_query/classification.hpp"
#include "agent_query/data.hpp"
#include "base/result.hpp"
#include "current_range/budget.hpp"
#include "current_range/types.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::current_range {

Result<CurrentRangeAlternatives> project_alternatives(const repository::Repository& repo,
                                                      const agent_query::AgentQueryData& data,
                                                      const CurrentRangeAcceptedAttribution& attribution,
                                                      std::uint16_t limit, std::string_view path,
                                                      CurrentRangeBudget& budget);

// The document-level labels: "current_main", then with an attribution
// "attribution", "range_attribution", "alternatives"; without one a missing
// "range_attribution".
std::vector<agent_query::FieldClassification> classifications(
    const ledger::CanonicalRefView& main, const CurrentRangeAcceptedAttribution* attribution);

// The attribution's labels: the decision (and seven more for a decision
// recorded without a Selection Decision), the Change, the selected Run and
// Candidate, and the exact result Evidence.
std::vector<agent_query::FieldClassification> accepted_attribution_classifications(
    const agent_query::AgentQueryData& data, const ledger::SelectionDecisionView& decision,
    const ledger::ChangeView& change, const ledger::RunView& run, const ledger::CandidateView& candidate,
    const ExactResultEvidenceProjection& evidence);

// The Run named `run_field` and its status `status_field`.
std::vector<agent_query::FieldClassification> run_field_classifications(const ledger::RunView& run,
                                                                        std::string_view run_field,
                                                                        std::string_view status_field);

// The Candidate and its status, canonical flag, decision Event and Evidence
// IDs, under the five names given in that order.
std::vector<agent_query::FieldClassification> candidate_field_classifications(
    const agent_query::AgentQueryData& data, const ledger::CandidateView& candidate,
    const std::array<std::string_view, 5>& fields);

}  // namespace quorl::current_range
