"""The inspector over the built program in a scratch repository."""

from __future__ import annotations

import json
import signal
import tempfile
import unittest
import urllib.parse
from pathlib import Path

import support
from support import Inspector, build_request, raw_exchange, scratch_repository

ISO = r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?Z$"


@unittest.skipUnless(support.QZ, "QUORL_QZ names the program under test")
class EndToEndTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        cls.temp = tempfile.TemporaryDirectory()
        cls.ids = scratch_repository(Path(cls.temp.name))
        cls.inspector = Inspector(Path(cls.ids["root"]), support.QZ, "--port", "0", "--no-open")
        data = json.loads(cls.inspector.line)["data"]
        cls.port = data["port"]
        cls.token = urllib.parse.unquote(data["url"].split("#token=")[1])

    @classmethod
    def tearDownClass(cls) -> None:
        status, _, err = cls.inspector.stop(signal.SIGTERM)
        cls.inspector.kill()
        cls.temp.cleanup()
        assert status == 0, err

    def get(self, target: str) -> dict:
        response = raw_exchange(self.port, build_request("GET", target, self.port,
                                                         [("X-QuorlHub-Token", self.token)]))
        body = json.loads(response.body)
        self.assertEqual(response.status, 200, body)
        return body

    def assert_page_meta(self, view: dict, classifications: list[str]) -> None:
        meta = view["meta"]
        self.assertEqual(meta["commands"], ["index.browse"])
        self.assertEqual(meta["classifications"], classifications)
        self.assertEqual(meta["projections"][0]["document"], "sqlite-history-navigation-page")
        self.assertEqual(len(meta["bounds"]), 1)
        self.assertFalse(meta["complete"])
        self.assertRegex(meta["observedAt"], ISO)

    def test_bootstrap(self) -> None:
        view = self.get("/api/bootstrap")
        self.assertEqual(view["repository"], {"name": "scratch", "path": self.ids["root"]})
        self.assertIsInstance(view["installed"]["cliVersion"], str)
        self.assertTrue(view["installed"]["cliVersion"])
        self.assertEqual(view["installed"]["machineEnvelope"], 1)
        self.assertEqual(view["meta"]["commands"], ["load", "capabilities"])
        self.assertEqual(view["integrity"]["state"], "not_run")

    def test_changes(self) -> None:
        view = self.get("/api/changes")
        self.assertEqual([card["id"] for card in view["changes"]], [self.ids["open_change"], self.ids["change"]])
        self.assertEqual([card["number"] for card in view["changes"]], [1, 2])
        self.assertEqual(view["changes"][1]["intent"], "Teach the parser new tricks")
        self.assertEqual(view["changes"][1]["status"], "accepted")
        self.assertRegex(view["changes"][0]["createdAt"], ISO)
        self.assertEqual(view["summary"]["acceptedShown"], 1)
        self.assertEqual(view["summary"]["shown"], 2)
        self.assertEqual(view["page"]["returned"], 2)
        self.assert_page_meta(view, ["derived_index_projection", "declared"])
        second = self.get("/api/changes?limit=1&offset=1")
        self.assertEqual([card["id"] for card in second["changes"]], [self.ids["change"]])
        self.assertEqual(second["page"]["previousOffset"], 0)

    def test_change_and_its_pages(self) -> None:
        change = self.get(f"/api/changes/{self.ids['change']}")["change"]
        self.assertEqual(change["intent"], "Teach the parser new tricks")
        self.assertEqual(change["status"], "accepted")
        self.assertEqual(change["createdBy"]["id"], self.ids["actor"])
        self.assertIsNotNone(change["selection"])
        self.assertEqual(change["selection"]["selectedRunId"], self.ids["run"])
        self.assertEqual(change["selection"]["eventId"], self.ids["selection_event"])
        self.assertIsNone(self.get(f"/api/changes/{self.ids['open_change']}")["change"]["selection"])

        runs = self.get(f"/api/changes/{self.ids['change']}/runs")
        self.assertEqual([run["id"] for run in runs["runs"]], [self.ids["run"]])
        self.assertTrue(runs["runs"][0]["candidate"])
        self.assertEqual(runs["runs"][0]["label"], "Run")
        self.assert_page_meta(runs, ["observed", "derived_index_projection"])

        events = self.get(f"/api/changes/{self.ids['change']}/events")
        labels = [event["label"] for event in events["events"]]
        self.assertIn("Change created", labels)
        self.assertTrue(all(event["changeHandle"] for event in events["events"]))

    def test_run_and_evidence(self) -> None:
        view = self.get(f"/api/runs/{self.ids['run']}")
        self.assertEqual(view["change"]["id"], self.ids["change"])
        run = view["run"]
        self.assertEqual(list(run), ["id", "handle", "label", "mode", "status", "candidate", "selected", "startedAt",
                                     "finishedAt", "actor", "baseCheckpointId", "baseCheckpointHandle",
                                     "resultCheckpointId", "resultCheckpointHandle", "failureReason",
                                     "classification"])
        self.assertEqual(run["baseCheckpointId"], self.ids["base"])
        self.assertEqual(run["resultCheckpointId"], self.ids["result"])
        self.assertEqual(run["actor"]["id"], self.ids["actor"])
        evidence = self.get(f"/api/runs/{self.ids['run']}/evidence")
        self.assertEqual(evidence["evidence"], [{"id": self.ids["evidence"], "type": "test", "result": "pass",
                                                 "attachedAt": evidence["evidence"][0]["attachedAt"]}])
        self.assertRegex(evidence["evidence"][0]["attachedAt"], ISO)
        self.assert_page_meta(evidence, ["attested", "derived_index_projection"])

    def test_selections_and_events(self) -> None:
        selections = self.get("/api/selections")
        self.assertEqual(len(selections["selections"]), 1)
        entry = selections["selections"][0]
        self.assertEqual(entry["changeId"], self.ids["change"])
        self.assertEqual(entry["eventId"], self.ids["selection_event"])
        self.assertTrue(entry["title"].startswith("Selection for change \u00b7 "))
        self.assert_page_meta(selections, ["derived_index_projection", "decided"])

        events = self.get("/api/events?limit=100")
        labels = {event["label"] for event in events["events"]}
        self.assertTrue({"Actor registered", "Change created", "Run started", "Evidence attached"} <= labels, labels)
        self.assertEqual(list(events["summary"]), ["shown", "count", "ordering"])
        self.assert_page_meta(events, ["derived_index_projection", "observed"])

    def test_fsck(self) -> None:
        headers = [("X-QuorlHub-Token", self.token), ("Origin", f"http://127.0.0.1:{self.port}"),
                   ("Sec-Fetch-Site", "same-origin"), ("Content-Type", "application/json"), ("Content-Length", "2")]
        response = raw_exchange(self.port, build_request("POST", "/api/fsck", self.port, headers) + b"{}")
        self.assertEqual(response.status, 200, response.body)
        integrity = json.loads(response.body)["integrity"]
        self.assertTrue(integrity["healthy"])
        self.assertEqual(integrity["issues"], [])
        self.assertEqual(integrity["objectsChecked"], integrity["validObjects"])
        self.assertGreater(integrity["counts"]["changes"], 0)
        self.assertNotIn("capture_policies", integrity["counts"])
        self.assertEqual(integrity["summary"], "QUORL fsck passed for immutable repository authority.")

    def test_exact_records(self) -> None:
        events = self.get("/api/events?limit=1")["events"]
        cases = [("actor", self.ids["actor"], "actor.show"), ("change", self.ids["change"], "change.show"),
                 ("run", self.ids["run"], "run.show"), ("selection", self.ids["selection_event"], "selection.show"),
                 ("checkpoint", self.ids["result"], "checkpoint.show"),
                 ("evidence", self.ids["evidence"], "evidence.show"), ("event", events[0]["id"], "operation.show")]
        for kind, identity, command in cases:
            with self.subTest(kind):
                view = self.get(f"/api/raw/{kind}/{urllib.parse.quote(identity, safe='')}")
                self.assertEqual(view["meta"]["commands"], [command])
                self.assertIsInstance(view["record"], dict)


if __name__ == "__main__":
    unittest.main()
