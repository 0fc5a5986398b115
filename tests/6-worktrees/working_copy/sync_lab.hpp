// A sync operation as an interrupted sync leaves it, built by hand: canonical
// main accepted a before and an after Checkpoint, and `tmp` holds
// `working-copy-sync-active` with `stage`, an empty `tomb`, `next-record`
// and the version-2 journal naming every identity. Before the exchange the
// live record is the before record and `next-record` the prepared after
// record; after it the two files have traded names.
//
// A lab made from two roots is a whole published sync: the repository root
// holds the before Checkpoint's entries as an attach writes them, and the
// operation is published the way beginning a sync publishes it, with every
// changed top-level entry of the after Checkpoint materialised in `stage`.
// publish_sync is that publication; it is what a real beginning replaces.
// Reattached, the same lab is where the keyed sync runs for real, and its
// outcomes are compared as lines (describe).
// Header-only, since the test build compiles only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "checkpoint/materialize/materialize.hpp"
#include "ledger/lock/history_lock.hpp"
#include "support/files.hpp"
#include "support/result.hpp"
#include "working_copy/cleanup.hpp"
#include "working_copy/foreign_mounts.hpp"
#include "working_copy/names.hpp"
#include "working_copy/projection.hpp"
#include "working_copy/storage.hpp"
#include "working_copy/storage_lab.hpp"
#include "working_copy/sync.hpp"
#include "working_copy/sync_journal.hpp"
#include "working_copy/sync_resume.hpp"
#include "working_copy/sync_retire.hpp"
#include "working_copy/tomb.hpp"
#include "working_copy/tomb_lab.hpp"

namespace quorl::working_copy::test {

// The two roots of a sync that changes the top level in every way: `a.txt`
// gets new bytes, `mode` its executable bit, `dir` other contents, the link
// `esc` (to "/") becomes a file, `z` goes, `new` and the directory `pkg`
// come; `bin` and the directory `keep` stay as they are.
inline Node sync_before_root() {
  return dir({{"a.txt", file("alpha")},
              {"bin", file("#!run", true)},
              {"dir", dir({{"deep", dir({{"x", file("x")}})}, {"link", link("../a.txt")}, {"y", file("y")}})},
              {"esc", link("/")},
              {"keep", dir({{"k", file("k")}})},
              {"mode", file("m")},
              {"z", dir({{"q", file("q")}})}});
}
inline Node sync_after_root() {
  return dir({{"a.txt", file("alpha2")},
              {"bin", file("#!run", true)},
              {"dir", dir({{"fresh", dir({{"f", file("f")}})}, {"y", file("y2")}})},
              {"esc", file("now a file")},
              {"keep", dir({{"k", file("k")}})},
              {"mode", file("m", true)},
              {"new", file("n")},
              {"pkg", dir({{"m", file("m")}, {"sub", dir({{"s", file("s")}})}})}});
}

// The outcome's fields in one line, the status as its three states.
inline std::string describe(const WorkingCopySyncOutcome& o) {
  return "applied " + o.applied_checkpoint_id.to_string() + " event " + o.applied_main_event_id.to_string() +
         " previous " + o.previous_checkpoint_id.to_string() + " event " +
         (o.previous_main_event_id ? o.previous_main_event_id->to_string() : std::string("none")) + " operation " +
         o.operation_id.to_string() + (o.already_applied ? " already" : " new") +
         (o.replayed ? " replayed" : " fresh") + " status " + std::string(source_state_text(o.status.source_state)) +
         "/" + std::string(canonical_state_text(o.status.canonical_state)) + "/" +
         std::string(recovery_state_text(o.status.recovery_state));
}
inline std::string describe(const Result<WorkingCopySyncOutcome>& r) {
  return r ? describe(*r) : quorl::test::coded(r);
}

// Writes `entries` into the directory `root`, each under its name.
inline void materialize_entries(const repository::Repository& repo, const EntryMap& entries, const std::string& root) {
  auto dir = unix_fs::DirFd::open_ambient(root);
  ASSERT_TRUE(dir) << root;
  for (const auto& [name, entry] : entries) {
    auto written = checkpoint::materialize_checkpoint_entry_as(repo, entry, *dir, root, name);
    ASSERT_TRUE(written) << written.error().message();
  }
}

// Writes every top-level entry of `checkpoint` into the directory `root`.
inline void materialize_root(const repository::Repository& repo, const id::ObjectId& checkpoint,
                             const std::string& root) {
  materialize_entries(repo, root_entry_map(repo, checkpoint).value(), root);
}

// What `entries` look like written into a directory of their own: root_state
// of a scratch directory beside the repository root.
inline std::string entries_state(const repository::Repository& repo, const EntryMap& entries) {
  const std::string scratch = std::filesystem::path(repo.root).parent_path().string() + "/entries-state";
  quorl::test::make_dir(scratch);
  materialize_entries(repo, entries, scratch);
  const std::string state = root_state(scratch);
  std::filesystem::remove_all(scratch);
  return state;
}

// The repository root of `s` as attaching `record` leaves it: every
// top-level entry of its Checkpoint, and the record naming it.
inline void attach_root(const StorageLab& s, const WorkingCopyRecord& record) {
  materialize_root(s.repo(), record.applied_checkpoint, s.repo().root);
  quorl::test::write_file(s.record_path(), record.encode(), 0600);
}

// Builds `working-copy-sync-active` in the `tmp` of `s` for a sync from
// `main`'s first record to its second, beside the live record as it is.
// `exchanged` says whether the exchange has happened: then `next-record`
// holds the before record and the live record is the sync's. With `staged`,
// `stage` holds what beginning a sync stages: every top-level entry of the
// after Checkpoint that the before one lacks or holds otherwise. Its journal.
inline WorkingCopyJournal build_active_sync(StorageLab& s, const AcceptedMain& main, bool exchanged,
                                            bool staged = false) {
  const std::string prepared = s.at("tmp/prepared");
  quorl::test::make_dir(prepared, 0700);
  quorl::test::make_dir(prepared + "/stage", 0700);
  quorl::test::make_dir(prepared + "/tomb", 0700);
  if (staged) {
    const EntryMap before = root_entry_map(s.repo(), main.first_result).value();
    auto stage = unix_fs::DirFd::open_ambient(prepared + "/stage");
    EXPECT_TRUE(stage);
    const EntryMap after = root_entry_map(s.repo(), main.second_result).value();
    for (const auto& [name, entry] : after) {
      const auto kept = before.find(name);
      if (kept != before.end() && kept->second == entry) continue;
      auto written = checkpoint::materialize_checkpoint_entry_as(s.repo(), entry, *stage, prepared + "/stage", name);
      EXPECT_TRUE(written) << written.error().message();
    }
  }
  const WorkingCopyRecord next = exchanged ? main.first_record() : main.second_record();
  quorl::test::write_file(prepared + "/next-record", next.encode(), 0600);
  WorkingCopyJournal journal;
  journal.before = main.first_record();
  journal.after = main.second_record();
  const unix_fs::EntryId live = identity_of(s.record_path());
  const unix_fs::EntryId next_file = identity_of(prepared + "/next-record");
  journal.files = {identity_of(s.repo().root),     identity_of(s.control_path()),
                   exchanged ? next_file : live,    identity_of(prepared),
                   identity_of(prepared + "/stage"), identity_of(prepared + "/tomb"),
                   exchanged ? live : next_file};
  journal.foreign_mount_digest = foreign_mount_digest(scan_foreign_mounts(s.repo()).value().mounts);
  journal.operation =
      WorkingCopyOperationIdentity::make(main.alice, "sync-key", sync_request_digest(main.second)).value();
  quorl::test::write_file(prepared + "/journal", journal.encode(), 0600);
  EXPECT_EQ(std::rename(prepared.c_str(), s.at("tmp/" + std::string(kSyncActiveName)).c_str()), 0);
  return journal;
}

// Publishes the sync from `main`'s first record to its second over a root
// attached to the first, as beginning a sync does. Its journal.
inline WorkingCopyJournal publish_sync(StorageLab& s, const AcceptedMain& main) {
  return build_active_sync(s, main, false, true);
}

class SyncLab {
 public:
  explicit SyncLab(bool exchanged = false) : main(s) {
    quorl::test::write_file(s.record_path(), (exchanged ? main.second_record() : main.first_record()).encode(), 0600);
    journal = build_active_sync(s, main, exchanged);
  }
  // A root attached to `before` and a published sync to `after`.
  SyncLab(const Node& before, const Node& after) : main(s, store(s.lab.lab, before), store(s.lab.lab, after)) {
    after_state = entries_state(repo(), root_entry_map(repo(), main.second_result).value());
    republish();
    tomb_state = entries_state(repo(), displaced_entries(repo(), journal).value());
  }

  const repository::Repository& repo() const { return s.repo(); }
  const unix_fs::DirFd& control() const { return s.control(); }
  std::string tmp_path() const { return s.at("tmp"); }
  std::string active_path() const { return tmp_path() + "/" + std::string(kSyncActiveName); }
  std::string stage_path() const { return active_path() + "/stage"; }
  std::string tomb_path() const { return active_path() + "/tomb"; }
  std::string next_record_path() const { return active_path() + "/next-record"; }
  std::string root(std::string_view relative) const { return repo().root + "/" + std::string(relative); }
  std::string stage(std::string_view relative) const { return stage_path() + "/" + std::string(relative); }
  std::string tomb(std::string_view relative) const { return tomb_path() + "/" + std::string(relative); }
  std::string retired_name() const { return operation_name_with_prefix(kSyncCleanupPrefix, journal); }
  std::string retired_path() const { return tmp_path() + "/" + retired_name(); }
  std::string final_path() const {
    return tmp_path() + "/" + operation_name_with_prefix(kSyncCleanupFinalPrefix, journal);
  }

  // Renames the operation to the cleanup name its journal derives.
  void retire() const { EXPECT_EQ(std::rename(active_path().c_str(), retired_path().c_str()), 0); }

  // Clears the root, the operation and the receipts of whatever a test left,
  // then attaches the root to the before Checkpoint and publishes the sync
  // afresh, with new identities and a new journal.
  void republish() {
    reattach();
    journal = publish_sync(s, main);
  }
  // The same without the publication: the root attached to the before
  // Checkpoint, and nothing of a sync in `tmp`.
  void reattach() {
    namespace fs = std::filesystem;
    for (const std::string& name : quorl::test::names_in(repo().root))
      if (name != ".quorl") fs::remove_all(root(name));
    for (const std::string& name : quorl::test::names_in(tmp_path()))
      if (name.starts_with("working-copy-")) fs::remove_all(tmp_path() + "/" + name);
    fs::remove_all(s.operations_path());
    attach_root(s, main.first_record());
    before_state = root_state(repo().root);
  }

  // The keyed sync to main's second Event under `key`, and the outcome line
  // (describe) of the sync from `before` to the second record it answers.
  Result<WorkingCopySyncOutcome> sync(std::string_view key) const {
    return sync_working_copy_to_main_keyed(repo(), main.alice, key, main.second);
  }
  WorkingCopyOperationId operation(std::string_view key) const {
    return WorkingCopyOperationId::for_validated_key(main.alice, key);
  }
  std::string synced(std::string_view key, const WorkingCopyRecord& before, bool replayed) const {
    const bool already = before == main.second_record();
    return "applied " + main.second_result.to_string() + " event " + main.second.to_string() + " previous " +
           before.applied_checkpoint.to_string() + " event " +
           (before.applied_main_event ? before.applied_main_event->to_string() : std::string("none")) +
           " operation " + operation(key).to_string() + (already ? " already" : " new") +
           (replayed ? " replayed" : " fresh") + " status clean/current/none";
  }

  // Makes the root hold exactly `checkpoint`'s entries and the record be
  // `record`.
  void hold(const id::ObjectId& checkpoint, const WorkingCopyRecord& record) const {
    for (const std::string& name : quorl::test::names_in(repo().root))
      if (name != ".quorl") std::filesystem::remove_all(root(name));
    materialize_root(repo(), checkpoint, repo().root);
    quorl::test::write_file(s.record_path(), record.encode(), 0600);
  }
  // The names the working copy has in `tmp`, preparations included.
  std::vector<std::string> working_copy_names() const {
    std::vector<std::string> names;
    for (const std::string& name : quorl::test::names_in(tmp_path()))
      if (name.starts_with("working-copy-")) names.push_back(name);
    return names;
  }

  // The receipt the sync's caller publishes once the resume returned.
  WorkingCopyOperationReceipt receipt() const {
    return sync_receipt(main.alice, "sync-key", main.first_record(), main.second_record());
  }

  ledger::HistoryLock exclusive_lock() const { return ledger::lock_repository_control_with(repo(), true).value(); }
  // The operation in `tmp`, loaded.
  LoadedJournal load() const {
    auto loaded = load_journal_with_final(repo(), control(), std::nullopt);
    EXPECT_TRUE(loaded && loaded->has_value()) << (loaded ? "nothing" : loaded.error().message());
    return std::move(loaded.value().value());
  }
  // Loads the operation under the exclusive lock and resumes it, or retires
  // it. As quorl::test::coded.
  std::string resume() const {
    return locked([&](const ledger::HistoryLock& lock, const LoadedJournal& operation) {
      return quorl::test::coded(resume_sync_operation(repo(), lock, operation));
    });
  }
  std::string retire_operation() const {
    return locked([&](const ledger::HistoryLock& lock, const LoadedJournal& operation) {
      return quorl::test::coded(retire_sync_operation(repo(), lock, operation));
    });
  }
  // The whole road from publication on, as its caller runs it: resume, the
  // receipt, retire and the final cleanup.
  std::string road() const {
    return locked([&](const ledger::HistoryLock& lock, const LoadedJournal& operation) {
      if (auto resumed = resume_sync_operation(repo(), lock, operation); !resumed) return quorl::test::coded(resumed);
      if (auto published = publish_operation_receipt(repo(), control(), receipt()); !published)
        return quorl::test::coded(published);
      return quorl::test::coded(retire_sync_operation(repo(), lock, operation));
    });
  }
  // What a retry finishes from whatever is pending: a final cleanup, or an
  // operation resumed, receipted and retired. "none" when nothing is.
  std::string finish() const {
    auto lock = ledger::lock_repository_control_with(repo(), true);
    if (!lock) return quorl::test::coded(lock);
    auto recovery = load_recovery(repo(), control());
    if (!recovery) return quorl::test::coded(recovery);
    if (recovery->final_cleanup) {
      if (auto published = publish_operation_receipt(repo(), control(), receipt()); !published)
        return quorl::test::coded(published);
      return quorl::test::coded(finish_final_cleanup(repo(), control(), *recovery->final_cleanup));
    }
    if (!recovery->journal) return "none";
    const ledger::HistoryLock& held = *lock;
    const LoadedJournal& operation = *recovery->journal;
    if (auto resumed = resume_sync_operation(repo(), held, operation); !resumed) return quorl::test::coded(resumed);
    if (auto published = publish_operation_receipt(repo(), control(), receipt()); !published)
      return quorl::test::coded(published);
    return quorl::test::coded(retire_sync_operation(repo(), held, operation));
  }

  StorageLab s;
  AcceptedMain main;
  WorkingCopyJournal journal;
  // The root as attached to the before Checkpoint, as the after Checkpoint
  // would be written, and the tomb once every displaced entry is in it
  // (root_state); set by the two-root lab only.
  std::string before_state;
  std::string after_state;
  std::string tomb_state;

 private:
  // `step` on the operation loaded under the exclusive lock; the failure of
  // either as quorl::test::coded, and "none" when nothing is published.
  template <class Step>
  std::string locked(Step&& step) const {
    auto lock = ledger::lock_repository_control_with(repo(), true);
    if (!lock) return quorl::test::coded(lock);
    auto loaded = load_journal_with_final(repo(), control(), std::nullopt);
    if (!loaded) return quorl::test::coded(loaded);
    if (!*loaded) return "none";
    return step(*lock, **loaded);
  }
};

}  // namespace quorl::working_copy::test
