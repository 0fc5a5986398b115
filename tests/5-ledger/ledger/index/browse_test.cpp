// Derived browse: pages of Events, Runs, Changes, Evidence and Selections
// read from an installed index without replay, every item equal to what the replayed snapshot says;
// the frame's refusals; and the tampered rows each page refuses to show.
#include "ledger/index/browse.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "ledger/index/derived_witness.hpp"
#include "ledger/index/protocol.hpp"
#include "ledger/index/schema_check.hpp"
#include "ledger/index/snapshot_index_fixture.hpp"

namespace quorl::ledger::test {
namespace {
namespace browse_test {

namespace h = quorl::history;
using pagination::PageRequest;

// Each test starts from an index already installed with its lock let go, then compares what the
// browse functions read from that index with summaries computed from the replayed `snapshot`. The
// snapshot is the reference throughout: tests that damage the index never touch it, so an expected
// value cannot take on the damage under test.
class DerivedBrowse : public SnapshotIndex {
 protected:
  DerivedBrowse() {
    install();
    unlock();
  }

  // Installs the index again under the exclusive lock and lets it go.
  void reinstall() {
    // The constructor has already given the lock up, so it has to be taken again before every
    // later install.
    lock.emplace(lock_repository_control_with(repo(), true).value());
    install();
    unlock();
  }

  // What a failed page reports: "CODE: message".
  std::string index_failure(std::string_view reason) const { return "INDEX_CORRUPT: " + corrupt(reason); }

  // Every item of the Event pages of `filters`, walked `limit` at a time.
  std::vector<EventSummaryView> all_events(const EventPageFilters& filters, std::uint16_t limit) {
    std::vector<EventSummaryView> items;
    // Exact counts stay off because the browse refuses a request that asks for one.
    PageRequest request{.offset = 0, .limit = limit, .count = false};
    for (;;) {
      auto page = browse_derived_events_page(repo(), filters, request);
      EXPECT_TRUE(page) << page.error().message();
      // A failed page ends the walk with the items gathered so far. EXPECT is used because gtest's
      // ASSERT macros return without a value and cannot stand in a function that returns a vector.
      if (!page) return items;
      EXPECT_EQ(page->returned, page->items.size());
      EXPECT_FALSE(page->count);
      items.insert(items.end(), page->items.begin(), page->items.end());
      // The walk ends at the page without a next offset, and that page must not call itself
      // truncated either: the two fields have to agree.
      if (!page->next_offset) {
        EXPECT_FALSE(page->truncated);
        return items;
      }
      // The next offset lies a whole limit ahead, so a walk by 3 asks for offsets 0, 3, 6 and so
      // on. This also keeps the loop moving forward.
      EXPECT_EQ(*page->next_offset, request.offset + limit);
      request.offset = *page->next_offset;
    }
  }

  // The snapshot's Event summaries that pass `keep`, newest first.
  template <class Keep>
  std::vector<EventSummaryView> expected_events(Keep keep) {
    std::vector<EventSummaryView> out;
    for (const auto& [event_id, event] : snapshot->events) {
      // The same identity serves the filter and the summary, so `keep` judges an Event by the
      // actor, Change, Run and type that the replay gives it.
      const EventFilterIdentity identity = event_filter_identity(*snapshot, event_id).value();
      if (keep(identity)) out.push_back(event_summary(*snapshot, event_id, identity, false, false).value());
    }
    // The arguments are swapped in both comparisons to sort downwards. Events with equal
    // timestamps fall back to descending ID text; without that tie-break their order would be
    // undefined and the comparison with a page could fail by chance.
    std::sort(out.begin(), out.end(), [](const EventSummaryView& a, const EventSummaryView& b) {
      if (a.timestamp != b.timestamp) return b.timestamp < a.timestamp;
      return b.event_id.to_string() < a.event_id.to_string();
    });
    return out;
  }

  // Gives the outcome of one unfiltered Event page as text, in the form that index_failure()
  // builds for comparison.
  std::string event_reason(const PageRequest& request = {.offset = 0, .limit = 100, .count = false}) {
    return reason_of(browse_derived_events_page(repo(), {}, request));
  }
};

TEST_F(DerivedBrowse, EventPagesFileEveryEventAsTheReplayDoes) {
  EXPECT_EQ(all_events({}, 100), expected_events([](const EventFilterIdentity&) { return true; }));
  // Small pages joined together must give the same list as large ones, so no Event is lost or
  // repeated where one page ends and the next begins.
  EXPECT_EQ(all_events({}, 3), all_events({}, 100));

  // A limit of 2 makes the filtered list run over pages too, which checks that offsets count the
  // rows that pass the filter and not all rows.
  const EventPageFilters by_run{.actor = std::nullopt, .change = std::nullopt, .run = f.r2, .event_type = std::nullopt};
  EXPECT_EQ(all_events(by_run, 2), expected_events([&](const EventFilterIdentity& i) { return i.run_id == f.r2; }));

  const EventPageFilters by_actor_and_type{
      .actor = f.bob, .change = std::nullopt, .run = std::nullopt, .event_type = h::EventType::ChangeCreated};
  const auto bob_creations = expected_events([&](const EventFilterIdentity& i) {
    return i.actor_id == f.bob && i.event_type == h::EventType::ChangeCreated;
  });
  // Guards the comparison below: two empty lists would be equal and prove nothing about the two
  // filters used together.
  EXPECT_FALSE(bob_creations.empty());
  EXPECT_EQ(all_events(by_actor_and_type, 100), bob_creations);

  const EventPageFilters by_change{
      .actor = std::nullopt, .change = f.b.change, .run = std::nullopt, .event_type = std::nullopt};
  EXPECT_EQ(all_events(by_change, 4),
            expected_events([&](const EventFilterIdentity& i) { return i.change_id == f.b.change; }));
}

TEST_F(DerivedBrowse, RunAndChangePagesEqualTheReplayedSummaries) {
  std::vector<RunSummaryView> runs;
  for (const RunView& view : run_views(*snapshot)) runs.push_back(run_list_summary(view));
  // Runs come newest start first, and Runs started at the same time by descending ID text, the
  // same rule as for Events.
  std::sort(runs.begin(), runs.end(), [](const RunSummaryView& a, const RunSummaryView& b) {
    if (a.started_at != b.started_at) return b.started_at < a.started_at;
    return b.run_id.to_string() < a.run_id.to_string();
  });
  auto run_page = browse_derived_runs_page(repo(), {}, {.offset = 0, .limit = 100, .count = false});
  ASSERT_TRUE(run_page) << run_page.error().message();
  EXPECT_EQ(run_page->items, runs);
  auto of_change = browse_derived_runs_page(repo(), {.change = f.successor, .actor = {}, .status = {}, .mode = {}},
                                            {.offset = 0, .limit = 100, .count = false});
  ASSERT_TRUE(of_change) << of_change.error().message();
  // This must be an ASSERT, since front() on an empty vector is undefined behaviour.
  ASSERT_EQ(of_change->items.size(), 1u);
  EXPECT_EQ(of_change->items.front().run_id, f.failed_run);

  std::vector<ChangeSummaryView> changes;
  for (const auto& [change_id, record] : snapshot->changes) changes.push_back(change_summary(*snapshot, change_id, false).value());
  std::sort(changes.begin(), changes.end(), [](const ChangeSummaryView& a, const ChangeSummaryView& b) {
    if (a.created_at != b.created_at) return b.created_at < a.created_at;
    return b.change_id.to_string() < a.change_id.to_string();
  });
  // The list is read in two pages that split at offset 2. The first must say that more follows,
  // the second that nothing does, and together they must cover every Change once and in order.
  auto change_page = browse_derived_changes_page(repo(), {.offset = 0, .limit = 2, .count = false});
  ASSERT_TRUE(change_page) << change_page.error().message();
  EXPECT_EQ(change_page->items, std::vector(changes.begin(), changes.begin() + 2));
  EXPECT_TRUE(change_page->truncated);
  auto rest = browse_derived_changes_page(repo(), {.offset = 2, .limit = 100, .count = false});
  ASSERT_TRUE(rest) << rest.error().message();
  EXPECT_EQ(rest->items, std::vector(changes.begin() + 2, changes.end()));
  EXPECT_FALSE(rest->truncated);
}

TEST_F(DerivedBrowse, EvidenceAndSelectionPagesEqualTheReplayedSummaries) {
  std::vector<EvidenceSummaryView> evidence;
  for (const auto& [evidence_id, record] : snapshot->evidence)
    evidence.push_back(evidence_summary(*snapshot, evidence_id, false).value());
  std::sort(evidence.begin(), evidence.end(), [](const EvidenceSummaryView& a, const EvidenceSummaryView& b) {
    if (a.attached_at != b.attached_at) return b.attached_at < a.attached_at;
    return b.evidence_id.to_string() < a.evidence_id.to_string();
  });
  // With fewer than two items the comparison would say nothing about the order of the page.
  ASSERT_GE(evidence.size(), 2u);
  const PageRequest all{.offset = 0, .limit = 100, .count = false};
  auto page = browse_derived_evidence_page(repo(), {}, all);
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->items, evidence);
  EvidenceFilter of_run;
  of_run.run_id = f.r2;
  of_run.producer_actor_id = f.b.actor;
  auto filtered = browse_derived_evidence_page(repo(), of_run, all);
  ASSERT_TRUE(filtered) << filtered.error().message();
  for (const EvidenceSummaryView& item : filtered->items) EXPECT_EQ(item.run_id, f.r2);

  std::vector<SelectionSummaryView> selections;
  const std::vector<SelectionDecisionView> views = selection_views(*snapshot).value();
  for (const SelectionDecisionView& view : views)
    selections.push_back(selection_summary_of(view, {}));
  // An empty list would equal an empty page and leave the Selection summaries untested.
  ASSERT_FALSE(selections.empty());
  // The page lists Selections in the reverse of the order in which selection_views() returns them,
  // so the expected list is turned round instead of sorted.
  std::reverse(selections.begin(), selections.end());
  auto selection_page = browse_derived_selections_page(repo(), {}, all);
  ASSERT_TRUE(selection_page) << selection_page.error().message();
  EXPECT_EQ(selection_page->items, selections);
  // A filter that matches nothing gives a successful page with no items, not an error.
  auto other_change = browse_derived_selections_page(repo(), {.change = f.open_change, .run = {}, .actor = {}}, all);
  ASSERT_TRUE(other_change) << other_change.error().message();
  EXPECT_TRUE(other_change->items.empty());

  for (const std::uint32_t format : {4u, 5u}) {
    lab.set_format(format);
    EXPECT_EQ(browse_derived_selections_page(lab.repo(), {}, all).error().code(), "REPOSITORY_UPGRADE_REQUIRED");
  }
  // The loop above leaves the repository at format 5, so format 4 has to be set again before
  // Evidence is asked for.
  lab.set_format(4);
  EXPECT_EQ(browse_derived_evidence_page(lab.repo(), {}, all).error().code(), "REPOSITORY_UPGRADE_REQUIRED");
}

TEST_F(DerivedBrowse, TheFrameRefusesBadRequestsBeforeTouchingAnyFile) {
  // With the index gone, any attempt to open it would report INDEX_CORRUPT, as the default request
  // further down does. The INVALID_ARGUMENT answers therefore show that the request is checked
  // first.
  std::filesystem::remove(index_file());
  // 0 and 101 are the nearest values outside the allowed range of 1 to 100.
  EXPECT_EQ(event_reason({.offset = 0, .limit = 0, .count = false}), "INVALID_ARGUMENT: invalid argument: list page limit must be between 1 and 100");
  EXPECT_EQ(event_reason({.offset = 0, .limit = 101, .count = false}), "INVALID_ARGUMENT: invalid argument: list page limit must be between 1 and 100");
  // The limit of 1 is valid here, so only the request for a count can cause the refusal.
  EXPECT_EQ(event_reason({.offset = 0, .limit = 1, .count = true}),
            "INVALID_ARGUMENT: invalid argument: derived index browse does not support exact counts");
  // A missing index is never rebuilt by a browse.
  EXPECT_EQ(browse_derived_events_page(repo(), {}, {}).error().code(), "INDEX_CORRUPT");
  // The failed browse must not leave a new file behind.
  EXPECT_FALSE(std::filesystem::exists(index_file()));
  lab.set_format(1);
  const error::Error old = browse_derived_changes_page(lab.repo(), {}).error();
  EXPECT_EQ(old.code(), "REPOSITORY_UPGRADE_REQUIRED");
}

TEST_F(DerivedBrowse, AnOffsetBeyondTheSignedRangeIsAnEmptyPage) {
  // The offset is 2^63, one more than the largest signed 64-bit integer, which is also the largest
  // integer SQLite can hold. No row can lie that far, so the answer is an ordinary last page that
  // still reports the offset exactly as it was asked for.
  auto page = browse_derived_events_page(repo(), {}, {.offset = 9'223'372'036'854'775'808ull, .limit = 5, .count = false});
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_TRUE(page->items.empty());
  EXPECT_FALSE(page->truncated);
  EXPECT_FALSE(page->next_offset);
  EXPECT_EQ(page->offset, 9'223'372'036'854'775'808ull);
}

TEST_F(DerivedBrowse, MetaRowsOfTheWrongFormAskForAnExplicitRebuild) {
  const std::string rebuild(kDerivedBrowseRebuildReason);
  // One meta row to overwrite and the reason the page must give; an empty reason means the page
  // must still pass.
  struct Case {
    std::string key;
    std::string value;
    std::string reason;
  };
  const std::string count = std::to_string(lab.events().size());
  const std::string fingerprint = snapshot->event_set_fingerprint();
  std::string upper = fingerprint;
  // The lambda takes unsigned char because std::toupper is undefined for negative values other
  // than EOF, which a plain char may hold.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  // Values that do not parse ask for a rebuild: a leading zero in the version, a sign or letter in
  // the count, and 18446744073709551616, which is 2^64 and one too large for 64 bits. A count of
  // "0" parses, so it fails later, against the head. A leading plus sign and upper-case
  // fingerprint digits are accepted. The fingerprint cases cover one character too few, one too
  // many, and a non-hex digit at the right length.
  const Case cases[] = {
      {"schema_version", "011", rebuild},
      {"schema_version", "10", rebuild},
      {"event_count", "", rebuild},
      {"event_count", "-1", rebuild},
      {"event_count", "12a", rebuild},
      {"event_count", "18446744073709551616", rebuild},
      {"event_count", "0", std::string(kDerivedHeadDisagrees)},
      {"event_count", "+" + count, ""},
      {"event_set_fingerprint", fingerprint.substr(1), rebuild},
      {"event_set_fingerprint", fingerprint + "0", rebuild},
      {"event_set_fingerprint", "g" + fingerprint.substr(1), rebuild},
      {"event_set_fingerprint", upper, ""},
  };
  for (const Case& c : cases) {
    // Every case needs a fresh index, or the damage of the case before would still be there and
    // could be reported first.
    reinstall();
    tamper(index_file(), "UPDATE meta SET value = '" + c.value + "' WHERE key = '" + c.key + "'");
    auto page = browse_derived_events_page(repo(), {}, {.offset = 0, .limit = 1, .count = false});
    if (c.reason.empty()) {
      EXPECT_TRUE(page) << c.key << "=" << c.value << ": " << page.error().message();
    } else {
      EXPECT_EQ(reason_of(page), index_failure(c.reason)) << c.key << "=" << c.value;
    }
  }
}

TEST_F(DerivedBrowse, TamperedRowsAreRefusedNeverShown) {
  const std::string r2 = f.r2.to_string();
  const std::string selection = f.selection.to_string();
  const std::string other_actor = f.bob.to_string();
  // One statement that damages the index and the reason expected from the first page that fails.
  // With an empty reason, only the INDEX_CORRUPT code is checked.
  struct Case {
    std::string sql;
    std::string reason;
  };
  // The edits leave rows that SQLite itself accepts, so only a cross-check can find them. The
  // copied event_bytes, for example, are those of a real Event, but they hash to the Selection's
  // ID and not to the ID of the row they were put in.
  const Case cases[] = {
      {"UPDATE events SET actor_id = '" + other_actor + "' WHERE event_id = '" + f.r2_completion.to_string() + "'",
       "derived Event " + f.r2_completion.to_string() + " fields differ from its row witnesses"},
      {"UPDATE events SET run_id = NULL WHERE event_id = '" + f.r2_completion.to_string() + "'",
       "derived Event " + f.r2_completion.to_string() + " fields differ from its row witnesses"},
      {"UPDATE events SET event_bytes = (SELECT event_bytes FROM events WHERE event_id = '" + selection +
           "') WHERE event_id = '" + f.r2_completion.to_string() + "'",
       "derived Event bytes do not hash to the indexed identity"},
      {"UPDATE runs SET status = 'failed' WHERE run_id = '" + r2 + "'",
       "derived Run " + r2 + " row differs from its witnesses"},
      {"UPDATE runs SET started_event_id = '" + f.bob_registration.to_string() + "' WHERE run_id = '" + r2 + "'",
       "derived Run " + r2 + " has an unrelated start Event"},
      {"UPDATE changes SET status = 'accepted' WHERE change_id = '" + f.open_change.to_string() + "'",
       "derived Change " + f.open_change.to_string() + " has terminal status without a decision Event"},
      {"UPDATE changes SET decision_event_id = '" + f.b.start.to_string() + "' WHERE change_id = '" +
           f.rejected.to_string() + "'",
       "derived Change " + f.rejected.to_string() + " decision row references an unrelated Event"},
      {"UPDATE evidence SET result = 'pass' || result WHERE evidence_id = '" + f.about_result.to_string() + "'",
       ""},
      {"UPDATE evidence SET attached_seconds = attached_seconds + 1 WHERE evidence_id = '" +
           f.about_result.to_string() + "'",
       "derived Evidence " + f.about_result.to_string() + " row differs from its witnesses"},
      {"UPDATE events SET event_type = 'change_accepted' WHERE event_id = '" + f.r2_completion.to_string() + "'",
       "derived Event " + f.r2_completion.to_string() + " fields differ from its row witnesses"},
      {"DROP INDEX events_topo_head", ""},
  };
  for (const Case& c : cases) {
    reinstall();
    tamper(index_file(), c.sql);
    const PageRequest all{.offset = 0, .limit = 100, .count = false};
    // All five kinds of page are read, because damage to one table need not show on pages that do
    // not use it. Failures are kept in the order of the calls, so front() belongs to the first
    // kind that failed: the altered Run status must be reported by the Run page, with the Event
    // page before it having passed.
    std::vector<error::Error> failures;
    if (auto p = browse_derived_events_page(repo(), {}, all); !p) failures.push_back(p.error());
    if (auto p = browse_derived_runs_page(repo(), {}, all); !p) failures.push_back(p.error());
    if (auto p = browse_derived_changes_page(repo(), all); !p) failures.push_back(p.error());
    if (auto p = browse_derived_evidence_page(repo(), {}, all); !p) failures.push_back(p.error());
    if (auto p = browse_derived_selections_page(repo(), {}, all); !p) failures.push_back(p.error());
    // Some page must notice the damage. This is an ASSERT because front() is called on the list
    // below.
    ASSERT_FALSE(failures.empty()) << c.sql;
    for (const error::Error& failure : failures) {
      EXPECT_EQ(failure.code(), "INDEX_CORRUPT") << c.sql << failure.message();
    }
    if (!c.reason.empty()) {
      EXPECT_EQ(failures.front().message(), corrupt(c.reason)) << c.sql;
    }
  }
}

// A damaged index fails every page with its reason and is never repaired by
// a browse; the next read verified against the replay repairs it, and the
// page then passes.
TEST_F(DerivedBrowse, ADamagedIndexFailsThePageUntilAVerifiedReadRepairsIt) {
  namespace fs = std::filesystem;
  const std::string index = index_file();
  // Returns a closure and changes nothing yet; the damage is done when the case runs. The
  // statement is captured by value because the parameter is gone by then, while `index` outlives
  // every case.
  auto sql = [&](std::string statement) { return [&index, statement] { tamper(index, statement); }; };
  // The old file is removed first, since neither a symbolic link nor a FIFO can be created at a
  // path that exists.
  auto file = [&](std::function<void()> make) {
    return [&index, make] {
      fs::remove(index);
      make();
    };
  };
  struct Case {
    std::string name;
    std::function<void()> damage;
    std::string reason;  // empty: any INDEX_CORRUPT
  };
  const std::string not_regular = "cannot open index as a regular no-follow file: ";
  // The schema cases show that definitions are compared closely: one extra space between two
  // columns of an otherwise equal index is enough to be refused. The last cases replace or alter
  // the file itself, and a link or FIFO at its path is refused when it is opened.
  const std::vector<Case> cases = {
      {"extra index", sql("CREATE INDEX meta_value ON meta(value);"), std::string(kUnexpectedSchemaDefinition)},
      {"extra view", sql("CREATE VIEW everything AS SELECT * FROM meta;"), std::string(kUnexpectedSchemaDefinition)},
      {"extra trigger", sql("CREATE TRIGGER t AFTER INSERT ON meta BEGIN SELECT 1; END;"),
       std::string(kUnexpectedSchemaDefinition)},
      {"dropped index", sql("DROP INDEX events_actor;"), std::string(kIncompleteSchema)},
      {"re-spaced index",
       sql("DROP INDEX events_actor; CREATE INDEX events_actor ON events(actor_id,  topo_position);"),
       std::string(kUnexpectedSchemaDefinition)},
      {"smuggled STRICT type",
       sql("UPDATE sqlite_schema SET sql = replace(sql, 'value TEXT NOT NULL', 'value ANY NOT NULL') WHERE name = "
           "'meta';"),
       std::string(kUnexpectedSchemaDefinition)},
      {"edited Event row",
       sql("UPDATE events SET actor_id = '" + f.bob.to_string() + "' WHERE event_id = '" + f.r2_completion.to_string() +
           "'"),
       "derived Event " + f.r2_completion.to_string() + " fields differ from its row witnesses"},
      {"meta edited", sql("UPDATE meta SET value = '12' WHERE key = 'schema_version'"),
       std::string(kDerivedBrowseRebuildReason)},
      {"mode 0640", [&index] { ::chmod(index.c_str(), 0640); }, "index has group or other permission bits 640"},
      {"symbolic link", file([&index] { fs::create_symlink("elsewhere.db", index); }),
       not_regular + "Too many levels of symbolic links (os error 40)"},
      {"FIFO", file([&index] { ::mkfifo(index.c_str(), 0600); }), not_regular + "opened entry is not a regular file"},
      {"garbage", file([&index] {
         // The mode is set to 0600 after writing, so that the content is what fails and not the
         // group or other permission bits, which have a case of their own.
         repository::test_support::write_file(index, std::string(8192, 'x'));
         ::chmod(index.c_str(), 0600);
       }),
       "file is not a database"},
  };
  const PageRequest all{.offset = 0, .limit = 100, .count = false};
  // Read while the index is still undamaged; every repaired index has to give these same items
  // again.
  const auto expected = browse_derived_events_page(repo(), {}, all).value().items;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    // The browse comes before the verified read, so it meets the damage itself and must report it.
    const error::Error failure = browse_derived_events_page(repo(), {}, all).error();
    EXPECT_EQ(failure.code(), "INDEX_CORRUPT") << failure.message();
    if (!c.reason.empty()) {
      EXPECT_EQ(failure.message(), corrupt(c.reason));
    }
    {
      // The exclusive lock on the result shows that this read went through the repair and did not
      // merely accept the index. The inner block ends the result, and its hold on the lock, before
      // the next browse. No reinstall() is needed between cases, because each one starts from the
      // index repaired here.
      auto repaired = query_index(repo());
      ASSERT_TRUE(repaired) << repaired.error().message();
      EXPECT_TRUE(repaired->lock.exclusive());
    }
    auto page = browse_derived_events_page(repo(), {}, all);
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(page->items, expected);
  }
}

TEST_F(DerivedBrowse, TheHeadEventIsProvedEvenWhenThePageShowsNoEvent) {
  const id::ObjectId head = snapshot->order.back();
  // The last 64 characters of the ID are its hex digest. The object's path takes the first 2 as a
  // directory and the other 62 as the file name, so a digest starting "ab12" lies under
  // "ab/12...".
  const std::string hex = head.to_string().substr(head.to_string().size() - 64);
  std::filesystem::remove(repo().control_path + "/objects/event/v1/b3/" + hex.substr(0, 2) + "/" + hex.substr(2));
  // Only the stored object of the head Event is gone and the index is unchanged, yet a page of
  // Runs must still fail.
  const error::Error failure = browse_derived_runs_page(repo(), {.change = f.open_change, .actor = {}, .status = {}, .mode = {}},
                                                        {.offset = 0, .limit = 1, .count = false})
                                   .error();
  // The error must name the missing object by its digest and must not blame the index, which is
  // intact here.
  EXPECT_NE(failure.code(), "INDEX_CORRUPT") << failure.message();
  EXPECT_NE(failure.message().find(hex), std::string::npos) << failure.message();
}

}  // namespace browse_test
}  // namespace
}  // namespace quorl::ledger::test
