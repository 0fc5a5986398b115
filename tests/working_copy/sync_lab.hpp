// A sync operation as an interrupted sync leaves it, built by hand: canonical
// main accepted a before and an after Checkpoint, and `tmp` holds
// `working-copy-sync-active` with empty `stage` and `tomb`, `next-record`
// and the version-2 journal naming every identity. Before the exchange the
// live record is the before record and `next-record` the prepared after
// record; after it the two files have traded names. Header-only, since the
// test build compiles only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/files.hpp"
#include "working_copy/names.hpp"
#include "working_copy/storage_lab.hpp"
#include "working_copy/tomb_lab.hpp"

namespace quorl::working_copy::test {

// Builds `working-copy-sync-active` in the `tmp` of `s` for a sync from
// `main`'s first record to its second, beside the live record as it is.
// `exchanged` says whether the exchange has happened: then `next-record`
// holds the before record and the live record is the sync's. Its journal.
inline WorkingCopyJournal build_active_sync(StorageLab& s, const AcceptedMain& main, bool exchanged) {
  const std::string prepared = s.at("tmp/prepared");
  quorl::test::make_dir(prepared, 0700);
  quorl::test::make_dir(prepared + "/stage", 0700);
  quorl::test::make_dir(prepared + "/tomb", 0700);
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
  journal.operation =
      WorkingCopyOperationIdentity::make(main.alice, "sync-key", sync_request_digest(main.second)).value();
  quorl::test::write_file(prepared + "/journal", journal.encode(), 0600);
  EXPECT_EQ(std::rename(prepared.c_str(), s.at("tmp/" + std::string(kSyncActiveName)).c_str()), 0);
  return journal;
}

class SyncLab {
 public:
  explicit SyncLab(bool exchanged = false) : main(s) {
    quorl::test::write_file(s.record_path(), (exchanged ? main.second_record() : main.first_record()).encode(), 0600);
    journal = build_active_sync(s, main, exchanged);
  }

  const repository::Repository& repo() const { return s.repo(); }
  const unix_fs::DirFd& control() const { return s.control(); }
  std::string tmp_path() const { return s.at("tmp"); }
  std::string active_path() const { return tmp_path() + "/" + std::string(kSyncActiveName); }
  std::string retired_name() const { return operation_name_with_prefix(kSyncCleanupPrefix, journal); }
  std::string retired_path() const { return tmp_path() + "/" + retired_name(); }

  // Renames the operation to the cleanup name its journal derives.
  void retire() const { EXPECT_EQ(std::rename(active_path().c_str(), retired_path().c_str()), 0); }

  StorageLab s;
  AcceptedMain main;
  WorkingCopyJournal journal;
};

}  // namespace quorl::working_copy::test
