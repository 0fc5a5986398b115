#include <algorithm>
#include <concepts>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "base/overloaded.hpp"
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
  CheckpointRoot,    // a Checkpoint's root Tree
  CheckpointParent,  // a Checkpoint's parent
};

// One reference as the walk over a record names it: its label is `prefix`
// and `label` joined by a blank (a provenance subject's labels take the
// record's name as prefix), or `label` alone.
struct Reference {
  Role role;
  std::string_view prefix;
  std::string_view label;
  id::ObjectId id;

  std::string text() const { return prefix.empty() ? std::string(label) : format("{} {}", prefix, label); }
};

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
    if (!v.record) return;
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
  template <class T>
  void ref(std::string_view label, const T& id) {
    sink_(Reference{Role::Labelled, {}, label, raw(id)});
  }

  void tree(const object::Tree& t) {
    for (const object::TreeEntry& entry : t.entries()) {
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

  Sink& sink_;
};

template <class Sink>
void walk_references(const VerifiedObject& object, Sink&& sink) {
  ReferenceWalk<std::remove_reference_t<Sink>> walk(sink);
  walk.object(object);
}

void add(FsckReport& report, FsckIssueKind kind, const id::ObjectId& object, std::string message) {
  report.issues.push_back(FsckIssue{kind, object, std::nullopt, std::move(message)});
}

// The directories below a Checkpoint's root, each Tree expanded again only
// when reached deeper than before; one finding when a directory lies deeper
// than the maximum.
void check_depth(const VerifiedMap& verified, FsckReport& report, const id::ObjectId& checkpoint,
                 const id::ObjectId& root) {
  std::unordered_map<id::ObjectId, std::size_t> expanded;
  std::vector<std::pair<id::ObjectId, std::size_t>> stack{{root, 0}};
  while (!stack.empty()) {
    const auto [tree, depth] = stack.back();
    stack.pop_back();
    if (depth > kMaxCheckpointTreeDepth) {
      add(report, FsckIssueKind::InvalidGraph, checkpoint,
          format("Checkpoint Tree depth exceeds supported maximum {}", kMaxCheckpointTreeDepth));
      return;
    }
    auto [at, fresh] = expanded.try_emplace(tree, depth);
    if (!fresh) {
      if (at->second >= depth) continue;
      at->second = depth;
    }
    const auto found = verified.find(tree);
    if (found == verified.end() || !found->second.record) continue;
    const auto* t = found->second.record->get<object::Tree>();
    if (t == nullptr) continue;
    for (const object::TreeEntry& entry : t->entries())
      if (entry.kind() == object::EntryKind::Directory)
        stack.emplace_back(id::ObjectId{id::ObjectKind::Tree, entry.object().digest}, depth + 1);
  }
}

void check_checkpoint(const VerifiedMap& verified, FsckReport& report, const id::ObjectId& id,
                      const object::Checkpoint& checkpoint) {
  const auto root = verified.find(checkpoint.root());
  if (root == verified.end()) {
    add(report, FsckIssueKind::MissingReference, id,
        format("Checkpoint references missing root Tree {}", checkpoint.root().to_string()));
  } else {
    if (root->second.record) {
      if (const auto* tree = root->second.record->get<object::Tree>()) {
        for (const object::TreeEntry& entry : tree->entries()) {
          if (entry.name() == ".quorl") {
            add(report, FsckIssueKind::InvalidGraph, id, "Checkpoint root Tree contains reserved `.quorl` entry");
            break;
          }
        }
      }
    }
    check_depth(verified, report, id, checkpoint.root());
  }
  for (const id::ObjectId& parent : checkpoint.parents())
    if (!verified.contains(parent))
      add(report, FsckIssueKind::MissingReference, id,
          format("Checkpoint references missing parent {}", parent.to_string()));
}

// Rules no single object can check: a Conflict Set's algorithm version
// against its plan's; a selection Event's target against its decision's.
void check_cross_rules(const VerifiedMap& verified, FsckReport& report, const id::ObjectId& id,
                       const VerifiedObject& object) {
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

// The first node found closing a cycle: a depth-first search from each node
// in ascending order, successors in list order, with an explicit stack.
std::optional<id::ObjectId> first_cycle(const std::unordered_map<id::ObjectId, std::vector<id::ObjectId>>& graph) {
  std::vector<id::ObjectId> nodes;
  nodes.reserve(graph.size());
  for (const auto& [node, successors] : graph) nodes.push_back(node);
  std::sort(nodes.begin(), nodes.end());
  enum class State : std::uint8_t { OnPath, Finished };
  std::unordered_map<id::ObjectId, State> state;
  std::vector<std::pair<const std::vector<id::ObjectId>*, std::size_t>> stack;
  std::vector<id::ObjectId> path;
  for (const id::ObjectId& start : nodes) {
    if (state.contains(start)) continue;
    state[start] = State::OnPath;
    stack.emplace_back(&graph.at(start), 0);
    path.push_back(start);
    while (!stack.empty()) {
      auto& [successors, next] = stack.back();
      if (next == successors->size()) {
        state[path.back()] = State::Finished;
        path.pop_back();
        stack.pop_back();
        continue;
      }
      const id::ObjectId s = (*successors)[next++];
      const auto seen = state.find(s);
      if (seen != state.end()) {
        if (seen->second == State::OnPath) return s;
        continue;
      }
      const auto node = graph.find(s);
      if (node == graph.end()) continue;
      state[s] = State::OnPath;
      stack.emplace_back(&node->second, 0);
      path.push_back(s);
    }
  }
  return std::nullopt;
}

}  // namespace

VerifiedObject reduce_verified_object(object::Object object) {
  const id::ObjectKind kind = object.kind();
  VerifiedObject out;
  out.kind = kind;
  switch (kind) {
    case id::ObjectKind::Blob: {
      const checkpoint::BlobFacts facts = checkpoint::blob_facts_of(object.get<object::Blob>()->bytes);
      out.symlink_target = facts.valid_symlink_target;
      out.length = facts.length;
      break;
    }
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
  ++report.by_kind[id::code(object.kind) - 1];
}

VerifiedObject record_verified_object(object::Object object, FsckReport& report) {
  VerifiedObject out = reduce_verified_object(std::move(object));
  count_verified_object(out, report);
  return out;
}

void collect_references(const VerifiedObject& object, const VerifiedMap& known, std::set<id::ObjectId>& out) {
  walk_references(object, [&](const Reference& r) {
    if (!known.contains(r.id)) out.insert(r.id);
  });
}

void verify_references(const VerifiedMap& verified, FsckReport& report) {
  for (const auto& [id, object] : verified) {
    check_cross_rules(verified, report, id, object);
    if (object.record) {
      if (const auto* checkpoint = object.record->get<object::Checkpoint>()) {
        check_checkpoint(verified, report, id, *checkpoint);
        continue;
      }
    }
    walk_references(object, [&](const Reference& r) {
      const auto found = verified.find(r.id);
      switch (r.role) {
        case Role::TreeEntry:
        case Role::SymlinkEntry:
          if (found == verified.end()) {
            add(report, FsckIssueKind::MissingReference, id,
                format("Tree entry references missing {} object {}", id::as_str(r.id.kind), r.id.to_string()));
          } else if (r.role == Role::SymlinkEntry && found->second.kind == id::ObjectKind::Blob &&
                     !found->second.symlink_target) {
            add(report, FsckIssueKind::InvalidGraph, id,
                format("symlink entry references target Blob {} that is empty, contains NUL, or exceeds {} bytes",
                       r.id.to_string(), kMaxSymlinkTargetBytes));
          }
          return;
        case Role::CheckpointRoot:
        case Role::CheckpointParent: return;  // check_checkpoint's
        case Role::Labelled:
          if (found == verified.end()) {
            add(report, FsckIssueKind::MissingReference, id,
                format("{} references missing object {}", r.text(), r.id.to_string()));
          } else if (found->second.kind != r.id.kind) {
            add(report, FsckIssueKind::InvalidGraph, id,
                format("{} reference {} resolved to {}, expected {}", r.text(), r.id.to_string(),
                       id::as_str(found->second.kind), id::as_str(r.id.kind)));
          }
          return;
      }
    });
  }
}

void verify_graphs(const VerifiedMap& verified, FsckReport& report) {
  using Graph = std::unordered_map<id::ObjectId, std::vector<id::ObjectId>>;
  Graph trees, checkpoints, events;
  for (const auto& [id, object] : verified) {
    if (!object.record) continue;
    if (const auto* t = object.record->get<object::Tree>()) {
      std::vector<id::ObjectId>& successors = trees[id];
      for (const object::TreeEntry& entry : t->entries())
        if (entry.kind() == object::EntryKind::Directory)
          successors.push_back(id::ObjectId{id::ObjectKind::Tree, entry.object().digest});
    } else if (const auto* c = object.record->get<object::Checkpoint>()) {
      checkpoints[id] = c->parents();
    } else if (const auto* e = object.record->get<history::Event>()) {
      events[id] = e->parents();
    }
  }
  const std::pair<const Graph*, std::string_view> graphs[] = {
      {&trees, "Tree graph contains a reference cycle"},
      {&checkpoints, "Checkpoint parent graph contains a cycle"},
      {&events, "Event parent graph contains a cycle"},
  };
  for (const auto& [graph, message] : graphs)
    if (const auto node = first_cycle(*graph)) add(report, FsckIssueKind::InvalidGraph, *node, std::string(message));
}

}  // namespace quorl::fsck
