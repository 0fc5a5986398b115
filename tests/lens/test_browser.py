"""The web application in headless Chromium, over the built program in a
scratch repository, opened the way a user opens it: through the launch page
the opener receives."""

from __future__ import annotations

import json
import os
import shutil
import signal
import sys
import tempfile
import unittest
from pathlib import Path

import support
from support import Inspector, scratch_repository, wait_until, write_script

try:
    import selenium  # noqa: F401
except ImportError:
    # Debian's package installs for the system interpreter; its pure-Python
    # modules serve any 3.11 interpreter.
    sys.path.append("/usr/lib/python3/dist-packages")

try:
    from selenium import webdriver
    from selenium.common.exceptions import NoAlertPresentException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    webdriver = None

CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver")
HOSTILE_INTENT = "<img src=x onerror=alert(1)>"
RECORD_VIOLATIONS = """
window.__violations = [];
document.addEventListener('securitypolicyviolation', (event) => {
  window.__violations.push(event.violatedDirective + ' ' + event.blockedURI);
});
"""


@unittest.skipUnless(support.QZ, "QUORL_QZ names the program under test")
@unittest.skipUnless(webdriver and CHROMIUM and DRIVER, "needs chromium, chromium-driver and python3-selenium")
class BrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        cls.temp = tempfile.TemporaryDirectory()
        cls.dir = Path(cls.temp.name)
        cls.ids = scratch_repository(cls.dir, intent=HOSTILE_INTENT)
        cls.screens = support.OUTPUT_DIR / "browser"
        cls.screens.mkdir(parents=True, exist_ok=True)
        cls.record = cls.dir / "opened.json"
        opener = write_script(cls.dir / "opener", f"""
            import json, sys
            json.dump(sys.argv, open({str(cls.record)!r} + ".tmp", "w"))
            import os; os.rename({str(cls.record)!r} + ".tmp", {str(cls.record)!r})
        """)
        cls.inspector = Inspector(Path(cls.ids["root"]), support.QZ, "--port", "0", "--open-command", str(opener))
        cls.port = json.loads(cls.inspector.line)["data"]["port"]
        assert wait_until(cls.record.exists)
        cls.launch_page = json.loads(cls.record.read_text())[1]

        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for argument in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                         "--window-size=1280,900", f"--user-data-dir={cls.dir / 'profile'}",
                         "--allow-file-access-from-files"):
            options.add_argument(argument)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        cls.driver = webdriver.Chrome(service=Service(executable_path=DRIVER), options=options)
        cls.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": RECORD_VIOLATIONS})

    @classmethod
    def tearDownClass(cls) -> None:
        cls.driver.quit()
        cls.inspector.stop(signal.SIGTERM)
        cls.inspector.kill()
        cls.temp.cleanup()

    # -- helpers ---------------------------------------------------------------

    def wait_for(self, predicate, timeout: float = 15):
        return WebDriverWait(self.driver, timeout, poll_frequency=0.05).until(lambda driver: predicate())

    def view_text(self) -> str:
        # Badges are upper-cased by the style sheet: compare without case.
        return self.driver.find_element(By.ID, "view").text.lower()

    def wait_for_heading(self, text: str) -> None:
        self.wait_for(lambda: any(text in h.text for h in self.driver.find_elements(By.CSS_SELECTOR, "#view h1")))

    def click_button(self, label: str, within: str = "#view") -> None:
        for candidate in self.driver.find_elements(By.CSS_SELECTOR, f"{within} button"):
            if candidate.text.strip() == label:
                candidate.click()
                return
        self.fail(f"no button {label!r}")

    def nav(self, view: str) -> None:
        self.driver.find_element(By.CSS_SELECTOR, f'.primary-nav [data-view="{view}"]').click()

    def screenshot(self, name: str) -> None:
        self.driver.save_screenshot(str(self.screens / f"{name}.png"))

    # -- the walk ----------------------------------------------------------------

    def test_walk_through_every_view(self) -> None:
        driver = self.driver
        driver.get(self.launch_page)
        self.wait_for(lambda: driver.find_element(By.ID, "repository-name").text == "scratch")
        self.assertEqual(driver.current_url, f"http://127.0.0.1:{self.port}/")
        self.assertEqual(driver.title, "scratch · QUORL Lens")
        self.wait_for_heading("Bounded repository overview")
        self.screenshot("overview")

        self.nav("changes")
        self.wait_for_heading("Changes")
        self.wait_for(lambda: len(driver.find_elements(By.CSS_SELECTOR, "#view article.card")) == 2)
        self.screenshot("changes")
        headings = [h.text for h in driver.find_elements(By.CSS_SELECTOR, "#view article.card h3")]
        self.assertIn(HOSTILE_INTENT, headings)
        self.assertEqual(driver.find_elements(By.CSS_SELECTOR, "#view img"), [])

        card = next(c for c in driver.find_elements(By.CSS_SELECTOR, "#view article.card")
                    if c.find_element(By.TAG_NAME, "h3").text == HOSTILE_INTENT)
        card.find_element(By.XPATH, ".//button[normalize-space()='Open Change']").click()
        self.wait_for_heading(HOSTILE_INTENT)
        self.wait_for(lambda: "selected candidate" in self.view_text())
        self.assertIn("candidate selected", self.view_text())
        self.assertEqual(driver.find_elements(By.CSS_SELECTOR, "#view img"), [])
        self.screenshot("change")

        self.click_button("Open Run")
        self.wait_for(lambda: "run · run · " in self.view_text())
        self.wait_for(lambda: "test" in self.view_text() and "evidence" in self.view_text())
        self.screenshot("run")
        self.click_button("← Back to Change")
        self.wait_for_heading(HOSTILE_INTENT)

        self.nav("events")
        self.wait_for_heading("Events")
        self.wait_for(lambda: "change accepted" in self.view_text() or "change created" in self.view_text())
        self.screenshot("events")

        self.nav("selections")
        self.wait_for_heading("Selections")
        self.wait_for(lambda: "selection for change · " in self.view_text())
        self.screenshot("selections")

        self.nav("integrity")
        self.wait_for_heading("Verify repository authority")
        self.assertIn("not run in this session", self.view_text())
        self.click_button("Run fsck")
        self.wait_for(lambda: "quorl fsck passed for immutable repository authority." in self.view_text())
        self.assertTrue(driver.find_elements(By.CSS_SELECTOR, "#view .badge.healthy"))
        self.screenshot("fsck")

        driver.find_element(By.ID, "global-technical").click()
        self.wait_for(lambda: driver.find_element(By.ID, "technical-dialog").get_attribute("open") is not None)
        self.assertEqual(driver.find_element(By.ID, "technical-title").text, "Current view")
        self.assertIn('"healthy": true', driver.find_element(By.ID, "technical-json").text)
        self.screenshot("technical")
        driver.find_element(By.ID, "technical-close").click()
        self.wait_for(lambda: driver.find_element(By.ID, "technical-dialog").get_attribute("open") is None)

        self.nav("overview")
        self.wait_for_heading("Bounded repository overview")
        self.wait_for(lambda: "quorl fsck passed" in self.view_text())

        driver.refresh()
        self.wait_for(lambda: driver.find_element(By.ID, "repository-name").text == "scratch")

        with self.assertRaises(NoAlertPresentException):
            driver.switch_to.alert.text
        self.assertEqual(driver.execute_script("return window.__violations"), [])
        problems = [entry for entry in driver.get_log("browser") if entry["level"] in ("SEVERE", "WARNING")]
        self.assertEqual(problems, [])

        # A fresh tab has neither the fragment nor the tab's stored token.
        driver.switch_to.new_window("tab")
        driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": RECORD_VIOLATIONS})
        driver.get(f"http://127.0.0.1:{self.port}/")
        self.wait_for(lambda: "launch token missing" in self.view_text())
        self.assertIn("restart quorl lens and open the complete one-time url printed in the terminal.",
                      self.view_text())
        self.assertNotIn("try again", self.view_text())
        self.screenshot("token-missing")
        self.assertEqual(driver.execute_script("return window.__violations"), [])


if __name__ == "__main__":
    unittest.main()
