// A canonical `main` of acceptances built in a HistoryLab for the
// regression search tests: each acceptance on top of the one before, the
// third one a selection (the others legacy acceptances), and acceptances
// chosen by the test taking the previous one's target Checkpoint. Header-only,
// since the test build compiles only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ledger/history_lab.hpp"
#include "ledger/lab_records.hpp"
#include "regression/search.hpp"

namespace quorl::regression::test {

namespace h = quorl::history;
using ledger::test::Emit;
using ledger::test::HistoryLab;
using Outcome = RegressionObservationOutcome;

template <class T>
std::string failure_of(const Result<T>& r) {
  if (r) return "ok";
  return std::string(r.error().code()) + ": " + r.error().message();
}

inline std::string refusal(const std::string& reason) { return "INVALID_ARGUMENT: invalid argument: " + reason; }

struct Chain {
  HistoryLab lab;
  HistoryLab::Basics b = lab.basics();
  std::vector<id::ObjectId> accepted;  // canonical order
  std::vector<id::ObjectId> targets;
  std::vector<h::RunId> runs;

  // `count` acceptances; those whose index is in `shared` accept the
  // previous target Checkpoint again.
  explicit Chain(std::size_t count, const std::set<std::size_t>& shared = {}) {
    const ledger::test::Main first = ledger::test::accept_main(lab, b);
    accepted.push_back(first.acceptance);
    targets.push_back(first.target);
    runs.push_back(b.run);
    for (std::size_t i = 1; i < count; ++i) {
      const h::ChangeId change = lab.change(b.actor, "change " + std::to_string(i));
      lab.emit(h::ChangeCreated{change});
      const h::RunId run = lab.run(change, b.actor, targets.back());
      lab.emit(h::RunStarted{run});
      id::ObjectId target = targets.back();
      if (shared.contains(i)) {
        lab.emit(h::RunCompletedCandidate{run, target});
      } else {
        target = ledger::test::candidate(lab, run, targets.back(), "state " + std::to_string(i), false).first;
      }
      if (i == 2) {
        const provenance::SelectionDecision d = ledger::test::decision(lab, b.actor, change, run, target, {run});
        accepted.push_back(lab.emit(ledger::test::select(lab, d, target, accepted.back())));
      } else {
        accepted.push_back(lab.emit(h::ChangeAccepted{b.actor, change, run, target, accepted.back()}));
      }
      targets.push_back(target);
      runs.push_back(run);
    }
    lab.store_events();
  }

  // Evidence of the Run of acceptance `i` about its target, attached and stored.
  evidence::EvidenceId attach_evidence(std::size_t i, const std::string& result) {
    const evidence::EvidenceId e = lab.evidence(b.actor, runs[i], targets[i], std::nullopt, result);
    lab.emit(h::EvidenceAttached{e});
    lab.store_events();
    return e;
  }

  const repository::Repository& repo() const { return lab.repo(); }
  RegressionRevision revision(std::size_t i) const { return {accepted[i], targets[i]}; }
  RegressionObservation observe(std::size_t i, Outcome outcome,
                                std::optional<evidence::EvidenceId> evidence = std::nullopt) const {
    return {accepted[i], outcome, evidence};
  }
  Result<RegressionSearchProjection> search(std::size_t good, std::size_t bad,
                                            std::vector<RegressionObservation> observations = {}) const {
    return search_regression(repo(), {accepted[good], accepted[bad], std::move(observations)});
  }
};

}  // namespace quorl::regression::test
