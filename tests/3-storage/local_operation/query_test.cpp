// The read side: views and recovery states, lists by cursor and by offset,
// rank selection, pending scans, and the walk's refusal of anything in the
// namespace that is not a well-placed record.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "local_operation/fixture.hpp"
#include "support/result.hpp"

namespace quorl::local_operation {
namespace {
namespace query_test {

using quorl::test::outcome;
using test::ControlFixture;
using test::id_of;
using test::pending_of;

class LocalOperationQuery : public ::testing::Test {
 protected:
  // Prepares `key` and, when `result` is given, completes it.
  void add(std::string_view family, std::string_view key, std::optional<std::string> result = std::nullopt) {
    // The request is derived from the key, so tests can rebuild a record or predict its size
    // without keeping it: "request of done" has 15 bytes.
    auto prepared = prepare_local_operation(fx.control(), family, key, "request of " + std::string(key));
    // A fatal assertion in a helper leaves the helper and not the calling test, which goes on and
    // may fail again further down.
    ASSERT_TRUE(prepared) << prepared.error().message();
    // An empty string would still complete the operation; nullopt is what leaves it pending.
    if (result) {
      ASSERT_TRUE(complete_local_operation(fx.control(), pending_of(*prepared), *result));
    }
  }

  // Keeps the order of the rows, so comparing the keys checks the order of a list as well as its
  // content.
  std::vector<std::string> keys_of(const std::vector<LocalOperationSummary>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.idempotency_key);
    return out;
  }

  // The keys in ascending identifier order.
  static std::vector<std::string> sorted_by_id(std::vector<std::string> keys) {
    // Lists are ordered by identifier and not by key text, so expected values have to be sorted
    // this way before they are compared.
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return id_of(a) < id_of(b); });
    return keys;
  }

  // The default of 100 lies above the 24 receipts of the largest test here, so a list is cut short
  // only where a test asks for a smaller limit.
  LocalOperationFilter filter(std::uint16_t limit = 100) {
    LocalOperationFilter f;
    f.limit = limit;
    return f;
  }

  ControlFixture fx;
};

TEST_F(LocalOperationQuery, NoNamespaceAnswersEmptyAndCreatesNothing) {
  EXPECT_FALSE(show_local_operation(fx.control(), id_of("k")).value());
  auto list = list_local_operations(fx.control(), filter()).value();
  EXPECT_TRUE(list.operations.empty());
  EXPECT_FALSE(list.next_cursor);
  // The requested offset of 7 is reported back although nothing matches. The count is a real 0
  // because it was asked for, and not an absent value.
  auto page = list_local_operations_page(fx.control(), filter(), 7, true).value();
  EXPECT_EQ(page.count, 0u);
  EXPECT_EQ(page.offset, 7u);
  EXPECT_FALSE(page.truncated);
  int calls = 0;
  // A missing namespace is an empty scan that succeeds, so the visitor is not called.
  ASSERT_TRUE(visit_pending_local_operations(fx.control(), {"workspace.create"}, [&](LocalOperationView) {
    ++calls;
    return ok();
  }));
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(fx.exists(fx.ns()));
}

TEST_F(LocalOperationQuery, QueryArgumentsAreCheckedBeforeTheNamespace) {
  // A regular file where the namespace directory belongs would make any access fail with another
  // error. Getting the argument messages therefore proves that the arguments are checked first.
  fx.write_file(fx.control_path() + "/local-operations", "not a directory");
  // 0 and 1001 are the nearest values outside the permitted range of 1 to 1000.
  EXPECT_EQ(outcome(list_local_operations(fx.control(), filter(0)), "INVALID_ARGUMENT"),
            "invalid argument: local-operation list limit must be between 1 and 1000");
  EXPECT_EQ(outcome(list_local_operations(fx.control(), filter(1001)), "INVALID_ARGUMENT"),
            "invalid argument: local-operation list limit must be between 1 and 1000");
  auto with_after = filter();
  // The offset given next to this cursor is 0, which would skip nothing. It conflicts all the
  // same, since its presence counts and not its value.
  with_after.after = id_of("k");
  EXPECT_EQ(outcome(list_local_operations_page(fx.control(), with_after, 0, false), "INVALID_ARGUMENT"),
            "invalid argument: local-operation list --after conflicts with --offset");
  auto bad_family = filter();
  bad_family.command_family = "Object.put";
  EXPECT_EQ(outcome(list_local_operations(fx.control(), bad_family), "INVALID_ARGUMENT"),
            "invalid argument: local-operation command family must be a lowercase ASCII token");
}

TEST_F(LocalOperationQuery, SummariesAndViewsCarryEachRecoveryState) {
  add("object.put", "done", "result!");
  add("object.get", "open");
  // Leaves a pending record, to which the hand-written completed one is added below.
  add("index.rebuild", "cleanup");
  // "cleanup" crashed after publishing its completed record.
  auto pending = LocalOperationRecord::pending("index.rebuild", "cleanup", "request of cleanup").value();
  fx.write_file(fx.shard_dir(id_of("cleanup")) + "/completed-" + id_of("cleanup").hex(),
                LocalOperationRecord::completed(pending, "late").value().encode());

  auto list = list_local_operations(fx.control(), filter()).value();
  // All three states appear in one list, sorted by identifier. The half-cleaned operation has two
  // files but makes one row.
  ASSERT_EQ(keys_of(list.operations), sorted_by_id({"done", "open", "cleanup"}));
  std::map<std::string, LocalOperationSummary> by_key;
  for (const auto& row : list.operations) by_key.emplace(row.idempotency_key, row);
  EXPECT_EQ(by_key.at("done").recovery_state, LocalOperationRecoveryState::None);
  // Summaries carry sizes and not the bytes themselves; "result!" has 7.
  EXPECT_EQ(by_key.at("done").result_bytes, 7u);
  EXPECT_EQ(by_key.at("done").request_bytes, 15u);
  EXPECT_EQ(by_key.at("done").command_family, "object.put");
  EXPECT_EQ(by_key.at("done").request_digest,
            LocalOperationRequestDigest::for_request("object.put", "request of done").value());
  EXPECT_EQ(by_key.at("open").recovery_state, LocalOperationRecoveryState::Required);
  EXPECT_FALSE(by_key.at("open").result_bytes);
  EXPECT_EQ(by_key.at("cleanup").recovery_state, LocalOperationRecoveryState::PublishedCleanup);
  // The size comes from the completed record, "late" with 4 bytes, although the pending file is
  // still there.
  EXPECT_EQ(by_key.at("cleanup").result_bytes, 4u);

  // Showing a single operation gives the full request and result, where the list gave just their
  // sizes.
  auto shown = show_local_operation(fx.control(), id_of("cleanup")).value();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->exact_result, "late");
  EXPECT_EQ(shown->canonical_request, "request of cleanup");

  for (auto state : {LocalOperationRecoveryState::None, LocalOperationRecoveryState::Required,
                     LocalOperationRecoveryState::PublishedCleanup, LocalOperationRecoveryState::Blocked}) {
    SCOPED_TRACE(std::string(recovery_state_name(state)));
    // Turning a state into its name and back must return the same state, for all four of them.
    EXPECT_EQ(parse_recovery_state(recovery_state_name(state)), state);
    auto only = filter();
    only.recovery_state = state;
    auto rows = list_local_operations(fx.control(), only).value().operations;
    // The three receipts are in three different states, so each of those filters finds one row.
    // None is blocked, and that filter gives an empty list, not an error.
    EXPECT_EQ(rows.size(), state == LocalOperationRecoveryState::Blocked ? 0u : 1u);
  }
  auto family = filter();
  family.command_family = "object.get";
  EXPECT_EQ(keys_of(list_local_operations(fx.control(), family).value().operations), std::vector<std::string>{"open"});
}

TEST_F(LocalOperationQuery, CursorPagesWalkEveryReceiptOnce) {
  std::vector<std::string> keys;
  for (int i = 0; i < 7; ++i) {
    keys.push_back("key-" + std::to_string(i));
    // Odd numbers are completed and even ones stay pending, so the pages below run across both
    // states.
    add("object.put", keys.back(), i % 2 ? std::optional<std::string>("r") : std::nullopt);
  }
  const auto sorted = sorted_by_id(keys);

  // Exactly `limit` receipts: no cursor. One more: truncated at the limit-th.
  auto exact = list_local_operations(fx.control(), filter(7)).value();
  EXPECT_EQ(keys_of(exact.operations), sorted);
  EXPECT_FALSE(exact.next_cursor);
  // With a limit of 6 and seven receipts the cursor names the last row returned, sorted[5], and
  // not the next one. The following list starts strictly after it and gives sorted[6] alone.
  auto first = list_local_operations(fx.control(), filter(6)).value();
  EXPECT_EQ(keys_of(first.operations), std::vector<std::string>(sorted.begin(), sorted.begin() + 6));
  ASSERT_TRUE(first.next_cursor);
  EXPECT_EQ(*first.next_cursor, id_of(sorted[5]));
  auto rest = filter(6);
  rest.after = first.next_cursor;
  EXPECT_EQ(keys_of(list_local_operations(fx.control(), rest).value().operations),
            std::vector<std::string>{sorted[6]});

  // Walking pages of two reaches every receipt once, in order.
  std::vector<std::string> walked;
  std::optional<LocalOperationId> cursor;
  // Seven receipts in pages of two take four pages, of 2, 2, 2 and 1. The bound of ten ends the
  // loop even if a cursor failed to advance.
  for (int pages = 0; pages < 10; ++pages) {
    auto f = filter(2);
    f.after = cursor;
    auto list = list_local_operations(fx.control(), f).value();
    for (const auto& key : keys_of(list.operations)) walked.push_back(key);
    cursor = list.next_cursor;
    if (!cursor) break;
  }
  EXPECT_EQ(walked, sorted);

  // A cursor that names no receipt lists what sorts after it.
  auto absent = filter();
  // This identifier belongs to no receipt. It serves purely as a position in the order, so the
  // expected rows are worked out by comparing identifiers.
  absent.after = id_of("no such key");
  std::vector<std::string> after_absent;
  for (const auto& key : sorted) {
    if (*absent.after < id_of(key)) after_absent.push_back(key);
  }
  EXPECT_EQ(keys_of(list_local_operations(fx.control(), absent).value().operations), after_absent);

  // With a count, the page reports as offset how many matches precede the cursor.
  auto counted = filter(2);
  // The cursor is the third receipt, so three matches lie at or before it and the offset is 3. The
  // count of 7 covers all matches and not just those after the cursor. Rows 3 and 4 fill the page,
  // and two more remain, which makes it truncated.
  counted.after = id_of(sorted[2]);
  auto page = list_local_operations_page(fx.control(), counted, std::nullopt, true).value();
  EXPECT_EQ(page.offset, 3u);
  EXPECT_EQ(page.count, 7u);
  EXPECT_EQ(keys_of(page.operations), (std::vector<std::string>{sorted[3], sorted[4]}));
  EXPECT_TRUE(page.truncated);
  // Without a count the position is not worked out: the offset stays 0 despite the cursor, and the
  // count is absent.
  page = list_local_operations_page(fx.control(), counted, std::nullopt, false).value();
  EXPECT_EQ(page.offset, 0u);
  EXPECT_FALSE(page.count);
}

TEST_F(LocalOperationQuery, OffsetPagesMatchTheSortedFilteredReceipts) {
  std::vector<std::string> puts;
  for (int i = 0; i < 24; ++i) {
    const std::string key = "op-" + std::to_string(i);
    // Of 24 receipts, 16 are puts, the numbers not divisible by 3. Those divisible by 4 are
    // completed, which leaves 12 pending puts, so both filters have to drop something.
    const bool put = i % 3 != 0;
    add(put ? "object.put" : "object.get", key, i % 4 == 0 ? std::optional<std::string>("r") : std::nullopt);
    if (put && i % 4 != 0) puts.push_back(key);
  }
  const auto sorted = sorted_by_id(puts);  // object.put receipts still pending
  auto f = filter(3);
  f.command_family = "object.put";
  f.recovery_state = LocalOperationRecoveryState::Required;
  // Runs from 0 to 13 with 12 matches, so the last two offsets lie exactly at the end and one past
  // it. Both must succeed with an empty page.
  for (std::uint64_t offset = 0; offset <= sorted.size() + 1; ++offset) {
    SCOPED_TRACE("offset " + std::to_string(offset));
    auto page = list_local_operations_page(fx.control(), f, offset, true);
    ASSERT_TRUE(page) << page.error().message();
    // Clamps the expected range to the matches. Offset 8 gives rows 8 to 10 and is truncated;
    // offset 9 gives rows 9 to 11 and is not; offset 11 gives a single row.
    const std::size_t from = std::min<std::size_t>(offset, sorted.size());
    const std::size_t to = std::min<std::size_t>(from + 3, sorted.size());
    EXPECT_EQ(keys_of(page->operations), std::vector<std::string>(sorted.begin() + from, sorted.begin() + to));
    EXPECT_EQ(page->count, sorted.size());
    // The page reports the offset as it was asked for, even 13, which is past the end.
    EXPECT_EQ(page->offset, offset);
    EXPECT_EQ(page->truncated, to < sorted.size());
    if (page->truncated) {
      // The cursor names the last row of this page, so a caller can go on from an offset page by
      // cursor.
      EXPECT_EQ(page->next_cursor, id_of(sorted[to - 1]));
    } else {
      EXPECT_FALSE(page->next_cursor);
    }
  }
}

TEST_F(LocalOperationQuery, RankSelection) {
  // The lock lives in this lambda and is released on return, so the add calls in between can take
  // it. Ranks count from 0 in identifier order.
  auto select = [&](const LocalOperationFilter& f, std::uint64_t rank) {
    auto root = lock_namespace(fx.control(), true).value().value();
    return select_matching_rank(fx.control(), root, f, rank).value();
  };
  // Nothing has been prepared yet, but the lock must still yield a root here, since the optional
  // is opened without a check.
  auto empty = select(filter(), 0);
  EXPECT_FALSE(empty.id);
  EXPECT_EQ(empty.total, 0u);

  add("object.put", "only");
  auto one = select(filter(), 0);
  EXPECT_EQ(one.id, id_of("only"));
  EXPECT_EQ(one.total, 1u);
  // With one match, rank 0 is the last valid one; rank 1 gives no identifier.
  EXPECT_FALSE(select(filter(), 1).id);

  // Two more keys whose identifiers share their first byte, so the search
  // needs a second pass to tell them apart.
  std::map<std::uint8_t, std::string> first_byte;
  std::vector<std::string> twins;
  // Tries keys until two of them share a first byte; with 256 possible values a repeat turns up
  // soon. A repeat on the first byte of "only" is passed over, so that exactly two of the three
  // receipts fall together.
  for (int i = 0; twins.empty(); ++i) {
    const std::string key = "twin-" + std::to_string(i);
    // emplace keeps the earlier key when the byte is already taken and reports it through `fresh`,
    // so `it->second` is the first twin and `key` the second.
    auto [it, fresh] = first_byte.emplace(id_of(key).bytes()[0], key);
    if (!fresh && id_of(key).bytes()[0] != id_of("only").bytes()[0]) twins = {it->second, key};
  }
  // One twin stays pending and the other is completed, which the combined filter at the end relies
  // on.
  add("object.get", twins[0]);
  add("object.get", twins[1], "r");
  const auto sorted = sorted_by_id({"only", twins[0], twins[1]});
  for (std::uint64_t rank = 0; rank < 3; ++rank) {
    auto at = select(filter(), rank);
    EXPECT_EQ(at.id, id_of(sorted[rank])) << rank;
    // The total is the number of all matches and does not depend on the rank asked for.
    EXPECT_EQ(at.total, 3u);
  }
  // A rank equal to the total is the first one past the end. It gives no identifier but still
  // reports the total.
  auto beyond = select(filter(), 3);
  EXPECT_FALSE(beyond.id);
  EXPECT_EQ(beyond.total, 3u);

  auto both = filter();
  // Each filter alone would match two receipts: the family both twins, the state "only" and the
  // first twin. Together they leave the first twin.
  both.command_family = "object.get";
  both.recovery_state = LocalOperationRecoveryState::Required;
  auto matched = select(both, 0);
  EXPECT_EQ(matched.id, id_of(twins[0]));
  EXPECT_EQ(matched.total, 1u);
}

TEST_F(LocalOperationQuery, PendingScanVisitsRequiredReceiptsOfTheGivenFamilies) {
  add("workspace.create", "create-a");
  add("workspace.create", "create-b", "done");
  add("workspace.remove", "remove-a");
  add("workspace.abandon", "abandon-a");
  add("object.put", "put-a");
  std::vector<std::string> seen;
  // Of the five receipts, create-a and put-a are pending but in other families, and create-b is
  // already completed. That leaves the two whose families are named here.
  ASSERT_TRUE(visit_pending_local_operations(fx.control(), {"workspace.remove", "workspace.abandon"},
                                             [&](LocalOperationView view) {
                                               seen.push_back(view.idempotency_key);
                                               // The scan hands over the full view with the request
                                               // bytes, not a summary.
                                               EXPECT_EQ(view.canonical_request, "request of " + view.idempotency_key);
                                               return ok();
                                             }));
  // Sorting makes the check independent of the order of the visits.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"abandon-a", "remove-a"}));

  seen.clear();
  auto stopped = visit_pending_local_operations(fx.control(), {"workspace.create"}, [&](LocalOperationView view) {
    seen.push_back(view.idempotency_key);
    // The explicit Result<void> fixes the return type of the lambda. The visitor's error then
    // comes out unchanged as the result of the scan.
    return Result<void>(fail(error::Error::invalid_argument("visitor refused")));
  });
  EXPECT_EQ(outcome(stopped), "invalid argument: visitor refused");
  EXPECT_EQ(seen, std::vector<std::string>{"create-a"});
}

// Anything in the namespace that is not a well-placed record ends every walk
// with the entry's own message; nothing is skipped.
TEST_F(LocalOperationQuery, WalkRefusesWhatIsNotAWellPlacedRecord) {
  add("object.put", "key-1", "r");
  const LocalOperationId id = id_of("key-1");
  const std::string shard = fx.shard_dir(id);
  // Kept so that a case can copy the record elsewhere and the last one can restore it.
  const std::string record = quorl::test::read_file(shard + "/completed-" + id.hex());
  const std::string ns_error = "invalid QUORL repository at " + fx.ns() + ": ";
  std::string other_shard = id.hex()[0] == '0' ? "01" : "00";

  // The cases share one fixture, so `repair` has to undo `damage` completely, or the next case
  // starts from a broken namespace. `expected` is the beginning of the message, because a system
  // error text may follow it.
  struct Case {
    std::string name;
    std::function<void()> damage;
    std::string expected;
    std::function<void()> repair;
  };
  // Each case breaks one rule and leaves the rest in order. Dropping the first digit, for example,
  // gives a record name with 63 digits where 64 are required, and the `v2` link leads to the real
  // directory, so being a link is all that is wrong with it. A staging name is as foreign here as
  // any other file, since staging takes place in tmp.
  const std::vector<Case> cases = {
      {"stray file in the namespace", [&] { fx.write_file(fx.ns() + "/notes.txt", "x"); },
       "invalid QUORL repository at " + fx.ns() + "/notes.txt: unexpected entry in local-operation namespace",
       [&] { ::unlink((fx.ns() + "/notes.txt").c_str()); }},
      {"staging name in the namespace", [&] { fx.write_file(fx.ns() + "/.local-operation-1-00000000000000aa", "x"); },
       "invalid QUORL repository at " + fx.ns() +
           "/.local-operation-1-00000000000000aa: unexpected entry in local-operation namespace",
       [&] { ::unlink((fx.ns() + "/.local-operation-1-00000000000000aa").c_str()); }},
      {"stray file in a shard", [&] { fx.write_file(shard + "/pending-" + id.hex().substr(1), "x"); },
       "invalid QUORL repository at " + shard + "/pending-" + id.hex().substr(1) +
           ": invalid local-operation record name: digest must contain exactly 64 lowercase hexadecimal digits",
       [&] { ::unlink((shard + "/pending-" + id.hex().substr(1)).c_str()); }},
      {"uppercase shard", [&] { quorl::test::make_dir(fx.ns() + "/v2/AB", 0700); },
       ns_error + "local-operation shard names must be two lowercase hexadecimal digits",
       [&] { ::rmdir((fx.ns() + "/v2/AB").c_str()); }},
      {"three-digit shard", [&] { quorl::test::make_dir(fx.ns() + "/v2/abc", 0700); },
       ns_error + "local-operation shard names must be two lowercase hexadecimal digits",
       [&] { ::rmdir((fx.ns() + "/v2/abc").c_str()); }},
      {"record in the wrong shard",
       [&] {
         // The other shard is a valid directory, and the record keeps its name and bytes; just the
         // first two digits no longer agree with the shard. The repair moves the record back
         // before rmdir, which fails on a directory that is not empty.
         quorl::test::make_dir(fx.ns() + "/v2/" + other_shard, 0700);
         ::rename((shard + "/completed-" + id.hex()).c_str(),
                  (fx.ns() + "/v2/" + other_shard + "/completed-" + id.hex()).c_str());
       },
       ns_error + "local-operation record is in the wrong shard",
       [&] {
         ::rename((fx.ns() + "/v2/" + other_shard + "/completed-" + id.hex()).c_str(),
                  (shard + "/completed-" + id.hex()).c_str());
         ::rmdir((fx.ns() + "/v2/" + other_shard).c_str());
       }},
      {"same key in both layouts", [&] { fx.write_file(fx.ns() + "/completed-" + id.hex(), record); },
       ns_error + "one local-operation key occurs in both legacy and sharded layouts",
       [&] { ::unlink((fx.ns() + "/completed-" + id.hex()).c_str()); }},
      {"pending twin in the legacy layout",
       [&] {
         // In the same shard this pending record would be the harmless partner of the completed
         // one, as after a crash. Split over two layouts the pair is refused.
         fx.write_file(fx.ns() + "/pending-" + id.hex(),
                       LocalOperationRecord::pending("object.put", "key-1", "request of key-1").value().encode());
       },
       ns_error + "one local-operation key occurs in both legacy and sharded layouts",
       [&] { ::unlink((fx.ns() + "/pending-" + id.hex()).c_str()); }},
      {"pending partner of another request",
       [&] {
         // This one lies in the right shard, and its request "other" differs from the stored
         // "request of key-1", so the pair does not belong together.
         fx.write_file(shard + "/pending-" + id.hex(),
                       LocalOperationRecord::pending("object.put", "key-1", "other").value().encode());
       },
       ns_error + "pending and completed local-operation records disagree",
       [&] { ::unlink((shard + "/pending-" + id.hex()).c_str()); }},
      {"directory under the pending partner's name",
       [&] { quorl::test::make_dir(shard + "/pending-" + id.hex(), 0700); },
       "invalid QUORL repository at " + shard + "/pending-" + id.hex() +
           ": cannot open local-operation record as a regular no-follow file",
       [&] { ::rmdir((shard + "/pending-" + id.hex()).c_str()); }},
      {"shard of mode 0755", [&] { ::chmod(shard.c_str(), 0755); },
       "invalid QUORL repository at " + shard + ": local-operation directories must remain real mode-0700 directories",
       [&] { ::chmod(shard.c_str(), 0700); }},
      {"v2 as a symbolic link",
       [&] {
         ::rename((fx.ns() + "/v2").c_str(), (fx.ns() + "-v2").c_str());
         ::symlink("../local-operations-v2", (fx.ns() + "/v2").c_str());
       },
       "invalid QUORL repository at " + fx.ns() + "/v2: local-operation layout requires a real no-follow same-mount directory: ",
       [&] {
         ::unlink((fx.ns() + "/v2").c_str());
         ::rename((fx.ns() + "-v2").c_str(), (fx.ns() + "/v2").c_str());
       }},
      {"damaged record", [&] { fx.write_file(shard + "/completed-" + id.hex(), record.substr(0, 130)); },
       "invalid QUORL repository at " + shard + "/completed-" + id.hex() + ": local-operation record checksum mismatch",
       [&] { fx.write_file(shard + "/completed-" + id.hex(), record); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    auto listed = list_local_operations(fx.control(), filter());
    ASSERT_FALSE(listed);
    // The actual message is added to the failure output, since a prefix check alone would not show
    // what came instead.
    EXPECT_TRUE(listed.error().message().starts_with(c.expected)) << listed.error().message();
    auto scanned = visit_pending_local_operations(fx.control(), {"object.put"}, [](LocalOperationView) { return ok(); });
    // The pending scan and the validation must report the same text as the list. The intact store
    // holds a completed receipt and nothing pending, so the scan reports damage even where it has
    // nothing to visit.
    EXPECT_EQ(outcome(scanned), outcome(listed));
    EXPECT_EQ(outcome(validate_local_operation_namespace(fx.control())), outcome(listed));
    c.repair();
    // Tells a failed repair apart from a failure of the next case.
    ASSERT_TRUE(list_local_operations(fx.control(), filter())) << "repair failed";
  }

  // Show finds a well-placed record by name without walking at format 14.
  fx.write_file(fx.ns() + "/notes.txt", "x");
  // The stray file would end a list with an error, as the first case showed, but a lookup by
  // identifier succeeds beside it.
  EXPECT_TRUE(show_local_operation(fx.control(), id).value());
}

}  // namespace query_test
}  // namespace
}  // namespace quorl::local_operation
