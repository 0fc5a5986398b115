"""The view service: shared helpers, view shapes and the bounded cache."""

from __future__ import annotations

import threading
import unittest

import support  # noqa: F401 - puts the package on the import path
from support import wait_until

from quorlhub.errors import BadRequestError, NotFoundError
from quorlhub.quorl import LIST_PROJECTION, ListCollection
from quorlhub.service import CACHE_ENTRY_LIMIT, QuorlHubService, _event_view, _iso, _short

CHANGE_ID = "change:v1:b3:" + "0123456789abcdef" * 4
RUN_ID = "run:v1:b3:" + "fedcba9876543210" * 4
EVENT_ID = "event:v1:b3:" + "1" * 64
ACTOR_ID = "actor:v1:b3:" + "2" * 64


def collection(items, limit=25, offset=0, count=None, truncated=False, next_offset=None) -> ListCollection:
    return ListCollection(items=items, projection=dict(LIST_PROJECTION), count=count if count is not None else len(items),
                          limit=limit, offset=offset, returned=len(items), truncated=truncated, next_offset=next_offset)


class FakeClient:
    repository = "/srv/repo"

    def __init__(self) -> None:
        self.calls = []

    def change_page(self, limit, offset):
        self.calls.append(("change_page", limit, offset))
        return collection([{"kind": "change", "change_id": CHANGE_ID, "status": "open", "intent_preview": "",
                            "created_at": {"seconds": 0, "nanoseconds": 0}}], limit, offset)

    def change_show(self, change_id):
        self.calls.append(("change_show", change_id))
        return {"change_id": change_id, "intent": "Do it", "status": "accepted", "decision_event_id": EVENT_ID,
                "created_by_actor_id": ACTOR_ID}


class HelpersTest(unittest.TestCase):
    def test_a_page_is_an_immutable_value(self) -> None:
        page = collection([{"kind": "change"}], count=3, truncated=True, next_offset=1)
        self.assertEqual(page, collection([{"kind": "change"}], count=3, truncated=True, next_offset=1))
        self.assertNotEqual(page, collection([{"kind": "change"}], count=4, truncated=True, next_offset=1))
        self.assertNotEqual(page, collection([], count=3))
        for name in ("items", "count", "next_offset", "other"):
            with self.subTest(name=name):
                with self.assertRaises(AttributeError):
                    setattr(page, name, None)
                with self.assertRaises(AttributeError):
                    delattr(page, name)
        self.assertEqual((page.count, page.limit, page.offset, page.returned, page.truncated, page.next_offset),
                         (3, 25, 0, 1, True, 1))

    def test_iso(self) -> None:
        cases = [
            ({"seconds": 0}, "1970-01-01T00:00:00Z"),
            ({"seconds": 1, "nanoseconds": 500_000_000}, "1970-01-01T00:00:01.500000Z"),
            ({"seconds": 1, "nanoseconds": 999}, "1970-01-01T00:00:01Z"),
            ({"seconds": 253402300799}, "9999-12-31T23:59:59Z"),
            ({"seconds": 253402300800}, None),
            ({"seconds": -62135596800}, "0001-01-01T00:00:00Z"),
            ({"seconds": -62135596801}, None),
            ({"seconds": 10**30}, None),
            ({"seconds": True}, None),
            ({"seconds": 1.5}, None),
            ({"seconds": 1, "nanoseconds": "x"}, None),
            ("1970-01-01", None),
            (None, None),
        ]
        for value, expected in cases:
            with self.subTest(value=value):
                self.assertEqual(_iso(value), expected)

    def test_short_handles(self) -> None:
        self.assertEqual(_short(CHANGE_ID), "change \u00b7 0123456789ab")
        self.assertEqual(_short(RUN_ID), "run \u00b7 fedcba987654")
        self.assertEqual(_short("a:b:c"), "a:b:c")
        self.assertEqual(_short("x" * 20), "x" * 12)
        self.assertIsNone(_short(None))

    def test_event_labels_and_nested_records(self) -> None:
        self.assertEqual(_event_view({"event_type": "foo_bar"})["label"], "Foo Bar")
        self.assertEqual(_event_view({"event_type": "change_selected"})["label"], "Selection recorded")
        nested = _event_view({"event_id": "outer", "record": {"record": {
            "event_id": EVENT_ID, "event_type": "run_started", "run_id": RUN_ID,
            "timestamp": {"seconds": 60, "nanoseconds": 0}}}})
        self.assertEqual(nested, {"id": EVENT_ID, "label": "Run started", "timestamp": "1970-01-01T00:01:00Z",
                                  "actorHandle": None, "changeHandle": None, "runHandle": "run \u00b7 fedcba987654"})


class ViewsTest(unittest.TestCase):
    def test_changes_view(self) -> None:
        service = QuorlHubService(FakeClient())
        view = service.changes(10, 10)
        self.assertEqual(list(view), ["changes", "summary", "page", "meta"])
        self.assertEqual(view["changes"], [{"number": 11, "id": CHANGE_ID, "intent": "Change intent not recorded",
                                            "intentTruncated": False, "status": "open",
                                            "createdAt": "1970-01-01T00:00:00Z"}])
        self.assertEqual(view["summary"], {"count": 1, "shown": 1, "ordering": "newest_first", "activeShown": 1,
                                           "acceptedShown": 0})
        self.assertEqual(view["page"]["previousOffset"], 0)
        meta = view["meta"]
        self.assertEqual(list(meta), ["observedAt", "commands", "snapshots", "selectorDigests", "projections",
                                      "classifications", "bounds", "usage", "complete", "authoritativeCoverage",
                                      "truncated", "crossSnapshot", "presentationComplete", "enrichments"])
        self.assertEqual(meta["commands"], ["index.browse"])
        self.assertEqual(meta["bounds"], [{"limit": 10, "offset": 10, "count": 1}])
        self.assertEqual((meta["complete"], meta["authoritativeCoverage"]), (False, False))
        self.assertIsNone(service.changes(25, 0)["page"]["previousOffset"])

    def test_change_without_accepted_run_has_no_selection(self) -> None:
        view = QuorlHubService(FakeClient()).change(CHANGE_ID)
        self.assertIsNone(view["change"]["selection"])
        self.assertEqual(view["change"]["createdBy"], {"id": ACTOR_ID, "handle": "actor \u00b7 222222222222",
                                                       "name": "Actor 222222222222", "authenticated": False})
        self.assertTrue(view["meta"]["complete"])

    def test_root_directory_is_named_by_itself(self) -> None:
        client = FakeClient()
        client.repository = "/"
        client.load = lambda: {"capabilities": {"cli_version": "9", "repository_format": {"v": 1}}}
        client.capabilities = lambda: {"cli_version": "", "interfaces": {"query_language": ["1"]}}
        view = QuorlHubService(client).bootstrap()
        self.assertEqual(view["repository"], {"name": "/", "path": "/"})
        self.assertEqual(view["installed"], {"cliVersion": "9", "machineEnvelope": 1, "repositoryFormat": {"v": 1},
                                             "queryLanguageVersions": ["1"]})

    def test_raw_kinds(self) -> None:
        service = QuorlHubService(FakeClient())
        with self.assertRaises(NotFoundError) as caught:
            service.raw("blob", CHANGE_ID)
        self.assertEqual(caught.exception.message, "That technical record kind is not exposed by QuorlHub.")
        with self.assertRaises(BadRequestError):
            service.raw("change", RUN_ID)
        view = service.raw("change", CHANGE_ID)
        self.assertEqual(view["meta"]["commands"], ["change.show"])
        self.assertEqual(view["record"]["intent"], "Do it")

    def test_identifiers_are_checked_before_the_cache(self) -> None:
        service = QuorlHubService(FakeClient())
        with self.assertRaises(BadRequestError):
            service.change(CHANGE_ID + "\n")
        self.assertEqual(len(service.cache), 0)


class CacheTest(unittest.TestCase):
    def test_identical_concurrent_reads_share_one_run(self) -> None:
        release = threading.Event()
        client = FakeClient()
        original = client.change_page

        entries = []

        def slow_page(limit, offset):
            entries.append(offset)
            release.wait(5)
            return original(limit, offset)

        client.change_page = slow_page
        service = QuorlHubService(client)
        results = []
        threads = [threading.Thread(target=lambda: results.append(service.changes())) for _ in range(2)]
        for thread in threads:
            thread.start()
        self.assertTrue(wait_until(lambda: entries == [0]))
        threading.Event().wait(0.2)
        self.assertEqual(entries, [0])
        release.set()
        for thread in threads:
            thread.join(5)
        self.assertEqual(len(client.calls), 1)
        self.assertEqual(len(results), 2)
        self.assertIs(results[0], results[1])

    def test_failed_producer_hands_over_to_a_waiter(self) -> None:
        entered, release = threading.Event(), threading.Event()
        attempts = []

        def producer():
            attempts.append(threading.current_thread().name)
            if len(attempts) == 1:
                entered.set()
                release.wait(5)
                raise RuntimeError("first attempt fails")
            return "second"

        cache = QuorlHubService(FakeClient()).cache
        outcome = {}

        def first():
            try:
                cache.get("k", 5, producer)
            except RuntimeError:
                outcome["first"] = "failed"

        def second():
            outcome["second"] = cache.get("k", 5, producer)

        one = threading.Thread(target=first)
        one.start()
        self.assertTrue(entered.wait(5))
        two = threading.Thread(target=second)
        two.start()
        threading.Event().wait(0.1)
        release.set()
        one.join(5)
        two.join(5)
        self.assertEqual(outcome, {"first": "failed", "second": "second"})
        self.assertEqual(len(attempts), 2)

    def test_oldest_view_is_evicted_past_the_bound(self) -> None:
        client = FakeClient()
        service = QuorlHubService(client)
        for offset in range(CACHE_ENTRY_LIMIT):
            service.changes(25, offset)
        self.assertIn("changes:25:0", service.cache)
        service.changes(25, CACHE_ENTRY_LIMIT)
        self.assertEqual(len(service.cache), CACHE_ENTRY_LIMIT)
        self.assertNotIn("changes:25:0", service.cache)
        self.assertIn("changes:25:1", service.cache)
        calls = len(client.calls)
        service.changes(25, 1)
        self.assertEqual(len(client.calls), calls)
        service.changes(25, 0)
        self.assertEqual(len(client.calls), calls + 1)

    def test_entries_expire(self) -> None:
        now = [100.0]
        service = QuorlHubService(FakeClient())
        service.cache._clock = lambda: now[0]
        first = service.changes()
        now[0] += 3.9
        self.assertIs(service.changes(), first)
        now[0] += 0.1
        self.assertIsNot(service.changes(), first)


if __name__ == "__main__":
    unittest.main()
