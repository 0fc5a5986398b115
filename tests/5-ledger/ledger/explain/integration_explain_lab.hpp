// Integration Runs written through the keyed mutations for the explain
// tests: canonical `main` is Change `landed`'s acceptance, which changed
// line 1 of "a" and the whole of "k"; Change `own` has two Candidates on the
// same base:
//   - `s1` changed line 3 of "a" (merged with main's change), added "n" and
//     replaced the file "x" by a directory holding "x/y/z" (one derivation
//     at "x" covers it);
//   - `s2` changed "k" otherwise than main (a Conflict) and added "m".
// Workspace captures and restores of any Run are appended as writers append
// them. Header-only, since the test build compiles only *_test.cpp files.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "checkpoint/tree/inspect.hpp"
#include "diff/lookup.hpp"
#include "history/event_payload.hpp"
#include "integration/conflict_set.hpp"
#include "ledger/append/writer.hpp"
#include "ledger/mutations/conflict_resolution.hpp"
#include "ledger/mutations/integration.hpp"
#include "ledger/mutations/integration_apply.hpp"
#include "ledger/mutations/mutation_lab.hpp"
#include "ledger/mutations/provenance.hpp"
#include "ledger/mutations/selection.hpp"
#include "ledger/replay/loaders.hpp"
#include "operation/operation.hpp"

namespace quorl::ledger::test {

// The default member initialisers build the whole history, top to bottom, and each one writes to
// the repository as it runs. A member may use only those declared above it, and adding one in the
// middle changes the history that the later ones are written on.
struct IntegrationExplainLab {
  MutationLab lab;
  history::ActorId alice = lab.actor("alice");
  history::ActorId bob = lab.actor("bob");
  // The root of everything else: it has no parents, and candidate() starts each Run on it. Here
  // "x" is a file; `s1` later turns it into a directory.
  id::ObjectId base = files({{"a", "1\n2\n3\n"}, {"k", "k\n"}, {"x", "x\n"}}, {});
  history::ChangeId landed = lab.change(alice, "landed");
  history::RunId landed_run = candidate(landed, files({{"a", "A\n2\n3\n"}, {"k", "k main\n"}, {"x", "x\n"}}, {base}));
  id::ObjectId main_checkpoint = result_of(landed_run);
  // Holds the ID of the accepting Operation, not of a Checkpoint; integrated() passes it on as the
  // destination. The Checkpoint that was accepted is `main_checkpoint`.
  id::ObjectId main = must(select_change(lab.repo(), {.change = landed, .candidate = landed_run, .actor = alice},
                                         lab.key(), lab.installer))
                          .operation_id;
  history::ChangeId own = lab.change(alice, "own");
  // The file "x" is left out because "x/y/z" needs a directory of that name; listing both would
  // give tree_of() two entries called "x".
  history::RunId s1 =
      candidate(own, files({{"a", "1\n2\nC\n"}, {"k", "k\n"}, {"n", "new\n"}, {"x/y/z", "deep\n"}}, {base}));
  history::RunId s2 = candidate(own, files({{"a", "1\n2\n3\n"}, {"k", "k two\n"}, {"m", "m\n"}, {"x", "x\n"}}, {base}));
  // Tracks every path the Checkpoints here hold.
  capture_policy::CapturePolicy policy = store_policy();

  // A stored Checkpoint of `named` files ("dir/name" makes directories)
  // with their contents, on `parents`.
  id::ObjectId files(const std::map<std::string, std::string>& named, std::vector<id::ObjectId> parents) {
    // The starting prefix is empty, so the whole map is seen from the root. The parents are
    // exactly those passed in; none is added.
    return lab.lab.checkpoint_of(tree_of(named, ""), std::move(parents));
  }
  // Stores one directory level and calls itself for each directory below. `prefix` is empty or
  // ends in "/". With "a" and "x/y/z", the root gets the file "a" and the directory "x", the call
  // for "x/" gets the directory "y", and the call for "x/y/" gets the file "z".
  id::ObjectId tree_of(const std::map<std::string, std::string>& named, const std::string& prefix) {
    std::vector<object::TreeEntry> entries;
    // Used as a set, the value being ignored: "x/y" and "x/z" both name the directory "x", which
    // must become one entry and not two.
    std::map<std::string, bool> directories;
    for (const auto& [path, content] : named) {
      if (!path.starts_with(prefix)) continue;
      const std::string rest = path.substr(prefix.size());
      // No slash left means that the path ends at this level and is a file; otherwise only the
      // part before the first slash belongs here, and the rest is left to the recursive call.
      const std::size_t slash = rest.find('/');
      if (slash == std::string::npos) {
        entries.push_back(object::TreeEntry::make(rest, object::EntryKind::File, false, lab.lab.blob(content)).value());
      } else {
        directories[rest.substr(0, slash)] = true;
      }
    }
    // A directory entry carries the ID of its Tree, so the recursive call stores the child before
    // the parent is made.
    for (const auto& [name, unused] : directories)
      entries.push_back(
          object::TreeEntry::make(name, object::EntryKind::Directory, false, tree_of(named, prefix + name + "/"))
              .value());
    return lab.lab.put(object::Tree::make(std::move(entries)).value());
  }

  // The Run is always alice's and always starts on `base`, so `result` is judged against that
  // Checkpoint whatever parents it was made with.
  history::RunId candidate(const history::ChangeId& change, const id::ObjectId& result) {
    const history::RunId run = lab.run(change, alice, base);
    must(complete_run_candidate_idempotent(lab.repo(), run, result, lab.key(), lab.installer));
    return run;
  }
  // Needs a Run that has ended with a result; an active or failed Run has no such Checkpoint to
  // read.
  id::ObjectId result_of(const history::RunId& run) { return *snapshot().runs.at(run).terminal->result_checkpoint_id; }

  // A new Integration Run of `own` integrating `sources` onto `main`, applied.
  IntegrationRunView integrated(std::vector<history::RunId> sources) {
    // Starting and applying are two separate mutations. The view returned is the one after the
    // application, which may hold a Conflict Set instead of a result Checkpoint.
    const IntegrationRunView started = must(start_integration_run(lab.repo(), own, alice, main, std::move(sources),
                                                                  history::RunMode::Normal, lab.key(), lab.installer))
                                           .view;
    return must(apply_integration(lab.repo(), started.run.run_id, lab.key(), lab.installer)).view;
  }
  // Only for an application that met a Conflict: the Conflict Set ID is dereferenced without a
  // check.
  integration::ConflictSet conflict_set(const IntegrationRunView& applied) {
    return load_conflict_set(lab.repo(), *applied.application->conflict_set_id, applied.application->event_id).value();
  }
  // Every Conflict of `applied` settled by `actor` with `declare`'s answer.
  template <class Declare>
  IntegrationRunView resolve(const IntegrationRunView& applied, const history::ActorId& actor, Declare declare) {
    // One declaration per Conflict, in the order of the stored set, all handed over in a single
    // mutation, so the Conflicts are settled together.
    std::vector<ConflictResolutionSpec> declarations;
    const integration::ConflictSet set = conflict_set(applied);
    for (const integration::ConflictRecord& conflict : set.conflicts()) declarations.push_back(declare(conflict));
    return must(resolve_integration_conflicts(lab.repo(), applied.run.run_id, actor, std::move(declarations), lab.key(),
                                              lab.installer))
        .view;
  }
  // The Conflict taken from its first source.
  static ConflictResolutionSpec from_source(const integration::ConflictRecord& conflict,
                                            std::vector<provenance::RationaleId> rationales = {}) {
    // The selected Run and the resolved entry are taken from the same source and so agree with
    // each other. For `s2` at "k" this is the entry with "k two".
    const integration::ConflictSource& source = conflict.sources().front();
    return {.fingerprint = conflict.fingerprint(),
            .method = integration::ResolutionMethod::Source,
            .selected_source_run_id = source.candidate_run_id(),
            .resolved_entry = source.result_entry(),
            .rationale_ids = std::move(rationales)};
  }
  // Names no source Run and no Rationales, and takes the destination's entry: for "k" the one with
  // "k main".
  static ConflictResolutionSpec keep_current(const integration::ConflictRecord& conflict) {
    return {.fingerprint = conflict.fingerprint(),
            .method = integration::ResolutionMethod::Current,
            .resolved_entry = conflict.destination_entry()};
  }
  // Completes an Integration Run as a Candidate with its output.
  void complete_candidate(const IntegrationRunView& view) {
    // A resolution's Checkpoint comes first, because an application that ended in Conflicts has no
    // result of its own. Without a resolution the application must have succeeded, or there is
    // nothing to dereference.
    const id::ObjectId result =
        view.resolution ? view.resolution->result_checkpoint_id : *view.application->result_checkpoint_id;
    must(complete_run_candidate_idempotent(lab.repo(), view.run.run_id, result, lab.key(), lab.installer));
  }
  provenance::RationaleId rationale(const history::ActorId& actor, provenance::ProvenanceSubject subject,
                                    const std::string& text) {
    // The kind is fixed to "note", which the epistemic facts show as "rationale:note"; only the
    // text tells one Rationale from another there.
    return must(attach_rationale(lab.repo(),
                                 {.actor = actor, .subject = std::move(subject), .kind = "note", .text = text},
                                 lab.key(), lab.installer))
        .view.rationale_id;
  }
  // The number of entries is what distinguishes two Manifests on the same subject: a fact's
  // summary gives the count and not the texts.
  provenance::ContextManifestId manifest(provenance::ProvenanceSubject subject, std::size_t entries) {
    std::vector<provenance::ContextEntry> listed;
    for (std::size_t i = 0; i < entries; ++i)
      listed.push_back(
          provenance::ContextEntry::make("doc", "entry " + std::to_string(i), std::nullopt, std::nullopt).value());
    return must(attach_context_manifest(lab.repo(), alice, std::move(subject), std::move(listed), lab.key(),
                                        lab.installer))
        .view.context_manifest_id;
  }
  // Run and Checkpoint are chosen separately, so a test can attach one Run's Evidence to a
  // Checkpoint that another Run captured.
  evidence::EvidenceId evidence(const history::RunId& run, const id::ObjectId& checkpoint) {
    return must(attach_evidence_idempotent(lab.repo(),
                                           {.producer = alice,
                                            .run = run,
                                            .checkpoint = checkpoint,
                                            .type = "test",
                                            .result = "pass",
                                            .command = std::nullopt,
                                            .artifact = std::nullopt},
                                           lab.key(), lab.installer))
        .mutation.subject;
  }

  // ---- Workspace history ----

  capture_policy::CapturePolicy store_policy() {
    // The directories "x" and "x/y" are listed beside the file "x/y/z". A test that puts a new
    // name into files() has to add it here too, or the policy no longer covers every path.
    capture_policy::CapturePolicy tracked =
        capture_policy::CapturePolicy::make({"a", "k", "m", "n", "x", "x/y", "x/y/z"}, {}).value();
    lab.lab.put(tracked);
    return tracked;
  }
  // Records a capture of `workspace` by `run` into `captured` on `parent`.
  id::ObjectId capture(const history::RunId& run, const workspace::WorkspaceId& workspace, const id::ObjectId& captured,
                       const id::ObjectId& parent) {
    // Counted from the captured Checkpoint itself, so the numbers in the event agree with the Tree
    // it names.
    const checkpoint::MaterializeStats stats = checkpoint::inspect_checkpoint(lab.repo(), captured).value().stats;
    // The request digest covers the Run, workspace, parent and policy, but not the captured
    // Checkpoint. These four must stay the same values as in the event's fields.
    return append(history::WorkspaceCheckpointCaptured{
        run,
        workspace,
        captured,
        parent,
        policy.id(),
        {stats.regular_files, stats.directories, stats.symlinks, stats.file_bytes, 0, 0},
        lab.lab.mutation(actor_of(run),
                         operation::workspace_capture_request_digest(run, workspace, parent, policy.id()),
                         workspace_key())});
  }
  // Records a restore of `path` in `workspace` of `run` from `source`, as
  // the entry `source` holds there (none: the path is removed).
  id::ObjectId restore(const history::RunId& run, const workspace::WorkspaceId& workspace, const id::ObjectId& source,
                       const std::string& path) {
    // Stays empty when `source` has nothing at `path`, which records a removal. Any held kind
    // other than "file" and "symlink" is recorded as a directory.
    std::optional<history::RestoredPathEntry> entry;
    if (const auto held = diff::checkpoint_path_entry(lab.repo(), source, path).value())
      entry = history::RestoredPathEntry::make(held->kind == "file"      ? object::EntryKind::File
                                               : held->kind == "symlink" ? object::EntryKind::Symlink
                                                                         : object::EntryKind::Directory,
                                               held->executable, held->object_id)
                  .value();
    // Here the digest covers the path as well, but not the entry, which follows from the source
    // Checkpoint and the path.
    return append(history::WorkspacePathRestored{
        run, workspace, source, policy.id(), path, entry,
        lab.lab.mutation(actor_of(run),
                         operation::workspace_restore_request_digest(run, workspace, source, policy.id(), path),
                         workspace_key())});
  }
  id::ObjectId append(history::EventPayload payload) {
    // The Session is local to one append, so every capture and restore is written on its own, in
    // the order the test calls them.
    Session session(lab.lab);
    return must(session.append(std::move(payload)));
  }
  // Read from the recorded Run, so a capture or restore is attributed to the Actor who owns that
  // Run. The Run must already be in the history.
  history::ActorId actor_of(const history::RunId& run) { return snapshot().runs.at(run).run.actor(); }
  // The counter is raised before use, so the first key is "workspace-key-1" and no two events of
  // one lab share a key, even when the same restore is recorded twice.
  std::string workspace_key() { return "workspace-key-" + std::to_string(++workspace_keys_); }

  // The lock is held until loading has finished. Each call reads the history afresh, so a snapshot
  // kept by a test does not show what is appended later.
  LedgerSnapshot snapshot() {
    const HistoryLock lock = lock_repository_control_with(lab.repo(), false).value();
    return load_history_locked(lab.repo()).value();
  }

 private:
  // Declared last and therefore initialised last: a member initialiser above must not call
  // capture() or restore(), which would raise the counter before it is set.
  int workspace_keys_ = 0;
};

}  // namespace quorl::ledger::test
