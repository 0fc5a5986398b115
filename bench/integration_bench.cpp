// The three-way merge of an Integration beside git's, on the same trees and
// the same changes, at 1,000, 10,000 and 100,000 files (or the sizes given):
//
//   qz integration start + apply      vs  git merge-tree --write-tree
//   (each a whole process, as a user runs it; the apply is the merge), and
//   `qz integration show`, the floor under every command on this history
//   (process start, lock, history load with its verification)
//   the computation alone, in this process, by phase: inspection and
//   loading, directory merge, rename pass, outcome
//   replay: the check replay makes of the recorded application (the
//   recomputation from the Plan), alone in this process with a cold and a
//   warm verification cache; and `qz index rebuild` of the whole history
//   with and without the Integration's two Events, whose difference is what
//   the Integration adds to a replay
//
// The tree is generated: text files of 16 to 80 lines in nested directories
// (one directory for about twelve files, at most six levels deep). From a
// base state, side A (canonical main) changes 1% of the files near their
// top; side B (the Candidate) changes 1% of the files near their bottom,
// 0.2% of them files A changed too (the lines apart, so they merge cleanly).
// A few more files are changed by A on one line; the conflicted variant's
// Candidate changes that same line otherwise, so each is a text Conflict.
//
// quorl records base, A and both Candidates as Checkpoints of the root and
// A as accepted; git keeps the same four states as commits in a repository
// whose work tree is the same root. Every timed quorl run starts from a copy
// of the control directory taken before the Integration was started, put
// back untimed; each contender runs once untimed first, then five times
// (three at 100,000 files), taking turns; medians are shown.
//
// Usage: integration_bench [parent directory] [files...]   (default /dev/shm
// when it exists, else /tmp; files default to 1000 10000 100000). With
// QUORL_BENCH_KEEP set, the repositories are left in place for profiling.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/overloaded.hpp"
#include "bench_paths.hpp"
#include "history/payload_records.hpp"
#include "integration/merge/computation.hpp"
#include "integration/merge/directory_merge.hpp"
#include "integration/rename/exact_rename.hpp"
#include "ledger/replay/integration_checks.hpp"
#include "ledger/replay/verification_cache.hpp"
#include "object/typed/typed_object.hpp"
#include "repository/repository.hpp"
#include "shell.hpp"

namespace {

using namespace quorl::bench;
namespace fs = std::filesystem;
namespace integration = quorl::integration;
namespace ledger = quorl::ledger;
using quorl::id::ObjectId;

template <class T>
T must(quorl::Result<T> r, const char* what) {
  if (!r) shell_failure(std::string(what) + ": " + r.error().message());
  return std::move(*r);
}
void must(quorl::Result<void> r, const char* what) {
  if (!r) shell_failure(std::string(what) + ": " + r.error().message());
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// ---------------------------------------------------------------- the tree

struct File {
  std::string path;
  std::size_t lines;
};

// Which state of the scenario a file is written in.
enum class State { Base, SideA, Candidate, ConflictedCandidate };

constexpr std::size_t kMaxConflicts = 5;

bool changed_by_a(std::size_t i) { return i % 100 == 0; }
bool changed_by_both(std::size_t i) { return i % 500 == 0; }
// Disjoint from changed_by_a: 63 is no multiple of 25, the common divisor.
bool changed_by_b_alone(std::size_t i) { return i % 125 == 63; }
bool in_conflict(std::size_t i) { return i % 500 == 250 && i / 500 < 2 * kMaxConflicts; }
bool ever_changed(std::size_t i) { return changed_by_a(i) || changed_by_b_alone(i) || in_conflict(i); }

std::vector<File> plan_tree(std::size_t files) {
  static const char* const kWords[] = {"src", "lib", "core", "util", "net", "io", "api", "test",
                                       "docs", "ui", "db", "cli", "auth", "cache", "proto", "tools"};
  static const char* const kExtensions[] = {".cpp", ".hpp", ".py", ".md", ".txt", ".json", ".rs", ".go"};
  std::mt19937_64 rng(47);
  const std::size_t directories = std::max<std::size_t>(1, files / 12);
  std::vector<std::string> dirs{""};
  std::vector<int> depth{0};
  for (std::size_t k = 1; k < directories; ++k) {
    std::size_t parent = rng() % dirs.size();
    while (depth[parent] >= 6) parent = rng() % dirs.size();
    dirs.push_back(dirs[parent] + kWords[rng() % 16] + std::to_string(k) + "/");
    depth.push_back(depth[parent] + 1);
  }
  std::vector<File> out;
  out.reserve(files);
  for (std::size_t i = 0; i < files; ++i)
    out.push_back({dirs[rng() % dirs.size()] + "f" + std::to_string(i) + kExtensions[rng() % 8], 16 + rng() % 65});
  return out;
}

std::string file_bytes(std::size_t i, const File& file, State state) {
  const bool a = state == State::SideA;
  const bool b = state == State::Candidate || state == State::ConflictedCandidate;
  std::string out;
  out.reserve(file.lines * 48);
  for (std::size_t j = 0; j < file.lines; ++j) {
    if (a && changed_by_a(i) && j >= 2 && j <= 4) {
      out += "    // reworked on main: step " + std::to_string(j) + "\n";
    } else if (b && (changed_by_both(i) || changed_by_b_alone(i)) && j + 5 >= file.lines && j + 3 <= file.lines) {
      out += "    // reworked by the candidate: step " + std::to_string(j) + "\n";
    } else if (in_conflict(i) && j == 10 && (a || state == State::ConflictedCandidate)) {
      out += a ? "    let limit = 64;  // main\n" : "    let limit = 128;  // candidate\n";
    } else {
      out += "    let v" + std::to_string(j) + " = step_" + std::to_string(i % 97) + "(" +
             std::to_string((i * 31 + j * 17) % 997) + ", \"f" + std::to_string(i) + "\");\n";
    }
  }
  return out;
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) shell_failure("cannot write " + path.string());
}

// Writes every file (`all`) or only those any side changes, in `state`.
void write_state(const fs::path& root, const std::vector<File>& files, State state, bool all) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!all && !ever_changed(i)) continue;
    const fs::path path = root / files[i].path;
    if (all) fs::create_directories(path.parent_path());
    write_file(path, file_bytes(i, files[i], state));
  }
}

// ---------------------------------------------------------------- the repositories

struct Scenario {
  fs::path root;
  std::string qz;        // "cd root && qz"
  std::string git;       // git on the repository beside the root
  std::string actor;
  std::string main_event;
  // The Change and Candidate of each variant (clean, conflicted).
  std::string change[2];
  std::string candidate[2];
  std::string git_branch[2];
};

std::string json_field(const std::string& document, const std::string& key) { return json_string(document, key); }

std::string checkpoint(const Scenario& s, const std::string& key, const std::string& parent) {
  return json_field(run(s.qz + " checkpoint create --parent " + parent + " --idempotency-key " + key),
                    "checkpoint_id");
}

// A Run of a new Change on `base` completed with the root as its Candidate.
void candidate_of(Scenario& s, const std::string& base, const std::string& key, std::string& change,
                  std::string& run_id) {
  change = json_field(
      run(s.qz + " change create --actor " + s.actor + " --intent " + key + " --idempotency-key " + key + "-c"),
      "change_id");
  run_id = json_field(run(s.qz + " run start --change " + change + " --actor " + s.actor + " --base-checkpoint " +
                          base + " --idempotency-key " + key + "-r"),
                      "run_id");
  const std::string result = checkpoint(s, key + "-result", base);
  run(s.qz + " run complete " + run_id + " --checkpoint " + result + " --candidate --idempotency-key " + key +
      "-d >/dev/null");
}

void git_commit(const Scenario& s, const std::string& parent, const std::string& branch) {
  const std::string env = "GIT_AUTHOR_NAME=b GIT_AUTHOR_EMAIL=b@b GIT_COMMITTER_NAME=b GIT_COMMITTER_EMAIL=b@b ";
  const std::string tree = run(s.git + " add -A && " + s.git + " write-tree");
  const std::string commit = run(env + s.git + " commit-tree " + tree.substr(0, tree.find('\n')) +
                                 (parent.empty() ? "" : " -p " + parent) + " -m " + branch);
  run(s.git + " update-ref refs/heads/" + branch + " " + commit.substr(0, commit.find('\n')));
}

Scenario build(const fs::path& dir, std::size_t count) {
  Scenario s;
  s.root = dir / "root";
  fs::create_directories(s.root);
  s.qz = "cd " + quote(s.root.string()) + " && " + quote(QUORL_QZ_PATH);
  const std::string git_dir = (dir / "git").string();
  s.git = "git --git-dir=" + quote(git_dir) + " --work-tree=" + quote(s.root.string()) +
          " -c gc.auto=0 -c maintenance.auto=false";
  run("git init -q --bare " + quote(git_dir) + " && echo /.quorl/ >> " + quote(git_dir + "/info/exclude"));
  run(quote(QUORL_QZ_PATH) + " init " + quote(s.root.string()) + " --idempotency-key bench >/dev/null");
  s.actor = json_field(run(s.qz + " actor register --type agent --name bench --idempotency-key bench-actor"),
                       "actor_id");

  const std::vector<File> files = plan_tree(count);
  write_state(s.root, files, State::Base, true);
  std::uint64_t bytes = 0;
  for (const File& f : files) bytes += fs::file_size(s.root / f.path);
  std::printf("%zu files, %.1f MB: ", files.size(), static_cast<double>(bytes) / 1e6);
  std::size_t a = 0, both = 0, b_alone = 0, conflicts = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    a += changed_by_a(i);
    both += changed_by_both(i);
    b_alone += changed_by_b_alone(i);
    conflicts += in_conflict(i);
  }
  std::printf("main changes %zu, the Candidate %zu (%zu of them changed on main too), %zu conflicting\n", a + conflicts,
              both + b_alone, both, conflicts);
  std::fflush(stdout);

  const std::string base =
      json_field(run(s.qz + " checkpoint create --idempotency-key base"), "checkpoint_id");
  git_commit(s, "", "base");

  write_state(s.root, files, State::SideA, false);
  std::string main_change, main_run;
  candidate_of(s, base, "main", main_change, main_run);
  s.main_event = json_field(run(s.qz + " change accept " + main_change + " --candidate " + main_run + " --actor " +
                                s.actor + " --evaluated-not-recorded --criteria-not-recorded" +
                                " --evidence-not-recorded --rationales-not-recorded --idempotency-key main-a"),
                            "operation_id");
  git_commit(s, "base", "main");

  const State states[2] = {State::Candidate, State::ConflictedCandidate};
  for (int v = 0; v < 2; ++v) {
    write_state(s.root, files, states[v], false);
    candidate_of(s, base, v == 0 ? "clean" : "conflicted", s.change[v], s.candidate[v]);
    s.git_branch[v] = v == 0 ? "clean" : "conflicted";
    git_commit(s, "base", s.git_branch[v]);
  }
  run("sync");
  return s;
}

// ---------------------------------------------------------------- measuring

struct Figures {
  // Whole processes.
  double start = 0, apply = 0, git = 0;
  // `qz integration show` of the applied Run: what every command on this
  // history pays before its own work (process, lock, history load).
  double show = 0;
  // The CPU time of the same processes (all their threads).
  double apply_cpu = 0, show_cpu = 0, git_cpu = 0;
  // The computation alone.
  double prepare = 0, merge = 0, rename = 0, finish = 0, whole = 0;
  // Replay.
  double replay_cold = 0, replay_warm = 0;
  std::size_t conflicts = 0;
};

struct Applied {
  integration::IntegrationPlan plan;
  quorl::history::IntegrationApplyOutcome outcome;
  ObjectId event;
};

// The Plan and recorded outcome of the Integration Run `run_id`.
Applied read_applied(const quorl::repository::Repository& repo, const std::string& shown) {
  const ObjectId plan_id = must(ObjectId::parse(json_field(shown, "integration_plan_id")), "plan id");
  auto plan = must(repo.objects.read(plan_id), "read plan").take<integration::IntegrationPlan>();
  if (!plan) shell_failure("not a Plan: " + plan_id.to_string());
  const std::string application = shown.substr(shown.find("\"application\""));
  const ObjectId event = must(ObjectId::parse(json_field(application, "event_id")), "event id");
  const bool clean = application.find("\"conflict_set_id\":null") != std::string::npos;
  const auto outcome =
      clean ? quorl::history::IntegrationApplyOutcome::clean(
                  must(ObjectId::parse(json_field(application, "result_checkpoint_id")), "result"))
            : quorl::history::IntegrationApplyOutcome::conflicted(
                  must(integration::ConflictSetId::parse(json_field(application, "conflict_set_id")), "set"));
  return {std::move(*plan), outcome, event};
}

// CPU seconds (user and system) of the children waited for so far: on a
// busy machine a steadier figure than the wall clock.
double children_cpu_seconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// `timed`, with the CPU seconds the command took in `cpu`.
double timed_with_cpu(const std::string& command, double& cpu, std::string* output = nullptr) {
  const double before = children_cpu_seconds();
  const double wall = timed(command, output);
  cpu = children_cpu_seconds() - before;
  return wall;
}

template <class F>
double median_ms(int repetitions, F f) {
  std::vector<double> ms;
  for (int r = 0; r <= repetitions; ++r) {
    const auto start = std::chrono::steady_clock::now();
    f();
    if (r > 0) ms.push_back(ms_since(start));
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// The computation in this process, by phase, and the replay's check of the
// recorded application; the recomputed outcome must be the recorded one.
void measure_library(const Scenario& s, const Applied& applied, int repetitions, Figures& f) {
  const auto repo = must(quorl::repository::Repository::open_root(s.root.string()), "open");
  const integration::IntegrationPlan& plan = applied.plan;
  std::vector<double> phases[4];
  for (int r = 0; r <= repetitions; ++r) {
    integration::FullCheckpointInspector inspector(repo, true);
    auto t = std::chrono::steady_clock::now();
    auto lap = [&](int phase) {
      if (r > 0) phases[phase].push_back(ms_since(t));
      t = std::chrono::steady_clock::now();
    };
    integration::PreparedIntegration prepared = must(integration::prepare_integration(repo, plan, inspector), "prepare");
    lap(0);
    std::vector<integration::SourceAtPath> roots;
    for (const integration::SourceNode& source : prepared.sources)
      roots.push_back({&source, &source.base_node, &source.source_node});
    integration::Node merged = must(integration::merge_directory(repo, prepared.destination_root, roots,
                                                                 prepared.state, integration::PublicationMode::Computing),
                                    "merge");
    lap(1);
    const bool renamed = must(integration::apply_exact_rename_ambiguities(prepared.destination_root, prepared.sources,
                                                                         merged, prepared.state),
                              "rename");
    lap(2);
    const integration::IntegrationComputation done =
        must(integration::finish_integration(repo, plan, std::move(merged), renamed, std::move(prepared.state),
                                             integration::PublicationMode::Computing),
             "finish");
    lap(3);
    const ObjectId id = std::visit(
        quorl::Overloaded{[](const integration::CleanIntegration& c) { return c.checkpoint_id; },
                          [&](const integration::ConflictedIntegration& c) {
                            f.conflicts = c.conflict_set.conflicts().size();
                            return c.conflict_set.id().id();
                          }},
        done);
    if (id != applied.outcome.id()) shell_failure("the recomputation differs from the recorded outcome");
  }
  for (int p = 0; p < 4; ++p) std::sort(phases[p].begin(), phases[p].end());
  f.prepare = phases[0][phases[0].size() / 2];
  f.merge = phases[1][phases[1].size() / 2];
  f.rename = phases[2][phases[2].size() / 2];
  f.finish = phases[3][phases[3].size() / 2];
  f.whole = median_ms(repetitions, [&] { must(integration::recompute_integration(repo, plan), "recompute"); });

  // Replay's check with nothing remembered, and with the Checkpoints the
  // earlier Events of a replay inspect already in the cache.
  f.replay_cold = median_ms(repetitions, [&] {
    ledger::ReplayVerificationCache cache;
    must(ledger::validate_integration_application(repo, cache, plan, applied.outcome, applied.event), "replay");
  });
  std::vector<double> warm;
  for (int r = 0; r <= repetitions; ++r) {
    ledger::ReplayVerificationCache cache;
    must(cache.inspect_checkpoint(repo, plan.destination_checkpoint_id()), "inspect");
    for (const integration::IntegrationSource& source : plan.sources()) {
      must(cache.inspect_checkpoint(repo, source.base_checkpoint_id()), "inspect");
      must(cache.inspect_checkpoint(repo, source.result_checkpoint_id()), "inspect");
    }
    const auto start = std::chrono::steady_clock::now();
    must(ledger::validate_integration_application(repo, cache, plan, applied.outcome, applied.event), "replay");
    if (r > 0) warm.push_back(ms_since(start));
  }
  std::sort(warm.begin(), warm.end());
  f.replay_warm = warm[warm.size() / 2];
}

struct Rebuild {
  double before = 0, after = 0;
};

void report(std::size_t files, const char* variant, const Figures& f, const Rebuild& rebuild) {
  std::printf("  %-10s qz integration start %8.1f ms | apply %8.1f ms | git merge-tree %7.1f ms | apply/git %5.2f\n",
              variant, f.start, f.apply, f.git, f.apply / f.git);
  std::printf("  %-10s qz integration show %8.1f ms (the floor of a command on this history): apply beyond it "
              "%.1f ms (/git %.2f)\n",
              "", f.show, f.apply - f.show, (f.apply - f.show) / f.git);
  std::printf("  %-10s CPU time: apply %.1f ms, show %.1f ms, apply beyond show %.1f ms, git merge-tree %.1f ms "
              "(apply/git %.2f, beyond/git %.2f)\n",
              "", f.apply_cpu, f.show_cpu, f.apply_cpu - f.show_cpu, f.git_cpu, f.apply_cpu / f.git_cpu,
              (f.apply_cpu - f.show_cpu) / f.git_cpu);
  std::printf("  %-10s computation alone %8.1f ms: prepare %.1f, directory merge %.1f, renames %.1f, outcome %.1f"
              " (%zu conflicts)\n",
              "", f.whole, f.prepare, f.merge, f.rename, f.finish, f.conflicts);
  std::printf("  %-10s replay check alone: cold cache %.1f ms (/git %.2f), warm cache %.1f ms (/git %.2f); index "
              "rebuild %.1f ms, %.1f ms without the Integration: +%.1f ms (/git %.2f)\n",
              "", f.replay_cold, f.replay_cold / f.git, f.replay_warm, f.replay_warm / f.git, rebuild.after,
              rebuild.before, rebuild.after - rebuild.before, (rebuild.after - rebuild.before) / f.git);
  std::printf("TABLE %zu %s apply=%.1f show=%.1f git=%.1f ratio=%.2f beyond_ratio=%.2f replay_warm=%.1f replay_ratio=%.2f rebuild_delta=%.1f rebuild_ratio=%.2f\n",
              files, variant, f.apply, f.show, f.git, f.apply / f.git, (f.apply - f.show) / f.git, f.replay_warm, f.replay_warm / f.git,
              rebuild.after - rebuild.before, (rebuild.after - rebuild.before) / f.git);
  std::fflush(stdout);
}

void bench(const std::string& parent, std::size_t count) {
  std::string pattern = parent + "/quorl-integration-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) shell_failure("mkdtemp");
  const fs::path dir = pattern;
  const Scenario s = build(dir, count);
  const int repetitions = count >= 100'000 ? 3 : 5;

  const std::string control = (s.root / ".quorl").string();
  const std::string saved = (dir / "saved-control").string();
  run("cp -a " + quote(control) + " " + quote(saved));
  const auto restore = [&] { run("rm -rf " + quote(control) + " && cp -a " + quote(saved) + " " + quote(control)); };

  // The whole history replayed by an index rebuild, before the Integration.
  const auto rebuild_ms = [&](const std::string& key) {
    return median_ms(repetitions, [&, n = 0]() mutable {
      run(s.qz + " index rebuild --idempotency-key " + key + "-" + std::to_string(n++) + " >/dev/null");
    });
  };
  restore();
  const double rebuild_before = rebuild_ms("before");

  const char* variants[2] = {"clean", "conflicted"};
  for (int v = 0; v < 2; ++v) {
    Figures f;
    std::vector<double> start, apply, git, show, apply_cpu, show_cpu, git_cpu;
    std::string shown;
    for (int r = 0; r <= repetitions; ++r) {
      restore();
      run("sync");
      std::string started;
      const double st = timed(s.qz + " integration start --change " + s.change[v] + " --actor " + s.actor +
                                  " --expected-main-event " + s.main_event + " --source-candidate " + s.candidate[v] +
                                  " --idempotency-key start",
                              &started);
      const std::string run_id = json_field(started, "run_id");
      double ap_cpu = 0, sh_cpu = 0, gi_cpu = 0;
      const double ap = timed_with_cpu(s.qz + " integration apply " + run_id + " --idempotency-key apply", ap_cpu,
                                       &shown);
      const double sh = timed_with_cpu(s.qz + " integration show " + run_id + " >/dev/null", sh_cpu);
      const double gi = timed_with_cpu(
          s.git + " merge-tree --write-tree main " + s.git_branch[v] + " >/dev/null || [ $? -eq 1 ]", gi_cpu);
      if (r > 0) {
        start.push_back(st);
        apply.push_back(ap);
        git.push_back(gi);
        show.push_back(sh);
        apply_cpu.push_back(ap_cpu);
        show_cpu.push_back(sh_cpu);
        git_cpu.push_back(gi_cpu);
      }
    }
    f.start = 1000 * median(start);
    f.apply = 1000 * median(apply);
    f.git = 1000 * median(git);
    f.show = 1000 * median(show);
    f.apply_cpu = 1000 * median(apply_cpu);
    f.show_cpu = 1000 * median(show_cpu);
    f.git_cpu = 1000 * median(git_cpu);
    const Applied applied = read_applied(
        quorl::repository::Repository::open_root(s.root.string()).value(), shown);
    measure_library(s, applied, repetitions, f);
    Rebuild rebuild{rebuild_before, rebuild_ms(std::string("after-") + variants[v])};
    report(count, variants[v], f, rebuild);
  }
  if (std::getenv("QUORL_BENCH_KEEP") != nullptr) {
    // Left for profiling one command by hand: the root holds the last
    // Integration applied, the saved control directory the state before it.
    std::printf("kept %s (actor %s, main event %s, changes %s %s, candidates %s %s)\n", dir.c_str(), s.actor.c_str(),
                s.main_event.c_str(), s.change[0].c_str(), s.change[1].c_str(), s.candidate[0].c_str(),
                s.candidate[1].c_str());
    return;
  }
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  std::string parent = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  std::vector<std::size_t> sizes;
  if (argc > 1) parent = argv[1];
  for (int i = 2; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {1'000, 10'000, 100'000};
  for (std::size_t count : sizes) bench(parent, count);
  return 0;
}
