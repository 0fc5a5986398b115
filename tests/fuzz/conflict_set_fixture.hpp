// The Conflict Set that the cli_arguments target judges --resolution
// declarations against, shared with the seeds that name its fingerprints:
// two Conflicts, "a.txt" between Runs A and B, "b.txt" between A and C and
// absent from the destination; the one reusable Conflict Resolution.
// Header-only, since the test build compiles only *_test.cpp files.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "integration/conflict.hpp"
#include "integration/entry.hpp"
#include "integration/ids.hpp"

namespace quorl::fuzz::conflict_set_fixture {

inline id::ObjectId oid(id::ObjectKind kind, std::string_view seed) { return id::ObjectId::for_payload(kind, seed); }

inline history::RunId run(std::string_view seed) {
  return history::RunId::from_digest(oid(id::ObjectKind::Run, seed).digest);
}

inline integration::ConflictSetId set_id() {
  return integration::ConflictSetId::from_digest(oid(id::ObjectKind::ConflictSet, "set").digest);
}

inline integration::ConflictResolutionId reusable() {
  return integration::ConflictResolutionId::from_digest(oid(id::ObjectKind::ConflictResolution, "earlier").digest);
}

inline integration::ExactEntry file(std::string_view content) {
  return integration::ExactEntry::make(object::EntryKind::File, false, oid(id::ObjectKind::Blob, content)).value();
}

inline std::vector<integration::ConflictRecord> records() {
  const id::ObjectId base = oid(id::ObjectKind::Checkpoint, "base");
  auto source = [&](std::string_view r, std::string_view content) {
    return integration::ConflictSource::make(run(r), base, file("base"), oid(id::ObjectKind::Checkpoint, content),
                                             file(content))
        .value();
  };
  auto record = [](std::string path, std::optional<integration::ExactEntry> destination,
                   std::vector<integration::ConflictSource> sources) {
    return integration::ConflictRecord::make(integration::ConflictKind::AddAdd, std::move(path), {},
                                             std::move(destination), std::move(sources), {})
        .value();
  };
  return {record("a.txt", file("main-a"), {source("a", "a1"), source("b", "a2")}),
          record("b.txt", std::nullopt, {source("a", "b1"), source("c", "b2")})};
}

// The entry the reusable Resolution recorded; any other is unknown.
inline Result<std::optional<integration::ExactEntry>> reused_entry(const integration::ConflictResolutionId& id) {
  if (id == reusable()) return file("reused");
  return std::unexpected(error::Error::invalid_argument("unknown Conflict Resolution " + id.to_string()));
}

}  // namespace quorl::fuzz::conflict_set_fixture
