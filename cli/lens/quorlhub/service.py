"""View payloads of the inspector, built from the command client's documents.

Each view is a JSON object with camel-case keys written in a fixed order, and
says what it was built from in its "meta" object: the commands run, the
classifications of its facts, and the bounds and usage of every navigation
page. The service adds no knowledge of its own: a field the commands do not
supply is shown as null or a fixed placeholder, never inferred.

Reads of pages and exact records are cached for a few seconds in a bounded
cache; concurrent identical reads share one command run. The cache lock is
never held while a command runs.
"""

from __future__ import annotations

import datetime as _dt
import os
import threading
import time

from .errors import NotFoundError
from .quorl import ListCollection, QuorlClient, validate_typed_id

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Callable
    from typing import Any

EVENT_LABELS = {
    "actor_registered": "Actor registered",
    "change_created": "Change created",
    "run_started": "Run started",
    "run_completed": "Run completed",
    "run_completed_candidate": "Candidate proposed",
    "run_failed": "Run failed",
    "lease_acquired": "Lease acquired",
    "lease_renewed": "Lease renewed",
    "lease_released": "Lease released",
    "intent_reserved": "Intent reserved",
    "intent_released": "Intent released",
    "evidence_attached": "Evidence attached",
    "change_accepted": "Change accepted",
    "change_selected": "Selection recorded",
    "change_rejected": "Change rejected",
    "change_superseded": "Change superseded",
    "capture_policy_set": "Capture Policy set",
    "workspace_checkpoint_captured": "Workspace Checkpoint captured",
    "workspace_path_restored": "Workspace path restored",
    "rationale_attached": "Rationale attached",
    "context_manifest_attached": "Context Manifest attached",
    "integration_run_started": "Integration Run started",
    "integration_applied": "Integration applied",
    "integration_conflicts_resolved": "Integration conflicts resolved",
    "relation_declared": "Relation declared",
    "tag_created": "Tag created",
}

CACHE_ENTRY_LIMIT = 64
PENDING_WAIT_SECONDS = 30.0
INTENT_PLACEHOLDER = "Change intent not recorded"
FSCK_COUNT_KEYS = ("blobs", "trees", "checkpoints", "actors", "changes", "runs", "events", "leases",
                   "intent_reservations", "evidence", "rationales", "selection_decisions")

# kind -> (identifier kind, client method, command identity)
RAW_KINDS = {
    "actor": ("actor", "actor_show", "actor.show"),
    "change": ("change", "change_show", "change.show"),
    "run": ("run", "run_show", "run.show"),
    "selection": ("event", "selection_show", "selection.show"),
    "checkpoint": ("checkpoint", "checkpoint_show", "checkpoint.show"),
    "evidence": ("evidence", "evidence_show", "evidence.show"),
    "event": ("event", "operation_show", "operation.show"),
}

_EPOCH = _dt.datetime(1970, 1, 1, tzinfo=_dt.timezone.utc)


def _is_int(value: Any) -> bool:
    return isinstance(value, int) and not isinstance(value, bool)


def _format_utc(instant: _dt.datetime) -> str:
    return instant.isoformat().replace("+00:00", "Z")


def _iso(timestamp: Any) -> str | None:
    """ISO 8601 UTC text of a {"seconds", "nanoseconds"} object, else null.

    An instant outside the years 1 to 9999 has no such text and is null too.
    """
    if not isinstance(timestamp, dict) or not _is_int(timestamp.get("seconds")):
        return None
    nanoseconds = timestamp.get("nanoseconds", 0)
    if not _is_int(nanoseconds):
        return None
    try:
        instant = _EPOCH + _dt.timedelta(seconds=timestamp["seconds"], microseconds=nanoseconds // 1000)
    except (OverflowError, ValueError):
        return None
    return _format_utc(instant)


def _now() -> str:
    return _format_utc(_dt.datetime.now(_dt.timezone.utc))


def _short(identity: Any, length: int = 12) -> str | None:
    """A presentation handle: "change · 0123456789ab" for a typed ID."""
    if not isinstance(identity, str):
        return None
    parts = identity.split(":")
    if len(parts) < 4:
        return identity[:length]
    return parts[0] + " \u00b7 " + parts[-1][:length]


def _record(item: Any) -> dict[str, Any]:
    outer = item.get("record") if isinstance(item, dict) else None
    inner = outer.get("record") if isinstance(outer, dict) else None
    return inner if isinstance(inner, dict) else {}


def _text(value: Any) -> str | None:
    return value if isinstance(value, str) else None


def _event_label(event_type: Any) -> str | None:
    if not isinstance(event_type, str):
        return None
    if event_type in EVENT_LABELS:
        return EVENT_LABELS[event_type]
    return " ".join(word[:1].upper() + word[1:] for word in event_type.replace("_", " ").split(" ") if word)


def _actor_view(actor_id: Any, names: dict[str, str] | None = None) -> dict[str, Any] | None:
    if not isinstance(actor_id, str):
        return None
    handle = _short(actor_id)
    known = (names or {}).get(actor_id)
    _, separator, tail = handle.partition(" \u00b7 ")
    return {"id": actor_id, "handle": handle, "name": known or "Actor " + (tail if separator else handle),
            "authenticated": False}


def _run_list_view(item: dict[str, Any]) -> dict[str, Any]:
    return {
        "id": _text(item.get("run_id")),
        "handle": _short(item.get("run_id")),
        "label": "Speculative Run" if item.get("mode") == "speculative" else "Run",
        "mode": item.get("mode"),
        "status": item.get("status"),
        "candidate": bool(item.get("candidate")),
        "startedAt": _iso(item.get("started_at")),
        "finishedAt": _iso(item.get("finished_at")),
    }


def _exact_run_view(data: dict[str, Any]) -> dict[str, Any]:
    listed = _run_list_view(data)
    return {
        "id": listed["id"], "handle": listed["handle"], "label": listed["label"], "mode": listed["mode"],
        "status": listed["status"], "candidate": listed["candidate"],
        "selected": None,
        "startedAt": listed["startedAt"], "finishedAt": listed["finishedAt"],
        "actor": _actor_view(data.get("actor_id")),
        "baseCheckpointId": _text(data.get("base_checkpoint_id")),
        "baseCheckpointHandle": _short(data.get("base_checkpoint_id")),
        "resultCheckpointId": _text(data.get("result_checkpoint_id")),
        "resultCheckpointHandle": _short(data.get("result_checkpoint_id")),
        "failureReason": _text(data.get("reason")),
        "classification": "authoritative",
    }


def _evidence_list_view(item: dict[str, Any]) -> dict[str, Any]:
    return {"id": _text(item.get("evidence_id")), "type": item.get("type"), "result": item.get("result"),
            "attachedAt": _iso(item.get("attached_at"))}


def _event_view(item: dict[str, Any]) -> dict[str, Any]:
    nested = _record(item)
    source = nested if nested else item
    event_type = source.get("event_type", source.get("type"))
    return {
        "id": _text(source.get("event_id")),
        "label": _event_label(event_type),
        "timestamp": _iso(source.get("timestamp")),
        "actorHandle": _short(source.get("actor_id")),
        "changeHandle": _short(source.get("change_id")),
        "runHandle": _short(source.get("run_id")),
    }


def _page(collection: ListCollection) -> dict[str, Any]:
    return {
        "count": collection.count,
        "limit": collection.limit,
        "offset": collection.offset,
        "returned": collection.returned,
        "truncated": collection.truncated,
        "previousOffset": None if collection.offset == 0 else max(0, collection.offset - collection.limit),
        "nextOffset": collection.next_offset,
    }


def _meta(pages: list[ListCollection], commands: list[str], classifications: list[str],
          complete: bool | None = None) -> dict[str, Any]:
    is_complete = complete if complete is not None else not pages
    return {
        "observedAt": _now(),
        "commands": list(commands),
        "snapshots": [],
        "selectorDigests": [],
        "projections": [page.projection for page in pages],
        "classifications": list(classifications),
        "bounds": [{"limit": page.limit, "offset": page.offset, "count": page.count} for page in pages],
        "usage": [{"items_returned": page.returned} for page in pages],
        "complete": is_complete,
        "authoritativeCoverage": not pages and is_complete,
        "truncated": any(page.truncated for page in pages),
        "crossSnapshot": False,
        "presentationComplete": is_complete,
        "enrichments": {},
    }


class _TTLCache:
    """A bounded map of short-lived views; one producer per key at a time."""

    def __init__(self, limit: int = CACHE_ENTRY_LIMIT, clock: Callable[[], float] = time.monotonic) -> None:
        self._limit = limit
        self._clock = clock
        self._entries: dict[str, tuple[float, Any]] = {}
        self._pending: dict[str, threading.Event] = {}
        self._lock = threading.Lock()

    def __len__(self) -> int:
        with self._lock:
            return len(self._entries)

    def __contains__(self, key: str) -> bool:
        with self._lock:
            return key in self._entries

    def get(self, key: str, ttl: float, producer: Callable[[], Any]) -> Any:
        while True:
            with self._lock:
                now = self._clock()
                for stale in [k for k, (expiry, _) in self._entries.items() if expiry <= now]:
                    del self._entries[stale]
                if key in self._entries:
                    return self._entries[key][1]
                signal = self._pending.get(key)
                if signal is None:
                    signal = threading.Event()
                    self._pending[key] = signal
                    break
            # Another request is producing this view: wait for it, then look
            # again (it may have failed, and then one waiter produces).
            signal.wait(PENDING_WAIT_SECONDS)
        try:
            value = producer()
            with self._lock:
                self._entries.pop(key, None)
                self._entries[key] = (self._clock() + ttl, value)
                while len(self._entries) > self._limit:
                    del self._entries[next(iter(self._entries))]
            return value
        finally:
            with self._lock:
                del self._pending[key]
            signal.set()


class QuorlHubService:
    """The inspector's views over one command client."""

    def __init__(self, client: QuorlClient) -> None:
        self.client = client
        self.cache = _TTLCache()

    # -- overview ------------------------------------------------------------

    def bootstrap(self) -> dict[str, Any]:
        return self.cache.get("bootstrap", 3, self._bootstrap)

    def _bootstrap(self) -> dict[str, Any]:
        load = self.client.load()
        capabilities = self.client.capabilities()
        installed_caps = load.get("capabilities") if isinstance(load.get("capabilities"), dict) else {}
        cli_version = capabilities.get("cli_version") or installed_caps.get("cli_version")
        repository_format = capabilities.get("repository_format")
        if not isinstance(repository_format, dict):
            repository_format = installed_caps.get("repository_format")
        if not isinstance(repository_format, dict):
            repository_format = {}
        interfaces = capabilities.get("interfaces")
        query_language = interfaces.get("query_language") if isinstance(interfaces, dict) else None
        root = str(self.client.repository)
        return {
            "repository": {"name": os.path.basename(root) or root, "path": root},
            "installed": {
                "cliVersion": cli_version,
                "machineEnvelope": 1,
                "repositoryFormat": repository_format,
                "queryLanguageVersions": query_language if isinstance(query_language, list) else [],
            },
            "accepted": {
                "state": "not_inspected",
                "intent": None, "changeId": None, "changeHandle": None, "runId": None, "runHandle": None,
                "checkpointId": None, "checkpointHandle": None, "decisionActorId": None, "updatedAt": None,
                "intentClassification": None,
                "canonicalProjection": {"authority": "not_loaded", "epistemic": "missing", "source": None},
            },
            "local": {
                "sourceState": "not_inspected", "canonicalState": "not_inspected", "recoveryState": "not_inspected",
                "appliedCheckpointId": None, "appliedEventId": None,
                "changeCount": 0, "changes": [], "warningCount": 0,
                "foreignMountCount": 0, "foreignMounts": [], "toolingMountCount": 0, "toolingMounts": [],
                "observedMountCount": 0,
                "summary": "Not inspected during bounded browsing",
            },
            "integrity": {"state": "not_run", "summary": "Integrity is checked only when you ask for it."},
            "meta": _meta([], ["load", "capabilities"], ["installed_guidance", "missing"]),
        }

    # -- top-level lists -----------------------------------------------------

    def changes(self, limit: int = 25, offset: int = 0) -> dict[str, Any]:
        return self.cache.get(f"changes:{limit}:{offset}", 4, lambda: self._changes(limit, offset))

    def _changes(self, limit: int, offset: int) -> dict[str, Any]:
        page = self.client.change_page(limit, offset)
        cards = []
        for number, item in enumerate(page.items, start=offset + 1):
            preview = item.get("intent_preview")
            cards.append({
                "number": number,
                "id": _text(item.get("change_id")),
                "intent": preview if isinstance(preview, str) and preview else INTENT_PLACEHOLDER,
                "intentTruncated": bool(item.get("intent_preview_truncated")),
                "status": item.get("status"),
                "createdAt": _iso(item.get("created_at")),
            })
        return {
            "changes": cards,
            "summary": {
                "count": page.count,
                "shown": len(cards),
                "ordering": "newest_first",
                "activeShown": sum(1 for card in cards if card["status"] in ("open", "active")),
                "acceptedShown": sum(1 for card in cards if card["status"] == "accepted"),
            },
            "page": _page(page),
            "meta": _meta([page], ["index.browse"], ["derived_index_projection", "declared"]),
        }

    def selections(self, limit: int = 25, offset: int = 0) -> dict[str, Any]:
        return self.cache.get(f"selections:{limit}:{offset}", 5, lambda: self._selections(limit, offset))

    def _selections(self, limit: int, offset: int) -> dict[str, Any]:
        page = self.client.selection_page(limit, offset)
        entries = []
        for number, item in enumerate(page.items, start=offset + 1):
            change_handle = _short(item.get("change_id"))
            entries.append({
                "number": number,
                "title": "Selection for " + change_handle if change_handle else "Change unavailable",
                "changeId": _text(item.get("change_id")),
                "runHandle": _short(item.get("selected_candidate_run_id")),
                "checkpointHandle": _short(item.get("target_checkpoint_id")),
                "eventId": _text(item.get("acceptance_event_id")),
                "acceptedAt": _iso(item.get("accepted_at")),
            })
        return {
            "selections": entries,
            "summary": {"shown": len(entries), "count": page.count, "ordering": "newest_first"},
            "page": _page(page),
            "meta": _meta([page], ["index.browse"], ["derived_index_projection", "decided"]),
        }

    def events(self, limit: int = 25, offset: int = 0) -> dict[str, Any]:
        return self.cache.get(f"events:{limit}:{offset}", 5, lambda: self._events(limit, offset))

    def _events(self, limit: int, offset: int) -> dict[str, Any]:
        page = self.client.log_page(None, None, limit, offset)
        views = [_event_view(item) for item in page.items]
        return {
            "events": views,
            "summary": {"shown": len(views), "count": page.count, "ordering": "newest_first"},
            "page": _page(page),
            "meta": _meta([page], ["index.browse"], ["derived_index_projection", "observed"]),
        }

    # -- one Change ----------------------------------------------------------

    def change(self, change_id: str) -> dict[str, Any]:
        validate_typed_id(change_id, "change")
        return self.cache.get(f"change:{change_id}", 5, lambda: self._change(change_id))

    def _change(self, change_id: str) -> dict[str, Any]:
        data = self.client.change_show(change_id)
        intent = data.get("intent")
        selection = None
        run_id, event_id = data.get("accepted_candidate_run_id"), data.get("decision_event_id")
        if isinstance(run_id, str) and isinstance(event_id, str):
            selection = {
                "eventId": event_id,
                "eventHandle": _short(event_id),
                "selectedRunId": run_id,
                "selectedRunHandle": _short(run_id),
                "acceptedAt": _iso(data.get("decided_at")),
                "decisionActor": _actor_view(data.get("decision_actor_id")),
            }
        return {
            "change": {
                "id": change_id,
                "handle": _short(change_id),
                "intent": intent if isinstance(intent, str) and intent else INTENT_PLACEHOLDER,
                "status": data.get("status"),
                "createdAt": _iso(data.get("created_at")),
                "createdBy": _actor_view(data.get("created_by_actor_id")),
                "decidedAt": _iso(data.get("decided_at")),
                "selection": selection,
                "decisionReason": _text(data.get("decision_reason")),
                "successorChangeId": _text(data.get("successor_change_id")),
                "classification": "authoritative",
            },
            "meta": _meta([], ["change.show"], ["declared", "observed", "decided", "authoritative"], complete=True),
        }

    def change_runs(self, change_id: str, limit: int = 25, offset: int = 0) -> dict[str, Any]:
        validate_typed_id(change_id, "change")
        return self.cache.get(f"change-runs:{change_id}:{limit}:{offset}", 5,
                              lambda: self._change_runs(change_id, limit, offset))

    def _change_runs(self, change_id: str, limit: int, offset: int) -> dict[str, Any]:
        page = self.client.run_page(change_id, limit, offset)
        runs = [_run_list_view(item) for item in page.items]
        return {
            "runs": runs,
            "summary": {"count": page.count, "shown": len(runs), "ordering": "newest_first"},
            "page": _page(page),
            "meta": _meta([page], ["index.browse"], ["observed", "derived_index_projection"]),
        }

    def change_events(self, change_id: str, limit: int = 25, offset: int = 0) -> dict[str, Any]:
        validate_typed_id(change_id, "change")
        return self.cache.get(f"change-events:{change_id}:{limit}:{offset}", 5,
                              lambda: self._change_events(change_id, limit, offset))

    def _change_events(self, change_id: str, limit: int, offset: int) -> dict[str, Any]:
        page = self.client.log_page(change_id, None, limit, offset)
        views = [_event_view(item) for item in page.items]
        return {
            "events": views,
            "summary": {"count": page.count, "shown": len(views), "ordering": "newest_first"},
            "page": _page(page),
            "meta": _meta([page], ["index.browse"], ["observed", "derived_index_projection"]),
        }

    # -- one Run -------------------------------------------------------------

    def run(self, run_id: str) -> dict[str, Any]:
        validate_typed_id(run_id, "run")
        return self.cache.get(f"run:{run_id}", 5, lambda: self._run(run_id))

    def _run(self, run_id: str) -> dict[str, Any]:
        data = self.client.run_show(run_id)
        return {
            "change": {"id": data["change_id"], "handle": _short(data["change_id"]),
                       "intent": "Open the Change to inspect its exact intent and decision."},
            "run": _exact_run_view(data),
            "meta": _meta([], ["run.show"], ["observed", "authoritative"], complete=True),
        }

    def run_evidence(self, run_id: str, limit: int = 25, offset: int = 0) -> dict[str, Any]:
        validate_typed_id(run_id, "run")
        return self.cache.get(f"run-evidence:{run_id}:{limit}:{offset}", 5,
                              lambda: self._run_evidence(run_id, limit, offset))

    def _run_evidence(self, run_id: str, limit: int, offset: int) -> dict[str, Any]:
        page = self.client.evidence_page(run_id, limit, offset)
        views = [_evidence_list_view(item) for item in page.items]
        return {
            "evidence": views,
            "summary": {"count": page.count, "shown": len(views), "ordering": "newest_first"},
            "page": _page(page),
            "meta": _meta([page], ["index.browse"], ["attested", "derived_index_projection"]),
        }

    # -- not cached ----------------------------------------------------------

    def integrity_check(self) -> dict[str, Any]:
        result = self.client.fsck()
        report = result["report"]
        healthy = bool(result["healthy"])
        counts = {key: value for key, value in report.items() if key in FSCK_COUNT_KEYS and _is_int(value)}
        issues = report.get("issues")
        return {
            "integrity": {
                "healthy": healthy,
                "objectsChecked": report.get("objects_checked"),
                "validObjects": report.get("valid_objects"),
                "issues": issues if isinstance(issues, list) else [],
                "counts": counts,
                "summary": ("QUORL fsck passed for immutable repository authority." if healthy else
                            "QUORL fsck reported integrity issues. This does not modify or repair the repository."),
            },
            "meta": _meta([], ["fsck"], ["authoritative", "observed"], complete=True),
        }

    def raw(self, kind: str, identity: str) -> dict[str, Any]:
        entry = RAW_KINDS.get(kind)
        if entry is None:
            raise NotFoundError("That technical record kind is not exposed by QuorlHub.")
        id_kind, method, command = entry
        validate_typed_id(identity, id_kind)
        record = getattr(self.client, method)(identity)
        return {"record": record, "meta": _meta([], [command], ["authoritative"], complete=True)}
