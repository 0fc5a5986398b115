/*
 * Builds the seed corpus of the fuzz targets in memory: inputs written by the program's own
 * encoders or spelled out as text, and beside them damaged variants marked as to be refused.
 * generated_seeds, at the end, is the entry point: it turns the object samples into payload and
 * frame seeds, calls the other builders through a list of function pointers, then appends
 * shortened copies. The builders take no arguments and share no mutable state, so their order does
 * not matter to them. The tests compare the result byte for byte with the committed files, so the
 * values fixed here belong to the corpus: changing one means rewriting the seeds. A sample that
 * its own constructor refuses throws and ends the whole generation.
 */
#include "base/result.hpp"
#include "fuzz/seeds.hpp"

#include <stdexcept>
#include <utility>

#include "base/digest.hpp"
#include "base/encoding.hpp"
#include "base/json_reader.hpp"
#include "checkpoint/commands/operation_records.hpp"
#include "checkpoint/stat_cache/stat_cache.hpp"
#include "checkpoint/tree/blob_record.hpp"
#include "ledger/load/frontier_record.hpp"
#include "ledger/load/shard_record.hpp"
#include "error/error.hpp"
#include "fuzz/conflict_set_fixture.hpp"
#include "fuzz/selectors.hpp"
#include "history/event.hpp"
#include "history/event_payload.hpp"
#include "history/timestamp.hpp"
#include "ledger/index/rebuild_command.hpp"
#include "ledger/index/proof_record.hpp"
#include "ledger/index/proof_values.hpp"
#include "ledger/index/settled_shards.hpp"
#include "ledger/full_history.hpp"
#include "ledger/index/stamp.hpp"
#include "ledger/lab_records.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "ledger/replay/snapshot_codec.hpp"
#include "ledger/replay/records.hpp"
#include "local_commands/blob_put.hpp"
#include "local_commands/output_records.hpp"
#include "local_commands/output_stage.hpp"
#include "local_operation/record.hpp"
#include "object/typed/typed_object.hpp"
#include "repository/format.hpp"
#include "repository/records.hpp"
#include "selector/cursor.hpp"
#include "store/object_frame.hpp"
#include "support/bytes.hpp"
#include "working_copy/formats.hpp"
#include "working_copy/identity.hpp"
#include "workspace/create_request.hpp"
#include "workspace/ids.hpp"
#include "workspace/record.hpp"
#include "workspace/removal_format/removal_format.hpp"
#include "workspace/restore_journal/journal.hpp"
#include "workspace/restore_journal/journal_fixture.hpp"

namespace quorl::fuzz {

namespace {

using id::ObjectKind;
using object::EntryKind;
using test::nonce;
using test::oid;
using test::typed;
using namespace std::string_literals;

// The value of a constructor that cannot fail for the fixed inputs below;
// a failure means a sample went stale and is reported by the test.
template <class T>
T must(Result<T> result) {
  // Thrown as std::runtime_error because both FuzzSeeds tests catch that type around
  // generated_seeds and fail with its text. One refusal therefore stops the generation before a
  // single seed is compared or written, and the error's own message is what leads back to the
  // stale sample.
  if (!result) throw std::runtime_error("seed sample refused: " + result.error().message());
  return std::move(*result);
}
// The same for results whose error is the reason text itself: it goes into the message as it
// stands, where the overload above has to ask an Error for its message(). The caller need not know
// which of the two a constructor returns, as overload resolution picks by the result type.
template <class T>
T must(ReasonResult<T> result) {
  // Same exception type and same prefix as in the other overload, so the tests report both kinds
  // of failure alike.
  if (!result) throw std::runtime_error("seed sample refused: " + result.error());
  return std::move(*result);
}

// Puts one byte in front of the input, as the targets with several decoders expect: selector 3 and
// the bytes "ab" give the three bytes 03 61 62. The count-and-character constructor is used so
// that selector 0 still yields one byte, where a C string would end at it.
std::string with_selector(std::uint8_t selector, std::string_view bytes) {
  return std::string(1, static_cast<char>(selector)) + std::string(bytes);
}

// The `add(name, decoder, bytes[, expect])` of a target that chooses its
// decoder by the first byte: appends the seed to `out` under `target`.
template <class Decoder>
auto selected_seeds(std::vector<Seed>& out, std::string_view target) {
  // `out` is captured by reference, so the vector has to outlive the returned function; growing it
  // is fine, since the reference is to the vector and not to its elements. `target` is kept as a
  // view, which suits the string literals the builders pass, but a temporary string would dangle
  // by the first call.
  return [&out, target](std::string name, Decoder decoder, std::string_view bytes,
                        Seed::Expect expect = Seed::Expect::accepted) {
    // The enumerator's numeric value becomes the first byte of the committed file. Renumbering a
    // decoder enumeration therefore changes the seeds of its target, and old files would be read
    // by another decoder.
    out.push_back({std::string(target), std::move(name), with_selector(static_cast<std::uint8_t>(decoder), bytes),
                   expect});
  };
}

// ---- Objects ----

struct Sample {
  // Used as the seed's name under both object_payload and object_frame, where it becomes a file
  // name in the corpus. It must be unique among the samples, since the test refuses two seeds with
  // one path.
  std::string name;
  // The typed object itself and not its bytes, because generated_seeds needs its kind for the
  // selector, its id for the frame and its canonical payload for both seeds.
  object::Object object;
};

// Payloads for the event samples: plain ones, one that carries a mutation envelope and three
// wrapped in OperationCommitted. object_samples names them by position ("event-0" and on) and also
// derives the parents from the position, so inserting one in the middle renames and changes the
// seeds after it; a new payload is cheapest at the end.
std::vector<history::EventPayload> event_payloads() {
  using namespace history;
  // These ids are shared by several payloads below. They are filled with a byte and refer to
  // nothing that exists, which is enough here because a payload is encoded without looking up what
  // it names.
  const auto run = typed<RunId>(0x21);
  const auto checkpoint = oid(ObjectKind::Checkpoint, 0x31);
  const auto actor = typed<ActorId>(0x11);
  // Both envelopes use the same actor, key and digest, so they differ by type and by the extra
  // optional that the operation envelope takes, which is left absent here.
  const OperationEnvelopeV1 operation = must(OperationEnvelopeV1::make(actor, "op-1", test::filled(0x51), std::nullopt));
  const MutationEnvelopeV1 mutation = must(MutationEnvelopeV1::make(actor, "op-1", test::filled(0x51)));
  // The two endpoints are different Runs, 0x21 and 0x22, so that the declaration does not relate a
  // Run to itself.
  const auto relation = must(relation::RelationDeclarationV1::make(
      actor, relation::RelationKind::RetryOf, relation::RelationEndpoint::run(run),
      relation::RelationEndpoint::run(typed<RunId>(0x22))));
  const auto tag = must(tag::TagDefinitionV1::make(actor, "v1.0", oid(ObjectKind::Event, 0x41), checkpoint));
  return {
      ActorRegistered{actor},
      RunFailed{run, std::nullopt, "disk full"},
      LeaseRenewed{typed<lease::LeaseId>(0x61), Timestamp{-2, 999'999'999}},
      ChangeRejected{actor, typed<ChangeId>(0x12), std::nullopt},
      IntegrationConflictsResolved{run,
                                   typed<integration::ConflictSetId>(0x71),
                                   checkpoint,
                                   {typed<integration::ConflictResolutionId>(0x72),
                                    typed<integration::ConflictResolutionId>(0x73)},
                                   mutation},
      OperationCommitted{operation, RunCompleted{run, checkpoint}},
      OperationCommitted{operation, RelationDeclared{relation}},
      OperationCommitted{operation, TagCreated{tag}},
  };
}

// One sample or more of each object type that generated_seeds offers to the payload and frame
// targets, mostly a minimal form beside a full one, so that optional fields are seen both absent
// and present. The order of the add calls sets only the order of the seeds, but the ids and nonces
// inside a sample are part of its bytes and so of the committed file.
std::vector<Sample> object_samples() {
  using namespace history;
  // Ids reused throughout the samples. The filling bytes are chosen by hand, with different values
  // for the different roles, so that a decoder that mixed up two fields would produce another
  // object and not the same one by chance.
  const auto actor_id = typed<ActorId>(0x11);
  const auto run_id = typed<RunId>(0x21);
  const auto change_id = typed<ChangeId>(0x12);
  const auto blob = oid(ObjectKind::Blob, 0x01);
  const auto checkpoint = oid(ObjectKind::Checkpoint, 0x31);

  std::vector<Sample> out;
  // Takes the value by copy or move and wraps it in object::Object, so one function serves all the
  // types below. A caller that still needs its value, as with `tree` and the first use of
  // `conflict_set`, passes it unmoved and keeps it.
  auto add = [&](std::string name, auto value) { out.push_back({std::move(name), object::Object(std::move(value))}); };

  add("blob-empty", object::Blob{});
  add("blob-text", object::Blob{"hello\nworld\n"});
  // Holds an ordinary file, an executable one, a symlink and a directory, with the names in
  // ascending order. The variable is kept because the checkpoint samples take its id as their
  // root.
  const auto tree = must(object::Tree::make({
      must(object::TreeEntry::make("a.txt", EntryKind::File, false, blob)),
      must(object::TreeEntry::make("bin", EntryKind::File, true, blob)),
      must(object::TreeEntry::make("link", EntryKind::Symlink, false, blob)),
      must(object::TreeEntry::make("src", EntryKind::Directory, false, oid(ObjectKind::Tree, 0x02))),
  }));
  add("tree-empty", must(object::Tree::make({})));
  add("tree", tree);
  // A Checkpoint without parents and one with two, so that the parent list is seen empty and with
  // more than one element.
  add("checkpoint-root", must(object::Checkpoint::make(tree.id(), {})));
  add("checkpoint-parents", must(object::Checkpoint::make(tree.id(), {checkpoint, oid(ObjectKind::Checkpoint, 0x32)})));
  add("actor-minimal", must(Actor::make(nonce(1), "agent", "Ada", std::nullopt, std::nullopt, std::nullopt)));
  add("actor-full", must(Actor::make(nonce(2), "agent", "Ada", "ci", "model-x", "team")));
  add("change", must(Change::make(nonce(3), actor_id, "make it faster")));
  add("run-normal", must(Run::make(nonce(4), change_id, actor_id, checkpoint, RunMode::Normal)));
  add("run-trial", must(Run::make(nonce(5), change_id, actor_id, checkpoint, RunMode::Speculative)));
  // Counts the payloads for three uses in the loop: whether the Event has a parent, which parent
  // it is, and the number in the sample's name.
  int n = 0;
  // The loop variable is a non-const reference so that the payload can be moved into the Event.
  // The vector it points into is the temporary returned by event_payloads, which the range-for
  // keeps alive until the loop ends.
  for (EventPayload& payload : event_payloads()) {
    // Even positions get no parent, odd ones a single parent filled with 0x40 + n: event-0 has
    // none, event-1 has the Event 0x41, event-2 none, event-3 the Event 0x43. The list is computed
    // before the name below increments n.
    const std::vector<id::ObjectId> parents = n % 2 == 0 ? std::vector<id::ObjectId>{}
                                                          : std::vector{oid(ObjectKind::Event, 0x40 + n)};
    // The nonce and timestamp are the same for all the events, so the samples are told apart by
    // payload and parents. The increment may sit inside this call because no other argument of it
    // reads n.
    add("event-" + std::to_string(n++),
        must(Event::make(nonce(6), Timestamp{1'700'000'000, 5}, parents, std::move(payload))));
  }
  // The two leases differ in mode, in scope and in expiry. The second one takes the empty prefix,
  // the root of the tree, and a time with a negative seconds part beside a positive nanosecond
  // part.
  add("lease-exclusive", must(lease::Lease::make(nonce(7), actor_id, run_id, lease::LeaseMode::Exclusive,
                                                  must(lease::LeaseScope::prefix("src")), Timestamp{1'700'000'100, 0})));
  add("lease-root", must(lease::Lease::make(nonce(8), actor_id, run_id, lease::LeaseMode::Advisory,
                                             must(lease::LeaseScope::prefix("")), Timestamp{-1, 1})));
  add("intent", must(intent::IntentReservation::make(nonce(9), run_id, "refactor", "split the parser", {"parser"},
                                                      {must(lease::LeaseScope::exact("src/parse.c"))}, {"perf"})));
  // The minimal form leaves out the last two optional arguments, the full form gives both, and the
  // results differ as well ("pass" and "fail").
  add("evidence-minimal", must(evidence::Evidence::make(nonce(10), checkpoint, run_id, actor_id, "test", "pass",
                                                         std::nullopt, std::nullopt)));
  add("evidence-full", must(evidence::Evidence::make(nonce(11), checkpoint, run_id, actor_id, "test", "fail",
                                                      "make check", blob)));
  // The excluded scopes lie beneath the captured ones: "src/build" under "src" as a prefix,
  // "docs/tmp" under "docs" as an exact path. The sample after it has neither list.
  add("capture-policy", must(capture_policy::CapturePolicy::make(
                            {"docs", "src"}, {must(capture_policy::ExcludedScope::prefix("src/build")),
                                              must(capture_policy::ExcludedScope::exact("docs/tmp"))})));
  add("capture-policy-empty", must(capture_policy::CapturePolicy::make({}, {})));
  // Kept in a variable because the rationale-source sample wraps it as its subject. The checkpoint
  // 0x31 and the one compared with it, 0x32, are different ones, and the byte range runs from 3 to
  // 9.
  const auto anchor = must(provenance::SourceAnchor::make(
      provenance::SourceAnchorSide::Before, checkpoint, oid(ObjectKind::Checkpoint, 0x32), "src/main.c",
      EntryKind::File, true, blob, must(provenance::SourceByteRange::make(3, 9))));
  add("rationale-run", must(provenance::Rationale::make(nonce(12), actor_id, provenance::ProvenanceSubject::run(run_id),
                                                         "why", "because it is faster")));
  add("rationale-source", must(provenance::Rationale::make(nonce(13), actor_id,
                                                            provenance::ProvenanceSubject::source(anchor), "why", "x")));
  // Two entries that complement each other: the first has a locator and neither digest nor blob,
  // the second has a digest and a blob and no locator. The sha256 digest is given as 32 raw bytes,
  // the length that algorithm produces.
  add("context-manifest",
      must(provenance::ContextManifest::make(
          nonce(14), actor_id, provenance::ProvenanceSubject::checkpoint(checkpoint),
          {must(provenance::ContextEntry::make("doc", "https://example.invalid/a", std::nullopt, std::nullopt)),
           must(provenance::ContextEntry::make("file", std::nullopt,
                                               must(provenance::ContextDigest::make("sha256", std::string(32, 'd'))),
                                               blob))})));
  add("selection-decision-minimal",
      must(provenance::SelectionDecision::make(nonce(15), actor_id, change_id, run_id, oid(ObjectKind::Checkpoint, 0x42),
                                               {run_id}, std::nullopt, std::nullopt, std::nullopt, std::nullopt)));
  // The run that is chosen, 0x21, also appears in the list of candidates, here and in the minimal
  // form, where it is the sole candidate. The full form fills the four optional lists that the
  // minimal one leaves absent.
  add("selection-decision-full",
      must(provenance::SelectionDecision::make(
          nonce(16), actor_id, change_id, run_id, oid(ObjectKind::Checkpoint, 0x42), {run_id, typed<RunId>(0x22)},
          std::vector{run_id, typed<RunId>(0x22)}, std::vector<std::string>{"fastest", "smallest"},
          std::vector{typed<evidence::EvidenceId>(0x81)}, std::vector{typed<provenance::RationaleId>(0x82)})));

  // Derives the ids of a source from one number: source(0x10) has the Run 0x10, the Event 0x11 and
  // the Checkpoints 0x12 and 0x13. The steps of 0x10 between the sources used below keep their ids
  // from overlapping, and `side` relies on the same offsets for its Checkpoints.
  auto source = [](std::uint8_t n) {
    return must(integration::IntegrationSource::make(typed<RunId>(n), oid(ObjectKind::Event, n + 1),
                                                     oid(ObjectKind::Checkpoint, n + 2),
                                                     oid(ObjectKind::Checkpoint, n + 3)));
  };
  add("integration-plan-v1",
      must(integration::IntegrationPlan::make(nonce(17), run_id, change_id, actor_id, oid(ObjectKind::Event, 0x43),
                                              checkpoint, integration::IntegrationOperation::Transplant,
                                              {source(0x10)})));
  // The sources are given with 0x20 before 0x10, so the plan's order is not the order of the ids.
  // A change that sorted them would show up as a different seed.
  add("integration-plan-v2",
      must(integration::IntegrationPlan::make_v2(nonce(18), run_id, change_id, actor_id, oid(ObjectKind::Event, 0x43),
                                                 checkpoint, integration::IntegrationOperation::Integrate,
                                                 {source(0x20), source(0x10)})));

  auto entry = [](EntryKind kind, bool executable, id::ObjectId object) {
    return must(integration::ExactEntry::make(kind, executable, object));
  };
  // One source's part in a Conflict, with the offsets of `source`: side(0x10, ...) names the Run
  // 0x10 and the Checkpoints 0x12 and 0x13, just as source(0x10) does. A Conflict Set below lists
  // its sources and its Conflicts separately, and the shared offsets are what keeps the two in
  // step. An absent `base` or `result` stands for a path that does not exist on that end.
  auto side = [&](std::uint8_t n, std::optional<integration::ExactEntry> base,
                  std::optional<integration::ExactEntry> result) {
    return must(integration::ConflictSource::make(typed<RunId>(n), oid(ObjectKind::Checkpoint, n + 2), base,
                                                  oid(ObjectKind::Checkpoint, n + 3), result));
  };
  // The sample that carries a text region; its six numbers are all different, so exchanging two of
  // them in the encoding or decoding would be noticed. The one side also flips the executable bit
  // between its base and its result.
  const auto text_conflict = must(integration::ConflictRecord::make(
      integration::ConflictKind::TextOverlap, "src/a.txt", {}, entry(EntryKind::File, false, oid(ObjectKind::Blob, 0x91)),
      {side(0x10, entry(EntryKind::File, false, oid(ObjectKind::Blob, 0x92)),
            entry(EntryKind::File, true, oid(ObjectKind::Blob, 0x93)))},
      {must(integration::TextConflictRegion::make(1, 2, 3, 4, 5, 6))}));
  // Has related paths, no destination entry and two sides that are opposite to each other: the
  // first has no base entry, the second has no result entry.
  const auto rename_conflict = must(integration::ConflictRecord::make(
      integration::ConflictKind::RenameAmbiguity, "x", {"y", "z"}, std::nullopt,
      {side(0x10, std::nullopt, entry(EntryKind::Directory, false, oid(ObjectKind::Tree, 0x94))),
       side(0x20, entry(EntryKind::Symlink, false, oid(ObjectKind::Blob, 0x95)), std::nullopt)},
      {}));
  // The list of Checkpoints starts with the one given as the set's own, 5, followed by 0x13 and
  // 0x23, which are the last Checkpoints of source(0x10) and source(0x20). Changing the offsets in
  // `source` means changing these by hand too.
  auto conflict_set = must(integration::ConflictSet::make(
      typed<integration::IntegrationPlanId>(0x50), oid(ObjectKind::Checkpoint, 5), {source(0x10), source(0x20)},
      {oid(ObjectKind::Checkpoint, 5), oid(ObjectKind::Checkpoint, 0x13), oid(ObjectKind::Checkpoint, 0x23)},
      oid(ObjectKind::Tree, 0x60), {text_conflict, rename_conflict}));
  // Adds a copy, since `add` takes its argument by value and the set is not moved here. The next
  // sample moves the set into with_algorithm_version, so version 1 has to be added first.
  add("conflict-set-v1", conflict_set);
  add("conflict-set-v2", std::move(conflict_set).with_algorithm_version(2));
  // The third plan takes the same make_v2 path as the one before with the Revert operation and a
  // source, 0x30, that no other sample uses.
  add("integration-plan-revert",
      must(integration::IntegrationPlan::make_v2(nonce(21), run_id, change_id, actor_id, oid(ObjectKind::Event, 0x44),
                                                 checkpoint, integration::IntegrationOperation::Revert,
                                                 {source(0x30)})));
  // One Conflict of every other kind, as the merge writes them: a side with
  // no base entry (an addition), with no result entry (a deletion), related
  // paths, an executable bit, and a destination entry present or absent.
  {
    // The four entries that the records below are put together from. They refer to different
    // objects, 0x96 to 0x99, so that exchanging two of them in a record changes its bytes.
    const integration::ExactEntry file = entry(EntryKind::File, false, oid(ObjectKind::Blob, 0x96));
    const integration::ExactEntry tool = entry(EntryKind::File, true, oid(ObjectKind::Blob, 0x97));
    const integration::ExactEntry link = entry(EntryKind::Symlink, false, oid(ObjectKind::Blob, 0x98));
    const integration::ExactEntry dir = entry(EntryKind::Directory, false, oid(ObjectKind::Tree, 0x99));
    // Shortens the records of this block by leaving the text regions empty; the overlap sample
    // above is the one that has them.
    auto record = [&](integration::ConflictKind kind, std::string path, std::vector<std::string> related,
                      std::optional<integration::ExactEntry> destination,
                      std::vector<integration::ConflictSource> sides) {
      return must(integration::ConflictRecord::make(kind, std::move(path), std::move(related), destination,
                                                    std::move(sides), {}));
    };
    using K = integration::ConflictKind;
    // Uses the same two sources and Checkpoint pattern as the set above, with 6 in place of 5 and
    // other plan and tree ids, so the two sets differ beyond their Conflicts. Its sides are
    // limited to 0x10 and 0x20 because these are the sources it lists; a record with a side of
    // another number would name a Run foreign to the set. The related paths of the last record are
    // deliberately not in ascending order as written.
    auto every_kind = must(integration::ConflictSet::make(
        typed<integration::IntegrationPlanId>(0x51), oid(ObjectKind::Checkpoint, 6), {source(0x10), source(0x20)},
        {oid(ObjectKind::Checkpoint, 6), oid(ObjectKind::Checkpoint, 0x13), oid(ObjectKind::Checkpoint, 0x23)},
        oid(ObjectKind::Tree, 0x61),
        {record(K::AddAdd, "new.txt", {}, file, {side(0x10, std::nullopt, tool), side(0x20, std::nullopt, link)}),
         record(K::DeleteModify, "gone.txt", {}, file, {side(0x10, file, std::nullopt)}),
         record(K::FileDirectory, "lib", {"lib/a.c"}, file, {side(0x10, file, dir)}),
         record(K::TypeChange, "run.sh", {}, link, {side(0x10, link, tool)}),
         record(K::SymlinkTarget, "current", {}, link,
                {side(0x20, link, entry(EntryKind::Symlink, false, oid(ObjectKind::Blob, 0x9A)))}),
         record(K::InvalidUtf8Content, "latin1.txt", {}, file, {side(0x10, file, tool)}),
         record(K::BinaryContent, "logo.png", {}, file, {side(0x10, file, tool)}),
         record(K::TextMergeLimit, "huge.txt", {}, file, {side(0x20, file, tool)}),
         record(K::ExecutableMode, "build.sh", {}, std::nullopt, {side(0x10, file, tool), side(0x20, file, file)}),
         record(K::MultipleSourceDisagreement, "docs/a b.md", {"docs/c.md", "docs/b.md"}, std::nullopt,
                {side(0x10, std::nullopt, file), side(0x20, std::nullopt, tool)})}));
    // The set is added in algorithm version 2 alone. It is moved from here and not used again.
    add("conflict-set-every-kind", std::move(every_kind).with_algorithm_version(2));
  }

  // One fingerprint for the four resolutions that follow, so they differ in method and in what
  // that method needs: Source has a run and an entry, Current has neither, Custom has an entry
  // without a run, and Reuse has the id of an earlier resolution.
  const integration::ConflictFingerprint fingerprint{test::filled(0xA1)};
  add("conflict-resolution-source",
      must(integration::ConflictResolution::make(nonce(19), fingerprint, actor_id, integration::ResolutionMethod::Source,
                                                 run_id, entry(EntryKind::File, false, blob), std::nullopt,
                                                 {typed<provenance::RationaleId>(0x82)})));
  add("conflict-resolution-current",
      must(integration::ConflictResolution::make(nonce(22), fingerprint, actor_id, integration::ResolutionMethod::Current,
                                                 std::nullopt, std::nullopt, std::nullopt, {})));
  // The two rationale ids are given as 0x84 before 0x83, against their order as bytes, beside the
  // samples with one id and with none.
  add("conflict-resolution-custom",
      must(integration::ConflictResolution::make(
          nonce(23), fingerprint, actor_id, integration::ResolutionMethod::Custom, std::nullopt,
          entry(EntryKind::File, true, oid(ObjectKind::Blob, 0x9B)), std::nullopt,
          {typed<provenance::RationaleId>(0x84), typed<provenance::RationaleId>(0x83)})));
  add("conflict-resolution-reuse",
      must(integration::ConflictResolution::make(nonce(20), fingerprint, actor_id, integration::ResolutionMethod::Reuse,
                                                 std::nullopt, std::nullopt,
                                                 typed<integration::ConflictResolutionId>(0xA2), {})));
  return out;
}

// ---- The control directory's own files ----

std::vector<Seed> local_state_seeds() {
  using D = LocalStateDecoder;
  // From here to the end of the function, `add` writes into this vector by reference, so it has to
  // be declared before `add`.
  std::vector<Seed> out;
  auto add = selected_seeds<D>(out, "local_state");
  // Shared by the format marker, the init result and the migration record, which carry the same
  // cutoff.
  const repository::LegacyEventCutoff cutoff{test::filled(0xC1), 3};
  // The current marker comes from the encoder and follows it when the format changes, while the
  // older ones beneath are literals, since the encoder called here writes the current format. The
  // unsupported number, 15, is a literal too: should the decoder come to accept it, the test fails
  // here and the number has to be moved on.
  add("format-current", D::format_marker, repository::encode_current_format(cutoff));
  add("format-1", D::format_marker, "QUORL-REPOSITORY\n1\n");
  add("format-10", D::format_marker, "QUORL-REPOSITORY\n10\n");
  add("format-unsupported", D::format_marker, "QUORL-REPOSITORY\n15\n", Seed::Expect::refused);

  // Kept because the completed receipt is built from it and the output journal below takes its
  // operation id and request digest.
  const auto pending = must(local_operation::LocalOperationRecord::pending("object.put", "key-1", "request"));
  add("receipt-pending", D::local_operation_record, pending.encode());
  add("receipt-completed", D::local_operation_record,
      must(local_operation::LocalOperationRecord::completed(pending, "result bytes")).encode());

  const auto root = oid(ObjectKind::Tree, 0x02);
  const auto parent = oid(ObjectKind::Checkpoint, 0x31);
  // The id of a Checkpoint really made from this root and parent, not a filled one, so the fields
  // of the capture request agree with each other. For the same reason the request without a parent
  // computes another id from a Checkpoint with no parents and does not reuse this one.
  const auto checkpoint = must(object::Checkpoint::make(root, {parent})).id();
  const checkpoint::MaterializeStats stats{3, 2, 1, 4096};
  add("root-capture-request", D::root_capture_request,
      must(checkpoint::encode_root_capture_request({stats, root, checkpoint, parent})));
  add("root-capture-request-no-parent", D::root_capture_request,
      must(checkpoint::encode_root_capture_request({stats, root, must(object::Checkpoint::make(root, {})).id(), {}})));
  add("root-capture-result", D::root_capture_result,
      checkpoint::encode_root_capture_result({{3, 2, 1, 4096, 5, 1}, parent, checkpoint, root}));
  // The two requests differ in the mode of the root, shared and private, besides their path and
  // device numbers.
  add("materialize-request", D::materialize_request,
      must(checkpoint::encode_materialize_request({checkpoint, 64769, 1234, checkpoint::kSharedRootMode, "/tmp/out"})));
  add("materialize-request-private", D::materialize_request,
      must(checkpoint::encode_materialize_request({checkpoint, 1, 2, checkpoint::kPrivateRootMode, "/srv/x"})));
  add("materialize-result", D::materialize_result,
      must(checkpoint::encode_materialize_result({checkpoint, stats, "/tmp/out"})));

  // The inodes are 10, 11 and 12 for parent, stage and payload, on one device, so that exchanging
  // two of them cannot go unnoticed. Designated initializers must follow the order in which the
  // members are declared.
  const local_commands::OutputJournal journal{.file_name = "out.bin",
                                              .operation_id = pending.operation_id(),
                                              .request_digest = pending.request_digest(),
                                              .parent_device = 64769,
                                              .parent_inode = 10,
                                              .stage_device = 64769,
                                              .stage_inode = 11,
                                              .payload_device = 64769,
                                              .payload_inode = 12,
                                              .object_id = oid(ObjectKind::Blob, 0x01)};
  add("output-journal", D::output_journal, must(local_commands::encode_output_journal(journal)));
  // Tells the outcome of the operation whose journal is above: the same Blob, the stage with inode
  // 11, and the file with inode 12, which is the payload's inode in the journal.
  local_commands::ObjectGetResult result;
  result.id = oid(ObjectKind::Blob, 0x01);
  result.canonical_bytes = 12;
  result.output = "/tmp/out.bin";
  result.file_device = 64769;
  result.file_inode = 12;
  result.stage_device = 64769;
  result.stage_inode = 11;
  add("object-get-result", D::object_get_result, must(local_commands::encode_object_get_result(result)));

  add("repository-init", D::repository_init_result,
      must(repository::encode_repository_init_record("/srv/repo", {cutoff, repository::kCurrentFormat})));
  add("repository-migration", D::repository_migration_record,
      must(repository::encode_repository_migration_record("/srv/repo", {cutoff, 13, repository::kCurrentFormat})));

  // One object is altered step by step through the following seeds, so their order matters: a
  // change made for one of them stays in force for the next. The frame length is set here because
  // no frame is written; it has to be nonzero to be accepted, as the third seed shows.
  store::StoredObject put = local_commands::expected_blob("hello\n");
  put.frame_length = put.canonical_length + 64;
  add("object-put-result", D::object_put_result, local_commands::encode_blob_put_result(put));
  // Stays set for the two refused seeds that follow.
  put.already_present = true;
  add("object-put-result-deduplicated", D::object_put_result, local_commands::encode_blob_put_result(put));
  // A frame length of zero with all else unchanged, so this is what the decoder has to refuse.
  put.frame_length = 0;
  add("object-put-result-no-frame", D::object_put_result, local_commands::encode_blob_put_result(put),
      Seed::Expect::refused);
  // The id now names a Tree where the result of putting a Blob is expected. The frame length is
  // made nonzero again in the next line, or the seed would be refused for the zero and would say
  // nothing about the kind.
  put.id = oid(ObjectKind::Tree, 0x02);
  put.frame_length = 70;
  add("object-put-result-tree", D::object_put_result, local_commands::encode_blob_put_result(put),
      Seed::Expect::refused);

  // The counters not set here keep their initial values. The largest 64-bit value,
  // 18446744073709551615, in one of them shows whether the full width survives encoding and
  // decoding.
  ledger::IndexRebuildOutcome counts;
  counts.events_indexed = 7;
  counts.runs_indexed = 2;
  counts.refs_indexed = ~std::uint64_t{0};
  add("index-rebuild-result", D::index_rebuild_result, ledger::encode_index_rebuild_result(counts));
  add("index-rebuild-result-empty", D::index_rebuild_result, ledger::encode_index_rebuild_result({}));
  return out;
}

// ---- The column values of index.db ----

std::vector<Seed> index_column_seeds() {
  using D = IndexColumnDecoder;
  std::vector<Seed> out;
  auto add = selected_seeds<D>(out, "index_columns");
  // Integer columns as the target reads them: big-endian, fixed width.
  auto be = [](std::uint64_t value, std::size_t width) {
    // Built from the highest byte down: be(5, 4) gives 00 00 00 05. The loop tests i before
    // decrementing it, so the unsigned counter runs from width - 1 to 0 and stops without wrapping
    // around. Bits above the width are dropped.
    std::string bytes;
    for (std::size_t i = width; i-- > 0;) bytes.push_back(static_cast<char>(value >> (8 * i)));
    return bytes;
  };
  // Twelve bytes, eight of seconds and four of nanoseconds. The cast keeps the two's complement
  // pattern of a negative value, so -2 seconds is written as FF FF FF FF FF FF FF FE.
  auto timestamp = [&](const history::Timestamp& t) {
    return be(static_cast<std::uint64_t>(t.seconds), 8) + be(t.nanoseconds, 4);
  };
  // The identifier seeds hold the text form of an id. The one refused among them gives the run
  // decoder an Actor's id, which is well formed and wrong only in its kind.
  add("run-id", D::run_id, typed<history::RunId>(0x21).to_string());
  add("run-id-of-actor", D::run_id, typed<history::ActorId>(0x11).to_string(), Seed::Expect::refused);
  add("actor-id", D::actor_id, typed<history::ActorId>(0x11).to_string());
  add("change-id", D::change_id, typed<history::ChangeId>(0x12).to_string());
  add("lease-id", D::lease_id, typed<lease::LeaseId>(0x61).to_string());
  add("evidence-id", D::evidence_id, typed<evidence::EvidenceId>(0x81).to_string());
  add("intent-reservation-id", D::intent_reservation_id, typed<intent::IntentReservationId>(0x91).to_string());
  const auto checkpoint = oid(ObjectKind::Checkpoint, 0x31);
  // The input is one byte with the code of the expected kind, then the text of the id. The refused
  // twin has the code of Tree before the same Checkpoint id, so the two halves are each valid and
  // merely disagree.
  add("object-id", D::object_id, std::string(1, static_cast<char>(id::code(ObjectKind::Checkpoint))) +
                                     checkpoint.to_string());
  add("object-id-other-kind", D::object_id,
      std::string(1, static_cast<char>(id::code(ObjectKind::Tree))) + checkpoint.to_string(), Seed::Expect::refused);
  add("timestamp", D::timestamp, timestamp({1'700'000'000, 5}));
  add("timestamp-before-epoch", D::timestamp, timestamp({-2, 999'999'999}));
  // 1,000,000,000 nanoseconds make a whole second, one more than the largest fraction,
  // 999,999,999, which the seed before it uses and which is accepted.
  add("timestamp-whole-second", D::timestamp, be(1, 8) + be(1'000'000'000, 4), Seed::Expect::refused);
  // A leading byte tells which parts follow: 3 with seconds and nanoseconds, 0 with nothing, 1
  // with the seconds alone. The last is refused, since a timestamp is either whole or absent. The
  // 0 is built with a count because a literal converted to a view would end at the zero byte and
  // come out empty.
  add("optional-timestamp", D::optional_timestamp, "\x03" + timestamp({1'700'000'100, 0}));
  add("optional-timestamp-absent", D::optional_timestamp, std::string(1, '\0'));
  add("optional-timestamp-partial", D::optional_timestamp, "\x01" + be(1'700'000'100, 8), Seed::Expect::refused);
  // Accepted names come from as_str, so they follow the program's spelling. The refused ones are
  // literals that miss it narrowly, by a capital letter or a trailing blank.
  add("run-mode", D::run_mode, history::as_str(history::RunMode::Speculative));
  add("run-mode-capitalised", D::run_mode, "Normal", Seed::Expect::refused);
  add("run-status", D::run_status, ledger::as_str(ledger::RunStatus::Completed));
  add("change-status", D::change_status, ledger::as_str(ledger::ChangeStatus::Superseded));
  add("change-status-padded", D::change_status, "open ", Seed::Expect::refused);
  add("event-type", D::event_type, history::as_str(history::EventType::RunFailed));
  add("event-type-envelope", D::event_type, "operation_committed", Seed::Expect::refused);
  add("bool-true", D::index_bool, be(1, 8));
  // The column is eight bytes wide and has room for any integer, yet only 0 and 1 can mean a truth
  // value, so 2 is refused.
  add("bool-two", D::index_bool, be(2, 8), Seed::Expect::refused);
  return out;
}

// ---- The proof record beside an installed index ----

std::vector<Seed> index_proof_seeds() {
  namespace proof = ledger::index_proof;
  // One complete record serves as the base: the variants below are copies of its bytes with a byte
  // changed, or copies of the record with members replaced and encoded anew.
  proof::Record record;
  record.stamp = *ledger::index_stamp::make(14, 1000, std::string(64, 'b'), test::filled(0x3c), 5'300'000,
                                            {0x803, 1'234'567, 1'700'000'000, 999'999'999});
  // Repeats the size and the modification time given in the stamp above: 0x803, 1'234'567,
  // 5'300'000 and 1'700'000'000 with 999'999'999 nanoseconds. The subtrees' length is that same
  // 5'300'000. Changing one of these numbers means changing the others with it.
  record.identity = {0x803, 1'234'567, 5'300'000, 1'700'000'000, 999'999'999, 1'700'000'001, 17};
  record.table_rows = {3, 0, 1'000'000};
  record.subtrees.length = 5'300'000;
  // The lists hold whole digests of 32 bytes laid end to end, so these loops append 2 and 3 of
  // them. The multipliers make the lists differ from each other, and a mixed-up pair would not
  // compare equal.
  for (std::uint8_t i = 0; i < 32 * 2; ++i) record.subtrees.values.push_back(i);
  for (std::uint8_t i = 0; i < 32 * 3; ++i) record.subtrees.units.push_back(static_cast<std::uint8_t>(i * 7));
  record.event_set.length = 32 * 140'000;
  for (std::uint8_t i = 0; i < 32 * 5; ++i) record.event_set.values.push_back(static_cast<std::uint8_t>(i * 3));
  // 32 * 69 is 2208, more than a std::uint8_t can count to; with the counter type of the loops
  // above this one would never end. The cast lets the byte values wrap, which is harmless in a
  // pattern.
  for (std::size_t i = 0; i < 32 * 69; ++i) record.event_set.units.push_back(static_cast<std::uint8_t>(i * 5));
  const std::string written = proof::encode(record);
  // The flipped byte and the changed byte at offset 11 are both expected to be refused, unlike the
  // damage to the body further down. The offsets are fixed numbers, so a change to the layout of
  // the head means checking that they still hit what the seeds' names say.
  std::string flipped = written;
  flipped[200] ^= 0x01;
  // The body lies behind the head: a byte of it damaged fails the record
  // and leaves its head standing.
  std::string body_flipped = written;
  body_flipped[written.size() - 40] ^= 0x01;
  std::string layout_before = written;
  layout_before[11] = 4;
  // Clears the lists while the stamp and the identity stay, which leaves a record with a head and
  // nothing listed.
  proof::Record empty = record;
  empty.table_rows.clear();
  empty.subtrees = {};
  empty.event_set = {};
  proof::Record proved = record;
  proved.events = proof::NamespaceProof{{1'700'000'002, 5}, {}};
  // One shard with a count and no digests, and below it one that lists its digests. There the
  // count, 2, has to equal the number of digests given.
  proved.events->shards.push_back({0x07, record.identity, 12, std::nullopt});
  digest::Digest low = test::filled(0x11);
  digest::Digest high = test::filled(0x12);
  // Both digests get the first byte 0xa0, the name of the shard that is to hold them. They still
  // differ from the second byte on, 0x11 against 0x12, so they remain in ascending order.
  low[0] = high[0] = 0xa0;
  proved.events->shards.push_back({0xa0, record.identity, 2, std::vector{low, high}});
  return {{"index_proof", "record", written},
          {"index_proof", "namespace", proof::encode(proved)},
          {"index_proof", "no-values", proof::encode(empty)},
          {"index_proof", "identity-flipped", flipped, Seed::Expect::refused},
          {"index_proof", "layout-before", layout_before, Seed::Expect::refused},
          {"index_proof", "body-flipped", body_flipped},
          {"index_proof", "one-byte-long", written + '\0'}};
}

// ---- The proof record's values ----

std::vector<Seed> index_proof_values_seeds() {
  namespace proof = ledger::index_proof;
  // The same byte patterns as in the proof record's seeds, but encoded by encode_values without a
  // record around them. The second set has units and no values, so one list in the middle is
  // empty.
  digest::SubtreeValues image;
  for (std::uint8_t i = 0; i < 32 * 2; ++i) image.values.push_back(i);
  for (std::uint8_t i = 0; i < 32 * 3; ++i) image.units.push_back(static_cast<std::uint8_t>(i * 7));
  digest::SubtreeValues event_set;
  for (std::size_t i = 0; i < 32 * 5; ++i) event_set.units.push_back(static_cast<std::uint8_t>(i * 5));
  const std::string written = *proof::encode_values(proof::lists_of(image, event_set));
  const digest::SubtreeValues none;
  // A copy with one byte raised to 0xff, to make a count claim more than the input has room for.
  // The decoder must refuse this by comparing the count with what is left, before it reads or
  // reserves that much.
  std::string over_room = written;
  over_room[19] = static_cast<char>(0xff);
  // The last two inputs are one byte short and one byte long. Both are refused, so the length must
  // match the counts exactly.
  return {{"index_proof_values", "values", written},
          {"index_proof_values", "none", *proof::encode_values(proof::lists_of(none, none))},
          {"index_proof_values", "count-past-room", over_room, Seed::Expect::refused},
          {"index_proof_values", "one-byte-short", written.substr(0, written.size() - 1), Seed::Expect::refused},
          {"index_proof_values", "one-byte-long", written + '\0', Seed::Expect::refused}};
}

// ---- The stamp of an installed index ----

std::vector<Seed> index_stamp_seeds() {
  namespace stamp = ledger::index_stamp;
  // The variants below are copies of these bytes, so they all share the valid stamp's fields and
  // differ from it in one place.
  const std::string written = stamp::encode(*stamp::make(11, 1000, std::string(64, 'a'), test::filled(0x5c), 4'400'000,
                                                          {0x803, 1'234'567, 1'700'000'000, 999'999'999}));
  std::string other_magic = written;
  other_magic[0] = 'X';
  // The last byte is reserved and has to be zero. A decoder that ignored it would accept two
  // different texts for one stamp.
  std::string reserved_set = written;
  reserved_set.back() = 1;
  return {{"index_stamp", "stamp", written},
          {"index_stamp", "stamp-other-magic", other_magic, Seed::Expect::refused},
          {"index_stamp", "stamp-one-byte-long", written + '\0', Seed::Expect::refused},
          {"index_stamp", "stamp-reserved-set", reserved_set, Seed::Expect::refused}};
}

// ---- The body of a replay checkpoint ----

std::vector<Seed> replay_snapshot_seeds() {
  using namespace ledger::test;
  // The history is built with the ledger's test helpers and then really replayed, so the snapshot
  // has the members a replay produces. Two actors work in it side by side, which gives the history
  // more than one line of Events.
  HistoryLab lab;
  const Basics b = lab.basics();
  accept_main(lab, b);
  concurrent_actor(lab, "carol");
  const ledger::LedgerSnapshot replayed = must(lab.replay());
  const std::string body = ledger::encode_snapshot_body(replayed);
  // One letter changed near the start of the body, in its domain text, while all that follows
  // remains as the encoder wrote it.
  std::string other_domain = body;
  other_domain[21] = 'X';
  // Every container of more than one entry in several chunks, of one entry
  // each and of two.
  const std::string chunked = ledger::encode_snapshot_body(replayed, 1);
  const std::string pairs = ledger::encode_snapshot_body(replayed, 2);
  // Members that no replay leaves together: the frontier of the Events
  // before the last.
  ledger::LedgerSnapshot short_frontier = must(lab.replay());
  // Encoded after the change like a sound snapshot, so the bytes are well formed and the refusal
  // has to come from comparing the frontier with the Events.
  short_frontier.frontier.pop_back();
  // An Event whose parent is not listed: its position written as unlisted.
  ledger::LedgerSnapshot orphaned = must(lab.replay());
  // The map entry goes first, since order.front() is what names it; once the order has lost its
  // first element the lines would remove two different Events. The later Events still name the
  // removed one as their parent.
  orphaned.events.erase(orphaned.order.front());
  orphaned.order.erase(orphaned.order.begin());
  // Every kind of replay index but the Workspaces': Leases released after a
  // renewal and held, Intent Reservations, a depends_on Relation.
  HistoryLab indexed;
  // A second history, separate from the first, because the first lacks the Leases, reservations
  // and relations that fill these indexes.
  build_full_history(indexed);
  const std::string with_indexes = ledger::encode_snapshot_body(must(indexed.replay()), 2);
  // Stored indexes that name a Lease the records lack.
  ledger::LedgerSnapshot lease_missing = must(indexed.replay());
  // Removes one Lease from the records but leaves the indexes that mention it, so the snapshot
  // contradicts itself. Replaying again gives a fresh snapshot to damage and leaves the ones
  // encoded above as they are.
  lease_missing.leases.erase(lease_missing.leases.begin());
  // A history to which nothing is added: its replay gives the snapshot with no Events.
  HistoryLab empty;
  return {{"replay_snapshot", "body", body},
          {"replay_snapshot", "body-replay-indexes", with_indexes},
          {"replay_snapshot", "body-lease-missing", ledger::encode_snapshot_body(lease_missing), Seed::Expect::refused},
          {"replay_snapshot", "body-chunks-of-one", chunked},
          {"replay_snapshot", "body-chunks-of-two", pairs},
          {"replay_snapshot", "body-no-events", ledger::encode_snapshot_body(must(empty.replay()))},
          {"replay_snapshot", "body-other-domain", other_domain, Seed::Expect::refused},
          {"replay_snapshot", "body-short-frontier", ledger::encode_snapshot_body(short_frontier),
           Seed::Expect::refused},
          {"replay_snapshot", "body-unlisted-parent", ledger::encode_snapshot_body(orphaned),
           Seed::Expect::refused}};
}

// ---- The replay checkpoint ----

std::vector<Seed> replay_checkpoint_seeds() {
  namespace rc = ledger::replay_checkpoint;
  const std::string body = "a snapshot body";
  // Filled once with made-up digests; the variants below start as copies of it and replace what
  // they need. A header describes the body that is written after it, so each copy with another
  // body calls cover_body again.
  rc::Header header;
  header.projection_tag = rc::projection_tag();
  header.repository_format = 14;
  header.marker_digest = test::filled(0x11);
  header.event_set_fingerprint = test::filled(0x22);
  rc::cover_body(header, body);
  // Three Events in ascending digest order, with numbers that all depend on i: the second has the
  // digest filled with 2, the identity numbers 1002 and 702, and ends in 302. No two neighbouring
  // fields are equal, so fields read in the wrong order do not pass for right.
  for (std::uint8_t i = 1; i <= 3; ++i)
    header.events.push_back({test::filled(i), {64769, 1000u + i, 700u + i, 1'700'000'000 + i, 5u * i, 1'700'000'100 + i, 7u * i}, 300u + i});
  const std::string written = rc::encode_header(header) + body;
  rc::Header empty = header;
  // Clearing the Events is not enough: the header still describes the 15 bytes of "a snapshot
  // body", and since no body follows in this seed it has to be told to cover an empty one.
  empty.events.clear();
  rc::cover_body(empty, "");
  // A body of two pages, the second one short.
  const std::string paged_body(rc::kPageLength + 10, 'p');
  // Ten bytes more than a page, so the body fills the first page and puts 10 bytes on the second.
  // This tests that the digest of the last page covers just the bytes that exist.
  rc::Header paged = header;
  rc::cover_body(paged, paged_body);
  const std::string two_pages = rc::encode_header(paged) + paged_body;
  std::string page_flipped = written;
  // Counts back over the body to the last byte of the header, which belongs to the page digests.
  // The body is untouched, yet it no longer matches the digest recorded for it.
  page_flipped[written.size() - body.size() - 1] ^= 0x01;
  std::string flipped = written;
  // The offset starts from the named length and not from the beginning, so the damage stays among
  // the Event entries when the header in front of them changes size.
  flipped[rc::kHeaderLength + 40] ^= 0x01;
  std::string table_flipped = written;
  // Skips the fixed header and one group entry, so it hits byte 7 of the second group entry, a
  // count. The counts then no longer agree with the Events listed.
  table_flipped[rc::kFixedHeaderLength + rc::kGroupEntryLength + 7] ^= 0x01;
  return {{"replay_checkpoint", "three-events", written},
          {"replay_checkpoint", "no-events", rc::encode_header(empty)},
          {"replay_checkpoint", "identity-flipped", flipped, Seed::Expect::refused},
          {"replay_checkpoint", "group-count-flipped", table_flipped, Seed::Expect::refused},
          {"replay_checkpoint", "one-byte-long", written + '\0', Seed::Expect::refused},
          {"replay_checkpoint", "two-pages", two_pages},
          {"replay_checkpoint", "page-digest-flipped", page_flipped, Seed::Expect::refused}};
}

// ---- The stat cache ----

std::vector<Seed> stat_cache_seeds() {
  namespace sc = checkpoint::stat_cache;
  // A cache with three files under one root. `empty` further down is a copy that loses the anchor
  // and the entries but keeps the root and the time.
  sc::Cache cache;
  cache.root = {64769, 4242};
  cache.anchor = {test::filled(0x31), test::filled(0x32)};
  cache.gathered_at = {1'700'000'000, 123'456'789};
  const char* paths[] = {"README", "src/a.cpp", "src/b.cpp"};
  // The entries vary with i so that the edge values appear too: README is an empty file with frame
  // length 0, "src/a.cpp" has size 10, frame length 97 and the symlink flag, "src/b.cpp" has size
  // 20 and frame length 98. The paths are in ascending order.
  for (std::uint32_t i = 0; i < 3; ++i) {
    sc::Entry entry;
    entry.path = paths[i];
    entry.device = 64769;
    entry.inode = 5000 + i;
    // The mode holds the file type together with the permissions, as stat reports it: a regular
    // file with 0644.
    entry.mode = S_IFREG | 0644;
    entry.size = 10u * i;
    entry.modified = {1'600'000'000 + i, 1000 * i};
    entry.changed = {1'600'000'100 + i, 2000 * i};
    entry.blob = test::filled(static_cast<std::uint8_t>(0x40 + i));
    entry.frame_length = i == 0 ? 0 : 96 + i;
    entry.valid_symlink_target = i == 1;
    cache.entries.push_back(entry);
  }
  const std::string written = sc::encode(cache);
  sc::Cache empty = cache;
  empty.anchor = {};
  empty.entries.clear();
  std::string flipped = written;
  // The middle of the record is measured from its size, so the flip lands inside the entries
  // region without a fixed offset. One bit is enough to have the whole record refused.
  flipped[flipped.size() / 2] ^= 0x01;
  return {{"stat_cache", "three-files", written},
          {"stat_cache", "no-files-no-anchor", sc::encode(empty)},
          {"stat_cache", "middle-flipped", flipped, Seed::Expect::refused},
          {"stat_cache", "one-byte-long", written + '\0', Seed::Expect::refused}};
}

// ---- The record of Event shards ----

std::vector<Seed> event_shards_seeds() {
  namespace sr = ledger::shard_record;
  sr::Record record;
  record.checkpoint_seal = test::filled(0x51);
  // The lowest and the highest name a byte can hold, and one between them. The numbers derive from
  // the name: the shard 0xff has the inode 7255 and the count 257, which no longer fits in one
  // byte.
  for (std::uint8_t name : {std::uint8_t{0x00}, std::uint8_t{0x7f}, std::uint8_t{0xff}}) {
    sr::Shard shard;
    shard.name = name;
    shard.identity = {64769, 7000u + name, 4096, 1'700'000'000 + name, 100u * name, 1'700'000'010 + name, 200u * name};
    shard.gathered_at = {1'700'000'100 + name, 300'000'000};
    shard.count = 2u + name;
    record.shards.push_back(shard);
  }
  // Digests filled with 0x7f and 0xff begin with the names of two shards recorded above, so each
  // added Event belongs to a shard the record knows.
  for (std::uint8_t first : {std::uint8_t{0x7f}, std::uint8_t{0xff}}) {
    sr::Added added;
    added.digest = test::filled(first);
    added.identity = {64769, 9000u + first, 180, 1'700'000'200, 5, 1'700'000'200, 6};
    record.added.push_back(added);
  }
  const std::string written = sr::encode(record);
  // Has its own seal, 0x52 and not 0x51, and no shards or additions: a record that is empty but
  // still tied to a checkpoint.
  sr::Record empty;
  empty.checkpoint_seal = test::filled(0x52);
  std::string flipped = written;
  flipped[flipped.size() / 2] ^= 0x01;
  return {{"event_shards", "three-shards-two-added", written},
          {"event_shards", "no-shards", sr::encode(empty)},
          {"event_shards", "middle-flipped", flipped, Seed::Expect::refused},
          {"event_shards", "one-byte-long", written + '\0', Seed::Expect::refused}};
}

// ---- The record of a checked frontier ----

std::vector<Seed> replay_frontier_seeds() {
  namespace fr = ledger::frontier_record;
  // The record carries a single digest, so one valid seed is enough, and the rest are the three
  // ways to damage it: a bit flipped, a byte too many and a byte too few.
  const std::string written = fr::encode(test::filled(0x53));
  std::string flipped = written;
  flipped[20] ^= 0x01;
  return {{"replay_frontier", "a-seal", written},
          {"replay_frontier", "seal-flipped", flipped, Seed::Expect::refused},
          {"replay_frontier", "one-byte-long", written + '\0', Seed::Expect::refused},
          {"replay_frontier", "one-byte-short", written.substr(0, written.size() - 1), Seed::Expect::refused}};
}

// ---- The record of settled shards ----

std::vector<Seed> index_shards_seeds() {
  namespace proof = ledger::index_proof;
  proof::SettledShards record;
  record.head = test::filled(0x61);
  // The lowest and the highest shard name and one between, in ascending order. The shard 0x9c, 156
  // in decimal, gets the inode 8156 and a listing time 100 seconds after its own base time.
  for (std::uint8_t name : {std::uint8_t{0x00}, std::uint8_t{0x9c}, std::uint8_t{0xff}}) {
    proof::SettledShard shard;
    shard.name = name;
    shard.identity = {64769, 8000u + name, 4096, 1'700'000'000 + name, 100u * name, 1'700'000'010 + name, 200u * name};
    shard.listed_at = {1'700'000'100 + name, 400'000'000};
    record.shards.push_back(shard);
  }
  const std::string written = proof::encode_settled(record);
  // No shards, but a head of its own, so the record still says which proof record it belongs to.
  proof::SettledShards empty;
  empty.head = test::filled(0x62);
  std::string flipped = written;
  flipped[flipped.size() / 2] ^= 0x01;
  return {{"index_shards", "three-shards", written},
          {"index_shards", "no-shards", proof::encode_settled(empty)},
          {"index_shards", "middle-flipped", flipped, Seed::Expect::refused},
          {"index_shards", "one-byte-long", written + '\0', Seed::Expect::refused}};
}

// Seeds for the recorded definitions: a sound list, an empty one, one with a flipped bit and one
// with an extra byte.
std::vector<Seed> replay_definitions_seeds() {
  namespace rc = ledger::replay_checkpoint;
  std::vector<rc::RecordedDefinition> definitions;
  // Two Actors and then a Run, so that both kinds occur in one record. The other numbers follow i:
  // the third entry has 2003 and 303 in its identity and ends in 203.
  for (std::uint8_t i = 1; i <= 3; ++i)
    definitions.push_back({{i == 3 ? id::ObjectKind::Run : id::ObjectKind::Actor, test::filled(i)},
                           {64769, 2000u + i, 300u + i, 1'700'000'000 + i, 5u * i, 1'700'000'100 + i, 7u * i},
                           200u + i});
  const std::string written = rc::encode_definitions(definitions);
  std::string flipped = written;
  // Counted from the end of the fixed part, so the flipped byte stays in the first definition if
  // that part grows.
  flipped[rc::kDefinitionsFixedLength + 40] ^= 0x01;
  return {{"replay_definitions", "three-definitions", written},
          {"replay_definitions", "none", rc::encode_definitions({})},
          {"replay_definitions", "identity-flipped", flipped, Seed::Expect::refused},
          {"replay_definitions", "one-byte-long", written + '\0', Seed::Expect::refused}};
}

// Seeds for the recorded Blob frames. Two of the refused ones are damaged before encoding and not
// in the finished bytes, so it is the values themselves that the decoder has to object to.
std::vector<Seed> replay_blob_frames_seeds() {
  namespace rc = ledger::replay_checkpoint;
  std::vector<rc::RecordedBlobFrame> frames;
  // The pairs of length and frame length are 100 and 104, 200 and 144, 300 and 184. A frame can
  // thus be shorter than its content, but it is never below 64 here.
  for (std::uint8_t i = 1; i <= 3; ++i) frames.push_back({test::filled(i), 100u * i, 64u + 40u * i});
  const std::string written = rc::encode_blob_frames(frames);
  std::string flipped = written;
  flipped[rc::kBlobFramesFixedLength + 40] ^= 0x01;
  std::vector<rc::RecordedBlobFrame> short_frame = frames;
  // One below the least length a frame can have, which is that of its header. The content length
  // beside it stays valid.
  short_frame[1].frame_length = 63;
  std::vector<rc::RecordedBlobFrame> repeated = frames;
  // Gives the third entry the digest of the second, so the digests are no longer strictly
  // ascending and one Blob has two lengths.
  repeated[2].digest = repeated[1].digest;
  return {{"replay_blob_frames", "three-frames", written},
          {"replay_blob_frames", "none", rc::encode_blob_frames({})},
          {"replay_blob_frames", "length-flipped", flipped, Seed::Expect::refused},
          {"replay_blob_frames", "one-byte-long", written + '\0', Seed::Expect::refused},
          {"replay_blob_frames", "frame-shorter-than-its-header", rc::encode_blob_frames(short_frame),
           Seed::Expect::refused},
          {"replay_blob_frames", "digest-repeated", rc::encode_blob_frames(repeated), Seed::Expect::refused}};
}

// Texts in the form of Linux's /proc/self/mountinfo, written out by hand, since the kernel writes
// them and this program has no encoder for them.
std::vector<Seed> mount_table_seeds() {
  // The kernel writes blanks, tabs and backslashes in a path as a backslash with three octal
  // digits: "/a/with\040space" means "/a/with space", and 134 and 011 are a backslash and a tab.
  // The backslashes are doubled in the literals so that the parser and not the compiler decodes
  // them. The first line of "a-system" also shows optional fields before the lone "-", which the
  // escaped lines leave out.
  return {{"mount_table", "a-system",
           "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
           "23 22 0:21 / /proc rw,nosuid shared:2 - proc proc rw\n"
           "40 22 8:2 / /a/b/c rw shared:3 - ext4 /dev/sda2 rw\n"},
          {"mount_table", "escaped-names",
           "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
           "41 22 0:30 /x /a/with\\040space rw - tmpfs tmpfs rw\n"
           "42 22 0:31 / /a/back\\134slash\\011tab rw - tmpfs tmpfs rw\n"},
          {"mount_table", "a-line-cut-short", "22 1 8:1 /\n"},
          {"mount_table", "empty", ""}};
}

// Texts in the form of Linux's /proc/buddyinfo, where each line gives, for one zone, the number of
// free blocks of each size, the smallest first.
std::vector<Seed> buddy_table_seeds() {
  // The lines have eleven counts and end in a blank, as the kernel writes them. A text that breaks
  // off in the middle of a line is refused, while an empty one is accepted as a table without
  // zones.
  return {{"buddy_table", "a-system",
           "Node 0, zone      DMA      0      0      0      0      0      0      0      0      1      1      3 \n"
           "Node 0, zone    DMA32  27105  17564   8765   4792   2780   1789   1118    598    251      3      0 \n"
           "Node 0, zone   Normal  16646  12352   4223   3462   1057   4052   4254   1895    569    101      1 \n"},
          {"buddy_table", "a-line-cut-short", "Node 0, zone   Normal  16646  123\nNode 0, zo", Seed::Expect::refused},
          {"buddy_table", "empty", ""}};
}

// Seeds for the recorded facts about Blobs. Apart from the flipped bit and the extra byte, each
// refused record breaks one rule about its values and is sealed correctly, so the refusal comes
// from that rule.
std::vector<Seed> blob_facts_seeds() {
  namespace br = checkpoint::blob_record;
  std::vector<br::Entry> entries;
  // The file sizes are 104, 144 and 184, the content lengths 100, 200 and 300. The second entry
  // alone has the flag that its content can be a symlink target, which is why the variants below
  // that concern such targets change entries[1].
  for (std::uint8_t i = 1; i <= 3; ++i)
    entries.push_back({test::filled(i), {7u, 1000u + i, 64u + 40u * i, 1'700'000'000 + i, 5u * i, 1'700'000'100 + i, 9u * i},
                       100u * i, i == 2});
  const std::string written = br::encode(entries);
  std::string flipped = written;
  flipped[br::kFixedLength + 40] ^= 0x01;
  std::vector<br::Entry> short_file = entries;
  // One byte less than the smallest frame, so the file could not hold even an empty Blob.
  short_file[1].identity.size = 63;
  std::vector<br::Entry> long_link = entries;
  // A flagged entry must have a length that a link target can have: 1024 is past the upper limit,
  // and 0, in the next variant, is below the lower one. Without the flag both lengths would be
  // ordinary.
  long_link[1].length = 1024;
  std::vector<br::Entry> empty_link = entries;
  empty_link[1].length = 0;
  std::vector<br::Entry> repeated = entries;
  repeated[2].digest = repeated[1].digest;
  std::string bad_flag = written;
  // The last byte of the first entry is its flag, which may be 0 or 1; the first entry's is 0, and
  // 2 is neither.
  bad_flag[br::kFixedLength + br::kEntryLength - 1] = 2;
  {
    // Sealed again, so that the flag and not the digest is what refuses it.
    const std::size_t body = bad_flag.size() - br::kDigestLength;
    // Covers the bytes before the trailing digest under the domain that the encoder uses. The text
    // has to follow the encoder's: with another domain the seed would still be refused, but for
    // its seal, and the test could not tell the difference.
    const digest::Digest seal = digest::domain_hash("quorl:blob-facts:v1", std::string_view(bad_flag).substr(0, body));
    bad_flag.replace(body, seal.size(), reinterpret_cast<const char*>(seal.data()), seal.size());
  }
  return {{"blob_facts", "three-blobs", written},
          {"blob_facts", "none", br::encode({})},
          {"blob_facts", "identity-flipped", flipped, Seed::Expect::refused},
          {"blob_facts", "one-byte-long", written + '\0', Seed::Expect::refused},
          {"blob_facts", "file-shorter-than-a-frame", br::encode(short_file), Seed::Expect::refused},
          {"blob_facts", "link-target-too-long", br::encode(long_link), Seed::Expect::refused},
          {"blob_facts", "link-target-empty", br::encode(empty_link), Seed::Expect::refused},
          {"blob_facts", "flag-not-a-flag", bad_flag, Seed::Expect::refused},
          {"blob_facts", "digest-repeated", br::encode(repeated), Seed::Expect::refused}};
}

// Seeds for the recorded ancestry of Checkpoints, where each entry has its parents and a
// generation, and the entries have to agree with each other.
std::vector<Seed> replay_ancestry_seeds() {
  namespace rc = ledger::replay_checkpoint;
  // A root, two children of it and a merge of those, in ascending digest
  // order (the digests are filled with 1 to 4).
  const auto identity = [](std::uint8_t i) {
    // Every number depends on i, so the four entries have identities that differ in all fields but
    // the device.
    return unix_fs::FileIdentity{64769, 3000u + i, 400u + i, 1'700'000'000 + i, 5u * i, 1'700'000'100 + i, 7u * i};
  };
  // The generation is one more than the highest among the parents: 0 for the root, 1 for its two
  // children, and 2 for the merge of those.
  const std::vector<rc::RecordedCheckpoint> merge{
      {test::filled(1), identity(1), 0, {}},
      {test::filled(2), identity(2), 1, {test::filled(1)}},
      {test::filled(3), identity(3), 1, {test::filled(1)}},
      {test::filled(4), identity(4), 2, {test::filled(2), test::filled(3)}}};
  const std::string written = rc::encode_ancestry(merge);
  std::string flipped = written;
  flipped[rc::kAncestryFixedLength + 40] ^= 0x01;
  // Sealed as this program seals a record, yet not whole.
  std::vector<rc::RecordedCheckpoint> orphan = merge;
  // No entry has the digest filled with 9, so the parent cannot be found in the record.
  orphan[1].parents = {test::filled(9)};
  std::vector<rc::RecordedCheckpoint> misplaced = merge;
  // The merge's parents have generation 1, so it must have 2; with 1 it would be no later than
  // they are.
  misplaced[3].generation = 1;
  std::vector<rc::RecordedCheckpoint> cycle = merge;
  // The root now has the merge as its parent, although the merge descends from it. Its generation
  // is set to 3, one more than the merge's 2, so that this entry looks right by itself. The fault
  // then shows elsewhere: its children still have 1, and no numbering could satisfy a cycle.
  cycle[0].parents = {test::filled(4)};
  cycle[0].generation = 3;
  return {{"replay_ancestry", "merge", written},
          {"replay_ancestry", "none", rc::encode_ancestry({})},
          {"replay_ancestry", "identity-flipped", flipped, Seed::Expect::refused},
          {"replay_ancestry", "one-byte-long", written + '\0', Seed::Expect::refused},
          {"replay_ancestry", "parent-not-recorded", rc::encode_ancestry(orphan), Seed::Expect::refused},
          {"replay_ancestry", "generation-not-its-parents", rc::encode_ancestry(misplaced), Seed::Expect::refused},
          {"replay_ancestry", "cycle", rc::encode_ancestry(cycle), Seed::Expect::refused}};
}

// ---- The working copy's record, receipts and journals ----

std::vector<Seed> working_copy_seeds() {
  namespace wc = working_copy;
  using D = WorkingCopyDecoder;
  std::vector<Seed> out;
  auto add = selected_seeds<D>(out, "working_copy");
  const auto actor = typed<history::ActorId>(0x11);
  const auto checkpoint = oid(ObjectKind::Checkpoint, 0x31);
  const auto event = oid(ObjectKind::Event, 0x71);
  // A working copy without a main Event and one with it, at different Checkpoints. The receipts
  // and journals below use the two as the states before and after an operation.
  const wc::WorkingCopyRecord unbound{checkpoint, std::nullopt};
  const wc::WorkingCopyRecord bound{oid(ObjectKind::Checkpoint, 0x32), event};
  add("record", D::record, bound.encode());
  add("record-unbound", D::record, unbound.encode());
  std::string other_magic = bound.encode();
  // Changes one letter within the leading magic text and nothing else, so that this check has to
  // catch it.
  other_magic[6] = 'X';
  add("record-other-magic", D::record, other_magic, Seed::Expect::refused);

  // All identities have the same actor; the key and the digest of the request set them apart. A
  // request digest must fit the operation, so the attach receipts use the one from
  // attach_request_digest and the sync receipts the one from sync_request_digest.
  auto identity = [&](std::string_view key, const digest::Digest& request) {
    return must(wc::WorkingCopyOperationIdentity::make(actor, key, request));
  };
  const auto attach_request = wc::attach_request_digest(unbound.applied_checkpoint, unbound.applied_main_event);
  // The members are the kind, the identity, the state before, the state after and whether that
  // state was already in place. A first attach has no state before it. In the receipts marked
  // true, here and for sync, the states before and after are the same.
  add("receipt-attach", D::receipt,
      wc::WorkingCopyOperationReceipt{wc::WorkingCopyOperationKind::Attach, identity("attach-1", attach_request),
                                      std::nullopt, unbound, false}
          .encode());
  add("receipt-attach-already", D::receipt,
      wc::WorkingCopyOperationReceipt{wc::WorkingCopyOperationKind::Attach, identity("attach-2", attach_request),
                                      unbound, unbound, true}
          .encode());
  const auto sync_request = wc::sync_request_digest(event);
  // The long key, 256 bytes, and the key with a letter outside ASCII in the next receipt test that
  // the length is stored in full and counted in bytes.
  add("receipt-sync", D::receipt,
      wc::WorkingCopyOperationReceipt{wc::WorkingCopyOperationKind::Sync,
                                      identity(std::string(256, 'k'), sync_request), unbound, bound, false}
          .encode());
  add("receipt-sync-applied", D::receipt,
      wc::WorkingCopyOperationReceipt{wc::WorkingCopyOperationKind::Sync, identity("s\u00e9", sync_request), bound,
                                      bound, true}
          .encode());

  // The seven files have the same device and inodes from 2 to 8, so each can be told from the
  // others by its place in the list.
  wc::WorkingCopyJournal journal{.before = unbound,
                                 .after = bound,
                                 .files = {{1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}, {1, 8}},
                                 .foreign_mount_digest = test::filled(0xF0),
                                 .operation = std::nullopt};
  add("journal-v1", D::journal, journal.encode());
  // The presence of an operation is the one difference between the two journal versions: the same
  // journal is encoded before and after this line.
  journal.operation = identity("sync-1", sync_request);
  add("journal-v2", D::journal, journal.encode());

  const auto id = must(wc::WorkingCopyOperationId::for_actor_key(actor, "key-1"));
  add("operation-id", D::operation_id, id.to_string());
  std::string upper = id.to_string();
  // The text of an id uses lower-case hexadecimal, so a capital at the end is wrong whatever digit
  // stood there. Accepting it would give one id two spellings.
  upper.back() = 'A';
  add("operation-id-uppercase", D::operation_id, upper, Seed::Expect::refused);
  return out;
}

// ---- The Workspace record and identifiers ----

std::vector<Seed> workspace_seeds() {
  using D = WorkspaceDecoder;
  std::vector<Seed> out;
  auto add = selected_seeds<D>(out, "workspace");
  const workspace::WorkspaceId id = workspace::workspace_id_for_create_operation(test::filled(0x42));
  // Has different base and last Checkpoints, as after some work in the Workspace; the copy below
  // sets them equal, as right after its creation.
  const workspace::WorkspaceRecord moved{.run = typed<history::RunId>(0x21),
                                         .base_checkpoint = oid(ObjectKind::Checkpoint, 0x31),
                                         .last_checkpoint = oid(ObjectKind::Checkpoint, 0x32),
                                         .workspace_id = id};
  workspace::WorkspaceRecord created = moved;
  created.last_checkpoint = created.base_checkpoint;
  add("record", D::record, moved.encode());
  add("record-created", D::record, created.encode());
  std::string other_version = moved.encode();
  // Changes the version byte of an otherwise sound record.
  other_version[9] = 2;
  add("record-other-version", D::record, other_version, Seed::Expect::refused);

  add("workspace-id", D::workspace_id, id.to_string());
  std::string upper = id.to_string();
  // As with the operation id of the working copy, a capital letter is never part of the lower-case
  // text.
  upper.back() = 'F';
  add("workspace-id-uppercase", D::workspace_id, upper, Seed::Expect::refused);
  const auto operation = workspace::workspace_operation_id(typed<history::ActorId>(0x11), "key-1");
  add("recovery-operation-id", D::recovery_operation_id, operation.to_string());
  add("observation-fingerprint", D::observation_fingerprint,
      workspace::WorkspaceObservationFingerprint{test::filled(0x5e)}.to_string());
  // A sound fingerprint handed to the decoder of another identifier. The digests inside look
  // alike, so the text around them must tell the two apart.
  add("observation-as-operation", D::recovery_operation_id,
      workspace::WorkspaceObservationFingerprint{test::filled(0x5e)}.to_string(), Seed::Expect::refused);

  const workspace::WorkspaceCreateRequest create{.run = moved.run,
                                                 .workspace_id = id,
                                                 .base_checkpoint = moved.base_checkpoint,
                                                 .last_checkpoint = moved.last_checkpoint};
  // The request and the result of a creation have the same bytes, so one text serves two decoders;
  // the selector byte is what makes the seeds different.
  const std::string create_bytes = workspace::encode_workspace_create_record(create);
  add("create-request", D::create_request, create_bytes);
  add("create-result", D::create_result, create_bytes);
  std::string create_other_version = create_bytes;
  create_other_version[0] = 2;
  add("create-request-other-version", D::create_request, create_other_version, Seed::Expect::refused);
  // The record of the same Workspace, with the same four values as the request, must still not
  // pass for a request.
  add("create-request-record", D::create_request, moved.encode(), Seed::Expect::refused);
  return out;
}

// ---- JSON and caller text ----

std::vector<Seed> json_seeds() {
  std::vector<Seed> out;
  // The json_text target has one decoder, so no selector byte is put in front and the seed is the
  // bare text.
  auto add = [&](std::string name, std::string text, Seed::Expect expect = Seed::Expect::accepted) {
    out.push_back({"json_text", std::move(name), std::move(text), expect});
  };
  add("timestamp", history::to_json_text(history::Timestamp{1'700'000'000, 5}));
  add("timestamp-array", "[-1, 999999999]");
  add("document",
      R"({"a": [1, -2, 3.5e-7, 18446744073709551616, true, false, null], "b": {"c": "\u00e9\ud83d\ude00\n\"", "d": {}}, "e": []})");
  add("number-extremes", "[-9223372036854775808, 18446744073709551615, 1.7976931348623157e308, -0.0]");
  add("duplicate-keys", R"({"k": 1, "k": 2})", Seed::Expect::refused);
  // Arrays nested 127 deep are accepted and 128 deep are refused, which pins the reader's limit
  // from both sides. Raising the limit means moving both seeds.
  add("deep", std::string(127, '[') + std::string(127, ']'));
  add("too-deep", std::string(128, '[') + std::string(128, ']'), Seed::Expect::refused);
  add("lone-surrogate", R"("\udc00")", Seed::Expect::refused);
  add("trailing-comma", "[1, 2,]", Seed::Expect::refused);
  return out;
}

std::vector<Seed> cli_seeds() {
  using D = CliArgumentDecoder;
  std::vector<Seed> out;
  auto add = selected_seeds<D>(out, "cli_arguments");
  // Ids in text form that the JSON texts and command lines below share.
  const std::string blob = oid(ObjectKind::Blob, 0x01).to_string();
  const std::string rationale = oid(ObjectKind::Rationale, 0x02).to_string();
  // 43 letters and one padding sign make the 44 characters that base64 needs for 32 bytes, the
  // length of a sha256 digest. The same entry can be given as an object with named members or as
  // an array in fixed order, where null stands for what is absent.
  add("context-entry", D::context_entry,
      R"({"kind": "file", "locator": "src/a.c", "digest_algorithm": "sha256", "digest_base64": ")" +
          std::string(44 - 1, 'A') + R"(=", "blob_id": ")" + blob + R"("})");
  add("context-entry-array", D::context_entry, R"(["doc", "https://example.invalid", null, null, null])");
  add("conflict-resolution", D::conflict_resolution,
      R"({"fingerprint": ")" + std::string(64, 'a') + R"(", "method": "custom", "resolved_entry": {"kind": "file", "executable": true, "object_id": ")" +
          blob + R"("}, "rationale_ids": [")" + rationale + R"("]})");
  add("conflict-resolution-reuse", D::conflict_resolution,
      R"({"fingerprint": ")" + std::string(64, 'b') + R"(", "method": "reuse", "reused_resolution_id": ")" +
          oid(ObjectKind::ConflictResolution, 0x03).to_string() + R"("})");
  add("intent-scope-root", D::intent_path_scope, "**");
  add("intent-scope-prefix", D::intent_path_scope, "src/**");
  add("intent-scope-exact", D::intent_path_scope, "src/main.c");
  add("capture-scope", D::capture_scope, "build/**");
  add("capture-scope-root", D::capture_scope, "/**");
  add("object-id", D::object_id, blob);
  add("local-operation-id", D::local_operation_id,
      must(local_operation::LocalOperationId::for_key("key-1")).to_string());
  add("workspace-id", D::workspace_id, "workspace:v1:" + std::string(32, 'f'));
  add("conflict-fingerprint", D::conflict_fingerprint, std::string(64, 'c'));
  // Joins the words of a command line into one input by ending every word, the last included, with
  // a zero byte; {"a", "b"} becomes 61 00 62 00. The words are copied during the call, so
  // temporaries such as the results of to_string may be passed as views.
  auto words = [](std::initializer_list<std::string_view> list) {
    std::string out;
    for (std::string_view w : list) out.append(w).push_back('\0');
    return out;
  };
  add("command-diff", D::command_line, words({"--human", "diff", blob, blob, "--path", "src"}));
  add("command-checkpoint", D::command_line,
      words({"--repository", "/srv/repo", "checkpoint", "create", "--idempotency-key", "k"}));
  add("command-help", D::command_line, words({"object", "--help"}));
  // The provenance subject options with their requirements and exclusions.
  add("command-rationale-anchor", D::command_line,
      words({"rationale", "attach", "--actor", oid(ObjectKind::Actor, 0x04).to_string(), "--source-path", "src/a.c",
             "--source-checkpoint", oid(ObjectKind::Checkpoint, 0x05).to_string(), "--source-side", "before",
             "--source-comparison-checkpoint", oid(ObjectKind::Checkpoint, 0x06).to_string(), "--source-entry-kind",
             "file", "--source-object", blob, "--source-byte-start", "0", "--source-byte-end", "9", "--kind",
             "approach", "--text", "t", "--idempotency-key", "k"}));
  add("command-context-manifest-list", D::command_line,
      words({"context-manifest", "list", "--run", oid(ObjectKind::Run, 0x07).to_string(), "--detail", "summary",
             "--expand", "entries,mutation", "--limit", "2"}));
  // Declarations that settle the fixture's Conflict Set, by each method.
  namespace set = conflict_set_fixture;
  // Conflict 0 is "a.txt" between the Runs a and b, conflict 1 is "b.txt" between a and c. The
  // declarations name them by fingerprint, so the seeds change with the fixture.
  const auto conflicts = set::records();
  // Writes one declaration as JSON. `rest` is put in after the method as it stands, so it must be
  // empty or start with a comma: declared(1, "current", "") gives an object with the fingerprint
  // and the method and nothing more.
  auto declared = [&](std::size_t conflict, std::string_view method, std::string_view rest) {
    return R"({"fingerprint": ")" + conflicts[conflict].fingerprint().to_string() + R"(", "method": ")" +
           std::string(method) + "\"" + std::string(rest) + "}";
  };
  // Run b has a side in conflict 0 but not in conflict 1, so this text can be used with
  // declared(0, ...) only.
  const std::string source_b = R"(, "source_run_id": ")" + set::run("b").to_string() + "\"";
  const std::string reuse = R"(, "reused_resolution_id": ")" + set::reusable().to_string() + "\"";
  const std::string custom = R"(, "resolved_entry": {"kind": "file", "object_id": ")" + blob + R"("}, "rationale_ids": [")" +
                             rationale + R"("])";
  add("resolutions-source-current", D::conflict_resolution_declarations,
      words({declared(0, "source", source_b), declared(1, "current", "")}));
  // Declares conflict 1 before conflict 0, so acceptance here shows that the order of the
  // declarations is free.
  add("resolutions-reuse-custom", D::conflict_resolution_declarations,
      words({declared(1, "reuse", reuse), declared(0, "custom", custom)}));
  // Conflict 0 is declared twice and conflict 1 not at all; the next seed has just one declaration
  // for two Conflicts. A set is settled when each Conflict has exactly one.
  add("resolutions-duplicate", D::conflict_resolution_declarations,
      words({declared(0, "current", ""), declared(0, "custom", "")}), Seed::Expect::refused);
  add("resolutions-too-few", D::conflict_resolution_declarations, words({declared(0, "current", "")}),
      Seed::Expect::refused);
  // The intent filters of `run context`: scopes of each form, targets that
  // share a normalized form, a comma kept inside a target, and refusals.
  add("run-context-filters", D::run_context_filters,
      words({"tFix  Parser", "tfix parser", "ta,b", "ssrc/**", "s**", "ssrc/main.c", "gperf", "oedit"}));
  // A path is a sequence of bytes and need not be UTF-8, so a scope with the bytes FF and FE is
  // accepted. The target beside it has a tab and blanks around its text.
  add("run-context-raw-scope", D::run_context_filters, words({"sdocs/\xff\xfe/**", "t\t api "}));
  // A scope with no text is refused and does not stand for the root, which is written "**" as in
  // the accepted seed above.
  add("run-context-empty-scope", D::run_context_filters, words({"s"}), Seed::Expect::refused);
  add("run-context-glob-scope", D::run_context_filters, words({"ssrc/*.c"}), Seed::Expect::refused);
  add("run-context-long-target", D::run_context_filters, words({"t" + std::string(1025, 'x')}),
      Seed::Expect::refused);
  return out;
}

// ---- The receipt payloads, marker and names of a Workspace removal ----

std::vector<Seed> workspace_removal_seeds() {
  namespace ws = workspace;
  using D = WorkspaceRemovalDecoder;
  std::vector<Seed> out;
  auto add = selected_seeds<D>(out, "workspace_removal");
  // The device and inode are numbers whose eight bytes all differ, so a wrong byte order cannot go
  // unnoticed. `abandoned` starts as a copy and changes the origin, the kind and both flags, which
  // leaves the Workspace and these numbers the same.
  const ws::WorkspaceRemovalRequest guarded{ws::WorkspaceId{test::nonce(0xa1)}, 0x0102030405060708, 0x1122334455667788,
                                            object::EntryKind::Directory, ws::WorkspaceRemovalOrigin::Container,
                                            false, false};
  ws::WorkspaceRemovalRequest abandoned = guarded;
  abandoned.origin = ws::WorkspaceRemovalOrigin::LegacyDeleting;
  abandoned.kind = object::EntryKind::Symlink;
  abandoned.force = true;
  abandoned.abandon = true;
  const std::string guarded_bytes = ws::encode_workspace_removal_request(guarded);
  const std::string abandoned_bytes = ws::encode_workspace_removal_request(abandoned);
  add("request", D::request, guarded_bytes);
  add("request-abandon", D::request, abandoned_bytes);
  std::string unforced = abandoned_bytes;
  // Clears the force flag in the encoded request and leaves the abandon flag set. Abandoning
  // requires force, so the pair is refused, although each byte alone is a valid flag.
  unforced[17] = 0;
  add("request-abandon-unforced", D::request, unforced, Seed::Expect::refused);
  // A result is read against its request, so the input is the request's bytes followed by the
  // result's. In "result-other-request" both halves are sound but come from different removals.
  add("result", D::result, guarded_bytes + ws::encode_workspace_removal_result(guarded));
  add("result-abandon", D::result, abandoned_bytes + ws::encode_workspace_removal_result(abandoned));
  add("result-other-request", D::result, abandoned_bytes + ws::encode_workspace_removal_result(guarded),
      Seed::Expect::refused);
  const std::string marker = ws::encode_workspace_removal_marker({test::filled(0x0c), test::filled(0xd0)});
  add("marker", D::marker, marker);
  std::string other_magic = marker;
  other_magic[0] = 'X';
  add("marker-other-magic", D::marker, other_magic, Seed::Expect::refused);
  // The names of a removal that is under way and of a committed one are recognised. The name of a
  // marker's stage also comes from this program but is no such name, and is refused.
  add("name-deleting", D::name, ws::workspace_removal_deleting_name(guarded.workspace_id, test::filled(0x0c)));
  add("name-committed", D::name, ws::workspace_removal_committed_name(test::filled(0x0c)));
  add("name-marker-stage", D::name, ws::workspace_removal_marker_stage_name(test::filled(0x0c)),
      Seed::Expect::refused);
  return out;
}

// ---- The restore journal of a Workspace path restore ----

std::vector<Seed> workspace_restore_journal_seeds() {
  namespace ws = workspace;
  std::vector<Seed> out;
  // Takes a journal and encodes it with must, so it serves the sound journals. The damaged one
  // further down consists of bytes and is pushed directly.
  const auto add = [&out](std::string name, const ws::RestoreJournal& journal) {
    out.push_back({"workspace_restore_journal", std::move(name), must(ws::encode_restore_journal(journal))});
  };
  add("keyed", ws::test_journal::keyed());
  add("keyless", ws::test_journal::keyless());
  // The entry's name in the next line has to match the path given here, "top". There is no
  // original entry, so this is a directory restored where nothing stood before.
  ws::RestoreJournal directory = ws::test_journal::keyed(ws::test_journal::sample_workspace(), "top");
  directory.desired_entry = must(object::TreeEntry::make("top", EntryKind::Directory, false, oid(ObjectKind::Tree, 0x61)));
  directory.original_entry.reset();
  directory.staged_identity = ws::RestoreIdentity{3, 4, 2};
  add("directory", directory);
  ws::RestoreJournal deletion = ws::test_journal::keyed();
  // Deleting a path puts nothing in its place, so the desired entry, the identity of what was
  // staged and the name of its source are all absent together.
  deletion.desired_entry.reset();
  deletion.staged_identity.reset();
  deletion.source_name.reset();
  add("deletion", deletion);
  std::string other_magic = must(ws::encode_restore_journal(ws::test_journal::keyed()));
  other_magic[0] = 'X';
  out.push_back({"workspace_restore_journal", "other-magic", other_magic, Seed::Expect::refused});
  return out;
}

// --observation texts of `query regression`.
std::vector<Seed> regression_observation_seeds() {
  const std::string event = oid(ObjectKind::Event, 0x0e).to_string();
  const std::string evidence = typed<evidence::EvidenceId>(0x0f).to_string();
  std::vector<Seed> out;
  // No selector byte: the target reads one kind of text.
  auto add = [&](std::string name, std::string text, Seed::Expect expect = Seed::Expect::accepted) {
    out.push_back({"regression_observation", std::move(name), std::move(text), expect});
  };
  // The evidence may be given, left out or null, and the members may come in any order. Unlike the
  // JSON arguments of other commands, an array in place of the object is refused.
  add("with-evidence",
      R"({"acceptance_event_id": ")" + event + R"(", "outcome": "pass", "evidence_id": ")" + evidence + R"("})");
  add("without-evidence", R"({"outcome": "inconclusive", "acceptance_event_id": ")" + event + R"("})");
  add("null-evidence", R"({"acceptance_event_id":")" + event + R"(","outcome":"skip","evidence_id":null})");
  add("array", R"([")" + event + R"(", "fail", null])", Seed::Expect::refused);
  add("unknown-key", R"({"acceptance_event_id": ")" + event + R"(", "outcome": "fail", "note": 1})",
      Seed::Expect::refused);
  add("missing-outcome", R"({"acceptance_event_id": ")" + event + R"("})", Seed::Expect::refused);
  add("duplicate-outcome", R"({"acceptance_event_id": ")" + event + R"(", "outcome": "fail", "outcome": "fail"})",
      Seed::Expect::refused);
  // An Event's id where an Evidence id belongs: well formed, but of the wrong kind.
  add("evidence-of-another-kind",
      R"({"acceptance_event_id": ")" + event + R"(", "outcome": "fail", "evidence_id": ")" + event + R"("})",
      Seed::Expect::refused);
  add("not-json", "{outcome: pass}", Seed::Expect::refused);
  return out;
}

// Selector documents of `query select`: one of each kind, the array forms,
// and refusals from each step of the reading.
std::vector<Seed> selector_document_seeds() {
  const std::string run = typed<history::RunId>(0x21).to_string();
  const std::string change = typed<history::ChangeId>(0x22).to_string();
  const std::string actor = typed<history::ActorId>(0x11).to_string();
  const std::string checkpoint = oid(ObjectKind::Checkpoint, 0x31).to_string();
  const std::string event = oid(ObjectKind::Event, 0x41).to_string();
  const std::string evidence = typed<evidence::EvidenceId>(0x0f).to_string();
  std::vector<Seed> out;
  auto add = [&](std::string name, std::string select, std::string tail = "", std::string version = "1",
                 Seed::Expect expect = Seed::Expect::accepted) {
    // Wraps the `select` part in a complete document, with `tail` after it for further members.
    // `version` is text and goes in unquoted. The expectation is the last parameter, so a refused
    // seed has to spell out the tail and the version before it, even when they are "" and "1".
    out.push_back({"selector_document", std::move(name),
                   R"({"language":"quorl.selector","version":)" + version + R"(,"at":{"kind":"current"},"select":)" +
                       select + tail + "}",
                   expect});
  };
  const auto refused = Seed::Expect::refused;
  add("change", R"({"kind":"change","change_ids":[")" + change + R"("],"statuses":["open","accepted"]})");
  add("run", R"({"kind":"run","run_ids":[")" + run + R"("],"actor_ids":[")" + actor +
                 R"("],"statuses":["failed"],"modes":["normal"],"candidate_statuses":["proposed"],)"
                 R"("exact_evidence_types":["test"],"exact_evidence_results":["pass"],"changed_path":{"bytes_base64":"c3JjL2EuYw=="}})",
      R"(,"relations":["produced","belongs_to_change"])");
  add("checkpoint", R"({"kind":"checkpoint","checkpoint_ids":[")" + checkpoint + R"("],"visibility":"all_retained",)"
                    R"("ancestor_of":")" + checkpoint + R"(","contains_path":{"bytes_base64":""}})");
  // The event type tag_created belongs to version 2 of the language: this document is accepted,
  // and "tag-created-v1" further down asks for the same type under version 1 and is refused.
  add("event-v2", R"({"kind":"event","event_types":["tag_created","run_started"],"descendant_of":")" + event + R"("})",
      "", "2");
  add("candidate", R"({"kind":"candidate","change_ids":[")" + change + R"("],"statuses":["unselected"]})");
  add("evidence", R"({"kind":"evidence","evidence_ids":[")" + evidence + R"("],"results":["pass",""]})");
  add("decision", R"({"kind":"decision","acceptance_event_ids":[")" + event + R"("]})");
  add("path-at", R"({"kind":"path","path":{"bytes_base64":"/8OC"},"view":{"kind":"at","checkpoint_id":")" + checkpoint +
                     R"("},"states":["added"]})");
  add("path-run-arrays", R"(["path",["YQ=="],["run",")" + run + R"("],null])");
  add("canonical", R"({"kind":"canonical","name":"main","history":true})");
  // Pushed directly, because here the whole document is an array and the wrapper would put it
  // inside an object. The empty document at the end is pushed directly for the same reason.
  out.push_back({"selector_document", "document-array",
                 R"(["quorl.selector",2,["current"],["canonical","main"],["retry_of"]])"});
  add("version-3", R"({"kind":"change"})", "", "3", refused);
  add("unknown-member", R"({"kind":"change","modes":null})", "", "1", refused);
  add("empty-list", R"({"kind":"run","run_ids":[]})", "", "1", refused);
  add("bad-token", R"({"kind":"run","statuses":["Active"]})", "", "1", refused);
  add("tag-created-v1", R"({"kind":"event","event_types":["tag_created"]})", "", "1", refused);
  // "YQ" without its padding is refused, while "YQ==" is accepted in "path-run-arrays".
  add("padding", R"({"kind":"path","path":{"bytes_base64":"YQ"},"view":{"kind":"main"}})", "", "1", refused);
  add("repeated-relation", R"({"kind":"change"})", R"(,"relations":["produced","produced"])", "1", refused);
  add("canonical-name", R"({"kind":"canonical","name":"Main"})", "", "1", refused);
  out.push_back({"selector_document", "empty", "", refused});
  return out;
}

// Cursor texts of `query select`: cursors as the encoder writes them for a
// version 1 and a version 2 selector of Changes, and damaged ones.
std::vector<Seed> query_cursor_seeds() {
  // A selector of Changes without filters, in the version asked for, so the cursors differ by
  // their version and their cut.
  const auto selector = [](std::uint16_t version) {
    return agent_query::AgentSelectorV1{version, agent_query::ChangeSelectorV1{}, {}};
  };
  const id::ObjectId tip = oid(ObjectKind::Event, 0x41);
  // The three cursors vary the list of tips (one, two, none), the text beside it (filled or
  // empty), the time (one before the epoch) and the number at the end (50, 100, 0).
  const std::string v1 = must(selector::encode_cursor({selector(1), {{tip}, "fp", {1700000000, 5}}, 50}));
  const std::string v2 = must(selector::encode_cursor({selector(2), {{tip, oid(ObjectKind::Event, 0x42)}, "", {-1, 0}}, 100}));
  const std::string empty = must(selector::encode_cursor({selector(1), {{}, "", {0, 0}}, 0}));
  std::string plus = v1;
  // A plus sign belongs to standard base64; the URL-safe alphabet of a cursor has "-" in its
  // place.
  plus[0] = '+';
  const auto refused = Seed::Expect::refused;
  // Cursors have one spelling, so padding, a foreign alphabet and a missing last character are
  // refused. "not-json" is correct base64url around a JSON text that breaks off, so it gets past
  // the first step and fails in the second.
  return {
      {"query_cursor", "v1", v1},
      {"query_cursor", "v2", v2},
      {"query_cursor", "empty-cut", empty},
      {"query_cursor", "padded", v1 + "=", refused},
      {"query_cursor", "standard-alphabet", plus, refused},
      {"query_cursor", "truncated", v1.substr(0, v1.size() - 1), refused},
      {"query_cursor", "not-json", encoding::base64url_encode("{\"version\":1"), refused},
      {"query_cursor", "nothing", "", refused},
  };
}

// Texts of the text merge, each but the last ended by a zero byte.
std::vector<Seed> text_merge_seeds() {
  auto texts = [](TextMergeVersion version, std::initializer_list<std::string_view> parts) {
    std::string joined;
    // Ends each text with a zero byte and then takes the last one away again: the parts "a" and
    // "b" become 61 00 62 after the selector. A zero byte is thus a separator, and no text can
    // contain one. The list must not be empty, since pop_back needs a byte to remove.
    for (std::string_view part : parts) joined += std::string(part) + '\0';
    joined.pop_back();
    return with_selector(static_cast<std::uint8_t>(version), joined);
  };
  using V = TextMergeVersion;
  return {
      {"text_merge", "v1-touching", texts(V::v1, {"a\nb\nc\nd\n", "a\nB\nc\nd\n", "a\nb\nC\nd\n"})},
      {"text_merge", "v1-overlap", texts(V::v1, {"a\nb\n", "a\nX\n", "a\nY\n"}), Seed::Expect::refused},
      {"text_merge", "v1-crlf", texts(V::v1, {"a\r\nb\r\n", "a\nb\r\n", "a\r\nB\r\n"})},
      {"text_merge", "v1-no-final-newline", texts(V::v1, {"a\nb", "A\nb", "a\nb\nc"})},
      {"text_merge", "v2-shifted-same-change",
       texts(V::v2, {"a\nb\nc\nd\n", "x\na\nb\nC\nd\n", "a\nb\nC\nd\n"})},
      {"text_merge", "v2-three-sources",
       texts(V::v2, {"a\nb\nc\nd\ne\n", "A\nb\nc\nd\ne\n", "a\nb\nC\nd\ne\n", "a\nb\nc\nd\nE\n"})},
      {"text_merge", "v2-three-sides-conflict",
       texts(V::v2, {"a\nb\n", "A\nb\n", "X\nb\n", "a\nB\n"}), Seed::Expect::refused},
      {"text_merge", "v2-one-side", texts(V::v2, {"a\n", "b\na\n"})},
  };
}

// The "START:END" range texts of the command line.
std::vector<Seed> half_open_range_seeds() {
  const auto refused = Seed::Expect::refused;
  // The start must be less than the end, so 3:3 and 9:2 are refused. One plus sign and leading
  // zeros are allowed, a minus sign and blanks are not. The largest accepted end is
  // 18446744073709551615; the refused 18446744073709551616 is one more and would wrap to 0 in 64
  // bits if the overflow were not checked.
  return {
      {"half_open_range", "plain", "0:1"},
      {"half_open_range", "signed", "+5:+10"},
      {"half_open_range", "leading-zeros", "007:010"},
      {"half_open_range", "largest", "18446744073709551614:18446744073709551615"},
      {"half_open_range", "empty", "3:3", refused},
      {"half_open_range", "reversed", "9:2", refused},
      {"half_open_range", "no-colon", "12", refused},
      {"half_open_range", "no-start", ":4", refused},
      {"half_open_range", "no-end", "4:", refused},
      {"half_open_range", "two-colons", "1:2:3", refused},
      {"half_open_range", "two-signs", "++1:2", refused},
      {"half_open_range", "negative", "-1:2", refused},
      {"half_open_range", "blank", " 1:2", refused},
      {"half_open_range", "too-large", "0:18446744073709551616", refused},
      {"half_open_range", "nothing", "", refused},
  };
}

// The schema identifiers of `schema show`: short names, URNs in every
// accepted version form, and the near misses the resolver refuses.
std::vector<Seed> schema_identifier_seeds() {
  const auto refused = Seed::Expect::refused;
  // The version is read as a number, so v2, v02 and v+2 mean the same, while blanks, a minus sign
  // and an empty version are refused. 4294967296 is 2 to the power of 32: cut to 32 bits it would
  // become 0. Version 4 is well formed but names no schema. A short name takes no version, and a
  // URN cannot do without one.
  return {
      {"schema_identifier", "short-path", "path"},
      {"schema_identifier", "short-capabilities", "capabilities"},
      {"schema_identifier", "short-query-result", "query-result"},
      {"schema_identifier", "short-query-selector", "query-selector"},
      {"schema_identifier", "short-run-context", "run-context"},
      {"schema_identifier", "short-workspace-status", "workspace-status"},
      {"schema_identifier", "urn", "urn:quorl:schema:run-context:v2"},
      {"schema_identifier", "urn-leading-zero", "urn:quorl:schema:run-context:v02"},
      {"schema_identifier", "urn-plus", "urn:quorl:schema:run-context:v+2"},
      {"schema_identifier", "urn-built", "urn:quorl:schema:workspace-status:v1"},
      {"schema_identifier", "version-zero", "urn:quorl:schema:run-context:v0", refused},
      {"schema_identifier", "version-absent", "urn:quorl:schema:run-context:v4", refused},
      {"schema_identifier", "version-negative", "urn:quorl:schema:run-context:v-2", refused},
      {"schema_identifier", "version-empty", "urn:quorl:schema:run-context:v", refused},
      {"schema_identifier", "version-blank", "urn:quorl:schema:run-context:v 2", refused},
      {"schema_identifier", "version-trailing-blank", "urn:quorl:schema:run-context:v2 ", refused},
      {"schema_identifier", "version-too-large", "urn:quorl:schema:run-context:v4294967296", refused},
      {"schema_identifier", "no-version", "urn:quorl:schema:run-context", refused},
      {"schema_identifier", "bare-prefix", "urn:quorl:schema:", refused},
      {"schema_identifier", "upper-case-prefix", "URN:quorl:schema:path:v1", refused},
      {"schema_identifier", "short-with-version", "path:v1", refused},
      {"schema_identifier", "name-with-version", "urn:quorl:schema:path:v1:v1", refused},
      {"schema_identifier", "nothing", "", refused},
  };
}

// Rust source texts: a small crate file with every token form, runs that
// nest or repeat up to the tokeniser's bounds, and lexical faults.
std::vector<Seed> rust_token_seeds() {
  const auto refused = Seed::Expect::refused;
  auto repeat = [](std::string_view unit, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += unit;
    return out;
  };
  // Besides the usual tokens this has lifetimes beside character literals, a raw identifier, a raw
  // string with quotes inside, a C string, nested comments and names outside ASCII. The doubled
  // backslashes put Rust's own escapes into the text, so "\\n" is two characters there and no line
  // end.
  const std::string file =
      "//! Crate docs.\n"
      "#![allow(dead_code)]\n"
      "use std::{fmt, io::Write as _};\n"
      "\n"
      "/// A point.\n"
      "#[derive(Debug, Clone)]\n"
      "pub struct Point<'a, T: Copy = u8> where T: fmt::Debug { x: T, name: &'a str }\n"
      "\n"
      "impl<'a, T: Copy + fmt::Debug> Point<'a, T> {\n"
      "    /** Makes one. */\n"
      "    pub const fn new(x: T) -> Self { Self { x, name: \"p\\n\\u{e9}\" } }\n"
      "    fn r#type(&self) -> (u8, f64, char) { (0x1F_u8, 1.5e-3, '\\'') }\n"
      "}\n"
      "\n"
      "macro_rules! twice { ($e:expr) => { $e; $e }; }\n"
      "static BYTES: &[u8] = br#\"raw \"bytes\"\"#;\n"
      "const C: &core::ffi::CStr = c\"hi\";\n"
      "fn \xC3\xA9t\xC3\xA9() { let _ = b'x'; /* a /* nested */ comment */ 'outer: loop { break 'outer; } }\n";
  // The bounds are pinned from both sides: 256 nested brackets, 256 nested comments and 255 marks
  // on a raw string pass, one more of each is refused. For 257 brackets the three-letter unit is
  // repeated 86 times, which makes 258, and cut by one. A doc comment inside 256 brackets is
  // refused although the brackets alone pass, so it takes up a level itself. The runs of 300 signs
  // nest nothing for the tokeniser and pass.
  return {
      {"rust_tokens", "crate-file", file},
      {"rust_tokens", "crlf-file", [&] {
         std::string crlf;
         // Line ends become CR LF. Escapes written as a backslash and an "n" in the Rust text are
         // two ordinary characters and stay as they are.
         for (char c : file) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return crlf;
       }()},
      {"rust_tokens", "nested-256", repeat("(", 256) + repeat(")", 256)},
      {"rust_tokens", "nested-257", repeat("([{", 86).substr(0, 257) + "x", refused},
      {"rust_tokens", "doc-at-depth-256", repeat("[", 256) + "/// d\n" + repeat("]", 256), refused},
      {"rust_tokens", "comments-256", repeat("/*", 256) + repeat("*/", 256)},
      {"rust_tokens", "comments-257", repeat("/*", 257) + repeat("*/", 257), refused},
      {"rust_tokens", "pointer-run", "type T = " + repeat("*const ", 300) + "u8;"},
      {"rust_tokens", "reference-run", "let x = " + repeat("&", 300) + "y;"},
      {"rust_tokens", "angle-run", "type T = " + repeat("Vec<", 300) + "u8" + repeat(">", 300) + ";"},
      {"rust_tokens", "negation-run", "let x = " + repeat("-", 300) + "1;"},
      {"rust_tokens", "raw-string-255", "r" + repeat("#", 255) + "\"x\"" + repeat("#", 255)},
      {"rust_tokens", "raw-string-256", "r" + repeat("#", 256) + "\"x\"" + repeat("#", 256), refused},
      {"rust_tokens", "unterminated-comment", "fn f() { /* x }", refused},
      {"rust_tokens", "unterminated-string", "let s = \"abc;", refused},
      {"rust_tokens", "mismatched", "fn f() { (] }", refused},
      {"rust_tokens", "bad-escape", "let c = '\\q';", refused},
      {"rust_tokens", "bad-number", "let n = 0b102;", refused},
      {"rust_tokens", "bare-cr", "/// a\rb\nfn f() {}", refused},
      {"rust_tokens", "ill-formed-utf8", "fn \xFF() {}", refused},
      {"rust_tokens", "empty", ""},
      {"rust_tokens", "interpreter-line", "#!/usr/bin/env run-script\nfn main() {}\n"},
      {"rust_tokens", "inner-attribute-first-line", "#! // note\n[allow(dead_code)]\nfn f() {}\n"},
      // The tokeniser reads what follows the mark; the whole file is refused.
      {"rust_tokens", "byte-order-mark", "\xEF\xBB\xBF#!/bin/sh\nfn main() {}\n", refused},
  };
}

// Rust item lists: every item form, lists nested to the tokeniser's bound,
// unstable forms and malformed items.
std::vector<Seed> rust_item_seeds() {
  const auto refused = Seed::Expect::refused;
  auto repeat = [](std::string_view unit, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += unit;
    return out;
  };
  // Each limit has a seed on it and one past it where the name ends in 256 and 257.
  // "nested-malformed" puts the faulty item two levels down, so the refusal has to travel up
  // through the module and the impl. "macro-item" and "auto-trait" are well-formed Rust of the
  // unstable kind and are refused too.
  return {
      {"rust_items", "every-form",
       "#![allow(x)]\nuse a::{b, c};\nextern crate alloc as a;\nmod m;\npub(crate) mod n { fn f() {} }\n"
       "#[inline] pub const unsafe extern \"C\" fn f<T: Fn() -> u8>(x: T) -> u8 where T: Copy { x() }\n"
       "struct U; struct T(pub u8); struct S<T> where T: X { a: T }\nenum E { A } union V { a: u8 }\n"
       "type A<T> = B<T>; static mut X: [u8; 2] = [0; 2]; const _: () = ();\nfn g() -> A<{ N }> {}\n"
       "unsafe trait T { fn f(); } impl<T> X for Y<T> { type A = u8; } extern \"C\" { fn h(); }\n"
       "macro_rules! m { () => {} } thread_local! { static Y: u8 = 0; }\n"},
      {"rust_items", "modules-256", repeat("mod a { ", 256) + repeat("}", 256)},
      {"rust_items", "macro-item", "macro m($x:expr) { $x }", refused},
      {"rust_items", "auto-trait", "pub unsafe auto trait A {}", refused},
      {"rust_items", "unended-struct", "struct S", refused},
      {"rust_items", "nested-malformed", "mod a { impl X { fn } }", refused},
      // Types nest 256 deep inside the outermost; one more is a nesting limit.
      {"rust_items", "angle-run", "fn f() -> " + repeat("Vec<", 300) + "u8" + repeat(">", 300) + " {}", refused},
      {"rust_items", "angle-run-256", "fn f() -> " + repeat("Vec<", 256) + "u8" + repeat(">", 256) + " {}"},
      {"rust_items", "pointer-run-256", "static P: " + repeat("*const ", 256) + "u8 = 0;"},
      {"rust_items", "pointer-run-257", "static P: " + repeat("*const ", 257) + "u8 = 0;", refused},
      {"rust_items", "reference-run-256", "fn f(x: " + repeat("&", 256) + "u8) {}"},
      {"rust_items", "reference-run-257", "fn f(x: " + repeat("&", 257) + "u8) {}", refused},
      {"rust_items", "tuple-run-255", "type T = " + repeat("(", 255) + "u8" + repeat(",)", 255) + ";"},
      {"rust_items", "qualified-run-256", "type T = " + repeat("<", 256) + "u8" + repeat(" as X>::Y", 256) + ";"},
      {"rust_items", "qualified-run-257", "type T = " + repeat("<", 257) + "u8" + repeat(" as X>::Y", 257) + ";",
       refused},
      // Negation runs stay in expressions, kept as trees; a const argument
      // takes one `-` only.
      {"rust_items", "negation-run", "const X: Foo<-1> = " + repeat("-", 300) + "1;"},
      {"rust_items", "negation-argument", "const X: Foo<--1> = 1;", refused},
      {"rust_items", "impl-headers",
       "impl<T> Tr for fn(T) -> U where T: Copy {}\nimpl !Send for X {}\nimpl Tr for for<'a> fn(&'a u8) {}\n"
       "impl <T as X>::Y {}\nimpl<T, const N: usize> A<{ N }> for [T; N] where for<'b> &'b T: Into<u8> { #![a] }\n"},
      {"rust_items", "impl-const", "impl const Tr for X {}", refused},
  };
}

// Whole Rust files for the definition extraction: every definition form
// with modules and impls, runs that nest or repeat up to the bounds, the
// bounds one past, and files it refuses.
std::vector<Seed> rust_definition_seeds() {
  const auto refused = Seed::Expect::refused;
  auto repeat = [](std::string_view unit, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += unit;
    return out;
  };
  // Here expressions count as well: 256 parentheses pass and 257 do not. "modules-255" reaches 256
  // with the braces of the function inside the innermost module. "duplicate" defines the same
  // names twice, which is legal under different cfg attributes and must be accepted. The two
  // "kept-raw" files have an item form that is not broken down, once in a module and once in an
  // impl, and are refused.
  return {
      {"rust_definitions", "crate-file",
       "\xEF\xBB\xBF#!/usr/bin/env run-script\n//! Crate docs.\n#![allow(dead_code)]\nuse std::fmt;\n"
       "/// A point.\n#[derive(Debug)]\npub struct Point<T: Copy = u8> where T: fmt::Debug { x: T }\n"
       "impl<T: Copy + fmt::Debug> Point<T> where T: Default {\n    #![allow(x)]\n"
       "    pub const ZERO: u8 = 0u8;\n    pub fn new(x: T) -> Self { Self { x } }\n    type Out = T;\n}\n"
       "unsafe impl<T: Copy> Send for Point<T> {}\nimpl !Sync for Point<u8> {}\n"
       "pub mod a { pub(crate) mod b { fn r#type() {} } const _: () = (); }\nmod c;\n"
       "macro_rules! twice { ($e:expr) => { $e; $e }; }\nextern crate alloc as al;\n"
       "static S: &str = r#\"raw\"#; enum E { A(u8), B { c: char } } union U { a: u8 }\n"
       "trait T { fn f(&self) -> u8 { 1 } } type Y = [u8; 2];\nfn \xC3\xA9t\xC3\xA9() { 'l: loop { break 'l; } }\n"},
      {"rust_definitions", "pointer-run", "type T = " + repeat("*const ", 120) + "u8;"},
      {"rust_definitions", "reference-run", "const X: " + repeat("&", 248) + "u8 = &0;"},
      {"rust_definitions", "reference-run-257", "const X: " + repeat("&", 257) + "u8 = 0;", refused},
      {"rust_definitions", "angle-run", "type T = " + repeat("Vec<", 60) + "u8" + repeat(">", 60) + ";"},
      {"rust_definitions", "parenthesis-run", "const X: u8 = " + repeat("(", 256) + "1" + repeat(")", 256) + ";"},
      {"rust_definitions", "parenthesis-run-257", "const X: u8 = " + repeat("(", 257) + "1" + repeat(")", 257) + ";",
       refused},
      {"rust_definitions", "negation-run", "const X: i8 = " + repeat("-", 250) + "1;"},
      {"rust_definitions", "negation-run-257", "const X: i8 = " + repeat("-", 300) + "1;", refused},
      {"rust_definitions", "modules-255", repeat("mod a { ", 255) + "fn f() {}" + repeat("}", 255)},
      {"rust_definitions", "else-if-256", "fn f() { if a {} " + repeat("else if a {} ", 256) + "}", refused},
      {"rust_definitions", "doc-lines", repeat("//! inner\n", 200) + repeat("/// line\n", 500) + "fn f() {}"},
      {"rust_definitions", "duplicate", "#[cfg(a)] fn f() {}\n#[cfg(b)] fn f() {}\nimpl S { fn n() {} }\nimpl S { fn n() {} }"},
      {"rust_definitions", "kept-raw", "mod m { macro x() {} }", refused},
      {"rust_definitions", "kept-raw-member", "impl S { default fn f() {} }", refused},
      {"rust_definitions", "malformed", "mod a { impl X { fn } }", refused},
      {"rust_definitions", "empty", ""},
  };
}

// Two files side by side for the comparison's text decisions: a length of
// two bytes, the before text, the after text.
std::vector<Seed> semantic_side_seeds() {
  const auto refused = Seed::Expect::refused;
  // Writes the length of `before` in two bytes, high byte first, then both texts without a
  // separator; 400 bytes are written as 01 90. The `after` text needs no length, as it is what
  // remains. `before` must stay under 65536 bytes, since higher bits of its size are lost.
  const auto sides = [](const std::string& before, const std::string& after) {
    std::string out;
    out += static_cast<char>(before.size() >> 8);
    out += static_cast<char>(before.size() & 0xFF);
    return out + before + after;
  };
  std::string repeated;
  // 40 lines of 10 bytes, 400 in all: the same function over and over, so one key has 40
  // definitions on the before side and a single one on the after side.
  for (int i = 0; i < 40; ++i) repeated += "fn f() {}\n";
  // Three bytes of comment start and 4092 letters put the two-byte character at the offsets 4095
  // and 4096. A cut after 4096 bytes would fall in the middle of it. The whole line has 4998
  // bytes.
  const std::string long_line = "// " + std::string(4'092, 'a') + "\xC3\xA9" + std::string(900, 'b') + "\n";
  // "prefix-only" has an after text that is the beginning of the before text, so a comparison that
  // stops at the shorter one finds no difference. "cut-sequence" ends with two bytes of a
  // three-byte UTF-8 character, and "invalid-before" puts the bad byte on the other side, so both
  // texts have to be checked.
  return {
      {"semantic_sides", "functions", sides("fn keep() {}\nfn edit() { 1 }\nfn gone() {}\n",
                                            "fn keep() {}\nfn edit() { 2 }\nfn add() {}\n")},
      {"semantic_sides", "same-file", sides("mod m { impl S { fn new() {} } }\n", "mod m { impl S { fn new() {} } }\n")},
      {"semantic_sides", "prefix-only", sides("aaa", "aa")},
      {"semantic_sides", "marks-and-interpreter",
       sides("\xEF\xBB\xBF#!/usr/bin/env run\nfn f() {}\n", "#![allow(x)]\nfn f() {}\n")},
      {"semantic_sides", "repeated-key", sides(repeated, "fn f() {}\n")},
      {"semantic_sides", "long-line", sides(long_line, long_line + "fn g() {}\n")},
      {"semantic_sides", "invalid-before", sides("fn \xFF() {}\n", "fn f() {}\n"), refused},
      {"semantic_sides", "cut-sequence", sides("fn f() {}\n", "ok\xE2\x82"), refused},
  };
}

}  // namespace

std::vector<Seed> generated_seeds() {
  // Collects the seeds in three steps whose order matters: the objects, the builders' seeds, and
  // last the shortened copies, which are made from what the first two have left here.
  std::vector<Seed> out;
  for (Sample& sample : object_samples()) {
    const object::Object& object = sample.object;
    const std::string payload = object.canonical_payload();
    // The same object gives two seeds of one name under two targets: its canonical payload behind
    // a byte with the code of its kind, and the stored frame, which needs no selector because it
    // is made with the object's id.
    out.push_back({"object_payload", sample.name, with_selector(id::code(object.kind()), payload)});
    out.push_back({"object_frame", sample.name, must(store::encode_frame(object.id(), payload))});
  }
  // All the builders have the same signature, which lets their addresses share one list. A new
  // builder has to be entered here; otherwise its seeds are neither replayed by the tests nor
  // written to the corpus.
  for (auto* family : {&local_state_seeds, &index_column_seeds, &index_stamp_seeds, &index_proof_seeds, &index_proof_values_seeds, &replay_checkpoint_seeds, &stat_cache_seeds, &event_shards_seeds, &replay_frontier_seeds, &index_shards_seeds, &replay_definitions_seeds,
                       &replay_ancestry_seeds, &replay_blob_frames_seeds, &blob_facts_seeds, &mount_table_seeds, &buddy_table_seeds,
                       &replay_snapshot_seeds, &working_copy_seeds,
                       &workspace_seeds, &workspace_removal_seeds, &workspace_restore_journal_seeds, &json_seeds,
                       &cli_seeds, &text_merge_seeds, &half_open_range_seeds, &schema_identifier_seeds,
                       &regression_observation_seeds, &rust_token_seeds, &rust_item_seeds, &rust_definition_seeds, &semantic_side_seeds,
                       &selector_document_seeds, &query_cursor_seeds}) {
    for (Seed& seed : family()) out.push_back(std::move(seed));
  }
  // Every binary seed once more without its last byte, so that each
  // decoder's refusal of a short input is replayed too.
  const std::size_t whole = out.size();
  for (std::size_t i = 0; i < whole; ++i) {
    // Refers into the vector that push_back below may reallocate. The new seed is complete before
    // push_back runs, so reading through the reference there is fine, but nothing may use it
    // afterwards in the same round.
    const Seed& seed = out[i];
    // The targets named here read text and are left out; several of their builders bring their own
    // cut inputs. Seeds of fewer than two bytes are left out as well, since nothing would remain
    // of them. A new text target has to be added by hand if its seeds are not to be shortened.
    if (seed.target == "json_text" || seed.target == "cli_arguments" || seed.target == "half_open_range" ||
        seed.target == "schema_identifier" || seed.target == "rust_tokens" || seed.target == "selector_document" ||
        seed.target == "query_cursor" || seed.bytes.size() < 2)
      continue;
    // The expectation is `either` because a shorter input may still be valid: a text merge whose
    // last line loses its line end still merges. The test that compares expectations skips these,
    // but they are written, compared and replayed like the others. No builder may use a name that
    // another of its seeds gets by this suffix.
    out.push_back(
        {seed.target, seed.name + "-truncated", seed.bytes.substr(0, seed.bytes.size() - 1), Seed::Expect::either});
  }
  return out;
}

}  // namespace quorl::fuzz
