// `qz lease` end to end through the real program: every document checked
// whole against its shape, the scope and TTL read before the core is
// called, the conflict between Runs with its details, renewal and release
// retried and refused, the inspection and the lists (complete and paged,
// filtered) in both output modes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/command_fixture.hpp"
#include "cli/document_shapes.hpp"

namespace quorl::cli::command_test {
namespace {
namespace lease_test {

namespace shapes = quorl::test::shapes;
using quorl::test::shape::matches;
using quorl::test::shape::object;
using quorl::test::shape::Shape;

// "{seconds}.{nanoseconds, nine digits}" of a Timestamp document.
std::string time_text(const json& timestamp) {
  std::string nanos = std::to_string(timestamp["nanoseconds"].get<std::uint64_t>());
  return std::to_string(timestamp["seconds"].get<std::int64_t>()) + "." + std::string(9 - nanos.size(), '0') + nanos;
}

class LeaseCommand : public RepositoryCommandTest {
 protected:
  void SetUp() override {
    RepositoryCommandTest::SetUp();
    actor_ = ok({"actor", "register", "--type", "agent", "--name", "builder", "--idempotency-key", "actor"},
                "actor.register")
                 .value("actor_id", "");
    change_ = ok({"change", "create", "--actor", actor_, "--intent", "coordinate", "--idempotency-key", "change"},
                 "change.create")
                  .value("change_id", "");
    base_ = create_checkpoint(root_, "base");
    run_ = start_run("run-1");
    other_ = start_run("run-2");
  }

  std::string start_run(const std::string& key) const {
    return ok({"run", "start", "--change", change_, "--actor", actor_, "--base-checkpoint", base_,
               "--idempotency-key", key},
              "run.start")
        .value("run_id", "");
  }

  // A refusal with `code`, `details` and the exact `message`.
  json refusal(const std::vector<std::string>& args, const std::string& command, const std::string& code,
               const Shape& details, const std::string& message) const {
    const auto r = run(args);
    EXPECT_EQ(r.exit_status, 1) << r.out << r.err;
    const json doc = envelope(r);
    EXPECT_TRUE(matches(doc, shapes::failure(command, code, details))) << r.out;
    EXPECT_EQ(doc["error"].value("message", ""), message);
    return doc["error"]["details"];
  }

  json acquire(const std::string& run_id, const std::string& scope, const std::string& mode, const std::string& key,
               const std::string& ttl = "600") const {
    return document({"lease", "acquire", "--run", run_id, "--scope", scope, "--mode", mode, "--ttl", ttl,
                     "--idempotency-key", key},
                    "lease.acquire", shapes::lease_acquisition());
  }

  std::string actor_, change_, base_, run_, other_;
};

TEST_F(LeaseCommand, AcquireRenewReleaseAndTheirRetries) {
  const std::vector<std::string> acquire_args = {"lease", "acquire", "--run", run_, "--scope", "src/**",
                                                 "--ttl", "600", "--idempotency-key", "take"};
  const json first = document(acquire_args, "lease.acquire", shapes::lease_acquisition());
  EXPECT_EQ(first["replayed"], false);
  EXPECT_EQ(first["overlaps"], json::array());
  const json& lease = first["lease"];
  const std::string id = lease["lease_id"];
  EXPECT_EQ(lease["mode"], "advisory");
  EXPECT_EQ(lease["status"], "active");
  EXPECT_EQ(lease["scope"], (json{{"kind", "prefix"}, {"path", ascii_path_json("src")}}));
  EXPECT_EQ(lease["run_id"], run_);
  EXPECT_EQ(lease["change_id"], change_);
  EXPECT_EQ(lease["actor_id"], actor_);
  EXPECT_EQ(lease["acquisition_event_id"], first["operation_id"]);
  EXPECT_EQ(lease["released_at"], nullptr);
  EXPECT_EQ(lease["expires_at"]["seconds"].get<std::int64_t>() - lease["acquired_at"]["seconds"].get<std::int64_t>(),
            600);
  EXPECT_EQ(lease["expires_at"]["nanoseconds"], lease["acquired_at"]["nanoseconds"]);

  json again = document(acquire_args, "lease.acquire", shapes::lease_acquisition());
  EXPECT_EQ(again["replayed"], true);
  again["replayed"] = false;
  EXPECT_EQ(again, first);
  std::vector<std::string> human_args = acquire_args;
  EXPECT_EQ(human(human_args), id);

  const std::vector<std::string> renew_args = {"lease", "renew", id, "--ttl", "1200", "--idempotency-key", "extend"};
  const json renewed = document(renew_args, "lease.renew", shapes::lease_mutation());
  EXPECT_EQ(renewed["replayed"], false);
  EXPECT_EQ(renewed["latest_event_id"], renewed["operation_id"]);
  EXPECT_EQ(renewed["lease_id"], id);
  // The key may stand before the ID.
  EXPECT_EQ(document({"lease", "renew", "--ttl", "1200", "--idempotency-key", "extend", id}, "lease.renew",
                     shapes::lease_mutation())["replayed"],
            true);
  EXPECT_EQ(human(renew_args), id);

  const std::vector<std::string> release_args = {"lease", "release", id, "--idempotency-key", "done"};
  const json released = document(release_args, "lease.release", shapes::lease_mutation());
  EXPECT_EQ(released["status"], "released");
  EXPECT_EQ(released["latest_event_id"], released["operation_id"]);
  EXPECT_NE(released["released_at"], nullptr);
  EXPECT_EQ(document(release_args, "lease.release", shapes::lease_mutation())["replayed"], true);

  const json details =
      refusal({"lease", "release", id, "--idempotency-key", "again"}, "lease.release", "LEASE_NOT_ACTIVE",
              shapes::lease_not_active_details(), "Lease " + id + " is not active (status released)");
  EXPECT_EQ(details, (json{{"lease_id", id}, {"status", "released"}}));
  refusal({"lease", "renew", id, "--ttl", "60", "--idempotency-key", "late"}, "lease.renew", "LEASE_NOT_ACTIVE",
          shapes::lease_not_active_details(), "Lease " + id + " is not active (status released)");
  refusal({"lease", "acquire", "--run", run_, "--scope", "src/**", "--ttl", "601", "--idempotency-key", "take"},
          "lease.acquire", "IDEMPOTENCY_KEY_CONFLICT", shapes::idempotency_key_conflict_details(true),
          "idempotency key `take` for Actor " + actor_ + " was already used for a different request");
}

TEST_F(LeaseCommand, ExclusiveScopesConflictAcrossRunsAndAdvisoryOnesCoexist) {
  const json held = acquire(run_, "src/**", "exclusive", "held");
  const std::string id = held["lease"]["lease_id"];
  const json details = refusal(
      {"lease", "acquire", "--run", other_, "--scope", "src/main.c", "--ttl", "60", "--idempotency-key", "try"},
      "lease.acquire", "LEASE_CONFLICT", shapes::lease_conflict_details(),
      "Lease " + id + " held by Run " + run_ + " conflicts with the requested scope");
  EXPECT_EQ(details, (json{{"lease_id", id},
                           {"run_id", run_},
                           {"scope", {{"kind", "prefix"}, {"path", ascii_path_json("src")}}}}));

  const json advisory = acquire(run_, "docs", "advisory", "docs-1");
  const json beside = acquire(other_, "docs", "advisory", "docs-2");
  ASSERT_EQ(beside["overlaps"].size(), 1u);
  EXPECT_EQ(beside["overlaps"][0],
            (json{{"actor_id", actor_},
                  {"expires_at", advisory["lease"]["expires_at"]},
                  {"lease_id", advisory["lease"]["lease_id"]},
                  {"mode", "advisory"},
                  {"run_id", run_},
                  {"scope", {{"kind", "exact"}, {"path", ascii_path_json("docs")}}}}));

  ok({"lease", "release", id, "--idempotency-key", "free"}, "lease.release");
  EXPECT_EQ(acquire(other_, "src/main.c", "exclusive", "try")["overlaps"], json::array());
}

// The scope as the arm reads it from --scope and --scope-kind, and the TTL
// bounds, both judged before the core is called.
TEST_F(LeaseCommand, ScopeAndTtlAreReadBeforeTheCore) {
  struct ScopeCase {
    std::vector<std::string> options;
    std::string kind;  // empty: refused with `message`
    std::string path;
    std::string message;
  };
  const std::string glob = "invalid argument: invalid Lease scope: unsupported glob metacharacter; Lease accepts only `**` or terminal `/**`";
  const std::string empty = "invalid argument: Lease scope must not be empty; use `**` for the repository root";
  const std::vector<ScopeCase> cases = {
      {{"--scope", "**"}, "prefix", "", ""},
      {{"--scope", "src/**"}, "prefix", "src", ""},
      {{"--scope", "src"}, "exact", "src", ""},
      {{"--scope", "**", "--scope-kind", "exact"}, "exact", "**", ""},
      {{"--scope", "a/b", "--scope-kind", "prefix"}, "prefix", "a/b", ""},
      {{"--scope", "src/*.rs"}, "", "", glob},
      {{"--scope", "/**"}, "", "", "invalid argument: invalid Lease scope: root Prefix must use the canonical `**` spelling"},
      {{"--scope", ""}, "", "", empty},
      {{"--scope", "", "--scope-kind", "prefix"}, "", "", empty},
      {{"--scope", "", "--scope-kind", "exact"}, "", "", empty},
      {{"--scope", ".quorl/x"}, "", "", "invalid argument: invalid Lease scope: top-level `.quorl` is reserved"},
  };
  int n = 0;
  for (const ScopeCase& c : cases) {
    std::vector<std::string> args = {"lease", "acquire", "--run", run_, "--ttl", "60", "--idempotency-key",
                                     "scope-" + std::to_string(++n)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(c.options.size() > 1 ? c.options[1] : "");
    if (c.kind.empty()) {
      refusal(args, "lease.acquire", "INVALID_ARGUMENT", shapes::no_details(), c.message);
      continue;
    }
    const json data = document(args, "lease.acquire", shapes::lease_acquisition());
    EXPECT_EQ(data["lease"]["scope"], (json{{"kind", c.kind}, {"path", ascii_path_json(c.path)}}));
  }

  const std::string ttl = "invalid argument: Lease TTL must be in 1..=86400 seconds";
  for (const char* bad : {"0", "86401", "18446744073709551615"}) {
    refusal({"lease", "acquire", "--run", run_, "--scope", "t", "--ttl", bad, "--idempotency-key", "ttl"},
            "lease.acquire", "INVALID_ARGUMENT", shapes::no_details(), ttl);
    refusal({"lease", "renew", "lease:v1:b3:" + std::string(64, '0'), "--ttl", bad, "--idempotency-key", "ttl"},
            "lease.renew", "INVALID_ARGUMENT", shapes::no_details(), ttl);
  }
  EXPECT_EQ(acquire(run_, "t", "advisory", "ttl-max", "86400")["lease"]["status"], "active");
  for (const char* usage : {"1.5", "-1", "18446744073709551616"})
    EXPECT_EQ(run({"lease", "acquire", "--run", run_, "--scope", "t", "--ttl", usage, "--idempotency-key", "u"})
                  .exit_status,
              2)
        << usage;
  EXPECT_EQ(run({"lease"}).exit_status, 2);
  EXPECT_EQ(run({"lease", "acquire", "--run", run_, "--run", run_, "--scope", "t", "--ttl", "1",
                 "--idempotency-key", "u"})
                .exit_status,
            2);
}

TEST_F(LeaseCommand, InspectionInBothOutputModes) {
  const json acquired = acquire(run_, "src/**", "exclusive", "held");
  const json& lease = acquired["lease"];
  const std::string id = lease["lease_id"];
  const json inspected = document({"lease", "inspect", id}, "lease.inspect", shapes::lease_inspection());
  json expected = lease;
  EXPECT_EQ(inspected["lease"], expected);

  const std::string text = human({"lease", "inspect", id});
  const std::string evaluated = text.substr(text.rfind("evaluated: ") + 11);
  EXPECT_EQ(text, "Lease " + id + "\nstatus: active\nmode: exclusive\nactor: " + actor_ + "\nchange: " + change_ +
                      "\nrun: " + run_ + "\nscope: src/**\nacquired: " + time_text(lease["acquired_at"]) +
                      "\nexpires: " + time_text(lease["expires_at"]) + "\nreleased: null\nacquisition event: " +
                      std::string(lease["acquisition_event_id"]) + "\nlatest event: " +
                      std::string(lease["latest_event_id"]) + "\nevaluated: " + evaluated);
  EXPECT_EQ(evaluated.size(), evaluated.find('.') + 10) << evaluated;

  const std::string unknown = "lease:v1:b3:" + std::string(64, 'a');
  refusal({"lease", "inspect", unknown}, "lease.inspect", "LEASE_NOT_FOUND", shapes::lease_not_found_details(),
          "Lease " + unknown + " does not exist");
  EXPECT_EQ(run({"lease", "inspect", run_}).exit_status, 2);
}

TEST_F(LeaseCommand, ListsAreFilteredAndPagedExactly) {
  const json a = acquire(run_, "lib/**", "advisory", "a")["lease"];
  const json b = acquire(other_, "docs", "exclusive", "b")["lease"];
  const json c = acquire(run_, "src", "advisory", "c")["lease"];
  ok({"lease", "release", c["lease_id"], "--idempotency-key", "free-c"}, "lease.release");
  const std::string ida = a["lease_id"], idb = b["lease_id"], idc = c["lease_id"];

  auto ids_of = [](const json& data) {
    std::vector<std::string> ids;
    for (const json& l : data["leases"]) ids.push_back(l["lease_id"]);
    return ids;
  };
  struct FilterCase {
    std::vector<std::string> options;
    std::vector<std::string> expected;
    json filters;
  };
  const json none = {{"actor_id", nullptr}, {"change_id", nullptr}, {"mode", nullptr}, {"run_id", nullptr},
                     {"status", nullptr}};
  auto with = [&](const char* key, const json& value) {
    json f = none;
    f[key] = value;
    return f;
  };
  const std::vector<FilterCase> cases = {
      {{}, {ida, idb, idc}, none},
      {{"--run", run_}, {ida, idc}, with("run_id", run_)},
      {{"--actor", actor_}, {ida, idb, idc}, with("actor_id", actor_)},
      {{"--change", change_}, {ida, idb, idc}, with("change_id", change_)},
      {{"--mode", "exclusive"}, {idb}, with("mode", "exclusive")},
      {{"--status", "released"}, {idc}, with("status", "released")},
      {{"--status", "active"}, {ida, idb}, with("status", "active")},
      {{"--status", "expired"}, {}, with("status", "expired")},
  };
  for (const FilterCase& f : cases) {
    std::vector<std::string> args = {"lease", "list"};
    args.insert(args.end(), f.options.begin(), f.options.end());
    SCOPED_TRACE(f.options.empty() ? "no filter" : f.options[0]);
    const json complete = document(args, "lease.list", shapes::lease_list(false));
    EXPECT_EQ(ids_of(complete), f.expected);
    EXPECT_EQ(complete["filters"], f.filters);
    args.insert(args.end(), {"--count"});
    const json paged = document(args, "lease.list", shapes::lease_list(true));
    EXPECT_EQ(ids_of(paged), f.expected);
    EXPECT_EQ(paged["page"]["count"], f.expected.size());
  }

  const json page = document({"lease", "list", "--offset", "1", "--limit", "1"}, "lease.list", shapes::lease_list(true));
  EXPECT_EQ(ids_of(page), std::vector<std::string>{idb});
  EXPECT_EQ(page["page"], (json{{"count", nullptr},
                                {"limit", 1},
                                {"next_offset", 2},
                                {"offset", 1},
                                {"returned", 1},
                                {"truncated", true}}));
  const json last = document({"lease", "list", "--offset", "2", "--limit", "5", "--count"}, "lease.list",
                             shapes::lease_list(true));
  EXPECT_EQ(ids_of(last), std::vector<std::string>{idc});
  EXPECT_EQ(last["page"], (json{{"count", 3}, {"limit", 5}, {"next_offset", nullptr}, {"offset", 2},
                                {"returned", 1}, {"truncated", false}}));
  EXPECT_EQ(run({"lease", "list", "--limit", "101"}).exit_status, 2);

  const std::string line_a = ida + " | active | advisory | run=" + run_ + " | scope=lib/** | expires=" +
                             time_text(a["expires_at"]);
  const std::string line_b = idb + " | active | exclusive | run=" + other_ + " | scope=docs | expires=" +
                             time_text(b["expires_at"]);
  EXPECT_EQ(human({"lease", "list", "--status", "active"}), line_a + "\n" + line_b);
  EXPECT_EQ(human({"lease", "list", "--status", "active", "--count"}), line_a + "\n" + line_b + "\nmatched: 2");
  EXPECT_EQ(human({"lease", "list", "--status", "expired", "--count"}), "matched: 0");
}

// ---- The repairs of an Operation that holds a Lease ----

TEST_F(LeaseCommand, CompensationReleasesTheLeaseOfAnAcquisitionOrRenewal) {
  const json acquired = acquire(run_, "src/**", "exclusive", "held");
  const std::string source = acquired["operation_id"];
  const std::string id = acquired["lease"]["lease_id"];
  const std::vector<std::string> args = {"operation", "compensate", source, "--actor", actor_,
                                         "--idempotency-key", "undo", "release"};
  const json first = document(args, "operation.compensate", shapes::lease_compensation_document());
  EXPECT_EQ(first["replayed"], false);
  EXPECT_EQ(first["operation_id"], first["compensation_operation_id"]);
  EXPECT_EQ(first["source_operation_id"], source);
  EXPECT_EQ(first["actor_id"], actor_);
  EXPECT_EQ(first["lease"]["status"], "released");
  EXPECT_EQ(first["lease"]["latest_event_id"], first["operation_id"]);
  const std::string compensation = first["operation_id"];

  // Options before or after the ID; the retry answers the same Operation.
  json again = document({"operation", "compensate", "--actor", actor_, source, "--idempotency-key", "undo", "release"},
                        "operation.compensate", shapes::lease_compensation_document());
  EXPECT_EQ(again["replayed"], true);
  again["replayed"] = false;
  EXPECT_EQ(again, first);
  EXPECT_EQ(human(args), source + " -> " + compensation + " (lease_released)");

  const json shown = ok({"operation", "show", compensation}, "operation.show");
  EXPECT_EQ(shown["summary"]["compensates_operation_id"], source);
  EXPECT_EQ(shown["summary"]["generation"], "native");
  EXPECT_EQ(shown["summary"]["semantic_event_type"], "lease_released");

  // A plain release under the compensation's key is another request.
  refusal({"lease", "release", id, "--idempotency-key", "undo"}, "lease.release", "IDEMPOTENCY_KEY_CONFLICT",
          shapes::idempotency_key_conflict_details(true),
          "idempotency key `undo` for Actor " + actor_ + " was already used for a different request");
  // The Lease is released: a second compensation under a new key is refused.
  refusal({"operation", "compensate", source, "--actor", actor_, "--idempotency-key", "undo-2", "release"},
          "operation.compensate", "LEASE_NOT_ACTIVE", shapes::lease_not_active_details(),
          "Lease " + id + " is not active (status released)");

  // A renewal names its Lease as well.
  const json other = acquire(run_, "docs", "advisory", "docs");
  const json renewed = ok({"lease", "renew", std::string(other["lease"]["lease_id"]), "--ttl", "900",
                           "--idempotency-key", "renew"},
                          "lease.renew");
  const json from_renewal =
      document({"operation", "compensate", renewed["operation_id"], "--actor", actor_, "--idempotency-key", "undo-3",
                "release"},
               "operation.compensate", shapes::lease_compensation_document());
  EXPECT_EQ(from_renewal["lease"]["lease_id"], other["lease"]["lease_id"]);
  EXPECT_EQ(from_renewal["lease"]["status"], "released");
}

TEST_F(LeaseCommand, CompensationReleasesTheIntentReservationOfAReservation) {
  const json reserved = ok({"intent", "reserve", "--run", run_, "--operation", "edit", "--summary", "s", "--target",
                            "api", "--idempotency-key", "plan"},
                           "intent.reserve");
  const std::string source = reserved["operation_id"];
  const std::vector<std::string> args = {"operation", "compensate", source, "--actor", actor_,
                                         "--idempotency-key", "undo", "release"};
  const json first = document(args, "operation.compensate", shapes::intent_compensation_document());
  EXPECT_EQ(first["intent_reservation"]["intent_reservation_id"],
            reserved["reservation"]["intent_reservation_id"]);
  EXPECT_EQ(first["intent_reservation"]["status"], "released");
  EXPECT_EQ(document(args, "operation.compensate", shapes::intent_compensation_document())["replayed"], true);
  EXPECT_EQ(human(args), source + " -> " + std::string(first["operation_id"]) + " (intent_released)");

  const std::string stranger =
      ok({"actor", "register", "--type", "agent", "--name", "stranger", "--idempotency-key", "stranger"},
         "actor.register")["actor_id"];
  refusal({"operation", "compensate", source, "--actor", stranger, "--idempotency-key", "k", "release"},
          "operation.compensate", "OPERATION_NOT_COMPENSATABLE", shapes::operation_not_compensatable_details(),
          "Operation " + source + " cannot be compensated: Intent compensation must use owning Actor " + actor_ +
              ", not " + stranger);
}

TEST_F(LeaseCommand, CompensationRefusals) {
  const json acquired = acquire(run_, "src/**", "exclusive", "held");
  const std::string source = acquired["operation_id"];
  const std::string stranger =
      ok({"actor", "register", "--type", "agent", "--name", "stranger", "--idempotency-key", "stranger"},
         "actor.register")["actor_id"];
  const json released = ok({"lease", "release", std::string(acquired["lease"]["lease_id"]), "--idempotency-key",
                            "free"},
                           "lease.release");
  const std::string change_event = ok({"operation", "log", "--event-type", "change_created"},
                                      "operation.log")["operations"][0]["operation_id"];
  const std::string events_before = ok({"operation", "log", "--limit", "1000"}, "operation.log").dump();

  struct Refused {
    std::string source;
    std::string actor;
    std::string code;
    std::string message;
  };
  const std::string unknown = "event:v1:b3:" + std::string(64, 'e');
  const std::vector<Refused> cases = {
      {released["operation_id"], actor_, "OPERATION_NOT_COMPENSATABLE",
       "Operation " + std::string(released["operation_id"]) +
           " cannot be compensated: lease_released has no defined release compensation"},
      {change_event, actor_, "OPERATION_NOT_COMPENSATABLE",
       "Operation " + change_event + " cannot be compensated: change_created has no defined release compensation"},
      {source, stranger, "OPERATION_NOT_COMPENSATABLE",
       "Operation " + source + " cannot be compensated: Lease compensation must use owning Actor " + actor_ +
           ", not " + stranger},
      {unknown, actor_, "OPERATION_NOT_FOUND", "Operation " + unknown + " does not exist"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.message);
    const Shape details = c.code == "OPERATION_NOT_FOUND" ? object({{"operation_id", shapes::identifier("event")}})
                                                          : shapes::operation_not_compensatable_details();
    refusal({"operation", "compensate", c.source, "--actor", c.actor, "--idempotency-key", "k", "release"},
            "operation.compensate", c.code, details, c.message);
  }
  EXPECT_EQ(ok({"operation", "log", "--limit", "1000"}, "operation.log").dump(), events_before);
  // A revert without its Change and expected `main`, and a bare compensate, are usage errors.
  EXPECT_EQ(run({"operation", "compensate", source, "--actor", actor_, "--idempotency-key", "k", "revert-accepted"})
                .exit_status,
            2);
  EXPECT_EQ(run({"operation", "compensate", source, "--actor", actor_, "--idempotency-key", "k"}).exit_status, 2);
  EXPECT_EQ(run({"operation", "compensate", source, "release"}).exit_status, 2);
}

TEST_F(LeaseCommand, RestoreVerifiesTheIndexAndRepairsOnlyIt) {
  const std::string source = acquire(run_, "src/**", "exclusive", "held")["operation_id"];
  const std::string index = root_ + "/.quorl/index.db";
  const std::vector<std::string> args = {"operation", "restore", source, "--to", "after"};

  const std::string before = read_file(index);
  const json verified = document(args, "operation.restore", shapes::operation_restore_document());
  EXPECT_EQ(verified["state"], "verified_after_state");
  EXPECT_EQ(verified["index_rebuilt"], false);
  EXPECT_EQ(verified["operation"], ok({"operation", "show", source}, "operation.show"));
  EXPECT_EQ(read_file(index), before);

  fs::remove(index);
  const json rebuilt = document(args, "operation.restore", shapes::operation_restore_document());
  EXPECT_EQ(rebuilt["state"], "derived_index_rebuilt");
  EXPECT_EQ(rebuilt["index_rebuilt"], true);
  EXPECT_EQ(rebuilt["operation"], verified["operation"]);
  EXPECT_TRUE(fs::exists(index));
  EXPECT_EQ(human(args), source + " verified_after_state");

  write_file(index, "not a database");
  EXPECT_EQ(document(args, "operation.restore", shapes::operation_restore_document())["state"],
            "derived_index_rebuilt");

  fs::remove(index);
  const std::string unknown = "event:v1:b3:" + std::string(64, 'e');
  refusal({"operation", "restore", unknown, "--to", "after"}, "operation.restore", "OPERATION_NOT_FOUND",
          object({{"operation_id", shapes::identifier("event")}}), "Operation " + unknown + " does not exist");
  EXPECT_FALSE(fs::exists(index));
  EXPECT_EQ(run({"operation", "restore", source}).exit_status, 2);
  EXPECT_EQ(run({"operation", "restore", source, "--to", "before"}).exit_status, 2);
}

}  // namespace lease_test
}  // namespace
}  // namespace quorl::cli::command_test
