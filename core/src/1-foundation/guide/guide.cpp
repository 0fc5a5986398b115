/*
 * Holds the repository guide as one compile-time constant and derives everything else from it: the
 * text is handed out as a view, hashed whole, and the hash is spelled in hex. Because digest()
 * reads the same kText that repository_guide_text() returns, text and digest cannot drift apart.
 * Nothing is cached or changed at run time, so the functions may be called in any order.
 */
#include "guide/guide.hpp"

#include "id/id.hpp"

namespace quorl::guide {

namespace {

// Every byte counts, because digest() covers the whole literal: one changed space gives another
// digest, and a copy written earlier no longer matches. The text starts right after the opening
// parenthesis and its last newline stands before the closing one, so there is no blank first line
// and just one newline at the end. Only a parenthesis followed by GUIDE and a quote closes the
// literal, so quotes and backslashes inside need no escaping. The version in the first paragraph
// is plain text: keep it equal to kRepositoryGuideDocumentVersion by hand.
constexpr std::string_view kText = R"GUIDE(# Working with QUORL

This directory is a QUORL repository (guide version 4). QUORL is a version
control system for work done by people, AI agents, CI systems and other
tools side by side. It keeps exact source states and the causal story behind
them: who attempted what, from which base, with which result, and which
result was chosen.

Everything authoritative lives in `.quorl`, as immutable content-addressed
objects and Events. Never change `.quorl` by hand (the one exception is the
source tree of a Workspace, below); use the `quorl` command, or its short
name `qz`. This file is not authority: `quorl init` wrote it once into a
blank directory and will never overwrite it. Edit or delete it freely.

## The full contract

- `quorl load --human` prints the complete operating guide for agents;
  `quorl load` returns the same handoff as a JSON document.
- `quorl capabilities` lists the installed interfaces, formats and limits.
- `quorl schema list` and `quorl schema show ID` publish the exact JSON
  Schemas of every document.
- `quorl COMMAND --help` shows the options of any command.

Read `quorl load` before automating anything beyond the first steps below.

## Vocabulary

- Actor: a registered identity (a person, an agent, a CI job) that acts.
- Change: one durable objective, stated as an intent.
- Run: one Actor's attempt at a Change, started from an explicit immutable
  base Checkpoint.
- Checkpoint: an exact, immutable source state.
- Workspace: a retained working directory for one Run.
- Candidate: a completed Run published for selection.
- `main`: the canonical state. There is no mutable head: `main` moves only
  through recorded decisions, such as accepting a Candidate or applying an
  Integration.
- Leases and Intent Reservations coordinate parallel work; Evidence,
  Rationale and Context Manifests record validation, declared reasons and
  the context that was used; Tags name exact canonical states.

## First steps after init

Each write names an idempotency key of your choosing (KEY below; use a new
one per intended action).

1. Register yourself:
   `quorl actor register --type agent --name NAME --idempotency-key KEY`
2. Capture the starting state of this directory as a Checkpoint:
   `quorl checkpoint create --idempotency-key KEY`
3. State the objective:
   `quorl change create --actor ACTOR --intent TEXT --idempotency-key KEY`
4. Start an attempt from that Checkpoint:
   `quorl run start --change CHANGE --actor ACTOR --base-checkpoint CHECKPOINT --idempotency-key KEY`
5. Work in a Workspace and capture the result:
   `quorl workspace create --run RUN --idempotency-key KEY` reports the
   Workspace's path; edit the files there, then capture them with
   `quorl checkpoint create --workspace WORKSPACE --idempotency-key KEY`
6. Finish the Run, publishing it as a Candidate:
   `quorl run complete RUN --checkpoint CHECKPOINT --candidate --idempotency-key KEY`
   (or `quorl run fail RUN --idempotency-key KEY`)
7. Accept a Candidate, which advances `main`:
   `quorl change accept CHANGE --candidate RUN --actor ACTOR --idempotency-key KEY`
   together with its selection declarations (evaluated Candidates, criteria,
   used Evidence, used Rationale, or the flag saying each was not recorded).

To look around: `quorl log`, `quorl change list`, `quorl run show RUN`,
`quorl run context --run RUN`, `quorl explain`, `quorl local-operation list`,
`quorl lens`. To check the whole repository: `quorl fsck`.

## Rules worth knowing

- Retrying a write with the same key and the same request returns the
  recorded result, marked `"replayed": true`. The same key with a different
  request fails with `IDEMPOTENCY_KEY_CONFLICT`; nothing is changed.
- After a crash or a timeout, retry with the same key rather than a new one.
- Commands print one JSON envelope on standard output:
  `{"schema_version": 1, "command": ..., "ok": true, "data": ...}`, or
  `"ok": false` with an `"error"` carrying a stable `"code"`. `--human`
  prints text instead. Exit status: 0 success, 1 failure, 2 usage error.
- `--repository PATH` selects the repository from anywhere; otherwise it is
  found from the current directory upward.
- Writes guarded by the current `main` (`tag create`, `integration start`)
  take `--expected-main-event` and fail with a conflict when `main` has
  moved; read it again and decide.
- `.quorl/index.db` is a disposable query index; if it is damaged,
  `quorl index rebuild --idempotency-key KEY` rebuilds it from history.
)GUIDE";

}  // namespace

// The view points into static storage, so a caller may keep it for the life of the program without
// copying.
std::string_view repository_guide_text() { return kText; }

// In this namespace, digest is both this function and a namespace outside it. Before :: the
// compiler considers only namespaces and types, so digest::Hasher still resolves. No domain goes
// into the hash, unlike the identities from ObjectId::for_payload.
digest::Digest digest() { return digest::Hasher().update(kText).finish(); }

// Hashes the text anew on each call and spells it with the encoder that identity texts use.
std::string digest_hex() { return id::encode_hex(digest()); }

}  // namespace quorl::guide
