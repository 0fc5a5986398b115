// `qz local-operation list` and `show` end to end over a repository holding
// completed receipts, one pending receipt and the receipt of its own
// initialisation: whole documents, cursor pages, offset pages and counts,
// filters, human text, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/commands/command_fixture.hpp"
#include "local_operation/local_operation.hpp"
#include "repository/init.hpp"
#include "repository/records.hpp"
#include "repository/repository.hpp"

namespace quorl::cli::command_test {
namespace {
namespace local_operation_test {

using local_operation::LocalOperationId;
using local_operation::LocalOperationRequestDigest;

// A key with characters the human text escapes: quotes, a backslash and a
// right-to-left override (keys may hold no control character).
constexpr std::string_view kOddKey = "quoted \"key\" \\ \xe2\x80\xae" "3";
constexpr std::string_view kOddKeyQuoted = "\"quoted \\\"key\\\" \\\\ \\u{202e}3\"";

// One receipt as the fixture made it.
struct Receipt {
  // The family and the request bytes together feed the digest, while the key alone feeds the
  // identifier.
  std::string family;
  std::string key;
  std::string request;
  std::optional<std::string> result;  // none: still pending

  // Derived from the key alone, so two receipts with one key would share an identifier whatever
  // their family or request. The key must be one that for_key accepts, as the result is unwrapped
  // unchecked.
  LocalOperationId id() const { return LocalOperationId::for_key(key).value(); }
  std::string id_text() const { return id().to_string(); }
  std::string digest_hex() const { return LocalOperationRequestDigest::for_request(family, request)->digest_hex(); }
  // The state follows from the result alone: a receipt with a result needs no recovery, one
  // without it does.
  std::string state() const { return result ? "none" : "required"; }

  // The row expected from `list`. It carries sizes rather than bytes, so request "request +++"
  // appears as request_bytes 11. A pending receipt has a null result_bytes; both arms are wrapped
  // in json because a conditional needs one common type.
  json summary() const {
    return json{{"command_family", family},  {"idempotency_key", key},
                {"operation_id", id_text()}, {"recovery_state", state()},
                {"request_bytes", request.size()}, {"request_digest_hex", digest_hex()},
                {"result_bytes", result ? json(result->size()) : json(nullptr)}};
  }
};

class LocalOperationCommand : public CommandTest {
 protected:
  // Leaves seven receipts: one from init, five completed and one pending. The tests hard-code this
  // total and page boundaries based on it, so adding a receipt here means revising their tables.
  void SetUp() override {
    root_ = dir() + "/repo";
    init_repository(root_, "repo");
    // Init has already stored this receipt, so it is only recorded on the expected side and does
    // not go through add(). Its request bytes are rebuilt with the encoder from the same root
    // path.
    receipts_.push_back(Receipt{"repository.init", "repo",
                                repository::encode_repository_init_record(root_, repository::expected_init_result()).value(),
                                std::nullopt});
    receipts_.back().result = receipts_.back().request;  // init records its request as its result

    // Receipts are written through the library, not through qz, because the tests need a receipt
    // stopped between prepare and complete.
    const auto repo = repository::Repository::open(root_);
    ASSERT_TRUE(repo) << repo.error().message();
    const local_operation::ControlDirectory control{repo->control_dir, repo->control_path, repo->format, {}};
    // The number of plus signs grows with i, so the requests run from 8 to 12 bytes and each size
    // is distinct. At i = 3 the odd key is used, with the 11-byte request "request +++" and the
    // 8-byte result "result 3".
    for (int i = 0; i < 5; ++i) {
      const std::string key = i == 3 ? std::string(kOddKey) : "done-" + std::to_string(i);
      add(control, Receipt{"fixture.done", key, "request " + std::string(i, '+'), "result " + std::to_string(i)});
    }
    // No result is given, so add() stops after preparing and the receipt stays pending. Its
    // request is 15 bytes long, a number the human text checks repeat.
    add(control, Receipt{"fixture.pending", "pending-0", "pending request", std::nullopt});
    // The commands list by identifier, which is not the order of creation. After this sort an
    // index into receipts_ equals a listing offset, which every range in the tests relies on.
    std::sort(receipts_.begin(), receipts_.end(), [](const Receipt& a, const Receipt& b) { return a.id() < b.id(); });
  }

  // Takes a receipt through the store's own two steps, prepare and then complete, and records it
  // as expected only when they succeed. The function returns void because ASSERT macros can only
  // leave such a function.
  void add(const local_operation::ControlDirectory& control, Receipt receipt) {
    const auto prepared =
        local_operation::prepare_local_operation(control, receipt.family, receipt.key, receipt.request);
    ASSERT_TRUE(prepared) << prepared.error().message();
    // The key must be new to the store. If prepare answers with another alternative than Started,
    // std::get throws and the test fails.
    const auto& started = std::get<local_operation::Started>(*prepared);
    if (receipt.result) {
      const auto completed = local_operation::complete_local_operation(control, started.pending, *receipt.result);
      ASSERT_TRUE(completed) << completed.error().message();
    }
    receipts_.push_back(std::move(receipt));
  }

  // Lists inside the repository.
  test::ProcessResult list(std::vector<std::string> extra, bool human = false) const {
    std::vector<std::string> args{"local-operation", "list"};
    // --human is a global option, so it goes before the command words and not among the extra
    // arguments.
    if (human) args.insert(args.begin(), "--human");
    args.insert(args.end(), extra.begin(), extra.end());
    return qz(args, std::nullopt, root_);
  }

  // The summaries of receipts [from, to) in identifier order.
  json summaries(std::size_t from, std::size_t to) const {
    // Starting from an explicit array makes an empty range compare as [] and not as null. The
    // upper end is clamped, so asking for 6 to 9 of seven receipts yields just the last one.
    json out = json::array();
    for (std::size_t i = from; i < to && i < receipts_.size(); ++i) out.push_back(receipts_[i].summary());
    return out;
  }

  // The expected `list` line for one receipt. Only the odd key has a hand-written escaped form;
  // other keys are simply put in quotes, so a new key that needs escaping would need its own case
  // here.
  std::string human_line(const Receipt& r) const {
    const std::string key = r.key == kOddKey ? std::string(kOddKeyQuoted) : "\"" + r.key + "\"";
    return r.id_text() + " | local_operational (non-authoritative) | " + r.family + " | " + r.state() + " | key=" + key +
           " | request=" + std::to_string(r.request.size()) +
           " bytes | result=" + (r.result ? std::to_string(r.result->size()) + " bytes" : "null");
  }

  std::string human_lines(std::size_t from, std::size_t to) const {
    std::string text;
    // Newlines go between lines and not after the last, so an empty range gives an empty string
    // and callers add the final newline themselves.
    for (std::size_t i = from; i < to && i < receipts_.size(); ++i) text += (text.empty() ? "" : "\n") + human_line(receipts_[i]);
    return text;
  }

  // Relies on SetUp having stored a receipt without a result, since the iterator is dereferenced
  // without a check against end(). With one such receipt the answer does not depend on the sort.
  const Receipt& pending() const {
    return *std::find_if(receipts_.begin(), receipts_.end(), [](const Receipt& r) { return !r.result; });
  }
  // Finds the odd key wherever sorting put it. As in pending(), the receipt must exist.
  const Receipt& quoted() const {
    return *std::find_if(receipts_.begin(), receipts_.end(), [](const Receipt& r) { return r.key == kOddKey; });
  }

  std::string root_;
  // Filled by SetUp and only read afterwards. References returned by pending() and quoted() point
  // into it, so it must not grow while a test holds one.
  std::vector<Receipt> receipts_;  // ascending identifier
};

TEST_F(LocalOperationCommand, ListWithoutPagingIsTheWholeListingWithoutAPage) {
  // Stops the test early if the fixture changed size, before the fixed range 0 to 7 is used.
  ASSERT_EQ(receipts_.size(), 7u);
  const auto result = list({});
  const json expected = {{"command", "local-operation.list"},
                         {"ok", true},
                         {"schema_version", 1},
                         {"data",
                          {{"authoritative", false},
                           {"next_cursor", nullptr},
                           {"operations", summaries(0, 7)},
                           {"state_class", "local_operational"}}}};
  // Compares the raw output and not parsed JSON, so spacing, member order and the final newline
  // count as well as the values.
  EXPECT_EQ(result.out, expected.dump() + "\n");
  EXPECT_EQ(result.exit_status, 0);

  const auto human = list({}, true);
  EXPECT_EQ(human.out, human_lines(0, 7) + "\n");
  // Confirms the escaping and the 11-byte size with literal text, independently of human_line(),
  // which produced the expected value above.
  EXPECT_NE(human.out.find("key=" + std::string(kOddKeyQuoted) + " | request=11 bytes"), std::string::npos) << human.out;
  EXPECT_NE(human.out.find("| fixture.pending | required | key=\"pending-0\" | request=15 bytes | result=null"),
            std::string::npos)
      << human.out;
}

TEST_F(LocalOperationCommand, CursorPagesFollowNextCursorAndCarryNoPage) {
  json seen = json::array();
  std::vector<std::string> args{"--limit", "3"};
  // Seven receipts at three a page give pages of 3, 3 and 1. Each cursor is the identifier of the
  // last row served, so indexes 2 and 5, and the final page has none.
  json expected_cursors = {receipts_[2].id_text(), receipts_[5].id_text(), nullptr};
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    const json data = success_data(list(args), "local-operation.list");
    EXPECT_FALSE(data.contains("page"));
    // At step 2 the range is 6 to 9, which summaries() clamps to the single remaining receipt.
    EXPECT_EQ(data["operations"], summaries(3 * step, 3 * step + 3));
    EXPECT_EQ(data["next_cursor"], expected_cursors[step]);
    for (const json& row : data["operations"]) seen.push_back(row);
    // Leaves before a null cursor is read as a string below. The loop bound stops a listing whose
    // cursor never runs out.
    if (data["next_cursor"].is_null()) break;
    args = {"--limit", "3", "--after", data["next_cursor"].get<std::string>()};
  }
  // The joined pages must equal the full listing, which rules out a row repeated or lost at a page
  // boundary.
  EXPECT_EQ(seen, summaries(0, 7));
}

TEST_F(LocalOperationCommand, OffsetAndCountServeAPage) {
  // Without --limit the page reports 100. An offset past the end is echoed unchanged: 9 stays 9,
  // although the expected range is the empty 7 to 7. In the last row the cursor names index 2, so
  // the page reports offset 3 and, after two rows, next_offset 5.
  struct Row {
    std::vector<std::string> args;
    std::size_t from, to;  // the receipts listed
    json page;
  } rows[] = {
      {{"--count"}, 0, 7,
       {{"count", 7}, {"limit", 100}, {"next_offset", nullptr}, {"offset", 0}, {"returned", 7}, {"truncated", false}}},
      {{"--offset", "2", "--limit", "2"}, 2, 4,
       {{"count", nullptr}, {"limit", 2}, {"next_offset", 4}, {"offset", 2}, {"returned", 2}, {"truncated", true}}},
      {{"--offset", "4", "--limit", "3", "--count"}, 4, 7,
       {{"count", 7}, {"limit", 3}, {"next_offset", nullptr}, {"offset", 4}, {"returned", 3}, {"truncated", false}}},
      {{"--offset", "9", "--count"}, 7, 7,
       {{"count", 7}, {"limit", 100}, {"next_offset", nullptr}, {"offset", 9}, {"returned", 0}, {"truncated", false}}},
      // --count switches a cursor listing to a page that starts after the cursor.
      {{"--after", receipts_[2].id_text(), "--count", "--limit", "2"}, 3, 5,
       {{"count", 7}, {"limit", 2}, {"next_offset", 5}, {"offset", 3}, {"returned", 2}, {"truncated", true}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args[0] + " " + (r.args.size() > 1 ? r.args[1] : ""));
    const json data = success_data(list(r.args), "local-operation.list");
    EXPECT_EQ(data["page"], r.page);
    EXPECT_EQ(data["operations"], summaries(r.from, r.to));
    // A page still offers a cursor beside next_offset while more rows remain. For offset 2 and
    // limit 2 the range ends at 4, so the cursor is the identifier at index 3. An empty range is
    // never truncated, so `to - 1` does not wrap.
    EXPECT_EQ(data["next_cursor"], r.page["truncated"] == true ? json(receipts_[r.to - 1].id_text()) : json(nullptr));
    EXPECT_EQ(data["authoritative"], false);
    EXPECT_EQ(data["state_class"], "local_operational");

    const auto human = list(r.args, true);
    // An empty page prints a sentence in place of rows, even when the offset simply lies past
    // seven existing receipts.
    const std::string lines = r.from == r.to ? "No non-authoritative local operation receipts matched."
                                             : human_lines(r.from, r.to);
    // The count line depends on --count, not on the page being shorter than the total, so a
    // truncated page without that flag prints rows alone.
    const std::string count = r.page["count"].is_null() ? "" : "\nmatched: " + r.page["count"].dump();
    EXPECT_EQ(human.out, lines + count + "\n");
  }
}

TEST_F(LocalOperationCommand, FiltersSelectByFamilyAndState) {
  struct Row {
    std::vector<std::string> args;
    // Every case expects at most one key, so the comparison does not depend on identifier order.
    std::vector<std::string> keys;
  } rows[] = {
      {{"--command-family", "fixture.pending"}, {"pending-0"}},
      {{"--state", "required"}, {"pending-0"}},
      {{"--state", "none", "--command-family", "repository.init"}, {"repo"}},
      {{"--command-family", "no.such.family"}, {}},
      // The store never assigns "blocked"; the filter is accepted and matches nothing.
      {{"--state", "blocked"}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args[1]);
    const json data = success_data(list(r.args), "local-operation.list");
    std::vector<std::string> keys;
    for (const json& row : data["operations"]) keys.push_back(row["idempotency_key"]);
    EXPECT_EQ(keys, r.keys);
  }
  EXPECT_EQ(list({"--state", "blocked"}, true).out, "No non-authoritative local operation receipts matched.\n");
  // A zero count is still printed, below the sentence for an empty listing.
  EXPECT_EQ(list({"--state", "blocked", "--count"}, true).out,
            "No non-authoritative local operation receipts matched.\nmatched: 0\n");
  // The count covers receipts that pass the filter: 1 here, not the 7 in the store.
  EXPECT_EQ(list({"--state", "required", "--count"}, true).out, human_line(pending()) + "\nmatched: 1\n");
}

TEST_F(LocalOperationCommand, ShowPrintsTheRecordOrRefusesAnUnknownReceipt) {
  // Uses the receipt with the odd key so that one record tests both forms: the raw key in JSON and
  // the escaped key in human text.
  const Receipt& done = quoted();
  // Unlike a list row, the shown record carries the request and result themselves, in base64, next
  // to their sizes.
  const json expected_done = {{"authoritative", false},
                              {"canonical_request_base64", encoding::base64_encode(done.request)},
                              {"command_family", "fixture.done"},
                              {"exact_result_base64", encoding::base64_encode(*done.result)},
                              {"idempotency_key", done.key},
                              {"operation_id", done.id_text()},
                              {"recovery_state", "none"},
                              {"request_bytes", done.request.size()},
                              {"request_digest_hex", done.digest_hex()},
                              {"result_bytes", done.result->size()},
                              {"state_class", "local_operational"}};
  EXPECT_EQ(success_data(qz({"local-operation", "show", done.id_text()}, std::nullopt, root_), "local-operation.show"),
            expected_done);
  // Human text gives only the sizes of the stored bytes: 11 for "request +++" and 8 for "result
  // 3".
  EXPECT_EQ(qz({"--human", "local-operation", "show", done.id_text()}, std::nullopt, root_).out,
            "Local operation " + done.id_text() +
                "\nauthority: non-authoritative local operational receipt\ncommand family: fixture.done\n"
                "recovery state: none\nidempotency key: " + std::string(kOddKeyQuoted) + "\nrequest digest: " +
                done.digest_hex() + "\ncanonical request: 11 bytes\nexact result: 8 bytes\n");

  const Receipt& waiting = pending();
  const json shown =
      success_data(qz({"local-operation", "show", waiting.id_text()}, std::nullopt, root_), "local-operation.show");
  EXPECT_EQ(shown["recovery_state"], "required");
  // A pending receipt shows null for both result members, while human text says "pending" where a
  // size would stand.
  EXPECT_EQ(shown["exact_result_base64"], nullptr);
  EXPECT_EQ(shown["result_bytes"], nullptr);
  EXPECT_EQ(shown["canonical_request_base64"], encoding::base64_encode("pending request"));
  const auto human = qz({"--human", "local-operation", "show", waiting.id_text()}, std::nullopt, root_);
  EXPECT_TRUE(human.out.ends_with("\nrecovery state: required\nidempotency key: \"pending-0\"\nrequest digest: " +
                                  waiting.digest_hex() + "\ncanonical request: 15 bytes\nexact result: pending\n"))
      << human.out;

  // The identifier is well formed but its key was never stored, so it gets past argument parsing
  // and fails at the lookup, with exit status 1. A malformed identifier is a usage error with
  // status 2 instead.
  const std::string unknown = LocalOperationId::for_key("never used").value().to_string();
  const json error = failure_error(qz({"local-operation", "show", unknown}, std::nullopt, root_), "local-operation.show");
  EXPECT_EQ(error, (json{{"code", "LOCAL_OPERATION_NOT_FOUND"},
                         {"message", "local Operation " + unknown + " does not exist"},
                         {"details", {{"operation_id", unknown}}}}));
  const auto human_error = qz({"--human", "local-operation", "show", unknown}, std::nullopt, root_);
  EXPECT_EQ(human_error.exit_status, 1);
  // In human mode a failure leaves standard output empty and puts its single line on standard
  // error.
  EXPECT_EQ(human_error.out, "");
  EXPECT_EQ(human_error.err, "error [LOCAL_OPERATION_NOT_FOUND]: local Operation " + unknown + " does not exist\n");
}

TEST_F(LocalOperationCommand, RefusesBadListRequests) {
  // Two kinds of refusal meet here: values the parser accepts but the command rejects exit with 1,
  // and malformed command lines exit with 2. Limits 0 and 1001 sit just outside the accepted range
  // of 1 to 1000, and --count does not widen it.
  struct Row {
    std::vector<std::string> args;
    int exit_status;
    std::string code;
    std::string message;  // empty: not compared (the parser's text)
  } rows[] = {
      {{"local-operation", "list", "--limit", "0"}, 1, "INVALID_ARGUMENT",
       "invalid argument: local-operation list limit must be between 1 and 1000"},
      {{"local-operation", "list", "--limit", "1001", "--count"}, 1, "INVALID_ARGUMENT",
       "invalid argument: local-operation list limit must be between 1 and 1000"},
      {{"local-operation", "list", "--command-family", "Upper"}, 1, "INVALID_ARGUMENT",
       "invalid argument: local-operation command family must be a lowercase ASCII token"},
      {{"local-operation", "list", "--offset", "1", "--after", receipts_[0].id_text()}, 2, "CLI_USAGE", ""},
      {{"local-operation", "show", "local-operation:v1:b3:00"}, 2, "CLI_USAGE", ""},
      {{"local-operation"}, 2, "CLI_USAGE", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args.back());
    const auto result = qz(r.args, std::nullopt, root_);
    EXPECT_EQ(result.exit_status, r.exit_status);
    const json doc = envelope(result);
    EXPECT_EQ(doc["error"]["code"], r.code);
    // Each row with a message is a `list` request, so the command name can be fixed here. The
    // usage rows include `show` and a bare `local-operation`, for which that name would not hold.
    if (!r.message.empty()) {
      EXPECT_EQ(doc["error"]["message"], r.message);
      EXPECT_EQ(doc["command"], "local-operation.list");
    }
  }
}

}  // namespace local_operation_test
}  // namespace
}  // namespace quorl::cli::command_test
