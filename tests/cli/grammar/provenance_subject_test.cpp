// The provenance subject options turned into a core subject: the first
// subject option given decides, a source anchor re-checks its companions in
// a fixed order, and the path is anchored byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "grammar/provenance_subject.hpp"
#include "id/id.hpp"

namespace quorl::cli {
namespace {
namespace provenance_subject_test {

// Builds provenance subject arguments by hand, without parsing a command line, and converts them
// with optional_provenance_subject or required_provenance_subject. IDs are derived from short
// seeds, so the same seed names the same object wherever it is used and different seeds give
// distinct ones. The refusal test damages a complete anchor one way per row and compares the exact
// message. The other test checks the subject that is built, and the difference between the two
// conversions when no option is given.
id::ObjectId object(id::ObjectKind kind, std::string_view seed) { return id::ObjectId::for_payload(kind, seed); }

// Takes the textual route: the object ID is written out and parsed back as a CheckpointId. The
// result is dereferenced without a check, which relies on the text naming the Checkpoint kind.
CheckpointId checkpoint(std::string_view seed) {
  return *CheckpointId::parse(object(id::ObjectKind::Checkpoint, seed).to_string());
}

// A complete exact anchor on `path`.
ProvenanceSubjectArguments anchor(std::string path) {
  // An exact side needs no comparison Checkpoint, and the byte range is left unset, so this anchor
  // is complete as it stands. The tests begin from it and alter only the fields they are about.
  ProvenanceSubjectArguments a;
  a.source_path = std::move(path);
  a.source_checkpoint = checkpoint("c");
  a.source_side = SourceAnchorSideArgument::Exact;
  a.source_entry_kind = SourceEntryKindArgument::File;
  a.source_object = *BlobId::parse(object(id::ObjectKind::Blob, "b").to_string());
  return a;
}

TEST(ProvenanceSubjectArguments, RefusesAnIncompleteAnchorInOrder) {
  using Edit = void (*)(ProvenanceSubjectArguments&);
  // The lambdas capture nothing, which is what lets them convert to the plain function pointer
  // type Edit. Rows that clear two fields fix the order of the checks: with both checkpoint and
  // side gone, the message must name --source-checkpoint, so that check comes first.
  const struct {
    Edit edit;
    std::string message;
  } cases[] = {
      {[](ProvenanceSubjectArguments& a) { a.source_checkpoint.reset(), a.source_side.reset(); },
       "invalid argument: --source-path requires --source-checkpoint"},
      {[](ProvenanceSubjectArguments& a) { a.source_side.reset(); },
       "invalid argument: --source-path requires --source-side"},
      {[](ProvenanceSubjectArguments& a) { a.source_entry_kind.reset(), a.source_object.reset(); },
       "invalid argument: --source-path requires --source-entry-kind"},
      {[](ProvenanceSubjectArguments& a) { a.source_object.reset(); },
       "invalid argument: --source-path requires --source-object"},
      {[](ProvenanceSubjectArguments& a) { a.source_byte_start = 1; },
       "invalid argument: source byte range requires both --source-byte-start and --source-byte-end"},
      {[](ProvenanceSubjectArguments& a) { a.source_byte_start = 5, a.source_byte_end = 5; },
       "invalid argument: source anchor byte range must be nonempty and half-open"},
      {[](ProvenanceSubjectArguments& a) { a.source_comparison_checkpoint = checkpoint("other"); },
       "invalid argument: exact source anchor must not have a comparison Checkpoint"},
      {[](ProvenanceSubjectArguments& a) { a.source_side = SourceAnchorSideArgument::After; },
       "invalid argument: before/after source anchor requires a comparison Checkpoint"},
      {[](ProvenanceSubjectArguments& a) {
         // The base anchor is a file, so the kind must change together with the flag to reach the
         // symlink rule.
         a.source_entry_kind = SourceEntryKindArgument::Symlink;
         a.source_executable = true;
       },
       "invalid argument: source anchor symlink cannot carry the executable flag"},
  };
  for (const auto& c : cases) {
    // A fresh anchor for each row keeps one edit from leaking into the next.
    ProvenanceSubjectArguments a = anchor("src/a.c");
    c.edit(a);
    auto subject = optional_provenance_subject(a);
    ASSERT_FALSE(subject) << c.message;
    EXPECT_EQ(subject.error().code(), "INVALID_ARGUMENT");
    EXPECT_EQ(subject.error().message(), c.message);
  }
}

TEST(ProvenanceSubjectArguments, BuildsTheSubjectTheOptionsName) {
  ProvenanceSubjectArguments none;
  // Having no subject is a success that holds an empty optional here, while the required form
  // below turns the same arguments into an error.
  EXPECT_EQ(*optional_provenance_subject(none), std::nullopt);
  auto required = required_provenance_subject(none);
  ASSERT_FALSE(required);
  EXPECT_EQ(required.error().message(),
            "invalid argument: a provenance subject is required: use --change, --run, --candidate, --checkpoint, "
            "--decision, --conflict-set, or --source-path");

  ProvenanceSubjectArguments candidate;
  const auto run = *history::RunId::parse(object(id::ObjectKind::Run, "r").to_string());
  candidate.subject_candidate = run;
  EXPECT_EQ(*required_provenance_subject(candidate), provenance::ProvenanceSubject::candidate(run));

  // Bytes that are not UTF-8 are anchored exactly; sides and kinds map one to one.
  ProvenanceSubjectArguments raw = anchor(std::string("bin/\xff\xfe", 6));
  // A before side is valid only with a comparison Checkpoint, so these two assignments belong
  // together.
  raw.source_side = SourceAnchorSideArgument::Before;
  raw.source_comparison_checkpoint = checkpoint("other");
  // Zero is a given start, not a missing one; with the end at 2 the half-open range covers bytes 0
  // and 1.
  raw.source_byte_start = 0;
  raw.source_byte_end = 2;
  const provenance::ProvenanceSubject subject = *required_provenance_subject(raw);
  // Stops the test if the subject carries no anchor, since the lines below dereference the
  // pointer.
  ASSERT_NE(subject.anchor(), nullptr);
  // The explicit length 6 counts the four characters of "bin/" and the two raw bytes.
  EXPECT_EQ(subject.anchor()->path(), std::string("bin/\xff\xfe", 6));
  EXPECT_EQ(subject.anchor()->side(), provenance::SourceAnchorSide::Before);
  EXPECT_EQ(subject.anchor()->comparison_checkpoint_id(), checkpoint("other").id());
  EXPECT_EQ(subject.anchor()->entry_kind(), object::EntryKind::File);
  EXPECT_EQ(subject.anchor()->byte_range(), *provenance::SourceByteRange::make(0, 2));
}

}  // namespace provenance_subject_test
}  // namespace
}  // namespace quorl::cli
