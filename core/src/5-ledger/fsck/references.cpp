/*
 * Works out which objects each verified object refers to and checks those references, with the
 * rules that span several objects, against the map of everything verified. reduce_verified_object
 * first decides what is kept of an object; the walk finds no references in one kept without its
 * record. The same walk serves collect_references, which names what has still to be loaded, and
 * verify_references, which reports what is absent or of the wrong kind, so both agree on what
 * counts as a reference. verify_graphs searches the Tree, Checkpoint and Event graphs for cycles.
 * Pool items share the map read-only and write to slots of their own, which the calling thread
 * gathers afterwards.
 */
#include <algorithm>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "base/overloaded.hpp"
#include "base/thread_pool.hpp"
#include "base/text_format.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "fsck/verified.hpp"
#include "history/event.hpp"
#include "history/event_payload.hpp"

namespace quorl::fsck {
namespace {

// How a reference is checked and worded.
enum class Role : std::uint8_t {
  Labelled,          // "{label} references missing object {}"
  TreeEntry,         // a Tree entry's child
  SymlinkEntry,      // a Tree entry's child that must be a usable link target
  // The two Checkpoint roles carry no label because check_checkpoint words their findings itself.
  // The walk still has to send them, since collect_references relies on it to learn of roots and
  // parents that are not in the map.
  CheckpointRoot,    // a Checkpoint's root Tree
  CheckpointParent,  // a Checkpoint's parent
};

// One reference as the walk over a record names it: its label is `prefix`
// and `label` joined by a blank (a provenance subject's labels take the
// record's name as prefix), or `label` alone.
struct Reference {
  Role role;
  // Both views point at string literals in the walk, so a Reference owns no text and is cheap to
  // make for every reference of every object.
  std::string_view prefix;
  std::string_view label;
  id::ObjectId id;

  // With prefix "Rationale" and label "subject Change" this gives "Rationale subject Change". It
  // is called only when a finding is written, so a sound reference costs no string.
  std::string text() const { return prefix.empty() ? std::string(label) : format("{} {}", prefix, label); }
};

// Lets `ref` take a plain ObjectId or a typed id such as a RunId alike. The result is a reference
// and must not outlive the argument; `ref` copies it into a Reference at once.
template <class T>
const id::ObjectId& raw(const T& value) {
  if constexpr (std::same_as<T, id::ObjectId>)
    return value;
  else
    return value.id();
}

// Calls `sink` with every reference of a verified object, in the order the
// checks report them.
template <class Sink>
class ReferenceWalk {
 public:
  explicit ReferenceWalk(Sink& sink) : sink_(sink) {}

  void object(const VerifiedObject& v) {
    // Blobs, Actors and Capture Policies are reduced to an object without a record, and they refer
    // to nothing, so leaving here loses no reference.
    if (!v.record) return;
    // There is no catch-all handler, so a record type added to the variant does not compile until
    // its references, or their absence, are stated here.
    std::visit(Overloaded{
                   [](const object::Blob&) {},
                   [this](const object::Tree& t) { tree(t); },
                   [this](const object::Checkpoint& c) {
                     sink_(Reference{Role::CheckpointRoot, {}, {}, c.root()});
                     for (const id::ObjectId& parent : c.parents())
                       sink_(Reference{Role::CheckpointParent, {}, {}, parent});
                   },
                   [](const history::Actor&) {},
                   [this](const history::Change& c) { ref("Change creator Actor", c.creator()); },
                   [this](const history::Run& r) {
                     ref("Run Change", r.change());
                     ref("Run Actor", r.actor());
                     ref("Run base Checkpoint", r.base());
                   },
                   [this](const history::Event& e) { event(e); },
                   [this](const lease::Lease& l) {
                     ref("Lease Actor", l.actor());
                     ref("Lease Run", l.run());
                   },
                   [this](const intent::IntentReservation& i) { ref("Intent Reservation Run", i.run()); },
                   [this](const evidence::Evidence& e) {
                     ref("Evidence Checkpoint", e.checkpoint());
                     ref("Evidence Run", e.run());
                     ref("Evidence producer Actor", e.producer());
                     // An optional field is sent only when it is set. An empty one is no
                     // reference, and reading through it would be undefined.
                     if (e.artifact()) ref("Evidence artifact Blob", *e.artifact());
                   },
                   [](const capture_policy::CapturePolicy&) {},
                   [this](const provenance::Rationale& r) {
                     ref("Rationale declaring Actor", r.declaring_actor_id());
                     subject("Rationale", r.subject());
                   },
                   [this](const provenance::ContextManifest& m) {
                     ref("Context Manifest declaring Actor", m.declaring_actor_id());
                     subject("Context Manifest", m.subject());
                     for (const provenance::ContextEntry& entry : m.entries())
                       if (entry.blob_id()) ref("Context Manifest entry Blob", *entry.blob_id());
                   },
                   [this](const provenance::SelectionDecision& d) { selection(d); },
                   [this](const integration::IntegrationPlan& p) {
                     ref("Integration Plan Run", p.run_id());
                     ref("Integration Plan Change", p.change_id());
                     ref("Integration Plan Actor", p.actor_id());
                     ref("Integration Plan destination main Event", p.destination_main_event_id());
                     ref("Integration Plan destination Checkpoint", p.destination_checkpoint_id());
                     for (const integration::IntegrationSource& s : p.sources())
                       source(s, "Integration Plan source Candidate Run", "Integration Plan source completion Event",
                              "Integration Plan source base Checkpoint", "Integration Plan source result Checkpoint");
                   },
                   [this](const integration::ConflictSet& c) { conflict_set(c); },
                   [this](const integration::ConflictResolution& r) {
                     ref("Conflict Resolution Actor", r.actor_id());
                     if (r.selected_source_run_id())
                       ref("Conflict Resolution selected source Run", *r.selected_source_run_id());
                     if (r.resolved_entry()) ref("Conflict Resolution entry object", r.resolved_entry()->object_id());
                     if (r.reused_resolution_id()) ref("reused Conflict Resolution", *r.reused_resolution_id());
                     for (const provenance::RationaleId& id : r.rationale_ids()) ref("Conflict Resolution Rationale", id);
                   },
               },
               v.record->value());
  }

 private:
  // The id carries the kind that the field demands, and verify_references compares that kind with
  // the kind of the object found.
  template <class T>
  void ref(std::string_view label, const T& id) {
    sink_(Reference{Role::Labelled, {}, label, raw(id)});
  }

  void tree(const object::Tree& t) {
    for (const object::TreeEntry& entry : t.entries()) {
      // The id to look up is put together from the entry's kind and its digest: a Directory asks
      // for a Tree, a File and a Symlink for a Blob. A Symlink has a role of its own because its
      // Blob must also be usable as a link target.
      switch (entry.kind()) {
        case object::EntryKind::Directory:
          sink_(Reference{Role::TreeEntry, {}, {}, id::ObjectId{id::ObjectKind::Tree, entry.object().digest}});
          break;
        case object::EntryKind::File:
          sink_(Reference{Role::TreeEntry, {}, {}, id::ObjectId{id::ObjectKind::Blob, entry.object().digest}});
          break;
        case object::EntryKind::Symlink:
          sink_(Reference{Role::SymlinkEntry, {}, {}, id::ObjectId{id::ObjectKind::Blob, entry.object().digest}});
          break;
      }
    }
  }

  void subject(std::string_view record, const provenance::ProvenanceSubject& s) {
    using Kind = provenance::ProvenanceSubject::Kind;
    // Reads object_id() without testing it, so it may be called only for the kinds that name a
    // single object. A Source subject is described by its anchor instead and takes the other path.
    const auto named = [&](std::string_view label) {
      sink_(Reference{Role::Labelled, record, label, *s.object_id()});
    };
    switch (s.kind()) {
      case Kind::Change: named("subject Change"); return;
      case Kind::Decision: named("subject decision Event"); return;
      case Kind::Candidate: named("subject candidate Run"); return;
      case Kind::Checkpoint: named("subject Checkpoint"); return;
      case Kind::Run: named("subject Run"); return;
      case Kind::ConflictSet: named("subject Conflict Set"); return;
      // A Source subject gives two or three references: the Checkpoint it is anchored in, the
      // Checkpoint it is compared with when there is one, and the Blob of the entry.
      case Kind::Source: {
        const provenance::SourceAnchor& anchor = *s.anchor();
        sink_(Reference{Role::Labelled, record, "source Checkpoint", anchor.checkpoint_id()});
        if (anchor.comparison_checkpoint_id())
          sink_(Reference{Role::Labelled, record, "source comparison Checkpoint", *anchor.comparison_checkpoint_id()});
        sink_(Reference{Role::Labelled, record, "source entry Blob", anchor.object_id()});
        return;
      }
    }
  }

  void selection(const provenance::SelectionDecision& d) {
    ref("Selection Decision Actor", d.actor());
    ref("Selection Decision Change", d.change());
    ref("Selection Decision target Checkpoint", d.target());
    // A Run in several candidate roles is checked once, under the first.
    std::unordered_set<id::ObjectId> runs;
    // The order of the calls below decides which label wins. With R1 selected, R1 and R2 observed
    // and R2 evaluated, R1 is sent as selected and R2 as observed, and the evaluated list adds
    // nothing; a missing R1 is then one finding instead of two.
    const auto candidate = [&](std::string_view label, const history::RunId& run) {
      if (runs.insert(run.id()).second) ref(label, run);
    };
    candidate("Selection Decision selected candidate Run", d.selected());
    for (const history::RunId& run : d.observed()) candidate("Selection Decision observed candidate Run", run);
    if (d.evaluated())
      for (const history::RunId& run : *d.evaluated()) candidate("Selection Decision evaluated candidate Run", run);
    if (d.evidence())
      for (const evidence::EvidenceId& id : *d.evidence()) ref("Selection Decision Evidence", id);
    if (d.rationale())
      for (const provenance::RationaleId& id : *d.rationale()) ref("Selection Decision Rationale", id);
  }

  // Integration Plans and Conflict Sets hold the same kind of source, so the caller passes the
  // labels and a finding says which of the two records made the reference.
  void source(const integration::IntegrationSource& s, std::string_view run, std::string_view completion,
              std::string_view base, std::string_view result) {
    ref(run, s.candidate_run_id());
    ref(completion, s.completion_event_id());
    ref(base, s.base_checkpoint_id());
    ref(result, s.result_checkpoint_id());
  }

  void conflict_set(const integration::ConflictSet& c) {
    ref("Conflict Set Integration Plan", c.integration_plan_id());
    ref("Conflict Set destination Checkpoint", c.destination_checkpoint_id());
    for (const id::ObjectId& parent : c.parent_checkpoint_ids()) ref("Conflict Set parent Checkpoint", parent);
    ref("Conflict Set provisional root Tree", c.provisional_root_tree_id());
    for (const integration::IntegrationSource& s : c.sources())
      source(s, "Conflict Set source Candidate Run", "Conflict Set source completion Event",
             "Conflict Set source base Checkpoint", "Conflict Set source result Checkpoint");
    // Each conflict can name an entry on the destination side and, for every source, one on the
    // base side and one on the result side. A side without an entry adds no reference.
    for (const integration::ConflictRecord& record : c.conflicts()) {
      if (record.destination_entry())
        ref("Conflict destination entry object", record.destination_entry()->object_id());
      for (const integration::ConflictSource& s : record.sources()) {
        ref("Conflict source Candidate Run", s.candidate_run_id());
        ref("Conflict source base Checkpoint", s.base_checkpoint_id());
        ref("Conflict source result Checkpoint", s.result_checkpoint_id());
        if (s.base_entry()) ref("Conflict base entry object", s.base_entry()->object_id());
        if (s.result_entry()) ref("Conflict result entry object", s.result_entry()->object_id());
      }
    }
  }

  void event(const history::Event& e) {
    for (const id::ObjectId& parent : e.parents()) ref("Event parent", parent);
    // Points at the payload whose references are sent. For a wrapped operation it is moved to the
    // effect inside, so an effect is worded the same whether it stands alone or in a wrapper. The
    // compensated Event belongs to the wrapper and has to be sent before the pointer moves on.
    const history::EventPayload* payload = &e.payload();
    if (const auto* wrapper = payload->get_if<history::OperationCommitted>()) {
      if (wrapper->operation.compensated_operation_event())
        ref("compensated Operation Event", *wrapper->operation.compensated_operation_event());
      payload = &*wrapper->effect;
    }
    namespace h = history;
    payload->visit(
        Overloaded{
            [this](const h::ActorRegistered& p) { ref("registered Actor", p.actor_id); },
            [this](const h::ChangeCreated& p) { ref("created Change", p.change_id); },
            [this](const h::RunStarted& p) { ref("started Run", p.run_id); },
            [this](const h::RunCompleted& p) {
              ref("completed Run", p.run_id);
              ref("Run result Checkpoint", p.result_checkpoint_id);
            },
            [this](const h::RunCompletedCandidate& p) {
              ref("completed Run", p.run_id);
              ref("Run result Checkpoint", p.result_checkpoint_id);
            },
            [this](const h::RunFailed& p) {
              ref("failed Run", p.run_id);
              if (p.result_checkpoint_id) ref("failed Run Checkpoint", *p.result_checkpoint_id);
            },
            [this](const h::LeaseAcquired& p) { ref("Lease Event Lease", p.lease_id); },
            [this](const h::LeaseRenewed& p) { ref("Lease Event Lease", p.lease_id); },
            [this](const h::LeaseReleased& p) { ref("Lease Event Lease", p.lease_id); },
            [this](const h::IntentReserved& p) { ref("Intent Event reservation", p.intent_reservation_id); },
            [this](const h::IntentReleased& p) { ref("Intent Event reservation", p.intent_reservation_id); },
            [this](const h::EvidenceAttached& p) { ref("Evidence attachment", p.evidence_id); },
            [this](const h::ChangeAccepted& p) {
              ref("Change decision Actor", p.decision_actor_id);
              ref("accepted Change", p.change_id);
              ref("accepted candidate Run", p.candidate_run_id);
              ref("accepted target Checkpoint", p.target_checkpoint_id);
              if (p.previous_main_event_id) ref("previous main update Event", *p.previous_main_event_id);
            },
            [this](const h::ChangeRejected& p) {
              ref("Change decision Actor", p.decision_actor_id);
              ref("rejected Change", p.change_id);
            },
            [this](const h::ChangeSuperseded& p) {
              ref("Change decision Actor", p.decision_actor_id);
              ref("superseded Change", p.change_id);
              ref("successor Change", p.successor_change_id);
            },
            [this](const h::CapturePolicySet& p) {
              ref("Capture Policy Run", p.run_id);
              if (p.previous_capture_policy_id) ref("previous Capture Policy", *p.previous_capture_policy_id);
              ref("new Capture Policy", p.capture_policy_id);
              ref("Capture Policy mutation Actor", p.mutation.actor());
            },
            [this](const h::WorkspaceCheckpointCaptured& p) {
              ref("capturing Run", p.run_id);
              ref("captured Checkpoint", p.checkpoint_id);
              ref("captured parent Checkpoint", p.parent_checkpoint_id);
              ref("captured Capture Policy", p.capture_policy_id);
              ref("capture mutation Actor", p.mutation.actor());
            },
            [this](const h::WorkspacePathRestored& p) {
              ref("restoring Run", p.run_id);
              ref("restore source Checkpoint", p.source_checkpoint_id);
              if (p.restored_entry) ref("restored path entry", p.restored_entry->object);
              ref("restore mutation Actor", p.mutation.actor());
            },
            [this](const h::RationaleAttached& p) {
              ref("Rationale attachment", p.rationale_id);
              ref("Rationale attachment mutation Actor", p.mutation.actor());
            },
            [this](const h::ContextManifestAttached& p) {
              ref("Context Manifest attachment", p.context_manifest_id);
              ref("Context Manifest attachment mutation Actor", p.mutation.actor());
            },
            [this](const h::ChangeSelected& p) {
              ref("Change selection decision", p.selection_decision_id);
              ref("selected target Checkpoint", p.target_checkpoint_id);
              if (p.previous_main_event_id) ref("previous main update Event", *p.previous_main_event_id);
              ref("Change selection mutation Actor", p.mutation.actor());
            },
            [this](const h::IntegrationRunStarted& p) {
              ref("Integration start Run", p.run_id);
              ref("Integration start Plan", p.integration_plan_id);
              ref("Integration start mutation Actor", p.mutation.actor());
            },
            [this](const h::IntegrationApplied& p) {
              ref("Integration application Run", p.run_id);
              ref("Integration application Plan", p.integration_plan_id);
              // An outcome holds one id for both cases. Its kind decides whether that id is
              // reported as a Conflict Set or as a result Checkpoint.
              switch (p.outcome.kind()) {
                case h::IntegrationApplyOutcome::Kind::Conflicted:
                  ref("Integration Conflict Set", p.outcome.id());
                  break;
                case h::IntegrationApplyOutcome::Kind::Clean:
                  ref("clean Integration result Checkpoint", p.outcome.id());
                  break;
              }
              ref("Integration application mutation Actor", p.mutation.actor());
            },
            [this](const h::IntegrationConflictsResolved& p) {
              ref("Integration resolution Run", p.run_id);
              ref("resolved Conflict Set", p.conflict_set_id);
              ref("resolved Integration result Checkpoint", p.result_checkpoint_id);
              for (const integration::ConflictResolutionId& id : p.resolution_ids) ref("Conflict Resolution", id);
              ref("Integration resolution mutation Actor", p.mutation.actor());
            },
            [this](const h::RelationDeclared& p) {
              ref("Relation declaring Actor", p.relation.declaring_actor_id());
              ref("Relation subject", p.relation.subject().id());
              ref("Relation antecedent", p.relation.antecedent().id());
            },
            [this](const h::TagCreated& p) {
              ref("Tag declaring Actor", p.tag.declaring_actor_id());
              ref("Tag target main Event", p.tag.target_main_event_id());
              ref("Tag target Checkpoint", p.tag.target_checkpoint_id());
            },
            // A wrapper never holds another wrapper: its decoder refuses one.
            [](const h::OperationCommitted&) {},
        });
  }

  // Held by reference, so the sink must outlive the walk. walk_references ensures this by making
  // the walk and using it up within one call.
  Sink& sink_;
};

template <class Sink>
void walk_references(const VerifiedObject& object, Sink&& sink) {
  // For an lvalue argument Sink is deduced as a reference type, which is stripped so that the
  // class can form its own Sink&. A temporary lambda works too, because the named parameter lives
  // until the call ends.
  ReferenceWalk<std::remove_reference_t<Sink>> walk(sink);
  walk.object(object);
}

using Issues = std::vector<FsckIssue>;

// Takes a bare list instead of the FsckReport so that a pool item can add to its own. Each finding
// made here is about a known object, so the optional third field stays empty.
void add(Issues& report, FsckIssueKind kind, const id::ObjectId& object, std::string message) {
  report.push_back(FsckIssue{kind, object, std::nullopt, std::move(message)});
}

// Objects per item when a pass over every verified object runs on the pool.
constexpr std::size_t kObjectsPerItem = 2048;

// Rounds up, so a last, partly filled item is counted: 0 objects need 0 items, 2048 need 1 and
// 2049 need 2. Callers size their result slots with this same function, which keeps every item
// index in range.
std::size_t items_of(std::size_t count) { return (count + kObjectsPerItem - 1) / kObjectsPerItem; }

// Runs `body(begin, end, item)` over [0, count) in items_of(count) items on
// the thread pool.
template <class Body>
void in_items(std::size_t count, Body&& body) {
  // The body is captured by reference and callers read their slots right after this returns, so
  // the code relies on `run` coming back only when every item is done.
  thread_pool::run(items_of(count), [&](std::size_t item) {
    const std::size_t begin = item * kObjectsPerItem;
    // The last item is cut off at `count`. For 5000 objects the ranges are [0, 2048), [2048, 4096)
    // and [4096, 5000).
    body(begin, std::min(count, begin + kObjectsPerItem), item);
  });
}

// The directories below a Checkpoint's root, each Tree expanded again only
// when reached deeper than before; one finding when a directory lies deeper
// than the maximum.
void check_depth(const VerifiedMap& verified, Issues& report, const id::ObjectId& checkpoint,
                 const id::ObjectId& root) {
  // The greatest depth at which each Tree has been expanded so far.
  std::unordered_map<id::ObjectId, std::size_t> expanded;
  std::vector<std::pair<id::ObjectId, std::size_t>> stack{{root, 0}};
  while (!stack.empty()) {
    // Copied, not bound by reference, because pop_back destroys the stack entry.
    const auto [tree, depth] = stack.back();
    stack.pop_back();
    // The root has depth 0, so a directory at exactly the maximum still passes and one level more
    // fails. This limit also ends the loop on a cyclic Tree graph: each turn round the cycle comes
    // back deeper, so the `expanded` test does not stop it. Testing the depth before the lookup
    // counts a directory whose Tree is missing as well.
    if (depth > kMaxCheckpointTreeDepth) {
      add(report, FsckIssueKind::InvalidGraph, checkpoint,
          format("Checkpoint Tree depth exceeds supported maximum {}", kMaxCheckpointTreeDepth));
      // One finding for each Checkpoint is enough, and leaving here bounds the work on a cyclic
      // graph.
      return;
    }
    auto [at, fresh] = expanded.try_emplace(tree, depth);
    if (!fresh) {
      // A Tree met again at the same or a lesser depth cannot lead deeper than before. If it was
      // expanded at 2 and is now reached at 5, its directories are pushed again at 6; if it was
      // expanded at 5 and is reached at 2, it is skipped.
      if (at->second >= depth) continue;
      at->second = depth;
    }
    const auto found = verified.find(tree);
    // A branch ends at a Tree that is absent. The verify_references pass reports the absence
    // against the object that names it, so nothing is added here.
    if (found == verified.end() || !found->second.record) continue;
    const auto* t = found->second.record->get<object::Tree>();
    if (t == nullptr) continue;
    for (const object::TreeEntry& entry : t->entries())
      if (entry.kind() == object::EntryKind::Directory)
        stack.emplace_back(id::ObjectId{id::ObjectKind::Tree, entry.object().digest}, depth + 1);
  }
}

// Takes the place of the reference walk for Checkpoints in verify_references: it has its own
// wording for a missing root or parent and adds rules about the content of the root Tree.
void check_checkpoint(const VerifiedMap& verified, Issues& report, const id::ObjectId& id,
                      const object::Checkpoint& checkpoint) {
  const auto root = verified.find(checkpoint.root());
  if (root == verified.end()) {
    add(report, FsckIssueKind::MissingReference, id,
        format("Checkpoint references missing root Tree {}", checkpoint.root().to_string()));
  } else {
    if (root->second.record) {
      if (const auto* tree = root->second.record->get<object::Tree>()) {
        // Only the direct entries of the root are compared, so the same name in a deeper directory
        // gives no finding here. The loop stops at the first match, which makes it one finding for
        // the Checkpoint.
        for (const object::TreeEntry& entry : tree->entries()) {
          if (entry.name() == ".quorl") {
            add(report, FsckIssueKind::InvalidGraph, id, "Checkpoint root Tree contains reserved `.quorl` entry");
            break;
          }
        }
      }
    }
    // Runs only when the root is in the map. A missing root has been reported just above and has
    // no directories to follow.
    check_depth(verified, report, id, checkpoint.root());
  }
  for (const id::ObjectId& parent : checkpoint.parents())
    if (!verified.contains(parent))
      add(report, FsckIssueKind::MissingReference, id,
          format("Checkpoint references missing parent {}", parent.to_string()));
}

// Rules no single object can check: a Conflict Set's algorithm version
// against its plan's; a selection Event's target against its decision's.
void check_cross_rules(const VerifiedMap& verified, Issues& report, const id::ObjectId& id,
                       const VerifiedObject& object) {
  // Both rules compare two objects. When the other one is absent or has no record the rule is
  // passed over without a finding, and the walk over this object's references reports the absence.
  if (!object.record) return;
  if (const auto* set = object.record->get<integration::ConflictSet>()) {
    const auto plan = verified.find(set->integration_plan_id().id());
    if (plan == verified.end() || !plan->second.record) return;
    if (const auto* p = plan->second.record->get<integration::IntegrationPlan>();
        p != nullptr && p->algorithm_version() != set->algorithm_version())
      add(report, FsckIssueKind::CorruptObject, id, "Conflict Set algorithm version differs from its Integration Plan");
    return;
  }
  const auto* event = object.record->get<history::Event>();
  if (event == nullptr) return;
  const history::EventPayload* payload = &event->payload();
  // Looks inside a wrapped operation, so a selection committed through one is held to the same
  // rule as a bare selection Event.
  if (const auto* wrapper = payload->get_if<history::OperationCommitted>()) payload = &*wrapper->effect;
  const auto* selected = payload->get_if<history::ChangeSelected>();
  if (selected == nullptr) return;
  const auto decision = verified.find(selected->selection_decision_id.id());
  if (decision == verified.end() || !decision->second.record) return;
  const auto* d = decision->second.record->get<provenance::SelectionDecision>();
  if (d != nullptr && d->target() != selected->target_checkpoint_id)
    add(report, FsckIssueKind::InvalidGraph, id,
        format("Change selection target Checkpoint {} does not match Selection Decision {} target {}",
               selected->target_checkpoint_id.to_string(), selected->selection_decision_id.id().to_string(),
               d->target().to_string()));
}

// One graph for the cycle search: its nodes ascending, each with its
// successors in list order.
using GraphNodes = std::vector<std::pair<id::ObjectId, const std::vector<id::ObjectId>*>>;

// The first node found closing a cycle: a depth-first search from each node
// in ascending order, successors in list order, with an explicit stack. A
// successor that is not a node of the graph is passed over.
std::optional<id::ObjectId> first_cycle(GraphNodes& nodes) {
  // Sorting makes the node that is returned independent of the order in which the map was
  // gathered. It reorders the caller's vector, and each successor pointer moves along with its id.
  std::sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The position of each id in the sorted nodes. It has to be built after the sort, since `state`
  // and `stack` use these positions too.
  std::unordered_map<id::ObjectId, std::uint32_t> index;
  index.reserve(nodes.size());
  for (std::size_t n = 0; n < nodes.size(); ++n) index.emplace(nodes[n].first, static_cast<std::uint32_t>(n));
  // OnPath marks the nodes now on the stack, which are the ancestors of the node being looked at.
  // Finished marks nodes from which everything reachable has been searched without meeting a
  // cycle.
  enum class State : std::uint8_t { Unseen, OnPath, Finished };
  std::vector<State> state(nodes.size(), State::Unseen);
  // The path is kept on the heap and not in recursive calls, so a long chain of parents cannot use
  // up the thread's call stack.
  std::vector<std::pair<std::uint32_t, std::size_t>> stack;  // a node on the path, its next successor
  for (std::size_t start = 0; start < nodes.size(); ++start) {
    if (state[start] != State::Unseen) continue;
    state[start] = State::OnPath;
    stack.emplace_back(static_cast<std::uint32_t>(start), 0);
    while (!stack.empty()) {
      // Both names refer into the top of the stack, and the emplace_back at the end of the loop
      // may move its storage. They must not be used after it, which is why `next` is advanced
      // before the push.
      auto& [node, next] = stack.back();
      const std::vector<id::ObjectId>& successors = *nodes[node].second;
      if (next == successors.size()) {
        state[node] = State::Finished;
        stack.pop_back();
        continue;
      }
      const id::ObjectId& s = successors[next++];
      const auto found = index.find(s);
      if (found == index.end()) continue;
      // A successor already on the path closes a cycle. With A to B, B to C and C to B, the path
      // is A, B, C when B is met again, and B is returned. A node that names itself is returned in
      // the same way.
      if (state[found->second] == State::OnPath) return s;
      // A node shared by several paths is searched once, which keeps the whole search proportional
      // to nodes plus edges. Treating it like OnPath would report two branches that merely meet
      // again as a cycle.
      if (state[found->second] == State::Finished) continue;
      state[found->second] = State::OnPath;
      stack.emplace_back(found->second, 0);
    }
  }
  return std::nullopt;
}

}  // namespace

VerifiedObject reduce_verified_object(object::Object object) {
  // Read first, because the object may be moved into the record below and must not be used after
  // that.
  const id::ObjectKind kind = object.kind();
  VerifiedObject out;
  out.kind = kind;
  switch (kind) {
    case id::ObjectKind::Blob: {
      // The bytes of a Blob are not kept. What later checks need is worked out now: its length,
      // and whether it can serve as a symlink target, which verify_references looks up for each
      // symlink entry.
      const checkpoint::BlobFacts facts = checkpoint::blob_facts_of(object.get<object::Blob>()->bytes);
      out.symlink_target = facts.valid_symlink_target;
      out.length = facts.length;
      break;
    }
    // These two refer to no other object, so only their kind is kept; it is still needed to check
    // references made to them.
    case id::ObjectKind::Actor:
    case id::ObjectKind::CapturePolicy: break;
    case id::ObjectKind::Tree:
    case id::ObjectKind::Checkpoint:
    case id::ObjectKind::Change:
    case id::ObjectKind::Run:
    case id::ObjectKind::Event:
    case id::ObjectKind::Lease:
    case id::ObjectKind::IntentReservation:
    case id::ObjectKind::Evidence:
    case id::ObjectKind::Rationale:
    case id::ObjectKind::ContextManifest:
    case id::ObjectKind::SelectionDecision:
    case id::ObjectKind::IntegrationPlan:
    case id::ObjectKind::ConflictSet:
    case id::ObjectKind::ConflictResolution: out.record = std::make_unique<object::Object>(std::move(object)); break;
  }
  return out;
}

void count_verified_object(const VerifiedObject& object, FsckReport& report) {
  ++report.valid_objects;
  // A kind whose code is 1 is counted at index 0. The report is changed without a lock, so calls
  // on the same report must not run at the same time.
  ++report.by_kind[id::code(object.kind) - 1];
}

VerifiedObject record_verified_object(object::Object object, FsckReport& report) {
  VerifiedObject out = reduce_verified_object(std::move(object));
  // Counts from the reduced object, since the one passed in has been moved from by now.
  count_verified_object(out, report);
  return out;
}

// Returns, each once and in ascending order, the ids that `objects` refer to and `known` does not
// hold. Every id in `objects` must itself be in `known`, or at() throws. Only the objects given
// are walked, not the ones they name, so following a chain of unknown objects takes one call for
// each level after the map has been extended.
std::set<id::ObjectId> collect_references(const std::vector<id::ObjectId>& objects, const VerifiedMap& known) {
  // A set for each item lets the pool threads insert without a lock.
  std::vector<std::set<id::ObjectId>> named(items_of(objects.size()));
  in_items(objects.size(), [&](std::size_t begin, std::size_t end, std::size_t item) {
    std::set<id::ObjectId>& out = named[item];
    for (std::size_t i = begin; i < end; ++i)
      walk_references(known.at(objects[i]), [&](const Reference& r) {
        if (!known.contains(r.id)) out.insert(r.id);
      });
  });
  std::set<id::ObjectId> all;
  // merge moves the nodes over without copying. An id that another item has already named stays
  // behind in its own set and is dropped with it.
  for (std::set<id::ObjectId>& some : named) all.merge(some);
  return all;
}

namespace {

// The findings of verify_references about the objects `at` holds.
void verify_references_of(const VerifiedMap& verified, const std::vector<const VerifiedMap::value_type*>& at,
                          std::size_t begin, std::size_t end, Issues& report) {
  for (std::size_t i = begin; i < end; ++i) {
    const auto& [id, object] = *at[i];
    check_cross_rules(verified, report, id, object);
    if (object.record) {
      if (const auto* checkpoint = object.record->get<object::Checkpoint>()) {
        check_checkpoint(verified, report, id, *checkpoint);
        // The walk is left out for a Checkpoint because check_checkpoint has just covered its root
        // and parents, which are all the references it has.
        continue;
      }
    }
    walk_references(object, [&](const Reference& r) {
      const auto found = verified.find(r.id);
      switch (r.role) {
        case Role::TreeEntry:
        case Role::SymlinkEntry:
          // A symlink's Blob has to be present and also usable as a target. The second part rests
          // on the fact stored when the Blob was reduced, because its bytes are gone by now.
          if (found == verified.end()) {
            add(report, FsckIssueKind::MissingReference, id,
                format("Tree entry references missing {} object {}", id::as_str(r.id.kind), r.id.to_string()));
          } else if (r.role == Role::SymlinkEntry && found->second.kind == id::ObjectKind::Blob &&
                     !found->second.symlink_target) {
            add(report, FsckIssueKind::InvalidGraph, id,
                format("symlink entry references target Blob {} that is empty, contains NUL, or exceeds {} bytes",
                       r.id.to_string(), kMaxSymlinkTargetBytes));
          }
          // Leaves the lambda only; the walk goes on with the object's next reference, so one
          // object can give several findings.
          return;
        case Role::CheckpointRoot:
        case Role::CheckpointParent: return;  // check_checkpoint's
        case Role::Labelled:
          if (found == verified.end()) {
            add(report, FsckIssueKind::MissingReference, id,
                format("{} references missing object {}", r.text(), r.id.to_string()));
          } else if (found->second.kind != r.id.kind) {
            // Reached when the map holds, under this id, an object whose own kind differs from the
            // kind the id states. The message gives both kinds, the one found first.
            add(report, FsckIssueKind::InvalidGraph, id,
                format("{} reference {} resolved to {}, expected {}", r.text(), r.id.to_string(),
                       id::as_str(found->second.kind), id::as_str(r.id.kind)));
          }
          return;
      }
    });
  }
}

}  // namespace

void verify_references(const VerifiedMap& verified, FsckReport& report) {
  // Every object is checked on its own against the map, which no check
  // changes, so the objects are shared out on the pool. Findings are put
  // in order when the report is finished, and two that compare equal are
  // the same finding, so the order they are gathered in changes nothing.
  std::vector<const VerifiedMap::value_type*> at;
  // Pointers to the map's entries give the items a sequence they can cut by index. They stay valid
  // because the map is not changed during the pass.
  at.reserve(verified.size());
  for (const auto& entry : verified) at.push_back(&entry);
  // One list for each item, so findings are added without a lock and moved into the report once
  // the pool is done.
  std::vector<Issues> found(items_of(at.size()));
  in_items(at.size(), [&](std::size_t begin, std::size_t end, std::size_t item) {
    verify_references_of(verified, at, begin, end, found[item]);
  });
  for (Issues& issues : found)
    for (FsckIssue& issue : issues) report.issues.push_back(std::move(issue));
}

void verify_graphs(const VerifiedMap& verified, FsckReport& report) {
  // Each graph is gathered from the objects of its kind and searched for a
  // cycle by an item of its own on the pool; the findings are taken in the
  // graphs' order. Checkpoint and Event parents are searched where their
  // records hold them; a Tree's successors are its directory entries.
  std::vector<std::vector<id::ObjectId>> tree_successors;
  // Runs on three pool threads at once. They share `tree_successors`, but only the Tree item
  // touches it, so no lock is needed; a second graph using it would need its own.
  const auto gather = [&](id::ObjectKind kind) {
    GraphNodes nodes;
    for (const auto& [id, object] : verified) {
      if (object.kind != kind || !object.record) continue;
      switch (kind) {
        case id::ObjectKind::Tree: {
          std::vector<id::ObjectId>& successors = tree_successors.emplace_back();
          for (const object::TreeEntry& entry : object.record->get<object::Tree>()->entries())
            if (entry.kind() == object::EntryKind::Directory)
              successors.push_back(id::ObjectId{id::ObjectKind::Tree, entry.object().digest});
          // The pointer is filled in later because adding another list may move those already
          // there. Each Tree adds one list and one node, so the nth node belongs to the nth list;
          // that match holds only until first_cycle sorts the nodes.
          nodes.emplace_back(id, nullptr);
          break;
        }
        case id::ObjectKind::Checkpoint:
          // Points into the record held by the map, so no parent list is copied and the map must
          // stay unchanged until the search is over.
          nodes.emplace_back(id, &object.record->get<object::Checkpoint>()->parents());
          break;
        // Stands for Event, the only other kind asked for below. For a further kind
        // get<history::Event>() would not fit, so a new graph needs a case of its own.
        default: nodes.emplace_back(id, &object.record->get<history::Event>()->parents()); break;
      }
    }
    // The successors are in place once no more are added.
    if (kind == id::ObjectKind::Tree)
      for (std::size_t n = 0; n < nodes.size(); ++n) nodes[n].second = &tree_successors[n];
    return nodes;
  };
  struct Searched {
    id::ObjectKind kind;
    std::string_view message;
    std::optional<id::ObjectId> cycle;
  };
  Searched graphs[] = {
      {id::ObjectKind::Tree, "Tree graph contains a reference cycle", std::nullopt},
      {id::ObjectKind::Checkpoint, "Checkpoint parent graph contains a cycle", std::nullopt},
      {id::ObjectKind::Event, "Event parent graph contains a cycle", std::nullopt},
  };
  // Each item writes only the `cycle` of its own graph. The findings are added after the pool is
  // done, so the report is touched by one thread.
  thread_pool::run(std::size(graphs), [&](std::size_t g) {
    GraphNodes nodes = gather(graphs[g].kind);
    graphs[g].cycle = first_cycle(nodes);
  });
  // A graph gives at most one finding, tied to the node at which its first cycle closed. Two
  // separate cycles among Event parents are therefore reported as one.
  for (const Searched& graph : graphs)
    if (graph.cycle) add(report.issues, FsckIssueKind::InvalidGraph, *graph.cycle, std::string(graph.message));
}

}  // namespace quorl::fsck
