// An in-memory data set for the run context's pure steps: identifiers made
// from a number, and Runs, Intent Reservations, Leases, Candidates and
// Evidence added with the few fields a test cares about. Header-only, since
// the test build compiles only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "agent_query/data.hpp"
#include "base/result.hpp"
#include "error/error.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "intent/intent.hpp"
#include "lease/scope.hpp"
#include "ledger/views/coordination.hpp"
#include "run_context/packet.hpp"

namespace quorl::run_context::test {

// Builds an identifier that depends on nothing but its arguments, so a test can rebuild the
// expected id instead of storing it. The number lands in the last four digest bytes and the rest
// stay zero, which keeps ids of one kind in numeric order when their digests are compared byte by
// byte.
inline id::ObjectId object(id::ObjectKind kind, std::uint32_t n) {
  id::Digest digest{};
  // Big-endian, with the lowest byte last: n = 258 sets digest[31] to 2 and digest[30] to 1.
  for (int i = 0; i < 4; ++i) digest[31 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  return id::ObjectId{kind, digest};
}

// Goes through object() but hands on the digest alone, so the kind does not reach the result; the
// Id type carries that meaning.
template <class Id>
Id typed(id::ObjectKind kind, std::uint32_t n) {
  return Id::from_digest(object(kind, n).digest);
}

// The same number gives the same digest in each of these helpers. Run 1 and Change 1 therefore
// differ by type or kind and not by bytes, and a mix-up between them will not show in the digest.
inline history::RunId run_id(std::uint32_t n) { return typed<history::RunId>(id::ObjectKind::Run, n); }
inline history::ChangeId change_id(std::uint32_t n) { return typed<history::ChangeId>(id::ObjectKind::Change, n); }
inline history::ActorId actor_id(std::uint32_t n) { return typed<history::ActorId>(id::ObjectKind::Actor, n); }
inline id::ObjectId checkpoint(std::uint32_t n) { return object(id::ObjectKind::Checkpoint, n); }
inline id::ObjectId event(std::uint32_t n) { return object(id::ObjectKind::Event, n); }

inline lease::LeaseScope scope(std::string_view pattern) { return lease::LeaseScope::parse_pattern(pattern).value(); }

// A request about `subject` with no anchors and the default limits.
inline RunContextRequest request(SubjectRequest subject) {
  // Tests overwrite single fields of the returned request, for example its targets or operation,
  // so what they do not set stays at these values.
  RunContextRequest out{.targets = {},
                        .path_scopes = {},
                        .tags = {},
                        .operation = std::nullopt,
                        .attempt_limit = 20,
                        .overlap_limit = 50,
                        .subject = std::move(subject)};
  return out;
}

// Folds both outcomes into one string, so a table of cases can list refusals and successes in the
// same column. A refusal reads as its code, a colon and its message; a success reads `ok` and
// drops the value, so a test that cares about the value has to read it from the result itself.
template <class T>
std::string failure_of(const Result<T>& r) {
  if (r) return "ok";
  return std::string(r.error().code()) + ": " + r.error().message();
}

// Each add method numbers its events from a base of its own: 100 for Changes, 200 for Runs, 300
// and 400 for reservations, 500 and 600 for Leases. Numbers from 0 to 99 keep them apart, while
// Change 101 would share event 201 with Run 1. Use a returned reference before the next add to the
// same list, since growth may move the elements.
struct Lab {
  agent_query::AgentQueryData data;
  std::uint32_t next_event = 1000;

  // The add methods refer to Actor 1, Change 1 and Checkpoint 1 by number, and subject() takes the
  // first Actor and the first Change, so these three have to be in place before a test adds
  // anything.
  Lab() {
    data.actors.push_back(ledger::ActorView{.actor_id = actor_id(1),
                                            .registration_event_id = event(1),
                                            .registered_at = {},
                                            .actor_type = "agent",
                                            .name = "bot",
                                            .system = std::nullopt,
                                            .model = std::nullopt,
                                            .principal = std::nullopt});
    add_change(1);
    add_checkpoint(1, {});
  }

  // The decision fields stay empty whatever status is passed. A test that needs a decided Change
  // with its details fills them in through the returned reference.
  ledger::ChangeView& add_change(std::uint32_t n, ledger::ChangeStatus status = ledger::ChangeStatus::Active) {
    data.changes.push_back(ledger::ChangeView{.change_id = change_id(n),
                                              .created_event_id = event(100 + n),
                                              .created_at = {},
                                              .created_by_actor_id = actor_id(1),
                                              .intent = "work",
                                              .status = status,
                                              .decision_event_id = std::nullopt,
                                              .decided_at = std::nullopt,
                                              .decision_actor_id = std::nullopt,
                                              .accepted_candidate_run_id = std::nullopt,
                                              .successor_change_id = std::nullopt,
                                              .decision_reason = std::nullopt,
                                              .run_ids = {}});
    return data.changes.back();
  }

  // Parents are stored without being looked up, so Checkpoints can be added in any order and can
  // name a parent that is not in the data set.
  void add_checkpoint(std::uint32_t n, std::vector<id::ObjectId> parents) {
    agent_query::AgentCheckpointQueryView view;
    view.checkpoint_id = checkpoint(n);
    view.parents = std::move(parents);
    view.history_visible = true;
    data.checkpoints.push_back(std::move(view));
  }

  // A Run of Change `change`, started at `seconds`.
  ledger::RunView& add_run(std::uint32_t n, std::uint32_t change, std::int64_t seconds = 0) {
    // The Change is not checked either. A test can pass a number that was never added, such as 9,
    // to get a Run whose Change lookup fails.
    data.runs.push_back(ledger::RunView{.run_id = run_id(n),
                                        .started_event_id = event(200 + n),
                                        .started_at = history::Timestamp{seconds, 0},
                                        .terminal_event_id = std::nullopt,
                                        .finished_at = std::nullopt,
                                        .change_id = change_id(change),
                                        .actor_id = actor_id(1),
                                        .base_checkpoint_id = checkpoint(1),
                                        .mode = history::RunMode::Normal,
                                        .status = ledger::RunStatus::Active,
                                        .result_checkpoint_id = std::nullopt,
                                        .reason = std::nullopt,
                                        .candidate = false});
    return data.runs.back();
  }

  // The reservation is recorded under Change 1 even when the Run belongs to another Change. It
  // starts out Active; a test that wants a released one sets the status on the returned reference.
  ledger::IntentReservationView& add_intent(std::uint32_t n, std::uint32_t run, std::vector<std::string> targets,
                                            std::vector<std::string> scopes = {}, std::vector<std::string> tags = {},
                                            std::string operation = "edit") {
    std::vector<lease::LeaseScope> parsed;
    // The view holds parsed scopes, so each pattern goes through scope() and has to satisfy its
    // precondition.
    for (const std::string& s : scopes) parsed.push_back(scope(s));
    data.intents.push_back(ledger::IntentReservationView{
        .intent_reservation_id =
            typed<intent::IntentReservationId>(id::ObjectKind::IntentReservation, n),
        .actor_id = actor_id(1),
        .change_id = change_id(1),
        .run_id = run_id(run),
        .operation = std::move(operation),
        .summary = "summary",
        .targets = ledger::intent_target_views(targets),
        .path_scopes = std::move(parsed),
        .tags = std::move(tags),
        .status = ledger::IntentReservationStatus::Active,
        .reserved_at = {},
        .released_at = std::nullopt,
        .reservation_event_id = event(300 + n),
        .latest_event_id = event(400 + n)});
    return data.intents.back();
  }

  // One Lease covers one pattern, and it is recorded under Change 1 whatever the Run's own Change
  // is. Both the acquisition and the expiry time keep their initial value, so a test expresses
  // expiry through the status and not through the clock.
  ledger::LeaseView& add_lease(std::uint32_t n, std::uint32_t run, std::string_view pattern) {
    data.leases.push_back(ledger::LeaseView{.lease_id = typed<lease::LeaseId>(id::ObjectKind::Lease, n),
                                            .actor_id = actor_id(1),
                                            .change_id = change_id(1),
                                            .run_id = run_id(run),
                                            .scope = scope(pattern),
                                            .mode = lease::LeaseMode::Advisory,
                                            .status = ledger::LeaseStatus::Active,
                                            .acquired_at = {},
                                            .expires_at = {},
                                            .released_at = std::nullopt,
                                            .acquisition_event_id = event(500 + n),
                                            .latest_event_id = event(600 + n)});
    return data.leases.back();
  }

  // The subject: an existing Run `n`, or a prospective Run of Change 1.
  RunContextSubject subject(std::optional<std::uint32_t> run) const {
    // The kind follows from whether a number was given, not from whether that Run was found. The
    // Change is the first in the data set, even for a Run that was added under a different one.
    RunContextSubject out{.kind = run ? RunContextSubjectKind::ExistingRun : RunContextSubjectKind::ProspectiveRun,
                          .run = std::nullopt,
                          .change = data.changes.front(),
                          .actor = data.actors.front(),
                          .base_checkpoint_id = checkpoint(1)};
    // Copies the matching Run into the subject. A number that matches no Run leaves the field
    // empty while the kind still says ExistingRun, so add the Run first.
    if (run)
      for (const ledger::RunView& view : data.runs)
        if (view.run_id == run_id(*run)) out.run = view;
    return out;
  }
};

}  // namespace quorl::run_context::test
