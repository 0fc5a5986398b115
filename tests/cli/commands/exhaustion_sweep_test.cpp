// Every command that reads or writes history, `working-copy status`,
// `attach`, `sync` and `recover`, and every `workspace` command (the
// recovery commands on a restore stopped before its Event, `recover` also
// on a capture whose record rewrite was lost, `remove` and `abandon` also
// with another Run's Candidate behind `main`), run once for each open and
// directory listing it makes with that one step failed by EMFILE, ENFILE
// and ENOMEM in turn, each call starting where a fresh process would: the
// command answers an I/O failure naming its action and path, or succeeds
// with the answer it gives uninterrupted. It never calls the repository
// damaged or changed, and never succeeds with another answer; the retry
// under the same key, without the failure, reaches the uninterrupted
// answer, and leaves in `.quorl/tmp` exactly what the uninterrupted run
// leaves. Every keyed write (each write of history, `index rebuild` and
// `operation restore`) is also failed at each step that creates, writes,
// syncs, renames or links a file or a directory, by ENOSPC, EIO, EDQUOT or
// EROFS: it answers that I/O failure with its action and path, never a
// verdict on the index or the repository; no staging file of an index, a
// derived file or an object stays in `.quorl/tmp`; and the retry reaches
// the uninterrupted answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "cli/commands/command_fixture.hpp"
#include "dispatch/command_line.hpp"
#include "dispatch/execute.hpp"
#include "dispatch/registry.hpp"
#include "id/id.hpp"
#include "ledger/load/event_namespace.hpp"
#include "repository/repository.hpp"
#include "working_copy/identity.hpp"
#include "working_copy/names.hpp"
#include "working_copy/storage.hpp"
#include "workspace/ids.hpp"
#include "support/fault.hpp"
#include "support/race.hpp"
#include "support/repository_copy.hpp"

namespace quorl::cli::command_test {
namespace {
namespace exhaustion_sweep_test {

namespace fault = unix_fs::fault;

using Words = std::vector<std::string>;

// Stands for the directory of the copy a command runs in.
constexpr std::string_view kCopy = "{copy}";

// Runs one command line in this process on the repository at `root` (none
// for `init`): {"data": ...} for a success; for a failure its "code" and
// "message", for a core I/O failure also its "action", "path" and
// "os_error", and for a failure the arm relabelled (a working-copy
// mutation's, which names its operation) its "details".
json run_command(Words words, const std::string& root) {
  if (!root.empty()) words.insert(words.end(), {"--repository", root});
  auto outcome = parse_command_line(words);
  const auto* parsed = std::get_if<grammar::ParsedCommandLine>(&outcome);
  if (parsed == nullptr) return json{{"code", "usage"}, {"message", joined(words)}};
  auto globals = GlobalOptions::read(parsed->root());
  if (!globals) return json{{"code", "usage"}, {"message", joined(words)}};
  auto result = execute(entry_of(*parsed), *parsed, *globals);
  if (result) return json{{"data", std::move(result->json)}};
  json failure{{"code", std::string(result.error().code())}, {"message", result.error().message()}};
  const error::Error* core = result.error().core_error();
  if (core == nullptr) failure["details"] = result.error().details();
  if (core != nullptr && core->cause() != nullptr) {
    failure["action"] = std::get<std::string>(*core->field("action"));
    failure["path"] = std::get<error::FsPath>(*core->field("path")).bytes;
    failure["os_error"] = core->cause()->number;
  }
  return failure;
}

// The JSON pointers of the leaves where `a` and `b` differ: what two
// uninterrupted runs of one command answer differently (fresh identities,
// clock readings). A clock reading differs in its nanoseconds; its seconds
// may be the same in two runs and not in a third, so they go with them.
void differing_leaves(const json& a, const json& b, const std::string& at, std::set<std::string>& out) {
  if (a.is_object() && b.is_object()) {
    for (const auto& [key, value] : a.items())
      if (b.contains(key)) differing_leaves(value, b[key], at + "/" + key, out);
    if (a.contains("nanoseconds") && a.contains("seconds") && out.contains(at + "/nanoseconds"))
      out.insert(at + "/seconds");
    return;
  }
  if (a.is_array() && b.is_array() && a.size() == b.size()) {
    for (std::size_t i = 0; i < a.size(); ++i) differing_leaves(a[i], b[i], at + "/" + std::to_string(i), out);
    return;
  }
  if (a != b) out.insert(at);
}

// `document` with the leaves at `pointers` replaced by one marker.
json masked(json document, const std::set<std::string>& pointers) {
  for (const std::string& pointer : pointers) {
    const json::json_pointer at(pointer);
    if (document.contains(at)) document[at] = "<varies>";
  }
  return document;
}

// What a retry may answer otherwise than the first call: whether it
// replayed, or found its recovery done with no record left to reconcile,
// whether a Blob it stored was there already, which objects of a
// capture a failed call had stored already (only their number stands), and
// what a repair of the index the first call completed left to do.
json retry_comparable(json document) {
  for (const char* pointer : {"/data/replayed", "/data/already_recovered", "/data/record_reconciled",
                              "/data/artifact/deduplicated", "/data/state", "/data/index_rebuilt"}) {
    const json::json_pointer at(pointer);
    if (document.contains(at)) document[at] = "<retry>";
  }
  if (const json::json_pointer stats("/data/stats"); document.contains(stats) && document[stats].is_object()) {
    json& counts = document[stats];
    if (counts.contains("objects_reused") && counts.contains("objects_written")) {
      counts["objects"] = counts["objects_reused"].get<std::uint64_t>() + counts["objects_written"].get<std::uint64_t>();
      counts.erase("objects_reused");
      counts.erase("objects_written");
    }
  }
  return document;
}

// The repository's `tmp` as a command found it and left it: every name.
std::vector<std::string> tmp_names(const std::string& copy_dir) {
  return test::names_in(copy_dir + "/repo/.quorl/tmp");
}

// The refusals of the storage a write, a sync or a rename may meet.
constexpr int kStorageErrors[] = {ENOSPC, EIO, EDQUOT, EROFS};

// The names in `after` and not in `before` that stage a file only the call
// that made it could publish: the query index, a derived file beside it
// (the replay checkpoint, its records, the index's proof record), an
// object, a local-operation receipt. A call that fails removes its own.
std::vector<std::string> staging_added(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  std::vector<std::string> added;
  for (const std::string& name : after)
    if (std::find(before.begin(), before.end(), name) == before.end())
      for (const std::string_view prefix : {".index-", ".replay-", ".object-", ".local-operation-"})
        if (name.starts_with(prefix)) added.push_back(name);
  return added;
}

// `names` but the staging file a failed Workspace record replacement
// leaves behind: the replacement never removes it (container/loading.hpp).
std::vector<std::string> without_record_staging(std::vector<std::string> names) {
  std::erase_if(names, [](const std::string& name) { return name.starts_with("workspace-record-"); });
  return names;
}

struct Fixture;

struct Case {
  const char* name;
  // Prepares the template for the command (once, before the sweep) and
  // answers its words; kCopy in a word stands for the copy's directory.
  std::function<Words(Fixture&)> prepare;
  // A keyed write: also failed at each step that creates, writes, syncs,
  // renames or links a file or a directory.
  bool writes = false;
  // Brings each copy of the template (its repository at the root given) to
  // the state the command starts from, where that state cannot be copied:
  // a restore's journal names the inodes of what it moves.
  std::function<void(Fixture&, const std::string&)> on_copy = {};
  // The history the template starts from.
  bool one_active_run = false;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// A repository with a few Events of every kind a command below reads:
// an Actor, two Checkpoints, a Change whose Run completed as a Candidate
// with Evidence attached, and a second Change with an active Run.
struct Fixture {
  std::string dir;
  std::string template_dir;
  std::string root;
  std::string actor, base, work, c1, r1, c2, r2, evidence, main_blob;

  // What the template's history holds before a case prepares it: all of the
  // above, or only the Actor, the base and the second Change with its
  // active Run (for the commands that load history many times in one call).
  enum class History { Full, OneActiveRun };

  explicit Fixture(std::string test_dir, History history = History::Full) : dir(std::move(test_dir)) {
    template_dir = dir + "/template";
    root = template_dir + "/repo";
    EXPECT_TRUE(run_command({"init", root, "--idempotency-key", "repo"}, "").contains("data"));
    actor = ok({"actor", "register", "--type", "agent", "--name", "bot", "--idempotency-key", "a"})["actor_id"];
    write_file(root + "/main.c", "int main() {}\n");
    main_blob = id::ObjectId::for_payload(id::ObjectKind::Blob, "int main() {}\n").to_string();
    base = ok({"checkpoint", "create", "--idempotency-key", "base"})["checkpoint_id"];
    if (history == History::Full) {
      c1 = ok({"change", "create", "--actor", actor, "--intent", "x", "--idempotency-key", "c1"})["change_id"];
      r1 = ok({"run", "start", "--change", c1, "--actor", actor, "--base-checkpoint", base, "--idempotency-key", "r1"})
          ["run_id"];
      write_file(root + "/work.txt", "done\n");
      work = ok({"checkpoint", "create", "--parent", base, "--idempotency-key", "work"})["checkpoint_id"];
      ok({"run", "complete", r1, "--checkpoint", work, "--candidate", "--idempotency-key", "done"});
    }
    c2 = ok({"change", "create", "--actor", actor, "--intent", "y", "--idempotency-key", "c2"})["change_id"];
    r2 = ok({"run", "start", "--change", c2, "--actor", actor, "--base-checkpoint", base, "--idempotency-key", "r2"})
        ["run_id"];
    if (history == History::Full) {
      write_file(template_dir + "/artifact.log", std::string(3000, 'z'));
      evidence = ok({"evidence", "attach", "--actor", actor, "--run", r1, "--checkpoint", work, "--type", "test",
                     "--result", "pass", "--artifact", template_dir + "/artifact.log", "--idempotency-key", "e"})
          ["evidence"]["evidence_id"];
    }
  }

  // The data of a command that must succeed on the template.
  json ok(const Words& words) const {
    json answer = run_command(words, root);
    EXPECT_TRUE(answer.contains("data")) << joined(words) << "\n" << answer.dump();
    return answer.contains("data") ? answer["data"] : json::object();
  }

  // Preparations some commands need, each made once.
  std::string lease() {
    return memo("lease", [&] {
      return ok({"lease", "acquire", "--run", r2, "--scope", "src/**", "--ttl", "3600", "--idempotency-key", "l"})
          ["operation_id"];
    });
  }
  std::string lease_id() {
    lease();
    return ok({"lease", "list"})["leases"][0]["lease_id"];
  }
  std::string reservation() {
    return memo("reservation", [&] {
      return ok({"intent", "reserve", "--run", r2, "--operation", "edit", "--summary", "held", "--target", "api",
                 "--idempotency-key", "held"})["reservation"]["intent_reservation_id"];
    });
  }
  // The acceptance of the first Change's Candidate: canonical `main`.
  std::string acceptance() {
    return memo("acceptance", [&] {
      return ok({"change", "accept", c1, "--candidate", r1, "--actor", actor, "--evaluated-candidate", r1,
                 "--criterion", "tests-pass", "--used-evidence", evidence, "--rationales-not-recorded",
                 "--idempotency-key", "accept"})["operation_id"];
    });
  }
  std::string tag() {
    return memo("tag", [&] {
      acceptance();
      return ok({"tag", "create", "release-1.0", "--actor", actor, "--expected-main-event", acceptance(),
                 "--idempotency-key", "tag"})["operation_id"];
    });
  }
  std::string rationale() {
    return memo("rationale", [&] {
      return ok({"rationale", "attach", "--actor", actor, "--change", c1, "--kind", "approach", "--text", "keep it",
                 "--idempotency-key", "why"})["rationale"]["rationale_id"];
    });
  }
  std::string context_manifest() {
    return memo("context", [&] {
      return ok({"context-manifest", "attach", "--actor", actor, "--run", r1, "--entry",
                 R"({"kind":"doc","blob_id":")" + main_blob + R"("})", "--idempotency-key", "context"})
          ["context_manifest"]["context_manifest_id"];
    });
  }
  std::string relation() {
    return memo("relation", [&] {
      return ok({"relation", "declare", "--actor", actor, "--kind", "depends-on", "--subject-change", c2,
                 "--antecedent-change", c1, "--idempotency-key", "relate"})["operation_id"];
    });
  }
  // The root attached at canonical main, the acceptance of the first Run,
  // with the journal of that attach still to be removed.
  void attach_working_copy() {
    memo("working-copy", [&] {
      const working_copy::WorkingCopyRecord record{*id::ObjectId::parse(work), *id::ObjectId::parse(acceptance())};
      auto repo = repository::Repository::open(root);
      EXPECT_TRUE(repo) << repo.error().message();
      EXPECT_TRUE(working_copy::publish_initial_record(*repo, repo->control_dir, record));
      const auto actor_id = *history::ActorId::parse(actor);
      auto identity = working_copy::WorkingCopyOperationIdentity::make(
          actor_id, "attach", working_copy::attach_request_digest(record.applied_checkpoint, record.applied_main_event));
      EXPECT_TRUE(identity);
      const working_copy::WorkingCopyOperationReceipt journal{working_copy::WorkingCopyOperationKind::Attach,
                                                               *identity, record, record, true};
      const std::string operations = root + "/.quorl/" + std::string(working_copy::kOperationsDirectoryName);
      quorl::test::make_dir(operations, 0700);
      write_file(operations + "/" + std::string(working_copy::kAttachJournalName), journal.encode(), 0600);
      return std::string();
    });
  }
  // The root attached, by the command, to `checkpoint` (which it holds),
  // bound to `main_event` when given.
  void attach_by_command(const std::string& checkpoint, const std::optional<std::string>& main_event) {
    Words words = {"working-copy", "attach", "--actor", actor, "--checkpoint", checkpoint, "--idempotency-key",
                   "attached"};
    if (main_event) words.insert(words.end(), {"--expected-main-event", *main_event});
    ok(words);
  }
  // The operation ID of the first Actor's working-copy request under `key`.
  std::string working_copy_operation(const std::string& key) const {
    return working_copy::WorkingCopyOperationId::for_actor_key(*history::ActorId::parse(actor), key)->to_string();
  }
  // The Event of the first Run's completion.
  std::string completion() {
    return ok({"run", "show", r1})["terminal_event_id"];
  }
  // The Workspace of the second Change's active Run, made by the command.
  std::string workspace() {
    return memo("workspace", [&] {
      return ok({"workspace", "create", "--run", r2, "--idempotency-key", "ws"})["workspace_id"];
    });
  }
  std::string workspace_root() { return root + "/.quorl/workspaces/" + workspace() + "/root"; }
  // That Workspace with its tracked `main.c` edited and an untracked file
  // beside it.
  std::string edited_workspace() {
    return memo("edited-workspace", [&] {
      write_file(workspace_root() + "/main.c", "int main() { return 1; }\n");
      write_file(workspace_root() + "/notes.txt", "later\n");
      return workspace();
    });
  }
  // A restore of the edited Workspace's `main.c` stopped before it
  // publishes its Event, with its journal, stage and tombstone left in
  // `tmp`, in the repository at `repo_root`; its recovery status then names
  // the restore's operation.
  void interrupt_restore(const std::string& repo_root) {
    const Words restore = {"workspace", "restore", edited_workspace(), "--path", "main.c", "--checkpoint", base,
                           "--idempotency-key", "restore"};
    // The Event is the last file the restore publishes by a link: how many
    // it makes is learnt once, uninterrupted, on a copy.
    const std::uint64_t links = std::stoull(memo("restore-links", [&] {
      const std::string trial = dir + "/restore-trial";
      test::copy_repository_tree(template_dir, trial, fs::exists(root + "/.quorl/index.db"));
      fault::reset_counts();
      EXPECT_TRUE(run_command(restore, trial + "/repo").contains("data"));
      return std::to_string(fault::calls(fault::Op::Link));
    }));
    EXPECT_GT(links, 0u);
    const std::vector<std::string> before = test::names_in(repo_root + "/.quorl/tmp");
    EXPECT_EQ(fault::run_crashed_at(fault::Crash::ProcessStop, {}, fault::Op::Link, links,
                                    [&] { (void)run_command(restore, repo_root); }),
              fault::ChildEnd::Stopped);
    // The stopped process also leaves the staging file of its Event, which
    // the next command to store an object reclaims as a dead process's and
    // which no restore reads: only the restore's own residue stays.
    for (const std::string& name : test::names_in(repo_root + "/.quorl/tmp"))
      if (name.starts_with(".object-") && std::find(before.begin(), before.end(), name) == before.end())
        std::filesystem::remove(repo_root + "/.quorl/tmp/" + name);
    // The stop lands on the same step in every copy: the first one shows it.
    memo("restore-interrupted", [&] {
      const json status = run_command({"workspace", "recovery", "status", edited_workspace()}, repo_root);
      EXPECT_EQ(status.value(json::json_pointer("/data/state"), ""), "required") << status.dump();
      EXPECT_EQ(status.value(json::json_pointer("/data/operation_id"), ""), restore_operation()) << status.dump();
      return std::string();
    });
  }
  std::string restore_operation() const { return workspace_operation("restore"); }
  // A capture of the edited Workspace whose record rewrite is undone, as a
  // capture cut off after its Event leaves it: the capture's operation.
  std::string lagging_capture() {
    return memo("lagging-capture", [&] {
      const std::string record = root + "/.quorl/workspaces/" + edited_workspace() + "/record";
      const std::string before = read_file(record);
      ok({"checkpoint", "create", "--workspace", edited_workspace(), "--idempotency-key", "capture"});
      write_file(record, before);
      return workspace_operation("capture");
    });
  }
  std::string workspace_operation(const std::string& key) const {
    return workspace::workspace_operation_id(*history::ActorId::parse(actor), key).to_string();
  }

  // A Change of its own for an Integration Run, undecided.
  std::string integration_change() {
    return memo("integration-change", [&] {
      return ok({"change", "create", "--actor", actor, "--intent", "i", "--idempotency-key", "ic"})["change_id"];
    });
  }
  // A Candidate of integration_change() on the base `main` descends from.
  std::string integration_candidate() {
    return memo("integration-candidate", [&] {
      acceptance();
      const std::string run = ok({"run", "start", "--change", integration_change(), "--actor", actor,
                                  "--base-checkpoint", base, "--idempotency-key", "ir"})["run_id"];
      ok({"run", "complete", run, "--checkpoint", work, "--candidate", "--idempotency-key", "ir-done"});
      return run;
    });
  }
  // An Integration Run transplanting the accepted Candidate, not applied.
  std::string transplanted() {
    return memo("transplanted", [&] {
      return ok({"transplant", "--change", integration_change(), "--actor", actor, "--expected-main-event",
                 acceptance(), "--candidate", r1, "--idempotency-key", "transplant"})["integration"]["run"]["run_id"];
    });
  }
  // A second acceptance, of another Change's Candidate on the result of
  // the first: one with a canonical state before it to go back to.
  std::string second_acceptance() {
    return memo("second-acceptance", [&] {
      const std::string change =
          ok({"change", "create", "--actor", actor, "--intent", "more", "--idempotency-key", "more"})["change_id"];
      const std::string run = candidate_on_main(change, "more.txt", "more\n", "more");
      const std::string proof =
          ok({"evidence", "attach", "--actor", actor, "--run", run, "--checkpoint",
              ok({"run", "show", run})["result_checkpoint_id"].get<std::string>(), "--type", "test",
              "--result", "pass", "--artifact", template_dir + "/artifact.log", "--idempotency-key", "more-proof"})
              ["evidence"]["evidence_id"];
      return ok({"change", "accept", change, "--candidate", run, "--actor", actor, "--evaluated-candidate", run,
                 "--criterion", "tests-pass", "--used-evidence", proof, "--rationales-not-recorded",
                 "--idempotency-key", "accept-more"})["operation_id"];
    });
  }
  // A Run of `change` on the result of the first acceptance, completed as
  // a Candidate whose result writes `path` with `content`; `key` keys its
  // requests.
  std::string candidate_on_main(const std::string& change, const std::string& path, const std::string& content,
                                const std::string& key) {
    acceptance();
    const std::string run = ok({"run", "start", "--change", change, "--actor", actor, "--base-checkpoint", work,
                                "--idempotency-key", key + "-run"})["run_id"];
    write_file(root + "/" + path, content);
    const std::string result =
        ok({"checkpoint", "create", "--parent", work, "--idempotency-key", key + "-result"})["checkpoint_id"];
    ok({"run", "complete", run, "--checkpoint", result, "--candidate", "--idempotency-key", key + "-done"});
    return run;
  }
  // A Candidate of integration_change() on `main` adding `clash.txt` with
  // `side` as its content.
  std::string clashing_candidate(const std::string& side) {
    return memo("clashing-" + side,
                [&] { return candidate_on_main(integration_change(), "clash.txt", side + "\n", side); });
  }
  // The Integration of the two clashing Candidates onto `main`, started.
  std::string conflicting() {
    return memo("conflicting", [&] {
      return ok({"integration", "start", "--change", integration_change(), "--actor", actor,
                 "--expected-main-event", acceptance(), "--source-candidate", clashing_candidate("left"),
                 "--source-candidate", clashing_candidate("right"), "--idempotency-key", "conflicting"})
          ["integration"]["run"]["run_id"];
    });
  }
  // That Integration applied into a Conflict Set of its one Conflict, and
  // the declaration that settles it with the left Candidate's file.
  std::string conflict_declaration() {
    return memo("conflict-declaration", [&] {
      const json applied = ok({"integration", "apply", conflicting(), "--idempotency-key", "conflicting-apply"});
      const std::string set_id = applied["integration"]["application"]["conflict_set_id"];
      const json set = ok({"conflict-set", "show", set_id});
      EXPECT_EQ(set["conflicts"].size(), 1u) << set.dump();
      return R"({"fingerprint": ")" + set["conflicts"][0]["fingerprint"].get<std::string>() +
             R"(", "method": "source", "source_run_id": ")" + clashing_candidate("left") + R"("})";
    });
  }

 private:
  std::string memo(const std::string& name, const std::function<std::string()>& make) {
    auto found = made_.find(name);
    if (found == made_.end()) found = made_.emplace(name, make()).first;
    return found->second;
  }
  std::map<std::string, std::string> made_;
};

// The sweeps of one command over copies of a template prepared for it.
class Sweep : public CommandTest {
 protected:
  void prepare(const Case& c) {
    fixture_.emplace(dir(), c.one_active_run ? Fixture::History::OneActiveRun : Fixture::History::Full);
    words_ = c.prepare(*fixture_);
    on_copy_ = c.on_copy;
    ASSERT_FALSE(HasFailure()) << "the template could not be prepared";
  }

  // A fresh copy of the template, its index stamped as the template's is
  // (its object files linked to the template's); the copy's directory.
  std::string copy() {
    const std::string target = dir() + "/copy-" + std::to_string(copies_++);
    test::copy_repository_tree(fixture_->template_dir, target, fs::exists(fixture_->root + "/.quorl/index.db"));
    if (on_copy_) on_copy_(*fixture_, target + "/repo");
    return target;
  }

  // The command, for the copy at `copy_dir`, as a call that answers text.
  std::function<std::string()> call(const std::string& copy_dir) const {
    Words words = words_;
    for (std::string& word : words)
      if (const std::size_t at = word.find(kCopy); at != std::string::npos) word.replace(at, kCopy.size(), copy_dir);
    return [words, root = copy_dir + "/repo"] { return run_command(words, root).dump(); };
  }

  // Learns the uninterrupted answer from two runs on two copies, and which
  // of its leaves two runs answer differently: the first in a fresh child,
  // the second in this process, where every later call runs too. Each call
  // opens its repository anew, and what a process keeps from one call to the
  // next (the store's directories, the memos of proven facts) is kept for
  // one opened repository only: no call finds a step made for it by another.
  void learn_reference() {
    const fault::ArmedRun fresh = fault::run_in_child({}, std::nullopt, call(copy()));
    ASSERT_TRUE(fresh.completed);
    reference_ = json::parse(fresh.answer, nullptr, false);
    reference_steps_ = fresh.planned_read_steps;
    const std::string second_copy = copy();
    const fault::ArmedRun here = fault::run_armed({}, std::nullopt, call(second_copy));
    reference_tmp_ = tmp_names(second_copy);
    const json second = json::parse(here.answer, nullptr, false);
    ASSERT_TRUE(reference_.contains("data")) << reference_.dump();
    ASSERT_TRUE(second.contains("data")) << second.dump();
    differing_leaves(reference_, second, "", varies_);
    // A Workspace removal's request binds the device and inode of its
    // container, which differ from copy to copy unless the file system
    // happened to reuse an inode for the second copy.
    if (reference_["data"].contains("removed")) varies_.insert("/data/request_digest_hex");
  }

  // A call with one failure injected answered `answer`: an I/O failure
  // with the injected error, an action, and a path inside the test's
  // directory; or the uninterrupted answer.
  void expect_io_failure_or_reference(const json& answer, int injected) const {
    if (answer.contains("data")) {
      EXPECT_EQ(masked(answer, varies_), masked(reference_, varies_)) << "a success with another answer";
      return;
    }
    // A working-copy mutation's failure carries the core's code and message
    // and names its operation: the message holds the action, the path and
    // the error.
    if (answer.contains("details") && answer["details"].contains("operation_id")) {
      const std::string message = answer.value("message", "");
      EXPECT_TRUE(answer.value("code", "") == "IO_ERROR" && message.starts_with("I/O failure while attempting to ") &&
                  message.find(" " + dir() + "/") != std::string::npos &&
                  message.ends_with("(os error " + std::to_string(injected) + ")"))
          << answer.dump();
      return;
    }
    EXPECT_TRUE(answer.value("code", "") == "IO_ERROR" && answer.value("os_error", 0) == injected &&
                answer.value("action", "") != "" && answer.value("path", "").starts_with(dir() + "/"))
        << answer.dump();
  }

  // The retry, without any failure, on `copy_dir` after a call that
  // answered `first`: the uninterrupted answer, and, after a success, the
  // very answer the first call gave.
  void expect_retry_reaches_reference(const std::string& copy_dir, const json& first) const {
    const json retried = json::parse(fault::run_armed({}, std::nullopt, call(copy_dir)).answer, nullptr, false);
    ASSERT_TRUE(retried.contains("data")) << retried.dump();
    EXPECT_EQ(masked(retry_comparable(retried), varies_), masked(retry_comparable(reference_), varies_));
    if (first.contains("data")) {
      EXPECT_EQ(retry_comparable(retried), retry_comparable(first));
    }
  }

  // Each open and listing failed in turn by `error`.
  void sweep_reads(int error) {
    learn_reference();
    if (HasFatalFailure()) return;
    ASSERT_GT(reference_steps_, 0u);
    std::optional<std::string> unchanged;  // a copy no call has changed yet
    for (std::uint64_t n = 1;; ++n) {
      ASSERT_LE(n, reference_steps_ + fault::kStepMargin) << "the command never completed";
      SCOPED_TRACE(std::string(std::strerror(error)) + " at open or listing " + std::to_string(n) + " of about " +
                   std::to_string(reference_steps_));
      const std::string copy_dir = unchanged ? *unchanged : copy();
      unchanged.reset();
      const fault::ArmedRun injected = fault::run_armed({.nth = n, .error = error}, std::nullopt, call(copy_dir));
      const json answer = json::parse(injected.answer, nullptr, false);
      expect_io_failure_or_reference(answer, error);
      // A call that changed nothing left what the uninterrupted run
      // started from: its retry is that run, and the copy serves the next.
      if (injected.mutating_steps == 0) {
        unchanged = copy_dir;
      } else {
        expect_retry_reaches_reference(copy_dir, answer);
        EXPECT_EQ(tmp_names(copy_dir), reference_tmp_) << "left in tmp after the retry";
      }
      if (injected.planned_read_steps < n) break;  // it ended before the nth
    }
  }

  // Each step that creates, writes, syncs, renames or links a file or a
  // directory failed in turn by a refusal of the storage, the four taken in
  // turn from one step to the next: the command answers the I/O failure
  // naming its action and path, or the uninterrupted answer; the staging
  // file of an index, a derived file or an object it was writing is gone,
  // whatever else the call leaves for its retry; and the retry reaches the
  // uninterrupted answer, leaving what the uninterrupted run leaves.
  void sweep_writes() {
    learn_reference();
    if (HasFatalFailure()) return;
    const std::vector<std::string> tmp_before = tmp_names(copy());
    for (const fault::Op op : {fault::Op::CreateFile, fault::Op::CreateDir, fault::Op::Write, fault::Op::SyncFile,
                               fault::Op::SyncDir, fault::Op::SyncFs, fault::Op::Rename, fault::Op::Link}) {
      for (std::uint64_t n = 1;; ++n) {
        ASSERT_LE(n, 1000u) << "the command never completed";
        const int error = kStorageErrors[(n + static_cast<std::size_t>(op)) % std::size(kStorageErrors)];
        SCOPED_TRACE(std::string(std::strerror(error)) + " at step " + std::to_string(n) + " of operation " +
                     std::to_string(static_cast<int>(op)));
        const std::string copy_dir = copy();
        const fault::ArmedRun injected = fault::run_armed(
            {}, fault::Plan{.op = op, .nth = n, .action = fault::Action::Fail, .error = error}, call(copy_dir));
        const json answer = json::parse(injected.answer, nullptr, false);
        // The failure it met is the one reported, whatever its cleanup met.
        expect_io_failure_or_reference(answer, error);
        EXPECT_EQ(staging_added(tmp_before, tmp_names(copy_dir)), std::vector<std::string>{}) << answer.dump();
        expect_retry_reaches_reference(copy_dir, answer);
        EXPECT_EQ(without_record_staging(tmp_names(copy_dir)), reference_tmp_) << "left in tmp after the retry";
        if (injected.planned_steps < n) break;  // it ended before the nth
      }
    }
  }

 private:
  std::optional<Fixture> fixture_;
  Words words_;
  std::function<void(Fixture&, const std::string&)> on_copy_;
  int copies_ = 0;
  json reference_;
  std::uint64_t reference_steps_ = 0;
  std::vector<std::string> reference_tmp_;  // `tmp` after an uninterrupted run
  std::set<std::string> varies_;
};

// One test per command and error, so that the longest sweeps stay well
// inside the per-test time limit on a small machine.
class ExhaustionSweep : public Sweep, public testing::WithParamInterface<std::tuple<Case, int>> {
 protected:
  void SetUp() override { prepare(std::get<0>(GetParam())); }
};

TEST_P(ExhaustionSweep, AnswersAnIoFailureOrTheUninterruptedAnswer) { sweep_reads(std::get<1>(GetParam())); }

// Every keyed write, each step that changes the file system failed.
class StagingSweep : public Sweep, public testing::WithParamInterface<Case> {
 protected:
  void SetUp() override { prepare(GetParam()); }
};

TEST_P(StagingSweep, AnswersAnIoFailureLeavesNoStagingFileAndTheRetrySucceeds) { sweep_writes(); }

// The history writes that read Blobs (an Evidence artifact, a Context
// Manifest entry, a source anchor, and the Blobs of the Checkpoints they
// name, which a Tree walk reads ahead on other threads) with the process out
// of descriptors at each open of the Blob kind directory in turn (and so at
// whatever other threads open meanwhile): each answers the I/O failure,
// never a success that read again what it could not open and so passed over
// the failure.
class BlobDirectoryExhaustion : public CommandTest {};

TEST_F(BlobDirectoryExhaustion, EveryFailedOpenIsAnIoFailure) {
  // The copies link the template's object files: their status-change times
  // moved, their inodes did not. Each write here reads every listed Event
  // file's status, as a load of a copy always did, so that its load is the
  // written one and every open of the kind directory is the write's own.
  struct ReadListedStatuses {
    ReadListedStatuses() { ledger::set_listed_inodes_ignored(true); }
    ~ReadListedStatuses() { ledger::set_listed_inodes_ignored(false); }
  } statuses;
  Fixture fixture(dir());
  ASSERT_FALSE(HasFailure()) << "the template could not be prepared";
  write_file(fixture.template_dir + "/fresh.log", "a fresh artifact\n");
  const std::vector<std::pair<std::string, Words>> writes = {
      {"evidence attach",
       {"evidence", "attach", "--actor", fixture.actor, "--run", fixture.r2, "--checkpoint", fixture.work, "--type",
        "test", "--result", "fail", "--artifact", std::string(kCopy) + "/fresh.log", "--idempotency-key", "K"}},
      {"context-manifest attach",
       {"context-manifest", "attach", "--actor", fixture.actor, "--run", fixture.r1, "--entry",
        R"({"kind":"doc","blob_id":")" + fixture.main_blob + R"("})", "--idempotency-key", "K"}},
      {"rationale attach",
       {"rationale", "attach", "--actor", fixture.actor, "--source-path", "main.c", "--source-checkpoint",
        fixture.base, "--source-side", "exact", "--source-entry-kind", "file", "--source-object", fixture.main_blob,
        "--source-byte-start", "0", "--source-byte-end", "3", "--kind", "approach", "--text", "tiny",
        "--idempotency-key", "K"}},
  };
  int copies = 0;
  for (const auto& [name, words] : writes) {
    SCOPED_TRACE(name);
    const auto call = [&](const std::string& copy_dir) {
      Words filled = words;
      for (std::string& word : filled)
        if (const std::size_t at = word.find(kCopy); at != std::string::npos) word.replace(at, kCopy.size(), copy_dir);
      return [filled, root = copy_dir + "/repo"] { return run_command(filled, root).dump(); };
    };
    const auto fresh_copy = [&] {
      const std::string target = dir() + "/copy-" + std::to_string(copies++);
      test::copy_repository_tree(fixture.template_dir, target, true);
      return target;
    };
    // The opens of the kind directory an uninterrupted run makes.
    int opens = 0;
    {
      fault::StopObservingReads stop;
      fault::observe_reads([&](fault::ReadStep step, std::string_view entry) {
        if (step == fault::ReadStep::OpenDir && entry == "blob") ++opens;
      });
      ASSERT_TRUE(json::parse(call(fresh_copy())(), nullptr, false).contains("data"));
    }
    ASSERT_GT(opens, 0);
    for (int n = 1; n <= opens; ++n) {
      SCOPED_TRACE("open " + std::to_string(n) + " of " + std::to_string(opens));
      const std::string copy_dir = fresh_copy();
      const std::string text =
          test::with_descriptors_exhausted_at({fault::ReadStep::OpenDir, test::named("blob"), n, true}, call(copy_dir));
      // Threads that open the directory at once may open it fewer times.
      if (text.starts_with("[step not reached]")) continue;
      const json answer = json::parse(text, nullptr, false);
      EXPECT_EQ(answer.value("code", "success"), "IO_ERROR") << answer.dump();
      EXPECT_EQ(answer.value("os_error", 0), EMFILE) << answer.dump();
      EXPECT_TRUE(answer.value("path", "").starts_with(copy_dir + "/repo/.quorl/")) << answer.dump();
    }
  }
}

// A Workspace command, on a template whose history holds one active Run:
// these commands load history several times in one call, and the sweep
// fails each of those loads' steps in turn.
Case workspace_case(const char* name, std::function<Words(Fixture&)> prepare,
                    std::function<void(Fixture&, const std::string&)> on_copy = {}) {
  return Case{.name = name, .prepare = std::move(prepare), .on_copy = std::move(on_copy), .one_active_run = true};
}

// `c`, a keyed write (see Case::writes).
Case writing(Case c) {
  c.writes = true;
  return c;
}

void interrupt_restore(Fixture& f, const std::string& repo_root) { f.interrupt_restore(repo_root); }

const Case kCases[] = {
    // The keyed writes of history.
    {"ActorRegister",
     [](Fixture&) -> Words {
       return {"actor", "register", "--type", "agent", "--name", "B", "--model", "m", "--idempotency-key", "K"};
     },
     true},
    {"ChangeCreate",
     [](Fixture& f) -> Words {
       return {"change", "create", "--actor", f.actor, "--intent", "z", "--idempotency-key", "K"};
     },
     true},
    {"ChangeAccept",
     [](Fixture& f) -> Words {
       return {"change", "accept", f.c1, "--candidate", f.r1, "--actor", f.actor, "--evaluated-candidate", f.r1,
               "--criterion", "tests-pass", "--used-evidence", f.evidence, "--rationales-not-recorded",
               "--idempotency-key", "K"};
     },
     true},
    {"ChangeReject",
     [](Fixture& f) -> Words {
       return {"change", "reject", f.c2, "--actor", f.actor, "--reason", "no", "--idempotency-key", "K"};
     },
     true},
    {"ChangeSupersede",
     [](Fixture& f) -> Words {
       return {"change", "supersede", f.c2, "--by", f.c1, "--actor", f.actor, "--idempotency-key", "K"};
     },
     true},
    {"RunStart",
     [](Fixture& f) -> Words {
       return {"run", "start", "--change", f.c2, "--actor", f.actor, "--base-checkpoint", f.work, "--idempotency-key", "K"};
     },
     true},
    {"RunComplete",
     [](Fixture& f) -> Words {
       return {"run", "complete", f.r2, "--checkpoint", f.work, "--candidate", "--idempotency-key", "K"};
     },
     true},
    {"RunFail",
     [](Fixture& f) -> Words {
       return {"run", "fail", f.r2, "--checkpoint", f.work, "--reason", "broken", "--idempotency-key", "K"};
     },
     true},
    {"LeaseAcquire",
     [](Fixture& f) -> Words {
       return {"lease", "acquire", "--run", f.r2, "--scope", "src/**", "--ttl", "86400", "--idempotency-key", "K"};
     },
     true},
    {"LeaseRenew",
     [](Fixture& f) -> Words {
       return {"lease", "renew", f.lease_id(), "--ttl", "86400", "--idempotency-key", "K"};
     },
     true},
    {"LeaseRelease", [](Fixture& f) -> Words { return {"lease", "release", f.lease_id(), "--idempotency-key", "K"}; },
     true},
    {"IntentReserve",
     [](Fixture& f) -> Words {
       f.reservation();
       return {"intent", "reserve", "--run", f.r2, "--operation", "edit", "--summary", "s", "--target", "api",
               "--path-scope", "src/**", "--idempotency-key", "K"};
     },
     true},
    {"IntentRelease",
     [](Fixture& f) -> Words { return {"intent", "release", f.reservation(), "--idempotency-key", "K"}; }, true},
    {"EvidenceAttachWithAnArtifact",
     [](Fixture& f) -> Words {
       write_file(f.template_dir + "/fresh.log", "a fresh artifact\n");
       return {"evidence", "attach", "--actor", f.actor, "--run", f.r2, "--checkpoint", f.work, "--type", "test",
               "--result", "fail", "--artifact", std::string(kCopy) + "/fresh.log", "--idempotency-key", "K"};
     },
     true},
    {"RationaleAttachOnASourceRange",
     [](Fixture& f) -> Words {
       return {"rationale", "attach", "--actor", f.actor, "--source-path", "main.c", "--source-checkpoint", f.base,
               "--source-side", "exact", "--source-entry-kind", "file", "--source-object", f.main_blob,
               "--source-byte-start", "0", "--source-byte-end", "3", "--kind", "approach", "--text", "tiny",
               "--idempotency-key", "K"};
     },
     true},
    {"ContextManifestAttachNamingABlob",
     [](Fixture& f) -> Words {
       return {"context-manifest", "attach", "--actor", f.actor, "--run", f.r1, "--entry",
               R"({"kind":"doc","blob_id":")" + f.main_blob + R"("})", "--idempotency-key", "K"};
     },
     true},
    {"RelationDeclare",
     [](Fixture& f) -> Words {
       return {"relation", "declare", "--actor", f.actor, "--kind", "depends-on", "--subject-change", f.c2,
               "--antecedent-change", f.c1, "--idempotency-key", "K"};
     },
     true},
    {"TagCreate",
     [](Fixture& f) -> Words {
       return {"tag", "create", "release-1.0", "--actor", f.actor, "--expected-main-event", f.acceptance(),
               "--idempotency-key", "K"};
     },
     true},
    {"IntegrationStart",
     [](Fixture& f) -> Words {
       return {"integration", "start", "--change", f.integration_change(), "--actor", f.actor,
               "--expected-main-event", f.acceptance(), "--source-candidate", f.integration_candidate(),
               "--idempotency-key", "K"};
     },
     true},
    {"IntegrationApply",
     [](Fixture& f) -> Words { return {"integration", "apply", f.transplanted(), "--idempotency-key", "K"}; }, true},
    {"Transplant",
     [](Fixture& f) -> Words {
       return {"transplant", "--change", f.integration_change(), "--actor", f.actor, "--expected-main-event",
               f.acceptance(), "--candidate", f.r1, "--idempotency-key", "K"};
     },
     true},
    {"Revert",
     [](Fixture& f) -> Words {
       return {"revert", "--change", f.integration_change(), "--actor", f.actor, "--expected-main-event",
               f.second_acceptance(), "--acceptance-event", f.second_acceptance(), "--idempotency-key", "K"};
     },
     true},
    {"ConflictResolutionResolve",
     [](Fixture& f) -> Words {
       return {"conflict-resolution", "resolve", "--run", f.conflicting(), "--actor", f.actor, "--resolution",
               f.conflict_declaration(), "--idempotency-key", "K"};
     },
     true},
    {"OperationCompensateRelease",
     [](Fixture& f) -> Words {
       return {"operation", "compensate", f.lease(), "--actor", f.actor, "--idempotency-key", "K", "release"};
     },
     true},
    {"OperationCompensateRevertAccepted",
     [](Fixture& f) -> Words {
       return {"operation", "compensate", f.second_acceptance(), "--actor", f.actor, "--idempotency-key", "K",
               "revert-accepted", "--change", f.integration_change(), "--expected-main-event",
               f.second_acceptance()};
     },
     true},
    {"IndexRebuild", [](Fixture&) -> Words { return {"index", "rebuild", "--idempotency-key", "K"}; }, true},
    {"OperationRestore",
     [](Fixture& f) -> Words { return {"operation", "restore", f.completion(), "--to", "after"}; }, true},
    {"OperationRestoreRebuildingTheIndex",
     [](Fixture& f) -> Words {
       const std::string completion = f.completion();
       std::filesystem::remove(f.root + "/.quorl/index.db");
       return {"operation", "restore", completion, "--to", "after"};
     },
     true},
    // The reads of history.
    {"ActorShow", [](Fixture& f) -> Words { return {"actor", "show", f.actor}; }},
    {"ChangeShow", [](Fixture& f) -> Words { return {"change", "show", f.c1}; }},
    {"ChangeList", [](Fixture&) -> Words { return {"change", "list"}; }},
    {"RunShow", [](Fixture& f) -> Words { return {"run", "show", f.r1}; }},
    {"RunList", [](Fixture&) -> Words { return {"run", "list"}; }},
    {"CandidateList", [](Fixture&) -> Words { return {"candidate", "list"}; }},
    {"CandidateCompare", [](Fixture& f) -> Words { return {"candidate", "compare", "--change", f.c1}; }},
    {"EvidenceList", [](Fixture&) -> Words { return {"evidence", "list"}; }},
    {"EvidenceShow", [](Fixture& f) -> Words { return {"evidence", "show", f.evidence}; }},
    {"RationaleList",
     [](Fixture& f) -> Words {
       f.rationale();
       return {"rationale", "list"};
     }},
    {"RationaleShow", [](Fixture& f) -> Words { return {"rationale", "show", f.rationale()}; }},
    {"ContextManifestList",
     [](Fixture& f) -> Words {
       f.context_manifest();
       return {"context-manifest", "list"};
     }},
    {"ContextManifestShow", [](Fixture& f) -> Words { return {"context-manifest", "show", f.context_manifest()}; }},
    {"IntentList",
     [](Fixture& f) -> Words {
       f.reservation();
       return {"intent", "list"};
     }},
    {"IntentOverlaps",
     [](Fixture& f) -> Words {
       f.reservation();
       f.ok({"intent", "reserve", "--run", f.r2, "--operation", "edit", "--summary", "other", "--target", "api",
             "--idempotency-key", "other"});
       return {"intent", "overlaps"};
     }},
    {"LeaseList",
     [](Fixture& f) -> Words {
       f.lease();
       return {"lease", "list"};
     }},
    {"LeaseInspect", [](Fixture& f) -> Words { return {"lease", "inspect", f.lease_id()}; }},
    {"SelectionList",
     [](Fixture& f) -> Words {
       f.acceptance();
       return {"selection", "list"};
     }},
    {"SelectionShow", [](Fixture& f) -> Words { return {"selection", "show", f.acceptance()}; }},
    {"TagList",
     [](Fixture& f) -> Words {
       f.tag();
       return {"tag", "list"};
     }},
    {"TagShow",
     [](Fixture& f) -> Words {
       f.tag();
       return {"tag", "show", "release-1.0"};
     }},
    {"RelationList",
     [](Fixture& f) -> Words {
       f.relation();
       return {"relation", "list"};
     }},
    {"Log", [](Fixture&) -> Words { return {"log"}; }},
    {"WorkingCopyStatus",
     [](Fixture& f) -> Words {
       f.attach_working_copy();
       return {"working-copy", "status"};
     }},
    {"WorkingCopyAttachAtMain",
     [](Fixture& f) -> Words {
       return {"working-copy", "attach", "--actor", f.actor, "--checkpoint", f.work, "--expected-main-event",
               f.acceptance(), "--idempotency-key", "K"};
     }},
    // The root holds a draft of `work.txt`: the sync moves it into the tomb
    // and the one canonical main holds into its place.
    {"WorkingCopySyncMovingAChangedEntry",
     [](Fixture& f) -> Words {
       const std::string main_event = f.acceptance();
       write_file(f.root + "/work.txt", "draft\n");
       const std::string draft = f.ok({"checkpoint", "create", "--idempotency-key", "draft"})["checkpoint_id"];
       f.attach_by_command(draft, std::nullopt);
       return {"working-copy", "sync", "--actor", f.actor, "--expected-main-event", main_event,
               "--idempotency-key", "K"};
     }},
    {"WorkingCopySyncWhoseRecordIsMains",
     [](Fixture& f) -> Words {
       const std::string main_event = f.acceptance();
       f.attach_by_command(f.work, main_event);
       return {"working-copy", "sync", "--actor", f.actor, "--expected-main-event", main_event,
               "--idempotency-key", "K"};
     }},
    {"WorkingCopyRecoverAPendingAttach",
     [](Fixture& f) -> Words {
       f.attach_working_copy();
       return {"working-copy", "recover", "--expected-operation", f.working_copy_operation("attach")};
     }},
    // The Workspace commands, on the edited Workspace of the second Run.
    writing(workspace_case("WorkspaceCreate",
                           [](Fixture& f) -> Words {
                             return {"workspace", "create", "--run", f.r2, "--idempotency-key", "K"};
                           })),
    workspace_case("WorkspaceShow", [](Fixture& f) -> Words { return {"workspace", "show", f.edited_workspace()}; }),
    workspace_case("WorkspaceStatusWithEveryEntry",
                   [](Fixture& f) -> Words {
                     return {"workspace", "status", f.edited_workspace(), "--entries", "all"};
                   }),
    workspace_case("WorkspaceDiff", [](Fixture& f) -> Words { return {"workspace", "diff", f.edited_workspace()}; }),
    writing(workspace_case("WorkspaceCapture",
                           [](Fixture& f) -> Words {
                             return {"checkpoint", "create", "--workspace", f.edited_workspace(),
                                     "--idempotency-key", "K"};
                           })),
    workspace_case("WorkspacePolicyShow",
                   [](Fixture& f) -> Words { return {"workspace", "policy", "show", f.edited_workspace()}; }),
    writing(workspace_case("WorkspacePolicyUpdate",
                           [](Fixture& f) -> Words {
                             return {"workspace", "policy", "update", f.edited_workspace(), "--track", "notes.txt",
                                     "--exclude", "out/**", "--idempotency-key", "K"};
                           })),
    writing(workspace_case("WorkspaceRestore",
                           [](Fixture& f) -> Words {
                             return {"workspace", "restore", f.edited_workspace(), "--path", "main.c",
                                     "--checkpoint", f.base, "--idempotency-key", "K"};
                           })),
    // Unforced, the removal first proves the Workspace clean.
    workspace_case("WorkspaceRemoveAClean",
                   [](Fixture& f) -> Words { return {"workspace", "remove", f.workspace(), "--idempotency-key", "K"}; }),
    workspace_case("WorkspaceRemoveForced",
                   [](Fixture& f) -> Words {
                     return {"workspace", "remove", f.edited_workspace(), "--force", "--idempotency-key", "K"};
                   }),
    workspace_case("WorkspaceAbandon",
                   [](Fixture& f) -> Words {
                     return {"workspace", "abandon", f.edited_workspace(), "--idempotency-key", "K"};
                   }),
    // With another Run's Candidate behind `main` and the root not at it, the
    // guard tells the Workspace's Run from its record and the Checkpoints
    // that names: a failure there is not a Workspace that cannot be read.
    {"WorkspaceRemoveACleanWhileMainIsAnotherRunsCandidate",
     [](Fixture& f) -> Words {
       f.acceptance();
       return {"workspace", "remove", f.workspace(), "--idempotency-key", "K"};
     }},
    {"WorkspaceRemoveForcedWhileMainIsAnotherRunsCandidate",
     [](Fixture& f) -> Words {
       f.acceptance();
       return {"workspace", "remove", f.edited_workspace(), "--force", "--idempotency-key", "K"};
     }},
    {"WorkspaceAbandonWhileMainIsAnotherRunsCandidate",
     [](Fixture& f) -> Words {
       f.acceptance();
       return {"workspace", "abandon", f.edited_workspace(), "--idempotency-key", "K"};
     }},
    workspace_case("WorkspaceRetentionInspectingAndMeasuring",
                   [](Fixture& f) -> Words {
                     f.edited_workspace();
                     return {"workspace", "retention", "--inspect-source", "--measure-size"};
                   }),
    // Each copy of the template is interrupted anew: the restore's journal
    // holds the inodes it moves, which a copy cannot carry.
    workspace_case("WorkspaceRecoveryStatusOfAnInterruptedRestore",
                   [](Fixture& f) -> Words { return {"workspace", "recovery", "status", f.edited_workspace()}; },
                   interrupt_restore),
    workspace_case("WorkspaceRecoveryListWithAnInterruptedRestore",
                   [](Fixture& f) -> Words {
                     f.edited_workspace();
                     return {"workspace", "recovery", "list"};
                   },
                   interrupt_restore),
    workspace_case("WorkspaceRecoveryShowOfAnInterruptedRestore",
                   [](Fixture& f) -> Words {
                     f.edited_workspace();
                     return {"workspace", "recovery", "show", f.restore_operation()};
                   },
                   interrupt_restore),
    writing(workspace_case("WorkspaceRecoverAnInterruptedRestore",
                           [](Fixture& f) -> Words {
                             return {"workspace", "recover", f.edited_workspace(), "--expected-operation",
                                     f.restore_operation()};
                           },
                           interrupt_restore)),
    writing(workspace_case("WorkspaceRecoverALaggingCaptureRecord",
                           [](Fixture& f) -> Words {
                             return {"workspace", "recover", f.edited_workspace(), "--expected-operation",
                                     f.lagging_capture()};
                           })),
    {"OperationLog", [](Fixture&) -> Words { return {"operation", "log"}; }},
    {"OperationShow", [](Fixture& f) -> Words { return {"operation", "show", f.completion()}; }},
    {"OperationPreflight",
     [](Fixture& f) -> Words {
       return {"operation", "preflight", "--actor", f.actor, "--event-type", "change_created", "--idempotency-key",
               "c1", "--request-digest", std::string(64, '0')};
     }},
    {"IntegrationList",
     [](Fixture& f) -> Words {
       f.conflicting();
       return {"integration", "list"};
     }},
    {"ConflictSetList",
     [](Fixture& f) -> Words {
       f.conflicting();
       return {"conflict-set", "list"};
     }},
    {"ConflictResolutionList",
     [](Fixture& f) -> Words {
       f.conflicting();
       return {"conflict-resolution", "list"};
     }},
    {"Explain",
     [](Fixture& f) -> Words {
       f.second_acceptance();
       return {"explain", "more.txt"};
     }},
    {"ExplainHistory",
     [](Fixture& f) -> Words {
       f.second_acceptance();
       return {"explain", "more.txt", "--history"};
     }},
    {"IndexBrowseEvents", [](Fixture&) -> Words { return {"index", "browse", "event"}; }},
    {"IndexBrowseChanges", [](Fixture&) -> Words { return {"index", "browse", "change"}; }},
    // A history long enough for its load to read ahead while it replays.
    {"ChangeListOfALongerHistory",
     [](Fixture& f) -> Words {
       for (int i = 0; i < 60; ++i)
         f.ok({"change", "create", "--actor", f.actor, "--intent", "more", "--idempotency-key", "more-" + std::to_string(i)});
       return {"change", "list"};
     }},
};

INSTANTIATE_TEST_SUITE_P(EveryHistoryCommand, ExhaustionSweep,
                         testing::Combine(testing::ValuesIn(kCases), testing::Values(EMFILE, ENFILE, ENOMEM)),
                         [](const auto& info) {
                           const int error = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param).name) +
                                  (error == EMFILE ? "Emfile" : error == ENFILE ? "Enfile" : "Enomem");
                         });

std::vector<Case> staging_cases() {
  std::vector<Case> cases;
  for (const Case& c : kCases)
    if (c.writes) cases.push_back(c);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryKeyedWrite, StagingSweep, testing::ValuesIn(staging_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace exhaustion_sweep_test
}  // namespace
}  // namespace quorl::cli::command_test
