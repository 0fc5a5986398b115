// The append of one Event: replayed before anything is written, the index
// installed next, the Event object stored last; and the small services every
// writer uses around it (retry lookups, nonce, clock, wrapping).
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

#include "ledger/append/event_inputs.hpp"
#include "ledger/append/writer.hpp"
#include "ledger/replay/rules.hpp"

namespace quorl::ledger::test {
namespace {
namespace append_test {

namespace h = quorl::history;
namespace fs = std::filesystem;

// Looks only for the object's file at the path derived from the id, so it also answers for an
// Event that was refused and never written.
bool stored(const HistoryLab& lab, const id::ObjectId& event_id) {
  return fs::exists(lab.repo().objects.object_path(event_id));
}

// The members of two snapshots that differ, by name; the memos are not compared.
std::string differences(const LedgerSnapshot& a, const LedgerSnapshot& b) {
  // Collects the names of unequal members, separated by commas. An empty result means equal, so
  // tests compare it with "" and a failure prints what differs, such as "order, frontier".
  std::string out;
  auto check = [&](const char* name, bool same) {
    if (!same) out += std::string(out.empty() ? "" : ", ") + name;
  };
  check("events", a.events == b.events);
  check("order", a.order == b.order);
  check("frontier", a.frontier == b.frontier);
  check("actors", a.actors == b.actors);
  check("changes", a.changes == b.changes);
  check("runs", a.runs == b.runs);
  check("leases", a.leases == b.leases);
  check("intent_reservations", a.intent_reservations == b.intent_reservations);
  check("evidence", a.evidence == b.evidence);
  check("rationales", a.rationales == b.rationales);
  check("context_manifests", a.context_manifests == b.context_manifests);
  check("selections", a.selections == b.selections);
  check("integrations", a.integrations == b.integrations);
  check("relations", a.relations == b.relations);
  check("tags", a.tags == b.tags);
  check("workspaces", a.workspaces == b.workspaces);
  check("checkpoint_captures", a.checkpoint_captures == b.checkpoint_captures);
  check("workspace_restores", a.workspace_restores == b.workspace_restores);
  check("actor_mutations", a.actor_mutations == b.actor_mutations);
  check("repository_mutations", a.repository_mutations == b.repository_mutations);
  check("conflict_resolution_events", a.conflict_resolution_events == b.conflict_resolution_events);
  check("canonical_main", a.canonical_main == b.canonical_main);
  check("event_set_fingerprint", a.event_set_fingerprint() == b.event_set_fingerprint());
  return out;
}

// Every family of history, written through the append as writers do.
void write_every_family(HistoryLab& lab, Session& s) {
  // The order matters: each Event names things set up by earlier ones, as a Run needs its Change
  // and a starting checkpoint, and the evidence needs the Run and its result. A failed ASSERT
  // leaves only this helper, so the caller has to check for fatal failures itself.
  const h::ActorId alice = lab.actor("alice");
  ASSERT_TRUE(s.append(h::ActorRegistered{alice}, Emit().key("register-alice")));
  const h::ChangeId change = lab.change(alice);
  ASSERT_TRUE(s.append(h::ChangeCreated{change}));
  const id::ObjectId base = lab.checkpoint("base");
  const h::RunId run = lab.run(change, alice, base);
  ASSERT_TRUE(s.append(h::RunStarted{run}));
  const id::ObjectId result = lab.checkpoint("result", {base});
  const evidence::EvidenceId ev = lab.evidence(alice, run, result, lab.blob("log"));
  ASSERT_TRUE(s.append(h::EvidenceAttached{ev}));
  const id::ObjectId completion = s.append(h::RunCompletedCandidate{run, result}).value();
  (void)completion;
  provenance::SelectionDecision decision =
      provenance::SelectionDecision::make(lab.nonce(), alice, change, run, result, {run}, std::nullopt,
                                          std::vector<std::string>{"tests pass"}, std::vector{ev}, std::nullopt)
          .value();
  // The decision is put in the lab before the append, because the ChangeSelected Event names it
  // only by id.
  lab.put(decision);
  // The id of this Event is kept because the tag below points at the selection as well as at its
  // result.
  const id::ObjectId selected =
      s.append(h::ChangeSelected{provenance::SelectionDecisionId::from_digest(decision.id().digest), result,
                                 std::nullopt, lab.mutation(alice, decision.request_digest())})
          .value();

  const h::ChangeId rejected = lab.change(alice, "rejected");
  ASSERT_TRUE(s.append(h::ChangeCreated{rejected}));
  ASSERT_TRUE(s.append(h::ChangeRejected{alice, rejected, std::string("not needed")}));
  const h::ChangeId old = lab.change(alice, "old");
  const h::ChangeId successor = lab.change(alice, "successor");
  ASSERT_TRUE(s.append(h::ChangeCreated{old}));
  ASSERT_TRUE(s.append(h::ChangeCreated{successor}));
  ASSERT_TRUE(s.append(h::ChangeSuperseded{alice, old, successor, std::nullopt}));
  ASSERT_TRUE(s.append(h::RelationDeclared{
      relation::RelationDeclarationV1::make(alice, relation::RelationKind::DependsOn,
                                            relation::RelationEndpoint::change(successor),
                                            relation::RelationEndpoint::change(rejected))
          .value()}));
  ASSERT_TRUE(s.append(h::TagCreated{tag::TagDefinitionV1::make(alice, "v1", selected, result).value()}));

  // A second Run, on the successor Change and starting from the selected result, carries the
  // leases and the intent below.
  const h::RunId work = lab.run(successor, alice, result);
  ASSERT_TRUE(s.append(h::RunStarted{work}));
  // Expiry times are counted from the lab's clock rather than fixed: 600 seconds ahead here, 1200
  // ahead in the renewal, which therefore extends the lease.
  const lease::LeaseId l =
      lab.lease(alice, work, lease::LeaseMode::Exclusive, "src/**", at(lab.peek_time().seconds + 600));
  ASSERT_TRUE(s.append(h::LeaseAcquired{l}));
  ASSERT_TRUE(s.append(h::LeaseRenewed{l, at(lab.peek_time().seconds + 1200)}));
  ASSERT_TRUE(s.append(h::LeaseReleased{l}));
  const intent::IntentReservationId i = lab.intent(work);
  ASSERT_TRUE(s.append(h::IntentReserved{i}));
  ASSERT_TRUE(s.append(h::IntentReleased{i}));
}

TEST(Append, AHistoryWrittenThroughTheAppendReloadsInAnotherProcess) {
  HistoryLab lab;
  Session s(lab);
  ASSERT_NO_FATAL_FAILURE(write_every_family(lab, s));
  // A reference into the session, not a copy, so the session has to outlive every use below,
  // including those after the unlock.
  const LedgerSnapshot& written = s.snapshot();
  // Thirteen Events up to the tag, then one Run, three lease and two intent Events: 13 + 6 = 19.
  // An append added to write_every_family changes this number and the install count below, since
  // each Event installs the index once.
  EXPECT_EQ(written.order.size(), 19u);
  EXPECT_EQ(s.installer.installs, 19);
  EXPECT_TRUE(s.installer.held_exclusive);
  for (const id::ObjectId& event_id : written.order) EXPECT_TRUE(stored(lab, event_id));

  // The snapshot built Event by Event is the one a full replay builds.
  EXPECT_EQ(differences(written, replay_events(lab.repo(), written.events).value()), "");

  // And the one another process loads from disk, under its shared lock.
  s.unlock();
  // Output still in the stdio buffers would be copied into the child by fork and could then appear
  // twice.
  std::fflush(nullptr);
  // The session gave up its lock above so that the child can take its own. The child inherits a
  // copy of the written snapshot in memory and can compare it directly with what it loads from
  // disk.
  const pid_t child = ::fork();
  // The child leaves only through _exit, which skips the destructors of the copied lab and session
  // and the test framework's exit handling. Its status tells the parent how far it got: 2 for
  // opening, 3 for locking, 4 for loading, 5 for a difference, 0 for a match.
  if (child == 0) {
    auto repo = repository::Repository::open_root(lab.repo().root);
    if (!repo) ::_exit(2);
    auto lock = lock_repository_control_with(*repo, false);
    if (!lock) ::_exit(3);
    auto loaded = load_history_locked(*repo);
    if (!loaded) {
      std::fprintf(stderr, "%s\n", loaded.error().message().c_str());
      ::_exit(4);
    }
    const std::string diff = differences(written, *loaded);
    if (!diff.empty()) std::fprintf(stderr, "differs: %s\n", diff.c_str());
    ::_exit(diff.empty() ? 0 : 5);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // The exit status means something only after a normal exit; a child killed by a signal fails
  // here instead.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Append, FingerprintOfTheEmptySet) {
  // printf 'quorl:index:event-set:v1\0' | b3sum
  constexpr std::string_view kEmpty = "d40de24298f2baf2e6d24aa10b1a5cc539b203e0240dee5b26b2cd3a2ecce55f";
  // The constant is checked against the external tool only where it is installed; elsewhere the
  // test relies on the constant alone.
  if (fs::exists("/usr/bin/b3sum")) {
    // The doubled backslash reaches the shell as \0, which its printf turns into a zero byte. The
    // hashed input is thus the 24 characters of the prefix and that byte, 25 in all.
    FILE* b3sum = ::popen("printf 'quorl:index:event-set:v1\\0' | /usr/bin/b3sum --no-names", "r");
    ASSERT_NE(b3sum, nullptr);
    // Room for 64 hex digits and a final zero byte.
    char line[65] = {};
    ASSERT_EQ(std::fread(line, 1, 64, b3sum), 64u);
    ::pclose(b3sum);
    EXPECT_EQ(std::string_view(line, 64), kEmpty);
  }
  HistoryLab lab;
  // A snapshot that no replay has built has an empty fingerprint, which keeps it distinct from a
  // replayed history that holds no Events.
  LedgerSnapshot never;
  EXPECT_EQ(never.event_set_fingerprint(), "");
  EXPECT_EQ(replay_events(lab.repo(), {}).value().event_set_fingerprint(), kEmpty);
  EXPECT_EQ(load_history_locked(lab.repo()).value().event_set_fingerprint(), kEmpty);
}

TEST(Append, RefusalsWriteNothing) {
  {
    // A rule of history refuses the Event: no index, no object.
    HistoryLab lab;
    Session s(lab);
    ASSERT_TRUE(s.append(h::ActorRegistered{lab.actor("a")}));
    const h::ActorId ghost = lab.actor("ghost");
    // The parents are the current frontier, so the unregistered Actor is the only thing wrong with
    // this Event.
    history::Event refused = lab.make_event(h::ChangeCreated{lab.change(ghost)}, Emit().parents(s.snapshot().frontier));
    // The id is taken now because the Event is moved into the append below.
    const id::ObjectId refused_id = refused.id();
    EXPECT_EQ(s.append_event(std::move(refused)).error().message(),
              "invalid authoritative history: Operation references unregistered Actor " + ghost.to_string());
    // The one install belongs to the registration; the refusal came before the installer was
    // called.
    EXPECT_EQ(s.installer.installs, 1);
    EXPECT_FALSE(stored(lab, refused_id));
  }
  {
    // From format 11 every Event is wrapped; before, a bare one is taken.
    HistoryLab lab;
    lab.set_format(11);
    Session s(lab);
    history::Event bare = lab.make_event(h::ActorRegistered{lab.actor("a")}, Emit().bare().parents({}));
    const id::ObjectId bare_id = bare.id();
    const auto refused = s.append_event(std::move(bare));
    EXPECT_EQ(refused.error().message(),
              "invalid authoritative history: format-11 writers must publish one OperationCommitted wrapper Event");
    // The error also carries the id of the Event it refused.
    EXPECT_EQ(event_of(refused), bare_id);
    EXPECT_FALSE(stored(lab, bare_id));

    HistoryLab older;
    // Format 10 is the last that takes a bare Event, so 10 and 11 test both sides of the boundary.
    older.set_format(10);
    Session t(older);
    const auto accepted = t.append(h::ActorRegistered{older.actor("a")}, Emit().bare());
    ASSERT_TRUE(accepted) << accepted.error().message();
    EXPECT_TRUE(stored(older, *accepted));
  }
  {
    // An Event already in history collides with itself.
    HistoryLab lab;
    Session s(lab);
    history::Event event = lab.make_event(h::ActorRegistered{lab.actor("a")}, Emit().parents({}));
    // Passed by copy, not moved, so that the very same Event with the same id can be appended
    // again.
    ASSERT_TRUE(s.append_event(event));
    EXPECT_EQ(s.append_event(event).error().message(),
              "invalid authoritative history: new Event collides with an existing Event");
  }
}

TEST(Append, AFailedIndexInstallationStoresNothing) {
  // A refusal of the storage or a process out of descriptors or memory is
  // the I/O failure it is; anything else is the index's failure.
  const auto io = [](int number) { return error::Error::io("write", "x", error::OsError::from_errno(number)); };
  // The control path differs for each lab, so {control} stands in for it until the loop fills it
  // in.
  const std::string in_index = "query index at {control}/index.db is corrupt or cannot be rebuilt: ";
  // Each case holds the installer's failure, the expected code and the expected message. An index
  // error passes through with its own path, "elsewhere"; the listed I/O failures pass unchanged;
  // EACCES and the invalid argument become INDEX_CORRUPT, with the original text after the prefix.
  // The error texts and numbers are those of Linux.
  const std::vector<std::tuple<error::Error, std::string, std::string>> cases = {
      {error::Error::index_corrupt("elsewhere", "torn page"), "INDEX_CORRUPT",
       "query index at elsewhere is corrupt or cannot be rebuilt: torn page"},
      {io(ENOSPC), "IO_ERROR", "I/O failure while attempting to write x: No space left on device (os error 28)"},
      {io(EIO), "IO_ERROR", "I/O failure while attempting to write x: Input/output error (os error 5)"},
      {io(EDQUOT), "IO_ERROR", "I/O failure while attempting to write x: Disk quota exceeded (os error 122)"},
      {io(EROFS), "IO_ERROR", "I/O failure while attempting to write x: Read-only file system (os error 30)"},
      {io(EMFILE), "IO_ERROR", "I/O failure while attempting to write x: Too many open files (os error 24)"},
      {io(EACCES), "INDEX_CORRUPT",
       in_index + "I/O failure while attempting to write x: Permission denied (os error 13)"},
      {error::Error::invalid_argument("no rows"), "INDEX_CORRUPT", in_index + "invalid argument: no rows"},
  };
  for (const auto& [failure, code, expected] : cases) {
    SCOPED_TRACE(failure.message());
    // A new lab for each case keeps one failure from affecting the next.
    HistoryLab lab;
    Session s(lab);
    s.installer.failure = failure;
    history::Event event = lab.make_event(h::ActorRegistered{lab.actor("a")}, Emit().parents({}));
    const id::ObjectId event_id = event.id();
    auto refused = s.append_event(std::move(event));
    EXPECT_EQ(refused.error().code(), code);
    std::string text = expected;
    // 9 is the length of "{control}". Messages without it are left as they are.
    if (auto at = text.find("{control}"); at != std::string::npos) text.replace(at, 9, lab.repo().control_path);
    EXPECT_EQ(refused.error().message(), text);
    // The object is written after the index, so a failed install has to leave no trace of the
    // Event in history.
    EXPECT_FALSE(stored(lab, event_id));
  }
}

TEST(Append, AnEventBesideTheFrontierReplaysTheWholeHistory) {
  HistoryLab lab;
  Session s(lab);
  const id::ObjectId one = s.append(h::ActorRegistered{lab.actor("one")}).value();
  // With no parents, this Event does not follow the first, and both remain in the frontier.
  const id::ObjectId two = s.append(h::ActorRegistered{lab.actor("two")}, Emit().parents({})).value();
  // The frontier is sorted by id, and ids do not follow the order of creation, hence min and max.
  EXPECT_EQ(s.snapshot().frontier, (std::vector{std::min(one, two), std::max(one, two)}));
  const h::ActorId three = lab.actor("three");
  // Its parent is only one of the two frontier Events. It replaces that one, while the other
  // stays: {one, two} becomes {two, beside}.
  const id::ObjectId beside = s.append(h::ActorRegistered{three}, Emit().parents({one})).value();
  const LedgerSnapshot& after = s.snapshot();
  // The order has to equal a fresh sort of all Events, which appending the new id at the end would
  // not guarantee.
  EXPECT_EQ(after.order, topological_order(after.events).value());
  EXPECT_EQ(after.frontier, (std::vector{std::min(two, beside), std::max(two, beside)}));
  EXPECT_EQ(after.actors.size(), 3u);
}

}  // namespace append_test
}  // namespace
}  // namespace quorl::ledger::test
