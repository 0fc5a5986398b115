// Rationale and Context Manifest attachment and their queries through the
// library: the format gates before anything is read, the bounds refused
// before the lock with nothing written, and the page limit checked before
// any source is opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/text_format.hpp"
#include "ledger/lists/provenance.hpp"
#include "ledger/lock/history_lock.hpp"
#include "ledger/mutations/mutation_lab.hpp"
#include "ledger/mutations/provenance.hpp"

namespace quorl::ledger::test {
namespace {
namespace provenance_test {

// An entry given by its text alone, with both optional arguments left out. Callers pass different
// texts to get distinct entries.
provenance::ContextEntry locator(std::string text) {
  return provenance::ContextEntry::make("doc", std::move(text), std::nullopt, std::nullopt).value();
}

// Each refused call breaks one bound and is otherwise well formed, so the message shows which
// check answered. The second half takes the largest values that pass, which pins each limit from
// both sides.
TEST(ProvenanceMutations, TextAndEntryBoundsAreJudgedBeforeTheLock) {
  MutationLab lab;
  const Road road(lab);
  const auto subject = provenance::ProvenanceSubject::run(road.run);
  const std::size_t before = lab.events();
  std::vector<provenance::ContextEntry> many;
  // Entries "0" to "64" make 65, one over the maximum. Dropping the last one further down leaves
  // exactly 64.
  for (int i = 0; i < 65; ++i) many.push_back(locator(std::to_string(i)));
  {
    // Held: a call that reached for the lock would fail differently.
    const HistoryLock held = lock_repository_control_with(lab.repo(), true).value();
    // The letter takes one byte in UTF-8, so 65537 characters are 65537 bytes, one more than the
    // limit.
    EXPECT_EQ(
        failure_of(attach_rationale(
            lab.repo(), {.actor = road.actor, .subject = subject, .kind = "approach", .text = std::string(65'537, 't')},
            "k", lab.installer)),
        "INVALID_ARGUMENT: invalid argument: Rationale text is 65537 UTF-8 bytes; maximum is 65536");
    // The capital A alone breaks the pattern; the same word in lower case is accepted below.
    EXPECT_EQ(failure_of(attach_rationale(lab.repo(),
                                          {.actor = road.actor, .subject = subject, .kind = "Approach", .text = "t"},
                                          "k", lab.installer)),
              "INVALID_ARGUMENT: invalid argument: Rationale kind must match [a-z][a-z0-9_-]{0,63}");
    EXPECT_EQ(failure_of(attach_context_manifest(lab.repo(), road.actor, subject, {}, "k", lab.installer)),
              "INVALID_ARGUMENT: invalid argument: Context entry count must be 1 to 64; actual is 0");
    EXPECT_EQ(failure_of(attach_context_manifest(lab.repo(), road.actor, subject, many, "k", lab.installer)),
              "INVALID_ARGUMENT: invalid argument: Context entry count must be 1 to 64; actual is 65");
    EXPECT_EQ(
        failure_of(attach_rationale(
            lab.repo(), {.actor = road.actor, .subject = subject, .kind = "approach", .text = "t"}, "", lab.installer)),
        "INVALID_ARGUMENT: invalid argument: mutation idempotency key must not be empty");
  }
  // Counting Events takes the repository lock, so it has to wait until the block above has let go
  // of it.
  EXPECT_EQ(lab.events(), before);

  // The largest text and the most entries are taken.
  const auto text = must(attach_rationale(
      lab.repo(), {.actor = road.actor, .subject = subject, .kind = "approach", .text = std::string(65'536, 't')},
      lab.key(), lab.installer));
  EXPECT_EQ(text.view.text.size(), 65'536u);
  many.pop_back();
  const auto manifest = must(attach_context_manifest(lab.repo(), road.actor, subject, many, lab.key(), lab.installer));
  EXPECT_EQ(manifest.view.entries.size(), 64u);
  // One Event for each of the two accepted attachments, and none left over from the five refused
  // calls.
  EXPECT_EQ(lab.events(), before + 2);
}

// Files in the object store, Event objects among them.
std::size_t stored_files(const repository::Repository& repo) {
  std::size_t n = 0;
  // Walks all subdirectories and counts regular files only, so a directory newly made for an
  // object does not change the number.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(repo.root + "/.quorl/objects"))
    n += entry.is_regular_file() ? 1 : 0;
  return n;
}

// A refused subject or entry is refused before the record is stored, and a
// retry of an attachment stores nothing either.
TEST(ProvenanceMutations, RefusalsAndRetriesStoreNothing) {
  // Files are counted here rather than Events: a record stored before its refusal would leave an
  // object that no Event names, and the Event count would not show it.
  MutationLab lab;
  const Road road(lab);
  // The digest of the base Checkpoint gives a well-formed Change id that belongs to no Change. The
  // Actor id further down is made the same way.
  const auto unknown_change = history::ChangeId::from_digest(road.base.digest);
  // The id is worked out from the bytes without storing them, so it names a Blob the object store
  // does not hold.
  const auto missing_blob = id::ObjectId::for_payload(id::ObjectKind::Blob, "never stored");
  const std::vector<provenance::ContextEntry> naming_missing = {
      provenance::ContextEntry::make("doc", std::nullopt, std::nullopt, missing_blob).value()};
  const auto run = provenance::ProvenanceSubject::run(road.run);
  const std::size_t before = stored_files(lab.repo());
  EXPECT_EQ(failure_of(attach_rationale(lab.repo(),
                                        {.actor = road.actor,
                                         .subject = provenance::ProvenanceSubject::change(unknown_change),
                                         .kind = "a",
                                         .text = "t"},
                                        "k1", lab.installer)),
            "CHANGE_NOT_FOUND: Change " + unknown_change.to_string() + " does not exist");
  // The entry itself is well formed and the count of one is within bounds; the refusal comes from
  // looking up the object it names.
  EXPECT_EQ(failure_of(attach_context_manifest(lab.repo(), road.actor, run, naming_missing, "k2", lab.installer)),
            "OBJECT_NOT_FOUND: object " + missing_blob.to_string() + " does not exist");
  const auto unregistered = history::ActorId::from_digest(road.base.digest);
  EXPECT_EQ(failure_of(attach_rationale(lab.repo(), {.actor = unregistered, .subject = run, .kind = "a", .text = "t"},
                                        "k3", lab.installer)),
            "ACTOR_NOT_FOUND: Actor " + unregistered.to_string() + " is not registered");
  // Checked once for all three refusals, since a file left by any one of them would raise the
  // count.
  EXPECT_EQ(stored_files(lab.repo()), before);

  const auto first = must(attach_rationale(lab.repo(), {.actor = road.actor, .subject = run, .kind = "a", .text = "t"},
                                           "k4", lab.installer));
  const std::size_t after = stored_files(lab.repo());
  EXPECT_EQ(after, before + 2);  // the Rationale and its Event
  // Same key and same arguments as the first call, which makes this a retry: it must return the
  // first record and the first Event's id, not new ones.
  const auto again = must(attach_rationale(lab.repo(), {.actor = road.actor, .subject = run, .kind = "a", .text = "t"},
                                           "k4", lab.installer));
  EXPECT_TRUE(again.replayed);
  EXPECT_EQ(again.view, first.view);
  EXPECT_EQ(again.operation_id, first.operation_id);
  EXPECT_EQ(stored_files(lab.repo()), after);
}

// Every call also carries something a later step would stumble on, such as the held lock, an id
// that names no record or a limit of 0. Getting the upgrade message therefore shows that the
// format was judged first.
TEST(ProvenanceMutations, OldFormatsAreRefusedBeforeAnythingIsRead) {
  MutationLab lab;
  const Road road(lab);
  const auto subject = provenance::ProvenanceSubject::change(road.change);
  // Both numbers are filled in for each gate: 10 and 11 for the attachments, 8 and 9 for the
  // queries.
  const std::string upgrade =
      "REPOSITORY_UPGRADE_REQUIRED: repository format {} must be upgraded to format {} before history operations "
      "can be used";
  // A limit of 0 is refused with a message of its own, so the upgrade message in its place shows
  // that the format gate precedes the limit check.
  const pagination::ListPageRequest zero_limit{0, 0, false};
  struct Gate {
    std::uint32_t format;
    std::function<std::string()> call;
    std::uint32_t required;
  };
  // Both ids borrow the base Checkpoint's digest and name no stored record, so a query that got as
  // far as looking would answer differently.
  const auto id = provenance::RationaleId::from_digest(road.base.digest);
  const auto manifest_id = provenance::ContextManifestId::from_digest(road.base.digest);
  // Each format is one below what its call requires: attaching needs 11, while showing and listing
  // need only 9.
  const Gate gates[] = {
      {10, [&] { return failure_of(attach_rationale(lab.repo(), {.actor = road.actor, .subject = subject, .kind = "a", .text = "t"}, "k", lab.installer)); }, 11},
      {10, [&] { return failure_of(attach_context_manifest(lab.repo(), road.actor, subject, {locator("l")}, "k", lab.installer)); }, 11},
      {8, [&] { return failure_of(show_rationale(lab.repo(), id)); }, 9},
      {8, [&] { return failure_of(list_rationales(lab.repo(), {})); }, 9},
      {8, [&] { return failure_of(list_rationales_page(lab.repo(), {}, zero_limit)); }, 9},
      {8, [&] { return failure_of(list_rationale_summaries(lab.repo(), {}, {.text = true, .mutation = true})); }, 9},
      {8, [&] { return failure_of(list_rationale_summaries_page(lab.repo(), {}, zero_limit, {.text = true, .mutation = true})); }, 9},
      {8, [&] { return failure_of(show_context_manifest(lab.repo(), manifest_id)); }, 9},
      {8, [&] { return failure_of(list_context_manifests(lab.repo(), {})); }, 9},
      {8, [&] { return failure_of(list_context_manifests_page(lab.repo(), {}, zero_limit)); }, 9},
      {8, [&] { return failure_of(list_context_manifest_summaries(lab.repo(), {}, {.entries = true, .mutation = true})); }, 9},
      {8, [&] { return failure_of(list_context_manifest_summaries_page(lab.repo(), {}, zero_limit, {.entries = true, .mutation = true})); }, 9},
  };
  for (const Gate& gate : gates) {
    lab.lab.set_format(gate.format);
    // Taken anew for each gate and released at the end of the turn, before the next format is set.
    const HistoryLock held = lock_repository_control_with(lab.repo(), true).value();
    EXPECT_EQ(gate.call(), format(upgrade, gate.format, gate.required));
  }
}

// Refusals are tried while the lock is held, so a query that opened its sources first would not
// reach the limit message. The accepted page is asked for after the release.
TEST(ProvenanceLists, ThePageLimitIsCheckedBeforeAnySourceIsOpened) {
  MutationLab lab;
  const Road road(lab);
  const std::string refused = "INVALID_ARGUMENT: invalid argument: list page limit must be between 1 and 100";
  {
    const HistoryLock held = lock_repository_control_with(lab.repo(), true).value();
    // The nearest values outside the range, one on each side of 1 to 100.
    for (std::uint16_t limit : {0, 101}) {
      const pagination::ListPageRequest request{0, limit, true};
      EXPECT_EQ(failure_of(list_rationales_page(lab.repo(), {}, request)), refused);
      EXPECT_EQ(failure_of(list_rationale_summaries_page(lab.repo(), {}, request, {})), refused);
      EXPECT_EQ(failure_of(list_context_manifests_page(lab.repo(), {}, request)), refused);
      EXPECT_EQ(failure_of(list_context_manifest_summaries_page(lab.repo(), {}, request, {})), refused);
    }
  }
  // The upper bound itself is accepted. The setup attached no Rationale, so the page is empty and
  // nothing was cut off.
  const auto page = must(list_rationales_page(lab.repo(), {}, {0, 100, true}));
  EXPECT_EQ(page.items.size(), 0u);
  EXPECT_EQ(page.returned, 0u);
  EXPECT_FALSE(page.truncated);
}

}  // namespace provenance_test
}  // namespace
}  // namespace quorl::ledger::test
