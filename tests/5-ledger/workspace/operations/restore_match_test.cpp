// Which recorded restore Event belongs to a restore journal: every field the
// match compares, in a table of one change each from a matching Event; the
// legacy digest of an Event without a Capture Policy; two matches refused
// as impossible history; a keyed journal whose one Event carries another
// retry authority refused; a keyless journal taking its Event's.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "operation/operation.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"
#include "workspace/operations/restore_match.hpp"
#include "workspace/restore_journal/journal_fixture.hpp"

namespace quorl::workspace {
namespace {
namespace restore_match_test {

using quorl::test::coded;
namespace tj = test_journal;

// The Event that records `journal` under its own key.
WorkspaceOperationEvent event_of(const RestoreJournal& journal, std::uint8_t id_byte = 0x90) {
  // The journal must still have its authority, since the Actor, key and operation ID are read from
  // it. Two Events made from one journal with different id_byte values differ in their Event ID
  // alone.
  return {.kind = WorkspaceRecoveryKind::restore,
          .event_id = quorl::test::oid(id::ObjectKind::Event, id_byte),
          .workspace_id = journal.workspace_id,
          .run_id = journal.run,
          .checkpoint_id = journal.checkpoint,
          .capture_policy_id = journal.capture_policy,
          .path = journal.path,
          .actor_id = journal.authority->actor,
          .idempotency_key = journal.authority->idempotency_key,
          .request_digest = operation::workspace_restore_request_digest(journal.run, journal.workspace_id,
                                                                        journal.checkpoint, journal.capture_policy,
                                                                        journal.path),
          .operation_id = journal.authority->operation_id};
}

// The names follow from the Workspace, the path and the key. An Event whose own key leads to other
// names does not belong to the journal, even if all else agrees.
RestoreNames names_of(const RestoreJournal& journal, std::string_view key = tj::kKey) {
  return restore_names(journal.workspace_id, journal.path, key);
}

// Turns the three possible results, an error, an Event and no match, into one string, so a single
// column of the table can state any of them.
std::string matched(const Result<std::optional<WorkspaceOperationEvent>>& r) {
  if (!r) return coded(r);
  return *r ? "event " + (*r)->event_id.to_string() : "none";
}

TEST(WorkspaceRestoreMatch, EveryComparedFieldDecides) {
  const RestoreJournal journal = tj::keyed();
  const WorkspaceOperationEvent exact = event_of(journal);
  const std::string found = "event " + exact.event_id.to_string();
  struct Row {
    const char* name;
    std::function<void(WorkspaceOperationEvent&)> change;
    std::string expected;
  };
  // Each row changes a copy of the matching Event. Unless a row sets the digest itself, it keeps
  // that of the unchanged Event: with another Run, for example, the digest still speaks for the
  // old one. A different Actor is the one change that gives an error instead of no match, because
  // all that ties the Event to the journal still agrees and only the retry authority does not.
  const Row rows[] = {
      {"the Event itself", [](WorkspaceOperationEvent&) {}, found},
      {"a capture", [](WorkspaceOperationEvent& e) { e.kind = WorkspaceRecoveryKind::capture_record; }, "none"},
      {"another Workspace", [](WorkspaceOperationEvent& e) { e.workspace_id = tj::sample_workspace(0xa2); }, "none"},
      {"another Run", [](WorkspaceOperationEvent& e) { e.run_id = quorl::test::typed<history::RunId>(0x12); }, "none"},
      {"another Checkpoint",
       [](WorkspaceOperationEvent& e) { e.checkpoint_id = quorl::test::oid(id::ObjectKind::Checkpoint, 0x23); }, "none"},
      {"another Capture Policy",
       [](WorkspaceOperationEvent& e) { e.capture_policy_id = quorl::test::typed<capture_policy::CapturePolicyId>(0x34); },
       "none"},
      {"another path", [](WorkspaceOperationEvent& e) { e.path = "src/lib/b.c"; }, "none"},
      {"no path", [](WorkspaceOperationEvent& e) { e.path.reset(); }, "none"},
      {"another digest", [](WorkspaceOperationEvent& e) { e.request_digest = quorl::test::filled(0x45); }, "none"},
      {"another key, so other names", [](WorkspaceOperationEvent& e) { e.idempotency_key = "other-key"; }, "none"},
      {"no Capture Policy and the legacy digest",
       [&](WorkspaceOperationEvent& e) {
         e.capture_policy_id.reset();
         // The legacy digest leaves the policy out. It counts only together with an absent policy,
         // and an absent policy counts only with it: the next row keeps the current digest and
         // finds nothing.
         e.request_digest = operation::legacy_workspace_restore_request_digest(journal.run, journal.workspace_id,
                                                                              journal.checkpoint, journal.path);
       },
       found},
      {"no Capture Policy and the current digest",
       [](WorkspaceOperationEvent& e) { e.capture_policy_id.reset(); }, "none"},
      {"another Actor under the same key",
       [](WorkspaceOperationEvent& e) { e.actor_id = quorl::test::typed<history::ActorId>(0x56); },
       "INVALID_WORKSPACE: invalid Workspace state: published restore Event does not match its retained retry "
       "authority"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new copy for each row, so changes do not add up from one row to the next.
    WorkspaceOperationEvent event = exact;
    row.change(event);
    // The first entry records a restore in another Workspace, so the match has to pass over it and
    // cannot simply take the first Event.
    const std::vector<WorkspaceOperationEvent> events{event_of(tj::keyed(tj::sample_workspace(0xa3))), event};
    EXPECT_EQ(matched(matching_restore_event_from_operations(events, names_of(journal), journal)), row.expected);
  }
}

TEST(WorkspaceRestoreMatch, TwoMatchingEventsAreHistoryThatCannotBe) {
  const RestoreJournal journal = tj::keyed();
  // The two agree in everything but the Event ID, 0x91 and 0x92, so nothing decides between them.
  // The error names the first in list order.
  const std::vector<WorkspaceOperationEvent> events{event_of(journal, 0x91), event_of(journal, 0x92)};
  EXPECT_EQ(matched(matching_restore_event_from_operations(events, names_of(journal), journal)),
            "INVALID_HISTORY: " +
                error::Error::invalid_history(events[0].event_id,
                                              "more than one authoritative Event matches a Workspace restore journal")
                    .message());
}

TEST(WorkspaceRestoreMatch, AKeylessJournalTakesItsEventsAuthority) {
  RestoreJournal journal = tj::keyed();
  // Made before the authority is reset below, because event_of reads it.
  WorkspaceOperationEvent event = event_of(journal);
  // With its authority in place the journal would refuse this Event, as the table's last row
  // shows. Once that is gone there is nothing to contradict the Event's Actor, and the match
  // succeeds.
  event.actor_id = quorl::test::typed<history::ActorId>(0x57);
  journal.authority.reset();
  // The key now reaches the match through the names alone, as the journal no longer holds one.
  EXPECT_EQ(matched(matching_restore_event_from_operations(std::vector{event}, names_of(journal), journal)),
            "event " + event.event_id.to_string());
}

}  // namespace restore_match_test
}  // namespace
}  // namespace quorl::workspace
