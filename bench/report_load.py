"""How long the index of a report takes to load in headless Chromium, for the report given
and for one of 100,000 records made from its records; and how long a sort and a filter of
the 100,000 take. Prints the medians of RUNS loads.

Usage: report_load.py REPORT_DIR"""

import json
import os
import re
import shutil
import statistics
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

RUNS = 5
LARGE = 100000


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for argument in ["--headless=new", "--no-sandbox", "--disable-gpu",
                     "--window-size=1400,1000", "--disable-dev-shm-usage"]:
        options.add_argument(argument)
    return webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)


def load(driver, report):
    """Seconds from the request to the table's first rows, by the clock of this script and by
    the page's own navigation timing (to the end of its load event)."""
    driver.get("about:blank")
    start = time.perf_counter()
    driver.get("file://" + os.path.join(report, "index.html"))
    while not driver.find_elements(By.CSS_SELECTOR, "#table-body .row:not([hidden])"):
        time.sleep(0.005)
    outside = time.perf_counter() - start
    inside = driver.execute_script(
        "const t = performance.getEntriesByType('navigation')[0]; return t.loadEventEnd;")
    return outside, inside / 1000


def timed_action(driver, action):
    start = time.perf_counter()
    action()
    driver.execute_script("return new Promise(r => requestAnimationFrame(() => r()))")
    return time.perf_counter() - start


def read_entries(report):
    """The entries of a report's record file: one line `ombrel_record('TEXT');` each, TEXT
    an entry's JSON in a single-quoted script string."""
    start, end = "ombrel_record('", "');"
    with open(os.path.join(report, "data.js")) as f:
        return [json.loads(re.sub(r"\\(.)", r"\1", l[len(start):-len(end)]))
                for l in f.read().splitlines() if l.startswith(start)]


def write_entries(path, entries):
    """A record file as ombrel-scan writes it."""
    with open(path, "w") as f:
        f.write("\"use strict\";\nwindow.OMBREL_RECORDS = [];\n"
                "function ombrel_record(text) { window.OMBREL_RECORDS.push(JSON.parse(text)); }\n")
        for entry in entries:
            text = json.dumps(entry, separators=(",", ":"))
            f.write("ombrel_record('" + text.replace("\\", "\\\\").replace("'", "\\'") + "');\n")


def large_copy(report, root):
    large = os.path.join(root, "large")
    os.makedirs(large)
    for name in ["index.html", "report.css", "report.js", "summary.js"]:
        shutil.copy(os.path.join(report, name), large)
    os.symlink(os.path.join(report, "thumbs"), os.path.join(large, "thumbs"))
    if os.path.isdir(os.path.join(report, "maps")):
        os.symlink(os.path.join(report, "maps"), os.path.join(large, "maps"))
    entries = read_entries(report)

    def copy(i):
        entry = dict(entries[i % len(entries)], input=i)
        entry["record"] = dict(entry["record"])
        entry["record"]["path"] = "copy-%06d/" % i + entry["record"]["path"]
        return entry
    write_entries(os.path.join(large, "data.js"), (copy(i) for i in range(LARGE)))
    return large, os.path.getsize(os.path.join(large, "data.js"))


def main():
    report = sys.argv[1]
    root = tempfile.mkdtemp()
    driver = browser()
    try:
        records = len(read_entries(report))
        rows = []
        for name, folder in [("the report", report)] + [("100,000 records", None)]:
            if folder is None:
                folder, size = large_copy(report, root)
                name += " (data.js %d MB)" % (size // 1000000)
            loads = [load(driver, folder) for _ in range(RUNS)]
            n = records if folder == report else LARGE
            rows.append((name, n, statistics.median(l[0] for l in loads),
                         statistics.median(l[1] for l in loads)))
        quality = "//div[@id='table-head']//button[text()='quality']"
        sorts = [timed_action(driver, lambda: driver.find_element(By.XPATH, quality).click())
                 for _ in range(RUNS)]
        verdict = Select(driver.find_element(By.ID, "filter-verdict"))
        filters = []
        for _ in range(RUNS):
            filters.append(timed_action(driver, lambda: verdict.select_by_visible_text("YES")))
            verdict.select_by_visible_text("all")
        print("| index of | records | loaded, to the first rows (s) | load event ended (s) |")
        print("|---|---:|---:|---:|")
        for name, n, outside, inside in rows:
            print("| %s | %d | %.3f | %.3f |" % (name, n, outside, inside))
        print()
        print("100,000 records: sort by quality %.0f ms, filter YES %.0f ms (medians of %d)"
              % (1000 * statistics.median(sorts), 1000 * statistics.median(filters), RUNS))
    finally:
        driver.quit()
        shutil.rmtree(root)


main()
