/*
 * Builds a complete index database, writes or proves its image in a staging file, and publishes
 * that file as the index with one rename. build_full_database produces the verified connection,
 * and install_built_index drives the rest around whatever builder it is given. The order carries
 * the crash safety: contents are synced before the rename, and both directories after it. Until
 * the rename succeeds, an early return leaves the staging file to its guard, which unlinks it.
 */
#include "ledger/index/install.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "ledger/index/image.hpp"
#include "ledger/index/in_place_vfs.hpp"
#include "ledger/index/index_error.hpp"
#include "ledger/index/stamp.hpp"
#include "repository/paths.hpp"

namespace quorl::ledger::index_writer {

namespace {

using repository::join_path;

// The staging file: unlinked when released unless it was published.
class StagingFile {
 public:
  StagingFile(const unix_fs::DirFd& tmp, std::string name, unix_fs::File file)
      : tmp_(tmp), name_(std::move(name)), file_(std::move(file)) {}
  // A copy would unlink the same name a second time, so there is exactly one owner.
  StagingFile(const StagingFile&) = delete;
  StagingFile& operator=(const StagingFile&) = delete;
  ~StagingFile() {
    // The result is dropped because a destructor cannot report it, and the failure that led here
    // is already on its way to the caller.
    if (!published_) (void)tmp_.unlink_file(name_);
  }

  const std::string& name() const { return name_; }
  unix_fs::File& file() { return file_; }
  void published() { published_ = true; }

 private:
  // Held by reference: the directory handle must outlive this object.
  const unix_fs::DirFd& tmp_;
  std::string name_;
  unix_fs::File file_;
  bool published_ = false;
};

error::Error io(std::string_view action, std::string path, unix_fs::IoResult<void> failed) {
  return error::Error::io(action, std::move(path), std::move(failed).error());
}

}  // namespace

Result<sql::Connection> build_full_database(std::string_view control_path, const FillRows& fill,
                                            const VerifyBuild& verify, const BuildTarget* target) {
  // Declared outside the lambda so that a failed write can still be read from it after the
  // connection is gone. It stays empty when there is no target.
  std::shared_ptr<const staging_vfs::Offer> offer;
  auto built = [&]() -> Result<sql::Connection> {
    sql::Connection connection =
        QUORL_TRY(target == nullptr ? open_build_database(std::string(control_path))
                                    : open_build_database_in(std::string(control_path), *target, offer));
    // Rows and indexes go into one transaction, so they are committed together or not at all.
    QUORL_CHECK(connection.execute_batch("BEGIN DEFERRED"));
    {
      // The block ends the life of the insert statements before the indexes are created and the
      // transaction commits.
      IndexInsertStatements statements(connection);
      QUORL_CHECK(fill_beside(fill, statements));
      statements.release();
    }
    // Created after the rows, so SQLite builds each index from the full table instead of updating
    // it on every insert.
    QUORL_CHECK(create_schema_indexes(connection));
    QUORL_CHECK(connection.execute_batch("COMMIT"));
    // The pages the staging file's VFS gathered reach the file before the
    // verification's second reader or the digest reads it.
    if (target != nullptr && staging_vfs::flush(connection.handle()) != SQLITE_OK)
      return fail(connection.reason("rebuilt index cannot be written whole"));
    // Runs after COMMIT, so it judges the committed database; a failure here discards the
    // connection.
    QUORL_CHECK(verify(connection));
    return connection;
  }();
  // SQLite names a failed write only "disk I/O error": the file layer's
  // failure is the one to report, as an export of the image reports it.
  if (!built && offer && offer->failed_write()) {
    // Tells the owner of the target that the storage failed, not the build. The target is not null
    // here, since only the build with a target sets the offer.
    target->write_failed = true;
    return fail(error::Error::io("write rebuilt index", target->path, *offer->failed_write()));
  }
  return built;
}

Result<void> install_index_image(std::string_view control_path, const unix_fs::DirFd& control_dir,
                                 const FillRows& fill, const VerifyBuild& verify) {
  // The null stamp means the index is published without one.
  return install_built_index(
      control_path, control_dir,
      [&](const BuildTarget& target) { return build_full_database(control_path, fill, verify, &target); }, nullptr);
}

Result<void> install_built_index(std::string_view control_path, const unix_fs::DirFd& control_dir,
                                 const BuildDatabase& build, const StampFacts* stamp) {
  const std::string tmp_path = join_path(control_path, repository::kTmpDirName);
  auto tmp = control_dir.open_dir(repository::kTmpDirName);
  if (!tmp)
    return fail(error::Error::io("open repository temporary directory for index rebuild", tmp_path,
                                 std::move(tmp).error()));

  // Declared after tmp, so it is destroyed first and can still unlink through that handle.
  std::optional<StagingFile> staging;
  // Only a name that already exists is tried again; any other failure returns at once.
  for (int attempt = 0; attempt < kStagingAttempts && !staging; ++attempt) {
    std::string name = unix_fs::temporary_name(kStagingPrefix) + std::string(kStagingSuffix);
    auto created = tmp->create_file(name, kIndexFileMode);
    if (created) {
      staging.emplace(*tmp, std::move(name), std::move(*created));
    } else if (!created.error().already_exists()) {
      return fail(error::Error::io("create rebuilt query index in", tmp_path, std::move(created).error()));
    }
  }
  if (!staging) return fail(error::Error::index_corrupt(tmp_path, "could not allocate a unique index staging file"));
  const std::string staging_path = join_path(tmp_path, staging->name());
  unix_fs::File& file = staging->file();

  {
    sql::Connection connection = QUORL_TRY(build(BuildTarget{*tmp, staging->name(), staging_path}));
    index_image::ExportedImage exported;
    // A database built in the staging file is already there and only needs proof and a digest; one
    // built elsewhere is copied into it.
    if (built_in_place(connection)) {
      const index_image::PageGeometry geometry = QUORL_TRY(index_image::PageGeometry::read(connection));
      exported = QUORL_TRY(index_image::written_index_image(connection, geometry, staging_path, file));
    } else {
      exported = QUORL_TRY(index_image::write_index_image(connection, staging_path, file));
    }
    // Closed explicitly so that a failure is reported, and before the file's identity is taken for
    // the stamp.
    QUORL_CHECK(connection.close());
    if (stamp != nullptr) {
      // Nothing below changes the file's mtime: its identity now is the one
      // it is published with.
      auto status = file.stat();
      if (!status) return fail(error::Error::io("inspect rebuilt index", staging_path, std::move(status).error()));
      const std::optional<index_stamp::Stamp> made =
          index_stamp::make(stamp->repository_format, stamp->event_count, stamp->event_set_fingerprint,
                            exported.digest, exported.length, index_stamp::FileIdentity::of(*status));
      // When no stamp can be made the index is still published, unstamped; only a failed write of
      // a stamp stops the installation.
      if (made)
        if (auto stamped = index_stamp::write(file, *made); !stamped)
          return fail(io("stamp rebuilt index", staging_path, std::move(stamped)));
    }
  }
  // Set on the descriptor, so the published mode does not depend on the umask in force at
  // creation.
  if (auto moded = unix_fs::DirFd::set_file_mode(file, kIndexFileMode); !moded)
    return fail(io("set rebuilt index mode", staging_path, std::move(moded)));
  // Must come before the rename, or a crash could leave the index name on a file whose contents
  // never reached the disk.
  if (auto synced = file.sync(); !synced) return fail(io("sync rebuilt index", staging_path, std::move(synced)));
  if (auto synced = tmp->sync(); !synced)
    return fail(io("sync temporary directory before index publication", tmp_path, std::move(synced)));
  // A journal left by an update in place that never finished belongs to
  // the file being replaced; the directory sync below makes its removal
  // durable with the rename. Until then every reader refuses the index
  // beside it, and no writer changes that index in place.
  if (auto removed = control_dir.unlink_file(in_place_vfs::kJournalName); !removed && !removed.error().is(ENOENT))
    return fail(io("remove query index journal", join_path(control_path, in_place_vfs::kJournalName),
                   std::move(removed)));
  if (auto renamed = tmp->rename_replace(staging->name(), control_dir, kIndexFileName); !renamed)
    return fail(io("publish rebuilt query index at", index_path(control_path), std::move(renamed)));
  // From here the staging name no longer exists, so the guard must not unlink it even if a sync
  // below fails. Such a failure is returned although the new index is already in place.
  staging->published();
  if (auto synced = control_dir.sync(); !synced)
    return fail(io("sync repository control directory after index publication", std::string(control_path),
                   std::move(synced)));
  // The rename changed both directories, so the removal of the staging name is made durable too.
  if (auto synced = tmp->sync(); !synced)
    return fail(io("sync temporary directory after index publication", tmp_path, std::move(synced)));
  return {};
}

}  // namespace quorl::ledger::index_writer
