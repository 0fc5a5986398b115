#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/encoding.hpp"
#include "base/formats.hpp"
#include "base/thread_pool.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "fsck/fsck.hpp"
#include "fsck/verified.hpp"
#include "ledger/load/load.hpp"
#include "local_operation/migration.hpp"
#include "repository/repository.hpp"
#include "store/enumeration.hpp"
#include "unix_fs/os_path.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::fsck {
namespace {

using error::Error;

constexpr std::size_t kNoBound = std::numeric_limits<std::size_t>::max() - 1;
constexpr std::string_view kEnumerate = "enumerate object directory";

// The lowest format whose namespace may hold `kind`, with the finding for a
// kind directory in an older repository.
std::string_view gate_message(id::ObjectKind kind) {
  switch (kind) {
    case id::ObjectKind::Blob:
    case id::ObjectKind::Tree:
    case id::ObjectKind::Checkpoint: return "";
    case id::ObjectKind::Actor:
    case id::ObjectKind::Change:
    case id::ObjectKind::Run:
    case id::ObjectKind::Event: return "history object namespace requires repository format 2";
    case id::ObjectKind::Lease: return "Lease object namespace requires repository format 3";
    case id::ObjectKind::IntentReservation: return "Intent Reservation object namespace requires repository format 4";
    case id::ObjectKind::Evidence: return "Evidence object namespace requires repository format 5";
    case id::ObjectKind::CapturePolicy: return "Capture Policy object namespace requires repository format 7";
    case id::ObjectKind::Rationale:
    case id::ObjectKind::ContextManifest:
    case id::ObjectKind::SelectionDecision: return "provenance object namespace requires repository format 9";
    case id::ObjectKind::IntegrationPlan:
    case id::ObjectKind::ConflictSet:
    case id::ObjectKind::ConflictResolution: return "integration object namespace requires repository format 10";
  }
  return "";
}

// One object file the walk accepted.
struct Candidate {
  std::string fanout;
  std::string name;
  std::string path;
  unix_fs::DirFd hash_dir;  // the `b3` directory it was found through
};

// One finding of the namespace at `path`.
FsckIssue layout_finding(std::string_view path, std::string message) {
  return FsckIssue{FsckIssueKind::InvalidLayout, std::nullopt, fsck_path(path), std::move(message)};
}

// What the walk found in one fan-out directory: its findings, its object
// files, or the error that ended the walk there.
struct FanoutWalk {
  std::vector<FsckIssue> issues;
  std::vector<std::pair<id::ObjectId, Candidate>> candidates;
  std::optional<Error> error;
};

class Check {
 public:
  Check(const repository::Repository& repo, FsckReport& report) : repo_(repo), report_(report) {}

  Result<void> walk();
  Result<void> read_candidates();
  Result<void> hydrate_references();
  VerifiedMap& verified() { return verified_; }

 private:
  void layout_issue(std::string_view path, std::string message) {
    report_.issues.push_back(layout_finding(path, std::move(message)));
  }
  Result<std::vector<std::string>> list(const unix_fs::DirFd& dir, std::string_view path) const;
  // The directory `name` of `parent`, or none after a finding in `issues`.
  static Result<std::optional<unix_fs::DirFd>> open_real_directory(const unix_fs::DirFd& parent, std::string_view name,
                                                                   std::string_view path,
                                                                   std::vector<FsckIssue>& issues);
  Result<std::optional<std::pair<unix_fs::DirFd, std::string>>> open_expected_level(const unix_fs::DirFd& parent,
                                                                                   std::string_view parent_path,
                                                                                   std::string_view expected);
  Result<void> walk_kind(id::ObjectKind kind, const unix_fs::DirFd& kind_dir, const std::string& kind_path);
  static Result<void> walk_fanout(id::ObjectKind kind, const unix_fs::DirFd& hash_dir,
                                  const unix_fs::DirFd& fanout_dir, const std::string& fanout,
                                  const std::string& fanout_path, FanoutWalk& out);
  // The finding of a failed read, or the error when the failure says
  // nothing about the object (the process or system ran out of resources).
  Result<void> read_failed(const id::ObjectId& id, std::string_view path, Error e);
  void verified(const id::ObjectId& id, object::Object object) {
    verified_.insert_or_assign(id, record_verified_object(std::move(object), report_));
  }

  const repository::Repository& repo_;
  FsckReport& report_;
  // The object files the walk accepted, in identity order: each kind's in
  // fan-out order, each fan-out directory's sorted by the thread that
  // walked it, and the kinds put in order once all are walked.
  std::vector<std::pair<id::ObjectId, Candidate>> candidates_;
  std::vector<std::vector<std::pair<id::ObjectId, Candidate>>> kind_candidates_;
  // Identities read without being verified. A verified identity is found
  // in `verified_` first, so it is never looked up here.
  std::set<id::ObjectId> attempted_;
  VerifiedMap verified_;
  // Objects verified since the references were last collected.
  std::vector<id::ObjectId> fresh_;
};

Result<std::vector<std::string>> Check::list(const unix_fs::DirFd& dir, std::string_view path) const {
  auto names = dir.list_names_bounded(kNoBound);
  if (!names) return fail(Error::io(kEnumerate, std::string(path), std::move(names).error()));
  return std::move(*names);
}

Result<std::optional<unix_fs::DirFd>> Check::open_real_directory(const unix_fs::DirFd& parent, std::string_view name,
                                                                 std::string_view path,
                                                                 std::vector<FsckIssue>& issues) {
  const auto layout_issue = [&](std::string_view at, std::string message) {
    issues.push_back(layout_finding(at, std::move(message)));
  };
  auto before = parent.lstat(name);
  if (!before) {
    if (unix_fs::is_resource_exhaustion(before.error()))
      return fail(Error::io("inspect object directory", std::string(path), std::move(before).error()));
    layout_issue(path, format("cannot inspect directory: {}", before.error().to_string()));
    return std::optional<unix_fs::DirFd>{};
  }
  if (!S_ISDIR(before->st_mode)) {
    layout_issue(path, "object namespace path is not a real directory");
    return std::optional<unix_fs::DirFd>{};
  }
  auto opened = parent.open_dir(name);
  if (!opened) {
    if (unix_fs::is_resource_exhaustion(opened.error()))
      return fail(Error::io("open object directory", std::string(path), std::move(opened).error()));
    layout_issue(path, format("cannot open directory: {}", opened.error().to_string()));
    return std::optional<unix_fs::DirFd>{};
  }
  auto after = opened->stat();
  if (!after) {
    if (unix_fs::is_resource_exhaustion(after.error()))
      return fail(Error::io("inspect open object directory", std::string(path), std::move(after).error()));
    layout_issue(path, format("cannot inspect open directory: {}", after.error().to_string()));
    return std::optional<unix_fs::DirFd>{};
  }
  if (unix_fs::EntryId::of(*before) != unix_fs::EntryId::of(*after)) {
    layout_issue(path, "directory changed while fsck opened it");
    return std::optional<unix_fs::DirFd>{};
  }
  return std::optional<unix_fs::DirFd>(std::move(*opened));
}

Result<std::optional<std::pair<unix_fs::DirFd, std::string>>> Check::open_expected_level(
    const unix_fs::DirFd& parent, std::string_view parent_path, std::string_view expected) {
  const std::vector<std::string> names = QUORL_TRY(list(parent, parent_path));
  std::optional<std::pair<unix_fs::DirFd, std::string>> kept;
  for (const std::string& name : names) {
    std::string path = unix_fs::join_path(parent_path, name);
    if (name != expected) {
      layout_issue(path, "unexpected object namespace component");
      continue;
    }
    std::optional<unix_fs::DirFd> dir = QUORL_TRY(open_real_directory(parent, name, path, report_.issues));
    if (dir) kept.emplace(std::move(*dir), std::move(path));
  }
  return kept;
}

Result<void> Check::walk() {
  const std::string& objects_path = repo_.objects.objects_path();
  const unix_fs::DirFd& objects = repo_.objects.objects_dir();
  const std::vector<std::string> names = QUORL_TRY(list(objects, objects_path));
  for (const std::string& name : names) {
    const std::string path = unix_fs::join_path(objects_path, name);
    const std::optional<id::ObjectKind> kind = id::kind_from_str(name);
    if (!kind) {
      layout_issue(path, "unexpected entry in objects directory");
      continue;
    }
    if (repo_.format < id::minimum_format(*kind)) {
      layout_issue(path, std::string(gate_message(*kind)));
      continue;
    }
    std::optional<unix_fs::DirFd> kind_dir = QUORL_TRY(open_real_directory(objects, name, path, report_.issues));
    if (!kind_dir) continue;
    QUORL_CHECK(walk_kind(*kind, *kind_dir, path));
  }
  // Each kind is named by one entry at most, so its candidates are one run.
  std::ranges::sort(kind_candidates_, {}, [](const auto& run) { return id::code(run.front().first.kind); });
  std::size_t count = 0;
  for (const auto& run : kind_candidates_) count += run.size();
  candidates_.reserve(count);
  for (auto& run : kind_candidates_) std::ranges::move(run, std::back_inserter(candidates_));
  kind_candidates_.clear();
  return ok();
}

Result<void> Check::walk_kind(id::ObjectKind kind, const unix_fs::DirFd& kind_dir, const std::string& kind_path) {
  auto v1 = QUORL_TRY(open_expected_level(kind_dir, kind_path, "v1"));
  if (!v1) return ok();
  auto b3 = QUORL_TRY(open_expected_level(v1->first, v1->second, "b3"));
  if (!b3) return ok();
  const auto& [hash_dir, hash_path] = *b3;
  const std::vector<std::string> fanouts = QUORL_TRY(list(hash_dir, hash_path));
  std::vector<const std::string*> valid;
  for (const std::string& fanout : fanouts) {
    if (store::is_lower_hex_name(fanout, 2))
      valid.push_back(&fanout);
    else
      layout_issue(unix_fs::join_path(hash_path, fanout), "invalid object fanout directory name");
  }
  // Each fan-out directory is walked on the pool; what the walks found is
  // taken in listing order, up to the first error, which is the one the
  // walk of one directory after another meets first. Findings are sorted
  // when the report is finished, so the order they are taken in is moot.
  std::vector<FanoutWalk> walks(valid.size());
  thread_pool::run(valid.size(), [&](std::size_t n) {
    FanoutWalk& out = walks[n];
    const std::string& fanout = *valid[n];
    const std::string fanout_path = unix_fs::join_path(hash_path, fanout);
    auto fanout_dir = open_real_directory(hash_dir, fanout, fanout_path, out.issues);
    if (!fanout_dir) {
      out.error = std::move(fanout_dir).error();
      return;
    }
    if (!*fanout_dir) return;
    if (auto walked = walk_fanout(kind, hash_dir, **fanout_dir, fanout, fanout_path, out); !walked)
      out.error = std::move(walked).error();
  });
  std::size_t count = 0;
  for (FanoutWalk& walked : walks) {
    if (walked.error) return fail(std::move(*walked.error));
    for (FsckIssue& issue : walked.issues) report_.issues.push_back(std::move(issue));
    count += walked.candidates.size();
  }
  // The candidates in identity order: the fan-out directories by name (the
  // first byte of their objects' digests), each one's sorted already.
  std::vector<std::size_t> by_name(walks.size());
  for (std::size_t n = 0; n < by_name.size(); ++n) by_name[n] = n;
  std::ranges::sort(by_name, {}, [&](std::size_t n) -> const std::string& { return *valid[n]; });
  std::vector<std::pair<id::ObjectId, Candidate>> found;
  found.reserve(count);
  for (const std::size_t n : by_name) std::ranges::move(walks[n].candidates, std::back_inserter(found));
  if (!found.empty()) kind_candidates_.push_back(std::move(found));
  return ok();
}

Result<void> Check::walk_fanout(id::ObjectKind kind, const unix_fs::DirFd& hash_dir,
                                const unix_fs::DirFd& fanout_dir, const std::string& fanout,
                                const std::string& fanout_path, FanoutWalk& out) {
  const auto layout_issue = [&](std::string_view at, std::string message) {
    out.issues.push_back(layout_finding(at, std::move(message)));
  };
  auto entries = fanout_dir.list_entries_bounded(kNoBound);
  if (!entries) return fail(Error::io(kEnumerate, fanout_path, std::move(entries).error()));
  for (unix_fs::DirEntry& entry : *entries) {
    std::string path = unix_fs::join_path(fanout_path, entry.name);
    if (!store::is_lower_hex_name(entry.name, 62)) {
      layout_issue(path, "invalid object filename");
      continue;
    }
    // The type the listing reports describes the entry itself, as lstat
    // would; only an unreported type costs a status read.
    bool regular = entry.type == unix_fs::EntryType::Regular;
    if (entry.type == unix_fs::EntryType::Unknown) {
      auto status = fanout_dir.lstat(entry.name);
      if (!status) {
        if (unix_fs::is_resource_exhaustion(status.error()))
          return fail(Error::io("inspect object namespace entry", path, std::move(status).error()));
        layout_issue(path, format("cannot inspect object namespace entry: {}", status.error().to_string()));
        continue;
      }
      regular = S_ISREG(status->st_mode);
    }
    if (!regular) {
      layout_issue(path, "object path is not a regular file");
      continue;
    }
    // Both names are lowercase hex of their lengths, so they decode.
    id::ObjectId id{kind, {}};
    (void)encoding::hex_decode_exact_into(fanout, id.digest.data(), 1);
    (void)encoding::hex_decode_exact_into(entry.name, id.digest.data() + 1, id.digest.size() - 1);
    out.candidates.emplace_back(id, Candidate{fanout, std::move(entry.name), std::move(path), hash_dir});
  }
  // Sorted here, on the thread that walked the directory.
  std::ranges::sort(out.candidates, {}, [](const auto& c) -> const id::ObjectId& { return c.first; });
  return ok();
}

Result<void> Check::read_failed(const id::ObjectId& id, std::string_view path, Error e) {
  if (unix_fs::is_resource_exhaustion(e)) return fail(std::move(e));
  const auto required = [&]() -> std::optional<std::pair<std::uint64_t, std::uint64_t>> {
    if (e.variant() != error::Variant::RepositoryUpgradeRequired) return std::nullopt;
    return std::pair(std::get<std::uint64_t>(*e.field("actual")), std::get<std::uint64_t>(*e.field("required")));
  }();
  const auto layout = [&](std::string message) {
    report_.issues.push_back(FsckIssue{FsckIssueKind::InvalidLayout, id, fsck_path(path), std::move(message)});
  };
  if (required && required->second == formats::kIntegration && required->first < formats::kIntegration) {
    if (id.kind == id::ObjectKind::CapturePolicy) {
      layout("Capture Policy object with a 1,025-component path requires repository format 10");
      return ok();
    }
    if (id.kind == id::ObjectKind::Rationale || id.kind == id::ObjectKind::ContextManifest) {
      layout(format("{} object with a Conflict Set subject requires repository format 10", id::as_str(id.kind)));
      return ok();
    }
  }
  if (required && required->second == formats::kIntegrationV2 && required->first < formats::kIntegrationV2 &&
      (id.kind == id::ObjectKind::IntegrationPlan || id.kind == id::ObjectKind::ConflictSet)) {
    layout("Integration v2 authority requires repository format 14");
    return ok();
  }
  report_.issues.push_back(FsckIssue{FsckIssueKind::CorruptObject, id, fsck_path(path), e.message()});
  return ok();
}

// What reading one candidate found: its object, the error of its read, or
// the error of reopening its shard.
struct ReadOutcome {
  std::optional<Result<VerifiedObject>> read;
  std::optional<error::OsError> shard_error;
};

Result<void> Check::read_candidates() {
  // Candidates come in identity order, so the objects of one fan-out
  // directory come together: each run of them is one item for the pool,
  // which reopens the directory once for all of them (again for the next
  // object when reopening fails). The outcomes are then taken in identity
  // order, so the report is the one a single thread gives.
  std::vector<std::pair<id::ObjectId, Candidate>> ordered = std::move(candidates_);
  candidates_.clear();
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    if (i == 0 || ordered[i].first.kind != ordered[i - 1].first.kind ||
        ordered[i].second.fanout != ordered[i - 1].second.fanout ||
        ordered[i].second.hash_dir.fd() != ordered[i - 1].second.hash_dir.fd())
      starts.push_back(i);
  }
  starts.push_back(ordered.size());

  // Each shard's outcomes are made by the thread that reads it: the memory
  // they take is touched on the pool, not by this thread before it starts.
  std::vector<std::vector<ReadOutcome>> outcomes(starts.size() - 1);
  // Shards after one whose read ran out of descriptors or memory are not
  // read: the check ends with that error. Earlier ones are, so that the
  // first error in identity order is the one returned.
  std::atomic<std::size_t> exhausted_shard{std::numeric_limits<std::size_t>::max()};
  const auto read_shard = [&](std::size_t s) {
    if (s > exhausted_shard.load(std::memory_order_relaxed)) return;
    const auto note_exhausted = [&] {
      std::size_t seen = exhausted_shard.load(std::memory_order_relaxed);
      while (s < seen && !exhausted_shard.compare_exchange_weak(seen, s, std::memory_order_relaxed)) {
      }
    };
    std::optional<unix_fs::DirFd> shard;
    outcomes[s].resize(starts[s + 1] - starts[s]);
    for (std::size_t i = starts[s]; i < starts[s + 1]; ++i) {
      const auto& [id, candidate] = ordered[i];
      ReadOutcome& outcome = outcomes[s][i - starts[s]];
      if (!shard) {
        auto reopened = candidate.hash_dir.open_dir(candidate.fanout);
        if (!reopened) {
          const bool exhausted = unix_fs::is_resource_exhaustion(reopened.error());
          outcome.shard_error.emplace(std::move(reopened).error());
          if (exhausted) return note_exhausted();
          continue;
        }
        shard.emplace(std::move(*reopened));
      }
      auto decoded = store::ObjectStore::read_from_shard(repo_.format, id, *shard, candidate.name, candidate.path);
      if (!decoded) {
        const bool exhausted = unix_fs::is_resource_exhaustion(decoded.error());
        outcome.read.emplace(fail(std::move(decoded).error()));
        if (exhausted) return note_exhausted();
        continue;
      }
      outcome.read.emplace(reduce_verified_object(std::move(decoded->object)));
    }
  };
  thread_pool::run(starts.size() - 1, read_shard);

  verified_.reserve(verified_.size() + ordered.size());
  for (std::size_t i = 0, s = 0; i < ordered.size(); ++i) {
    if (i == starts[s + 1]) ++s;
    const auto& [id, candidate] = ordered[i];
    ReadOutcome& outcome = outcomes[s][i - starts[s]];
    ++report_.objects_checked;
    if (outcome.shard_error) {
      attempted_.insert(id);
      error::OsError& e = *outcome.shard_error;
      if (unix_fs::is_resource_exhaustion(e))
        return fail(Error::io("reopen object directory", candidate.path, std::move(e)));
      report_.issues.push_back(FsckIssue{FsckIssueKind::CorruptObject, id, fsck_path(candidate.path),
                                         format("cannot reopen retained object shard: {}", e.to_string())});
      continue;
    }
    Result<VerifiedObject>& read = *outcome.read;
    if (!read) {
      attempted_.insert(id);
      QUORL_CHECK(read_failed(id, candidate.path, std::move(read).error()));
      continue;
    }
    count_verified_object(*read, report_);
    verified_.insert_or_assign(id, std::move(*read));
    fresh_.push_back(id);
  }
  return ok();
}

Result<void> Check::hydrate_references() {
  // Every identity named by an object verified before the latest pass was
  // collected then, and is verified or attempted since: each pass looks at
  // the objects the previous one verified.
  while (!fresh_.empty()) {
    const std::set<id::ObjectId> named = collect_references(fresh_, verified_);
    fresh_.clear();
    for (const id::ObjectId& id : named) {
      if (verified_.contains(id) || !attempted_.insert(id).second) continue;
      ++report_.objects_checked;
      auto object = repo_.objects.read(id);
      if (object) {
        verified(id, std::move(*object));
        fresh_.push_back(id);
        continue;
      }
      if (object.error().variant() == error::Variant::ObjectNotFound) continue;  // a missing reference
      QUORL_CHECK(read_failed(id, repo_.objects.object_path(id), std::move(object).error()));
    }
  }
  return ok();
}

// The object named by an error of the history load, when it names one.
std::optional<id::ObjectId> error_object(const Error& e) {
  const error::Value* field = e.field("id");
  if (field == nullptr) return std::nullopt;
  const auto* rendered = std::get_if<error::Rendered>(field);
  if (rendered == nullptr) return std::nullopt;
  auto parsed = id::ObjectId::parse(rendered->text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

// What the replay of history reads that the object pass verified: every
// Event, record and Checkpoint, moved out of `verified`, which is spent, and
// the facts of every Blob, which its Checkpoint inspections would otherwise
// read the Blobs for. Trees stay: the replay reads them only through those
// inspections, and they are few beside the Blobs.
ledger::VerifiedObjects hand_over(VerifiedMap& verified) {
  ledger::VerifiedObjects out;
  out.objects.reserve(verified.size());
  // The Events are put in their map in identity order, each after the one
  // before: the map is made in one pass, its nodes laid out in the order the
  // load walks them.
  std::vector<std::pair<id::ObjectId, history::Event>> events;
  for (auto& [id, object] : verified) {
    if (object.kind == id::ObjectKind::Blob) {
      out.blobs.emplace(id, checkpoint::BlobFacts{object.length, object.symlink_target});
      continue;
    }
    if (!object.record) continue;
    switch (object.kind) {
      case id::ObjectKind::Blob:
      case id::ObjectKind::Tree: continue;
      case id::ObjectKind::Event:
        if (auto event = std::move(*object.record).take<history::Event>()) events.emplace_back(id, std::move(*event));
        continue;
      case id::ObjectKind::Checkpoint:
      case id::ObjectKind::Actor:
      case id::ObjectKind::Change:
      case id::ObjectKind::Run:
      case id::ObjectKind::Lease:
      case id::ObjectKind::IntentReservation:
      case id::ObjectKind::Evidence:
      case id::ObjectKind::CapturePolicy:
      case id::ObjectKind::Rationale:
      case id::ObjectKind::ContextManifest:
      case id::ObjectKind::SelectionDecision:
      case id::ObjectKind::IntegrationPlan:
      case id::ObjectKind::ConflictSet:
      case id::ObjectKind::ConflictResolution: out.objects.emplace(id, std::move(*object.record)); continue;
    }
  }
  std::ranges::sort(events, {}, [](const auto& e) -> const id::ObjectId& { return e.first; });
  for (auto& [id, event] : events) out.events.emplace_hint(out.events.end(), id, std::move(event));
  verified.clear();
  return out;
}

Result<void> validate_history(const repository::Repository& repo, const ledger::HistoryLock* lock,
                              VerifiedMap& verified, FsckReport& report) {
  if (repo.format < formats::kHistory) return ok();
  for (const FsckIssue& issue : report.issues)
    if (issue.kind == FsckIssueKind::CorruptObject && issue.object_id && issue.object_id->kind == id::ObjectKind::Event)
      return ok();
  ledger::VerifiedObjects handed = hand_over(verified);
  auto found = lock != nullptr ? ledger::validate_authoritative_history_locked(repo, *lock, &handed)
                               : ledger::validate_authoritative_history(repo, &handed);
  if (found) {
    for (ledger::HistoryValidationIssue& issue : *found)
      report.issues.push_back(
          FsckIssue{FsckIssueKind::InvalidHistory, issue.event_id, std::nullopt, std::move(issue.reason)});
    return ok();
  }
  const Error& e = found.error();
  if (e.variant() == error::Variant::ObjectCorrupt) {
    const std::optional<id::ObjectId> id = error_object(e);
    report.issues.push_back(FsckIssue{FsckIssueKind::CorruptObject, id,
                                      id ? std::optional(fsck_path(repo.objects.object_path(*id))) : std::nullopt,
                                      std::get<std::string>(*e.field("reason"))});
    return ok();
  }
  if (e.variant() == error::Variant::UnsupportedObjectFormat) {
    report.issues.push_back(
        FsckIssue{FsckIssueKind::CorruptObject, std::nullopt, std::nullopt,
                  format("authoritative Event format is unsupported: {}", std::get<std::string>(*e.field("reason")))});
    return ok();
  }
  return fail(std::move(found).error());
}

}  // namespace

Result<FsckReport> fsck_authority_impl(const repository::Repository& repo, const ledger::HistoryLock* lock) {
  FsckReport report;
  Check check(repo, report);
  QUORL_CHECK(check.walk());
  QUORL_CHECK(check.read_candidates());
  QUORL_CHECK(check.hydrate_references());
  verify_references(check.verified(), report);
  verify_graphs(check.verified(), report);
  QUORL_CHECK(validate_history(repo, lock, check.verified(), report));
  report.finish();
  return report;
}

Result<ledger::VerifiedObjects> verified_for_replay(const repository::Repository& repo) {
  FsckReport report;
  Check check(repo, report);
  QUORL_CHECK(check.walk());
  QUORL_CHECK(check.read_candidates());
  QUORL_CHECK(check.hydrate_references());
  return hand_over(check.verified());
}

Result<FsckReport> fsck_authority_locked(const repository::Repository& repo, const ledger::HistoryLock& lock) {
  QUORL_CHECK(ledger::verify_locked_repository_control(repo, lock.directory()));
  return fsck_authority_impl(repo, &lock);
}

Result<FsckReport> append_operational_health(const repository::Repository& repo, FsckReport report) {
  const local_operation::ControlDirectory control{
      .handle = repo.control_dir, .path = repo.control_path, .format = repo.format, .is_capacity_migration = {}};
  auto valid = local_operation::validate_local_operation_namespace(control);
  if (valid) return report;
  // Out of descriptors or memory, the receipts could not be examined.
  if (unix_fs::is_resource_exhaustion(valid.error())) return fail(std::move(valid).error());
  report.issues.push_back(FsckIssue{FsckIssueKind::InvalidLayout, std::nullopt,
                                    fsck_path(control.namespace_path()),
                                    format("invalid operational retry-receipt namespace: {}", valid.error().message())});
  report.finish();
  return report;
}

Result<FsckReport> fsck(const repository::Repository& repo) {
  FsckReport report = QUORL_TRY(fsck_authority_impl(repo, nullptr));
  return append_operational_health(repo, std::move(report));
}

}  // namespace quorl::fsck
