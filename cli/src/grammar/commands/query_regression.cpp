/*
 * Declares the arguments of query regression and turns their matches into a
 * QueryRegressionArguments.
 */
#include "grammar/commands/query_regression.hpp"

#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace query_regression_tables {

// repeated lets --observation be given several times, and text_value keeps each one as plain text,
// so its JSON is not parsed at this stage.
constexpr ArgSpec kRegressionArgs[] = {
    option("good_event", "good-event", "GOOD_EVENT", typed<EventId>()).as_required(),
    option("bad_event", "bad-event", "BAD_EVENT", typed<EventId>()).as_required(),
    repeated("observation", "observation", "JSON", text_value()),
};
constexpr ArgSet kRegressionSets[] = {{"Regression", kRegressionArgs}};

}  // namespace query_regression_tables

constinit const CommandSpec kQueryRegressionCommand{
    .name = "regression",
    .about = "Advance a caller-driven regression search; QUORL never executes the test",
    .arg_sets = query_regression_tables::kRegressionSets,
};

}  // namespace grammar

grammar::Read<QueryRegressionArguments> QueryRegressionArguments::read(const grammar::Matches& regression) {
  const auto good = QUORL_TRY(regression.required<EventId>("good_event"));
  const auto bad = QUORL_TRY(regression.required<EventId>("bad_event"));
  // With no --observation the list is empty. good and bad share a type and are not compared here,
  // so their order matters and the same Event given twice passes through.
  return QueryRegressionArguments{good, bad, regression.list<std::string>("observation")};
}

}  // namespace quorl::cli
