// The program with and without its replay checkpoint on large generated
// histories at every readable format that has Integration (10 to 14): every
// read answers alike on the history as generated, and after each of a run of
// random keyed writes of many families made through the program. At the
// current format the same with and without the proven query index, whose
// pages and shows of every kind a write through the program makes
// available, over their filters, orders, offsets and counts; and the same
// with the replay indexes the checkpoint stores and with them rebuilt from
// the Events, over writes that acquire, renew and release Leases beside the
// history's expired ones, reserve and release Intent Reservations and
// declare depends_on Relations on a history that holds Workspaces.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/formats.hpp"
#include "cli/commands/checkpoint_differential.hpp"
#include "history/event_type.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/index/proven_index.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "ledger/scaled_history.hpp"
#include "repository/repository.hpp"

namespace quorl::cli::command_test {
namespace {
namespace replay_checkpoint_scale_test {

namespace h = quorl::history;
namespace rc = ledger::replay_checkpoint;

struct Scale {
  std::uint32_t format;
  std::size_t events;
  // Random keyed writes made through the program after the first reads.
  int appends;
  // The second run ignores the proven query index instead of the replay
  // checkpoint.
  bool index_reads = false;
  // The second run rebuilds the replay indexes from the Events instead of
  // taking those the checkpoint stores.
  bool stored_indexes = false;
  // The second run finds canonical main's acceptances by a visit of every
  // Event instead of the replay's index of them.
  bool acceptance_index = false;
};

std::string to_string(const Scale& s) {
  return "format" + std::to_string(s.format) + "_" + std::to_string(s.events) + "events_" +
         std::to_string(s.appends) + "appends" + (s.index_reads ? "_indexreads" : "") +
         (s.stored_indexes ? "_storedindexes" : "") + (s.acceptance_index ? "_acceptanceindex" : "");
}

// Printed by name: gtest's dump of the bytes would put padding into the
// names ctest keeps its timings under.
void PrintTo(const Scale& s, std::ostream* out) { *out << to_string(s); }

std::string scale_name(const ::testing::TestParamInfo<Scale>& info) { return to_string(info.param); }

class CheckpointAtScale;

// Keyed writes of every family the format admits, chosen at random among
// those the state allows, each retried with the checkpoint ignored.
class RandomWriter {
 public:
  RandomWriter(CheckpointAtScale& test, const ledger::test::ScaledHistory& history, std::uint32_t format)
      : test_(test),
        format_(format),
        base_(history.main_checkpoint.to_string()),
        main_event_(history.main_event.to_string()),
        actors_{history.lead.to_string()} {}

  void step(int n);

  enum class Kind {
    RegisterActor,
    CreateChange,
    RejectChange,
    StartRun,
    CompleteRun,
    FailRun,
    AttachEvidence,
    AcquireLease,
    ReleaseLease,
    RenewLease,
    ReserveIntent,
    ReleaseIntent,
    DeclareRelation,
    CreateTag,
    // Drawn only when asked for (draw_among): an exclusive Lease over a held
    // one's scope, from another Run, refused alike both ways.
    ConflictingLease
  };
  // Whether a write of `kind` was made.
  bool made(Kind kind) const { return made_.contains(kind); }
  // Draws only among `kinds` from now on.
  void draw_among(std::vector<Kind> kinds) { kinds_ = std::move(kinds); }

 private:
  bool allowed(Kind kind) const;
  template <class T>
  T& pick(std::vector<T>& from) {
    return from[random_() % from.size()];
  }
  template <class T>
  T take(std::vector<T>& from) {
    const std::size_t which = random_() % from.size();
    T out = from[which];
    from.erase(from.begin() + static_cast<std::ptrdiff_t>(which));
    return out;
  }

  CheckpointAtScale& test_;
  std::uint32_t format_;
  std::string base_;
  std::string main_event_;
  std::mt19937 random_{49};
  std::vector<std::string> actors_;
  std::vector<std::string> open_changes_;  // created, no Run yet: may be rejected
  std::vector<std::string> live_changes_;  // created and not rejected
  std::vector<std::string> runs_;          // started, not ended
  // Held Leases and active Intent Reservations, with their Runs: both end
  // when the Run ends.
  std::vector<std::pair<std::string, std::string>> leases_;
  std::vector<std::pair<std::string, std::string>> intents_;
  void end_run(const std::string& run) {
    std::erase_if(leases_, [&](const auto& held) { return held.second == run; });
    std::erase_if(intents_, [&](const auto& held) { return held.second == run; });
  }
  std::set<std::pair<std::string, std::string>> declared_;
  std::set<Kind> made_;
  std::vector<Kind> kinds_;
  // The scope each Lease acquired here covers, without its "/**".
  std::map<std::string, std::string> scopes_;
};

class CheckpointAtScale : public CheckpointDifferentialTest, public ::testing::WithParamInterface<Scale> {
 protected:
  void SetUp() override {
    history_ = ledger::test::build_scaled_history(lab_, GetParam().format, GetParam().events);
    root_ = lab_.repo().root;
    if (GetParam().index_reads) switch_ = "QUORL_TEST_IGNORE_INDEX_READS";
    if (GetParam().stored_indexes) switch_ = "QUORL_TEST_IGNORE_STORED_REPLAY_INDEXES";
    if (GetParam().acceptance_index) switch_ = "QUORL_TEST_IGNORE_ACCEPTANCE_INDEX";
  }

  // The first `field` of the first item of the first list in the document
  // `args` print; empty when it lists nothing.
  std::string first_id(const std::vector<std::string>& args, std::string_view field) {
    const test::ProcessResult listed = run(args);
    const json doc = json::parse(listed.out, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.value("ok", false)) return "";
    for (const auto& [key, value] : doc["data"].items())
      if (value.is_array() && !value.empty() && value[0].contains(field)) return value[0][field];
    return "";
  }

  // The pages and shows a proven index answers: each kind over its filters,
  // both orders where it has them, a middle page with its count, a record of
  // the history. Lease pages print the time they are evaluated at, so they
  // are compared with a fixed clock by the row readers' own tests.
  std::vector<std::vector<std::string>> index_reads() {
    std::vector<std::vector<std::string>> c;
    for (const char* order : {"oldest-first", "newest-first"}) {
      c.push_back({"run", "list", "--limit", "20", "--order", order});
      c.push_back({"run", "list", "--limit", "5", "--status", "completed", "--order", order, "--count"});
      c.push_back({"run", "list", "--limit", "5", "--detail", "summary", "--order", order});
      c.push_back({"selection", "list", "--limit", "10", "--order", order, "--count"});
      c.push_back({"selection", "list", "--limit", "5", "--detail", "summary", "--order", order});
      c.push_back({"evidence", "list", "--limit", "10", "--order", order});
      c.push_back({"evidence", "list", "--limit", "5", "--result", "pass", "--order", order, "--count"});
      c.push_back({"evidence", "list", "--limit", "5", "--detail", "summary", "--order", order});
    }
    c.push_back({"run", "list", "--limit", "5", "--offset", "3", "--count"});
    c.push_back({"run", "list", "--limit", "5", "--actor", history_->lead.to_string(), "--count"});
    c.push_back({"candidate", "list", "--limit", "10", "--count"});
    c.push_back({"candidate", "list", "--limit", "5", "--status", "proposed", "--offset", "1"});
    c.push_back({"candidate", "list", "--limit", "5", "--detail", "summary"});
    c.push_back({"intent", "list", "--limit", "10", "--count"});
    c.push_back({"intent", "list", "--limit", "5", "--status", "ended"});
    c.push_back({"relation", "list", "--limit", "10"});
    c.push_back({"relation", "list", "--limit", "3", "--offset", "2"});
    c.push_back({"tag", "list", "--limit", "10", "--count"});
    c.push_back({"tag", "list", "--limit", "2", "--offset", "1", "--count"});
    for (const std::string& tag : history_->tags) c.push_back({"tag", "show", tag});
    const std::pair<std::vector<std::string>, std::string_view> shown[] = {
        {{"run", "list", "--limit", "1"}, "run_id"},
        {{"selection", "list", "--limit", "1"}, "event_id"},
        {{"evidence", "list", "--limit", "1"}, "evidence_id"},
    };
    for (std::size_t i = 0; i < std::size(shown); ++i) {
      const std::string id = first_id(shown[i].first, shown[i].second);
      if (!id.empty()) c.push_back({shown[i].first[0], "show", id});
    }
    return c;
  }

  // Refusals a proven index must leave to the written path: a missing
  // record, a limit out of range.
  static std::vector<std::vector<std::string>> index_refusals() {
    return {{"run", "show", "run:v1:b3:" + std::string(64, '0')},
            {"evidence", "show", "evidence:v1:b3:" + std::string(64, '0')},
            {"selection", "show", "event:v1:b3:" + std::string(64, '0')},
            {"candidate", "list", "--limit", "0"},
            {"tag", "show", "absent"},
            {"tag", "show", "not a tag name"},
            {"tag", "list", "--limit", "0"}};
  }

  // The common reads, paged and filtered reads, and the records of this history.
  std::vector<std::vector<std::string>> reads() const {
    std::vector<std::vector<std::string>> commands = history_reads();
    commands.push_back({"log", "--limit", "100"});
    commands.push_back({"log", "--limit", "100", "--order", "newest-first"});
    commands.push_back({"selection", "list", "--limit", "10", "--order", "newest-first"});
    commands.push_back({"change", "list", "--limit", "100", "--order", "newest-first"});
    commands.push_back({"change", "list", "--status", "rejected", "--count"});
    commands.push_back({"run", "list", "--limit", "50", "--offset", "20"});
    // Canonical main's history of acceptances.
    commands.push_back({"working-copy", "status"});
    commands.push_back({"workspace", "recovery", "list"});
    if (!history_->tags.empty()) {
      commands.push_back({"tag", "show", history_->tags.front()});
      commands.push_back({"tag", "show", history_->tags.back()});
    }
    return commands;
  }

  friend class RandomWriter;

  ledger::test::HistoryLab lab_;
  std::optional<ledger::test::ScaledHistory> history_;
};

bool RandomWriter::allowed(Kind kind) const {
  switch (kind) {
    case Kind::RegisterActor:
    case Kind::CreateChange:
      return true;
    case Kind::RejectChange:
      return !open_changes_.empty();
    case Kind::StartRun:
      return !live_changes_.empty();
    case Kind::CompleteRun:
    case Kind::FailRun:
    case Kind::AttachEvidence:
    case Kind::AcquireLease:
    case Kind::ReserveIntent:
      return !runs_.empty();
    case Kind::ReleaseLease:
    case Kind::RenewLease:
      return !leases_.empty();
    case Kind::ReleaseIntent:
      return !intents_.empty();
    case Kind::DeclareRelation:
      return format_ >= formats::kRelations && live_changes_.size() >= 2;
    case Kind::CreateTag:
      return format_ >= formats::kTags;
    case Kind::ConflictingLease:
      return !leases_.empty() && runs_.size() >= 2;
  }
  return false;
}

void RandomWriter::step(int n) {
  constexpr int kKinds = static_cast<int>(Kind::CreateTag) + 1;
  Kind kind;
  do kind = kinds_.empty() ? static_cast<Kind>(random_() % kKinds) : kinds_[random_() % kinds_.size()];
  while (!allowed(kind));
  const std::string key = "k" + std::to_string(n);
  const std::string& actor = pick(actors_);
  auto write = [&](const std::vector<std::string>& args, std::string_view command) {
    return test_.write_then_retry_ignored(args, command);
  };
  switch (kind) {
    case Kind::RegisterActor:
      actors_.push_back(
          write({"actor", "register", "--type", "agent", "--name", "bot " + key, "--idempotency-key", key},
                "actor.register")["actor_id"]);
      break;
    case Kind::CreateChange: {
      const std::string change =
          write({"change", "create", "--actor", actor, "--intent", "intent " + key, "--idempotency-key", key},
                "change.create")["change_id"];
      open_changes_.push_back(change);
      live_changes_.push_back(change);
      break;
    }
    case Kind::RejectChange: {
      const std::string change = take(open_changes_);
      std::erase(live_changes_, change);
      write({"change", "reject", change, "--actor", actor, "--reason", "no " + key, "--idempotency-key", key},
            "change.reject");
      break;
    }
    case Kind::StartRun: {
      const std::string& change = pick(live_changes_);
      std::erase(open_changes_, change);
      runs_.push_back(write(
          {"run", "start", "--change", change, "--actor", actor, "--base-checkpoint", base_, "--idempotency-key", key},
          "run.start")["run_id"]);
      break;
    }
    case Kind::CompleteRun: {
      const std::string run = take(runs_);
      end_run(run);
      write({"run", "complete", run, "--checkpoint", base_, "--candidate", "--idempotency-key", key}, "run.complete");
      break;
    }
    case Kind::FailRun: {
      const std::string run = take(runs_);
      end_run(run);
      write({"run", "fail", run, "--checkpoint", base_, "--reason", "broken " + key, "--idempotency-key", key},
            "run.fail");
      break;
    }
    case Kind::AttachEvidence:
      write({"evidence", "attach", "--actor", actor, "--run", pick(runs_), "--checkpoint", base_, "--type", "test",
             "--result", random_() % 2 ? "pass" : "fail", "--idempotency-key", key},
            "evidence.attach");
      break;
    case Kind::AcquireLease: {
      const std::string run = pick(runs_);
      const std::string lease = write({"lease", "acquire", "--run", run, "--scope", "src/" + key + "/**", "--ttl",
                                       "86400", "--idempotency-key", key},
                                      "lease.acquire")["lease"]["lease_id"];
      leases_.emplace_back(lease, run);
      scopes_[lease] = "src/" + key;
      break;
    }
    case Kind::ConflictingLease: {
      const auto& [lease, holder] = pick(leases_);
      std::string other = pick(runs_);
      while (other == holder) other = pick(runs_);
      const test::ProcessResult refused = test_.expect_same_both_ways(
          {"lease", "acquire", "--run", other, "--scope", scopes_.at(lease) + "/a.c", "--mode", "exclusive", "--ttl",
           "600", "--idempotency-key", key},
          /*may_fail=*/true);
      EXPECT_NE(refused.out.find("LEASE_CONFLICT"), std::string::npos) << refused.out;
      break;
    }
    case Kind::ReleaseLease:
      write({"lease", "release", take(leases_).first, "--idempotency-key", key}, "lease.release");
      break;
    case Kind::RenewLease:
      write({"lease", "renew", pick(leases_).first, "--ttl", "86400", "--idempotency-key", key}, "lease.renew");
      break;
    case Kind::ReserveIntent: {
      const std::string run = pick(runs_);
      const std::string intent = write({"intent", "reserve", "--run", run, "--operation", "edit", "--summary",
                                        "summary " + key, "--target", "target-" + key, "--idempotency-key", key},
                                       "intent.reserve")["reservation"]["intent_reservation_id"];
      intents_.emplace_back(intent, run);
      break;
    }
    case Kind::ReleaseIntent:
      write({"intent", "release", take(intents_).first, "--idempotency-key", key}, "intent.release");
      break;
    case Kind::DeclareRelation: {
      // The newest live Change depends on an older one (never a cycle),
      // one it does not depend on yet.
      std::size_t older = random_() % (live_changes_.size() - 1);
      for (std::size_t tries = 0; declared_.contains({live_changes_.back(), live_changes_[older]}); ++tries) {
        if (tries == live_changes_.size()) return step(n);
        older = (older + 1) % (live_changes_.size() - 1);
      }
      declared_.insert({live_changes_.back(), live_changes_[older]});
      write({"relation", "declare", "--actor", actor, "--kind", "depends-on", "--subject-change", live_changes_.back(),
             "--antecedent-change", live_changes_[older], "--idempotency-key", key},
            "relation.declare");
      break;
    }
    case Kind::CreateTag:
      write({"tag", "create", "written-" + key, "--actor", actor, "--expected-main-event", main_event_,
             "--idempotency-key", key},
            "tag.create");
      break;
  }
  made_.insert(kind);
}

TEST_P(CheckpointAtScale, EveryReadAnswersAlikeBeforeAndAfterRandomAppends) {
  const Scale scale = GetParam();
  ASSERT_GE(lab_.events().size(), scale.events);
  for (const h::EventType type : h::kAllEventTypes)
    if (h::minimum_format(type) <= scale.format) {
      EXPECT_TRUE(history_->types.contains(type)) << h::as_str(type);
    }

  // The first command replays every Event and writes the checkpoint.
  expect_same_both_ways({"log", "--limit", "1"});
  ASSERT_TRUE(fs::exists(root_ + "/.quorl/" + std::string(rc::kFileName)));
  // Relations, Tags and the Workspace recovery views are refused alike below
  // their formats.
  auto gated = [&](const std::vector<std::string>& args) {
    return (args[0] == "relation" && scale.format < formats::kRelations) ||
           (args[0] == "tag" && scale.format < formats::kTags) ||
           (args[0] == "workspace" && scale.format < formats::kOperationCommitted);
  };
  // An unpaged list of a large history may pass the output bound: refused
  // alike, and for nothing else.
  auto compare = [&](const std::vector<std::string>& args) {
    const test::ProcessResult used = expect_same_both_ways(args, true);
    if (used.exit_status != 0 && !gated(args)) {
      const json doc = json::parse(used.out, nullptr, /*allow_exceptions=*/false);
      const std::string code = doc.is_discarded() ? "" : doc["error"].value("code", "");
      EXPECT_EQ(code, "MACHINE_OUTPUT_LIMIT_EXCEEDED") << joined(args) << "\n" << used.out << used.err;
    }
  };
  for (const auto& args : reads()) compare(args);
  if (scale.appends == 0) return;

  if (scale.format < formats::kOperationCommitted) {
    // Nothing is written before the repository is migrated: refused alike.
    for (int step = 0; step < scale.appends; ++step) {
      const std::string key = "k" + std::to_string(step);
      expect_same_both_ways(
          {"change", "create", "--actor", history_->lead.to_string(), "--intent", key, "--idempotency-key", key},
          /*may_fail=*/true);
    }
    EXPECT_EQ(failure_error(run({"actor", "register", "--type", "agent", "--name", "x", "--idempotency-key", "x"}),
                            "actor.register")
                  .value("code", ""),
              "REPOSITORY_UPGRADE_REQUIRED");
    return;
  }

  RandomWriter writer(*this, *history_, scale.format);
  using Kind = RandomWriter::Kind;
  // The writes that read or extend a replay index: Runs that hold Leases
  // and Intent Reservations, gather Evidence and end (a Candidate's view
  // lists its Evidence), Leases renewed and released, depends_on Relations
  // between new Changes.
  if (scale.stored_indexes)
    writer.draw_among({Kind::CreateChange, Kind::StartRun, Kind::StartRun, Kind::AcquireLease, Kind::AcquireLease,
                       Kind::RenewLease, Kind::ReleaseLease, Kind::ConflictingLease, Kind::ReserveIntent,
                       Kind::ReleaseIntent, Kind::DeclareRelation, Kind::AttachEvidence,
                       Kind::CompleteRun, Kind::FailRun});
  std::vector<std::vector<std::string>> all = reads();
  for (int step = 0; step < scale.appends; ++step) {
    writer.step(step);
    compare(all[static_cast<std::size_t>(step) % all.size()]);
  }
  if (scale.stored_indexes) {
    // The writes reached every replay index a write reads or extends.
    for (const Kind kind : {Kind::StartRun, Kind::AcquireLease, Kind::RenewLease, Kind::ReleaseLease,
                            Kind::ConflictingLease, Kind::ReserveIntent, Kind::ReleaseIntent, Kind::DeclareRelation,
                            Kind::AttachEvidence})
      EXPECT_TRUE(writer.made(kind)) << static_cast<int>(kind);
    EXPECT_TRUE(writer.made(Kind::CompleteRun) || writer.made(Kind::FailRun));
  }
  if (scale.index_reads) {
    // Each write left a record a reader proves; every page of it answers
    // as the written load and replay do.
    const auto repo = repository::Repository::open_root(root_);
    ASSERT_TRUE(repo);
    EXPECT_TRUE(ledger::open_proven_index(*repo).has_value());
    for (auto& args : index_reads()) all.push_back(std::move(args));
    for (const auto& args : index_refusals()) expect_same_both_ways(args, /*may_fail=*/true);
  }
  for (const auto& args : all) compare(args);
}

INSTANTIATE_TEST_SUITE_P(Formats, CheckpointAtScale,
                         ::testing::Values(Scale{10, 1000, 3}, Scale{11, 1000, 25}, Scale{12, 1000, 25},
                                           Scale{13, 1000, 25}, Scale{14, 1000, 200}, Scale{14, 10000, 0},
                                           Scale{14, 1000, 40, true}, Scale{14, 1000, 80, false, true},
                                           Scale{10, 1000, 0, false, false, true},
                                           Scale{14, 1000, 0, false, false, true}),
                         scale_name);

}  // namespace replay_checkpoint_scale_test
}  // namespace
}  // namespace quorl::cli::command_test
