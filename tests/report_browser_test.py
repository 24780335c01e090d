"""The web report of ombrel-scan in a real browser: headless Chromium, driven by Selenium,
loads the report of a small folder from file:// and checks its index, sorting, filters, a
detail view, the hostile names and the browser's log; then a report of 100,000 records
keeps its table to the rows in view. Screenshots of both views are saved in OUTPUT_DIR.

Usage: report_browser_test.py OMBREL_SCAN EXAMPLES_DIR OUTPUT_DIR
Exits 77 (CTest's skip) when Chromium, its driver or Selenium is missing."""

import json
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
try:
    from selenium import webdriver
    from selenium.common.exceptions import NoAlertPresentException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
except ImportError:
    print("selenium is not installed: skipped")
    sys.exit(SKIP)

CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver")
if not CHROMIUM or not DRIVER:
    print("chromium or chromedriver is not installed: skipped")
    sys.exit(SKIP)

SCANNER, EXAMPLES, OUTPUT = [os.path.abspath(a) for a in sys.argv[1:4]]

# Names that would run script if a page put them in as markup; each would set a flag.
HOSTILE = [
    '<img src=x onerror="window.__pwned=1">.ppm',
    "<svg onload=window.__pwned=2>.ppm",
    "\"quote's\" & <b>bold.ppm",
]
NOT_UTF8 = b"bytes-\xff\xfe.ppm"
LONG_NAME = "long-" + "x" * 200 + ".ppm"
BROKEN = "broken.png"
PASTED = "pasted.ppm"


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    magic, width, height, maxval, pixels = data.split(maxsplit=4)
    assert magic == b"P6" and maxval == b"255"
    return int(width), int(height), bytearray(pixels)


def write_ppm(path, width, height, pixels):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height) + bytes(pixels))


def paste(target, target_width, source, source_width, left, top, width, height, x, y):
    """Copies the source's width x height pixels at (left, top) to (x, y) of the target."""
    for row in range(height):
        s = ((top + row) * source_width + left) * 3
        t = ((y + row) * target_width + x) * 3
        target[t:t + width * 3] = source[s:s + width * 3]


def pasted_image(path):
    """Two decoded pictures side by side, a patch of the decode pasted off its grid and a
    never-compressed patch pasted in: an image with regions to outline."""
    w, h, decoded = read_ppm(os.path.join(EXAMPLES, "decoded-q75.ppm"))
    _, _, original = read_ppm(os.path.join(EXAMPLES, "original.ppm"))
    wide = bytearray(2 * w * h * 3)
    paste(wide, 2 * w, decoded, w, 0, 0, w, h, 0, 0)
    paste(wide, 2 * w, decoded, w, 0, 0, w, h, w, 0)
    paste(wide, 2 * w, decoded, w, 19, 13, 96, 96, 376, 64)
    paste(wide, 2 * w, original, w, 100, 60, 88, 88, 76, 52)
    write_ppm(path, 2 * w, h, wide)


def make_fixture(root):
    """A folder of decoded and never-compressed PPMs under hostile and long names, a JPEG
    when cjpeg is there, and a broken PNG named on the command line."""
    folder = os.path.join(root, "in")
    deep = os.path.join(folder, *(["a-rather-long-folder-name"] * 8))
    os.makedirs(deep)
    decoded = os.path.join(EXAMPLES, "decoded-q75.ppm")
    original = os.path.join(EXAMPLES, "original.ppm")
    shutil.copy(decoded, os.path.join(folder, HOSTILE[0]))
    shutil.copy(decoded, os.path.join(folder, HOSTILE[1]))
    shutil.copy(original, os.path.join(folder, HOSTILE[2]))
    shutil.copy(decoded, os.path.join(os.fsencode(folder), NOT_UTF8))
    shutil.copy(original, os.path.join(deep, LONG_NAME))
    pasted_image(os.path.join(folder, PASTED))
    cjpeg = shutil.which("cjpeg")
    if cjpeg:
        with open(original, "rb") as src, open(os.path.join(folder, "photo.jpg"), "wb") as out:
            subprocess.run([cjpeg, "-quality", "60"], stdin=src, stdout=out, check=True)
    broken = os.path.join(root, BROKEN)
    with open(broken, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n not really")
    return ["in", BROKEN]  # relative to root, where the scan runs: the report shows them so


def scan(paths, report, cwd):
    run = subprocess.run([SCANNER, "-q", "--history", "--format", "jsonl", "--report", report]
                         + paths, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         check=False)
    check(run.returncode == 1, "the scan of a broken file ends with status 1, got %d: %s"
          % (run.returncode, run.stderr.decode(errors="replace")))
    return [json.loads(line) for line in run.stdout.decode().splitlines()]


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ["--headless=new", "--no-sandbox", "--disable-gpu",
                     "--window-size=1400,1000", "--disable-dev-shm-usage"]:
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(DRIVER), options=options)


def column_texts(driver, column):
    rows = visible_rows(driver)
    return [row.find_elements(By.CSS_SELECTOR, ":scope > div")[column].text for row in rows]


def visible_rows(driver):
    rows = driver.find_elements(By.CSS_SELECTOR, "#table-body .row:not([hidden])")
    return sorted(rows, key=lambda r: float(r.value_of_css_property("top").rstrip("px")))


def no_script_ran(driver, where):
    check(driver.execute_script("return window.__pwned === undefined"),
          "a file name ran script (%s)" % where)
    try:
        driver.switch_to.alert
        fail("an alert opened (%s)" % where)
    except NoAlertPresentException:
        pass
    check(not driver.find_elements(By.CSS_SELECTOR, "#table-body img[src='x'], svg[onload]"),
          "a file name became an element (%s)" % where)


def errors_logged(driver):
    return [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]


QUALITY, VERDICT, PATH = 7, 4, 1


def check_report(driver, report, records):
    driver.get("file://" + os.path.join(report, "index.html"))
    # Row count: every record has a row, and the counts say so.
    rows = visible_rows(driver)
    check(len(rows) == len(records), "%d rows for %d records" % (len(rows), len(records)))
    check(driver.find_element(By.ID, "shown").text == "%d of %d shown" % (len(records),
                                                                          len(records)),
          "the shown count: " + driver.find_element(By.ID, "shown").text)
    check(driver.find_element(By.ID, "status").text == "",
          "a finished scan's report says nothing of an interruption")
    # The hostile names show as their own text.
    paths = column_texts(driver, PATH)
    for name in HOSTILE:
        check(any(p.endswith("/" + name) for p in paths), "the name %r shows as text" % name)
    check(any(p.endswith("/bytes-\ufffd\ufffd.ppm") for p in paths),
          "the non-UTF-8 name shows with U+FFFD")
    check(any(p.endswith(LONG_NAME) for p in paths) or any("a-rather-long" in p for p in paths),
          "the long path has its row")
    no_script_ran(driver, "index")
    driver.save_screenshot(os.path.join(OUTPUT, "report-index.png"))

    # Sort by quality: ascending, files without a quality last.
    driver.find_element(By.XPATH, "//div[@id='table-head']//button[text()='quality']").click()
    qualities = column_texts(driver, QUALITY)
    known = [int(q) for q in qualities if q]
    check(known == sorted(known) and qualities[:len(known)] == [str(q) for q in known],
          "sorted by quality: %r" % qualities)
    expected = sorted(r["jpeg_quality"] for r in records if r.get("jpeg_quality") is not None)
    check(known == expected, "the qualities shown %r, the records' %r" % (known, expected))
    driver.find_element(By.XPATH, "//div[@id='table-head']//button[text()='quality']").click()
    qualities = [int(q) for q in column_texts(driver, QUALITY) if q]
    check(qualities == sorted(qualities, reverse=True), "sorted down: %r" % qualities)

    # Filter YES.
    Select(driver.find_element(By.ID, "filter-verdict")).select_by_visible_text("YES")
    verdicts = column_texts(driver, VERDICT)
    yes = sum(1 for r in records if r.get("verdict") == "YES")
    check(yes > 0 and verdicts == ["YES"] * yes, "filtered YES: %r, %d expected"
          % (verdicts, yes))
    Select(driver.find_element(By.ID, "filter-verdict")).select_by_visible_text("all")

    # The broken file: a placeholder with its error, no image.
    broken_row = [r for r in visible_rows(driver) if r.text.find(BROKEN) >= 0]
    check(len(broken_row) == 1, "the broken file has one row")
    placeholder = broken_row[0].find_elements(By.CSS_SELECTOR, ".placeholder")
    error = next(r["error"] for r in records if r["path"].endswith(BROKEN))
    check(placeholder and placeholder[0].text.replace("\n", " ") == error,
          "the broken file's placeholder shows its error")

    # A detail view: the decoded image under the first hostile name.
    target = next(r for r in visible_rows(driver) if HOSTILE[0] in r.text)
    target.click()
    check(driver.find_element(By.ID, "detail-view").is_displayed(), "the detail view opened")
    check(driver.find_element(By.ID, "detail-path").text.endswith(HOSTILE[0]),
          "the detail view's title is the name as text")
    loaded = "return arguments[0].complete && arguments[0].naturalWidth > 0"
    image = driver.find_element(By.CSS_SELECTOR, "#image-frame img.image")
    the_map = driver.find_element(By.ID, "map-image")
    driver.execute_script("return new Promise(r => setTimeout(r, 300))")
    check(driver.execute_script(loaded, image), "the image shows")
    check(driver.execute_script(loaded, the_map), "the map shows")
    luma = driver.find_elements(By.CSS_SELECTOR, "#luma-steps td")
    record = next(r for r in records if r["path"].endswith(HOSTILE[0]))
    check([int(td.text) for td in luma] == record["jpeg_luma_steps"],
          "the luma step table holds the record's 64 steps")
    check(len(driver.find_elements(By.CSS_SELECTOR, "#chroma-steps td")) == 64,
          "a chroma step table")
    check("75" in driver.find_element(By.ID, "quality").text, "the quality shows")
    fields = {tr.find_elements(By.TAG_NAME, "td")[0].text:
              tr.find_elements(By.TAG_NAME, "td")[2].text
              for tr in driver.find_elements(By.CSS_SELECTOR, "#fields tbody tr")}
    check(set(fields) == set(record), "every field of the record, and no other: %r"
          % sorted(set(fields) ^ set(record)))
    check(all(fields.values()), "every field has its meaning")
    summary = driver.execute_script("return window.OMBREL_SUMMARY.fields")
    check(fields["jpeg_quality"] in [f["description"] for f in summary
                                     if f["name"] == "jpeg_quality"],
          "the meaning comes from the field table")
    no_script_ran(driver, "detail view")
    driver.save_screenshot(os.path.join(OUTPUT, "report-detail.png"))
    # The map over the image, with its slider.
    driver.find_element(By.CSS_SELECTOR, "input[name=views][value=over]").click()
    check(driver.find_elements(By.CSS_SELECTOR, "#image-frame #map-image"),
          "the map lies over the image")
    check(driver.find_element(By.ID, "opacity").is_displayed(), "the slider shows")
    driver.save_screenshot(os.path.join(OUTPUT, "report-detail-over.png"))
    # Back to the index, and to the pasted image, whose regions are outlined.
    driver.find_element(By.ID, "back").click()
    check(driver.find_element(By.ID, "index-view").is_displayed(), "back on the index")
    next(r for r in visible_rows(driver) if r.text.find(PASTED) >= 0).click()
    driver.find_element(By.CSS_SELECTOR, "input[name=views][value=side]").click()
    pasted = next(r for r in records if r["path"].endswith(PASTED))
    regions = pasted["jpeg_grid_regions"]
    check(len(regions) >= 2, "the pasted image has its regions: %r" % regions)
    labels = [t.text for t in driver.find_elements(By.CSS_SELECTOR, "#regions text")]
    check(len(labels) == len(regions), "one label per region: %r" % labels)
    for n, (label, region) in enumerate(zip(labels, regions)):
        origin = ("grid %d,%d" % (region["grid_x"], region["grid_y"])
                  if region["grid_x"] is not None else "no grid")
        check(label == "%d: %s" % (n + 1, origin), "region label %r for %r" % (label, region))
    driver.execute_script("return new Promise(r => setTimeout(r, 300))")
    driver.save_screenshot(os.path.join(OUTPUT, "report-detail-regions.png"))
    driver.find_element(By.ID, "back").click()
    errors = errors_logged(driver)
    check(not errors, "the page logged errors: %r" % errors)


def check_large(driver, root):
    """A report of 100,000 records: the page draws only the rows in view."""
    report = os.path.join(root, "large")
    shutil.copytree(os.path.join(root, "report"), report,
                    ignore=shutil.ignore_patterns("thumbs", "maps"))
    count = 100000
    verdicts = ["YES", "Maybe", "NO"]
    # In the record file's own form: one call a record, its JSON in a string.
    with open(os.path.join(report, "data.js")) as f:
        start = "".join(l for l in f.readlines() if not l.startswith("ombrel_record("))
    with open(os.path.join(report, "data.js"), "w") as f:
        f.write(start)
        for i in range(count):
            f.write("ombrel_record('" + json.dumps({"input": i, "layout": 0, "record": {
                "path": "set/%06d.png" % i, "format": "png", "width": 640, "height": 480,
                "score": 1 + (i % 97) / 10, "verdict": verdicts[i % 3]}}) + "');\n")
    driver.get("file://" + os.path.join(report, "index.html"))
    rows = driver.find_elements(By.CSS_SELECTOR, "#table-body .row")
    check(0 < len(rows) < 200, "%d row elements for 100,000 records" % len(rows))
    check(driver.find_element(By.ID, "shown").text == "100000 of 100000 shown", "large count")
    driver.find_element(By.XPATH, "//div[@id='table-head']//button[text()='score']").click()
    driver.execute_script("document.getElementById('table-body').scrollTop = 2000000")
    driver.execute_script("return new Promise(r => requestAnimationFrame(() => r()))")
    rows = driver.find_elements(By.CSS_SELECTOR, "#table-body .row")
    check(len(rows) < 200, "scrolling keeps the rows few: %d" % len(rows))
    check(visible_rows(driver), "rows in view after a scroll")
    errors = errors_logged(driver)
    check(not errors, "the large report logged errors: %r" % errors)


def check_unfinished(driver, root):
    """The index of an interrupted scan's report says so, and so does one whose summary was
    never written (the scanner killed outright)."""
    report = os.path.join(root, "large")
    summary = os.path.join(report, "summary.js")
    with open(summary) as f:
        text = f.read()
    with open(summary, "w") as f:
        f.write(text.replace('"interrupted":false', '"interrupted":true')
                .replace('"scanned":', '"scanned":1,"was":'))
    driver.get("file://" + os.path.join(report, "index.html"))
    status = driver.find_element(By.ID, "status").text
    check(status.startswith("The scan was interrupted: 1 of "), "interrupted: %r" % status)
    os.remove(summary)
    driver.get("file://" + os.path.join(report, "index.html"))
    status = driver.find_element(By.ID, "status").text
    check(status.startswith("This report is incomplete"), "no summary: %r" % status)
    check(len(visible_rows(driver)) > 0, "an incomplete report still shows its records")


def main():
    os.makedirs(OUTPUT, exist_ok=True)
    root = tempfile.mkdtemp()
    try:
        paths = make_fixture(root)
        report = os.path.join(root, "report")
        records = scan(paths, report, root)
        driver = browser()
        try:
            check_report(driver, report, records)
            check_large(driver, root)
            check_unfinished(driver, root)
        finally:
            driver.quit()
    finally:
        shutil.rmtree(root)
    print("report in the browser: all checks passed; screenshots in " + OUTPUT)


main()
