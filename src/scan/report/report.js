// The report's page: counts and charts, a table that renders only its visible rows, and a
// detail view per file. Every name and value from the records is set as text (textContent,
// attribute values), never parsed as markup.
(function () {
  "use strict";

  const ENTRIES = window.OMBREL_RECORDS || [];
  const SUMMARY = window.OMBREL_SUMMARY || null;
  const SVG = "http://www.w3.org/2000/svg";
  // Rows drawn beyond the visible ones, above and below, so that scrolling shows no gap.
  const OVERSCAN = 8;
  // The quality histogram's bins: 1-5, 6-10, ... 96-100.
  const QUALITY_BIN = 5;
  const STEP_SIDE = 8;

  const $ = (id) => document.getElementById(id);
  function el(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  }
  function svgEl(tag, attributes) {
    const e = document.createElementNS(SVG, tag);
    for (const [k, v] of Object.entries(attributes || {})) e.setAttribute(k, String(v));
    return e;
  }

  // The values a column shows and sorts by.
  const rec = (i) => ENTRIES[i].record;
  function verdictOf(r) { return r.error !== undefined ? "error" : r.verdict; }
  function gridOf(r) {
    if (!("jpeg_grid" in r)) return undefined;
    return r.jpeg_grid === null ? "null" : String(r.jpeg_grid);
  }
  function qualityOf(r) { return typeof r.jpeg_quality === "number" ? r.jpeg_quality : null; }
  function subsamplingOf(r) { return r.jpeg_subsampling == null ? "" : r.jpeg_subsampling; }
  function regionsOf(r) {
    return Array.isArray(r.jpeg_grid_regions) ? r.jpeg_grid_regions.length : null;
  }
  const GRID_TEXT = { "true": "yes", "false": "no", "null": "?" };
  const VERDICT_ORDER = { NO: 0, Maybe: 1, YES: 2, error: -1 };

  const COLUMNS = [
    { title: "", key: null, cell: thumbnailCell },
    { title: "path", key: (r) => r.path, text: (r) => r.path, cls: "path-cell" },
    { title: "format", key: (r) => r.format || "", text: (r) => r.format || "" },
    { title: "size", key: (r) => (r.width || 0) * (r.height || 0),
      text: (r) => (r.width ? r.width + "\u00d7" + r.height : ""), cls: "num" },
    { title: "verdict", key: (r) => VERDICT_ORDER[verdictOf(r)],
      text: (r) => r.verdict || "", cls: (r) => "v-" + (r.verdict || "none") },
    { title: "score", key: (r) => (typeof r.score === "number" ? r.score : null),
      text: (r) => (typeof r.score === "number" ? r.score.toFixed(3) : ""), cls: "num" },
    { title: "grid", key: gridOf, text: (r) => GRID_TEXT[gridOf(r)] || "" },
    { title: "quality", key: qualityOf, text: (r) => qualityOf(r) ?? "", cls: "num" },
    { title: "subsampling", key: subsamplingOf, text: subsamplingOf },
    { title: "regions", key: regionsOf, text: (r) => regionsOf(r) ?? "", cls: "num" },
    { title: "error", key: (r) => r.error || "", text: (r) => r.error || "", cls: "error" },
  ];

  // ---- Summary and counts ----

  function showStatus() {
    const status = $("status");
    if (!SUMMARY) {
      status.textContent = "This report is incomplete: the scan that wrote it did not finish " +
        "(its summary file is missing). " + ENTRIES.length + " records are shown.";
      return;
    }
    $("program").textContent = SUMMARY.program + (SUMMARY.history ? ", with --history" : "");
    if (SUMMARY.interrupted) {
      status.textContent = "The scan was interrupted: " + SUMMARY.scanned + " of " +
        SUMMARY.inputs + " inputs were scanned, and this report shows only those (" +
        SUMMARY.records + " records).";
    }
  }

  function tally(values) {
    const counts = new Map();
    for (const v of values) counts.set(v, (counts.get(v) || 0) + 1);
    return counts;
  }

  // Horizontal bars, one per label, in the order given.
  function barChart(title, labels, counts, classes) {
    const box = el("figure", "chart");
    box.appendChild(el("h3", null, title));
    const rowHeight = 16, labelWidth = 70, barWidth = 160, numberWidth = 60;
    const max = Math.max(1, ...labels.map((l) => counts.get(l) || 0));
    const svg = svgEl("svg", { width: labelWidth + barWidth + numberWidth,
      height: rowHeight * labels.length, role: "img" });
    labels.forEach((label, i) => {
      const n = counts.get(label) || 0;
      const y = i * rowHeight;
      const t = svgEl("text", { x: 0, y: y + 12 });
      t.textContent = label;
      svg.appendChild(t);
      const bar = svgEl("rect", { x: labelWidth, y: y + 2, height: rowHeight - 4,
        width: Math.max(n > 0 ? 1 : 0, (barWidth * n) / max) });
      bar.setAttribute("fill", classes[label] || "#607080");
      svg.appendChild(bar);
      const c = svgEl("text", { x: labelWidth + barWidth + 4, y: y + 12 });
      c.textContent = String(n);
      svg.appendChild(c);
    });
    box.appendChild(svg);
    return box;
  }

  // jpeg_quality in bins of QUALITY_BIN, 1 to 100.
  function qualityHistogram(qualities) {
    const box = el("figure", "chart");
    const known = qualities.filter((q) => q !== null);
    box.appendChild(el("h3", null, "jpeg_quality (" + known.length + " files)"));
    const bins = new Array(100 / QUALITY_BIN).fill(0);
    for (const q of known) bins[Math.min(bins.length - 1, Math.floor((q - 1) / QUALITY_BIN))]++;
    const barWidth = 9, height = 80, max = Math.max(1, ...bins);
    const svg = svgEl("svg", { width: bins.length * barWidth + 2, height: height + 16,
      role: "img" });
    bins.forEach((n, i) => {
      const h = (height * n) / max;
      const bar = svgEl("rect", { x: i * barWidth + 1, y: height - h, width: barWidth - 2,
        height: h, fill: "#0072b2" });
      const tip = svgEl("title");
      tip.textContent = (i * QUALITY_BIN + 1) + "-" + ((i + 1) * QUALITY_BIN) + ": " + n;
      bar.appendChild(tip);
      svg.appendChild(bar);
    });
    for (const q of [1, 50, 100]) {
      const t = svgEl("text", { x: Math.min(((q - 1) / QUALITY_BIN) * barWidth,
        bins.length * barWidth - 18), y: height + 13 });
      t.textContent = String(q);
      svg.appendChild(t);
    }
    box.appendChild(svg);
    return box;
  }

  function showCounts() {
    const records = ENTRIES.map((e) => e.record);
    const counts = $("counts");
    const total = el("figure", "chart");
    total.appendChild(el("h3", null, "Files"));
    total.appendChild(el("p", "total", records.length + " records"));
    counts.appendChild(total);
    const colours = { YES: "#b3261e", Maybe: "#a56a00", NO: "#2e6b30", error: "#777" };
    counts.appendChild(barChart("Verdict", ["YES", "Maybe", "NO", "error"],
      tally(records.map(verdictOf)), colours));
    counts.appendChild(barChart("Format", ["ppm", "png", "jpeg", "error"],
      tally(records.map((r) => r.format || "error")), {}));
    if (records.some((r) => "jpeg_grid" in r)) {
      const grids = tally(records.map(gridOf));
      const named = new Map([["yes", grids.get("true") || 0], ["no", grids.get("false") || 0],
        ["cannot tell", grids.get("null") || 0]]);
      counts.appendChild(barChart("jpeg_grid", ["yes", "no", "cannot tell"], named,
        { yes: "#0072b2", no: "#999" }));
    }
    counts.appendChild(qualityHistogram(records.map(qualityOf)));
  }

  // ---- The table ----

  let shown = [];  // the numbers of the entries that pass the filters, in the sort's order
  let sortColumn = -1;
  let sortDescending = false;
  const rowPool = [];

  function thumbnailCell(entry) {
    const r = entry.record;
    if (entry.thumbnail) {
      const img = el("img", "thumb");
      img.alt = "";
      img.src = entry.thumbnail;
      return img;
    }
    return el("div", "placeholder", r.error || entry.thumbnail_error || "no thumbnail");
  }

  function buildHead() {
    const head = $("table-head");
    COLUMNS.forEach((c, i) => {
      const cell = el("div");
      cell.setAttribute("role", "columnheader");
      if (c.key) {
        const b = el("button", null, c.title);
        b.type = "button";
        b.dataset.column = String(i);
        b.addEventListener("click", () => sortBy(i));
        cell.appendChild(b);
      }
      head.appendChild(cell);
    });
  }

  function compareKeys(a, b) {
    // Missing values last whatever the direction.
    if (a === null || a === undefined) return b === null || b === undefined ? 0 : 1;
    if (b === null || b === undefined) return -1;
    if (typeof a === "number" && typeof b === "number") return a - b;
    return String(a) < String(b) ? -1 : String(a) > String(b) ? 1 : 0;
  }

  function sortBy(column) {
    if (sortColumn === column) sortDescending = !sortDescending;
    else { sortColumn = column; sortDescending = false; }
    applySort();
    for (const b of document.querySelectorAll("#table-head button")) {
      b.removeAttribute("aria-sort");
      if (Number(b.dataset.column) === sortColumn) {
        b.setAttribute("aria-sort", sortDescending ? "descending" : "ascending");
      }
    }
    render(true);
  }

  function applySort() {
    if (sortColumn < 0) return;
    const key = COLUMNS[sortColumn].key;
    const keys = new Map();
    for (const i of shown) keys.set(i, key(rec(i)));
    const sign = sortDescending ? -1 : 1;
    shown.sort((a, b) => {
      const ka = keys.get(a), kb = keys.get(b);
      const missingA = ka === null || ka === undefined, missingB = kb === null || kb === undefined;
      if (missingA || missingB) return compareKeys(ka, kb) || a - b;
      return sign * compareKeys(ka, kb) || a - b;
    });
  }

  function numberOr(input, otherwise) {
    const v = input.value.trim();
    return v === "" || Number.isNaN(Number(v)) ? otherwise : Number(v);
  }

  function applyFilters() {
    const verdict = $("filter-verdict").value;
    const grid = $("filter-grid").value;
    const format = $("filter-format").value;
    const qmin = numberOr($("filter-qmin"), null);
    const qmax = numberOr($("filter-qmax"), null);
    const text = $("filter-path").value.toLowerCase();
    shown = [];
    for (let i = 0; i < ENTRIES.length; i++) {
      const r = rec(i);
      if (verdict && verdictOf(r) !== verdict) continue;
      if (grid && gridOf(r) !== grid) continue;
      if (format && r.format !== format) continue;
      if (qmin !== null || qmax !== null) {
        const q = qualityOf(r);
        if (q === null || (qmin !== null && q < qmin) || (qmax !== null && q > qmax)) continue;
      }
      if (text && !String(r.path).toLowerCase().includes(text)) continue;
      shown.push(i);
    }
    applySort();
    $("shown").textContent = shown.length + " of " + ENTRIES.length + " shown";
    render(true);
  }

  function rowHeight() {
    return parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--row")) || 52;
  }

  // Draws the rows in view only; the spacer gives the list its full height.
  function render(force) {
    const body = $("table-body");
    const h = rowHeight();
    $("table-spacer").style.height = shown.length * h + "px";
    const first = Math.max(0, Math.floor(body.scrollTop / h) - OVERSCAN);
    const last = Math.min(shown.length, Math.ceil((body.scrollTop + body.clientHeight) / h) +
      OVERSCAN);
    const needed = last - first;
    while (rowPool.length < needed) {
      const row = el("div", "row");
      row.setAttribute("role", "row");
      row.addEventListener("click", () => { location.hash = "file=" + row.dataset.entry; });
      body.appendChild(row);
      rowPool.push(row);
    }
    rowPool.forEach((row, k) => {
      if (k >= needed) { row.hidden = true; row.dataset.entry = ""; return; }
      const entry = shown[first + k];
      row.hidden = false;
      row.style.top = (first + k) * h + "px";
      if (!force && row.dataset.entry === String(entry)) return;
      row.dataset.entry = String(entry);
      row.replaceChildren();
      const r = rec(entry);
      for (const c of COLUMNS) {
        if (c.cell) { const cell = el("div"); cell.appendChild(c.cell(ENTRIES[entry])); row.appendChild(cell); continue; }
        const cls = typeof c.cls === "function" ? c.cls(r) : c.cls;
        const cell = el("div", cls, c.text(r));
        cell.setAttribute("role", "cell");
        if (c.title === "path" || c.title === "error") cell.title = cell.textContent;
        row.appendChild(cell);
      }
    });
  }

  // ---- The detail view ----

  function describedFields(entry) {
    const fields = SUMMARY ? SUMMARY.fields : [];
    const layout = SUMMARY && SUMMARY.layouts[entry.layout];
    const rows = [];
    const seen = new Set();
    if (layout) {
      for (const i of layout) {
        const f = fields[i];
        seen.add(f.name);
        rows.push([f.name, entry.record[f.name], f.description]);
      }
    }
    // Without a summary (an unfinished report) the values still show.
    for (const [name, value] of Object.entries(entry.record)) {
      if (!seen.has(name)) rows.push([name, value, ""]);
    }
    return rows;
  }

  function valueText(v) {
    if (v === null) return "null";
    if (typeof v === "object") return JSON.stringify(v);
    return String(v);
  }

  function stepTable(caption, steps) {
    const t = el("table", "steps");
    t.appendChild(el("caption", null, caption));
    for (let y = 0; y < STEP_SIDE; y++) {
      const tr = el("tr");
      for (let x = 0; x < STEP_SIDE; x++) tr.appendChild(el("td", null, steps[y * STEP_SIDE + x]));
      t.appendChild(tr);
    }
    return t;
  }

  // The image with the regions outlined, each labelled with its grid's origin.
  function imagePane(entry) {
    const r = entry.record;
    const pane = el("figure", "pane");
    if (!entry.thumbnail) {
      pane.appendChild(el("div", "placeholder big-placeholder",
        r.error || entry.thumbnail_error || "no thumbnail"));
      return pane;
    }
    const frame = el("div", "frame");
    frame.id = "image-frame";
    const img = el("img", "image");
    img.alt = "the image";
    img.src = entry.thumbnail;
    frame.appendChild(img);
    if (Array.isArray(r.jpeg_grid_regions) && r.width) {
      const svg = svgEl("svg", { viewBox: "0 0 " + r.width + " " + r.height,
        preserveAspectRatio: "none" });
      svg.id = "regions";
      r.jpeg_grid_regions.forEach((g, n) => {
        for (const cls of ["shadow", ""]) {
          const rect = svgEl("rect", { x: g.x, y: g.y, width: g.width, height: g.height });
          if (cls) rect.setAttribute("class", cls);
          svg.appendChild(rect);
        }
        const label = svgEl("text", { x: g.x + 4, y: g.y + 14,
          transform: "scale(1)" });
        label.textContent = (n + 1) + ": " + (g.grid_x === null ? "no grid" :
          "grid " + g.grid_x + "," + g.grid_y);
        svg.appendChild(label);
      });
      frame.appendChild(svg);
    }
    pane.appendChild(frame);
    pane.appendChild(el("figcaption", null, "The image" + (r.width ? " (" + r.width + "\u00d7" +
      r.height + ", shown from its thumbnail)" : "")));
    return pane;
  }

  // The grid map; over the image, its picture is scaled so that its image part covers the
  // image (the legend strip below it, and any widening for the legend, fall outside).
  function mapPane(entry, over) {
    const r = entry.record;
    const pane = el("figure", "pane");
    const frame = el("div", "frame");
    const img = el("img", "map");
    img.alt = "the grid map";
    img.id = "map-image";
    img.src = entry.map;
    frame.appendChild(img);
    if (over) {
      img.style.opacity = String($("opacity").value / 100);
      return img;
    }
    img.style.position = "static";
    img.style.width = "100%";
    pane.appendChild(frame);
    pane.appendChild(el("figcaption", null, "The grid map: blue cells vote for the main grid, " +
      "orange for another, regions outlined" + (r.jpeg_grid_map ? "" : "")));
    return pane;
  }

  function fitMapOver(img, r) {
    const place = () => {
      if (!img.naturalWidth || !r.width) return;
      img.style.width = (100 * img.naturalWidth) / r.width + "%";
    };
    if (img.complete) place(); else img.addEventListener("load", place);
  }

  function showViews(entry) {
    const views = $("views");
    views.replaceChildren();
    const over = document.querySelector("input[name=views]:checked").value === "over";
    $("opacity-label").hidden = !over || !entry.map;
    const image = imagePane(entry);
    views.appendChild(image);
    if (!entry.map) {
      if (SUMMARY && SUMMARY.history && !entry.record.error) {
        views.appendChild(el("p", null, "No grid map for this file."));
      }
      return;
    }
    if (over && entry.thumbnail) {
      const img = mapPane(entry, true);
      const frame = image.querySelector(".frame");
      frame.insertBefore(img, frame.querySelector("svg"));
      fitMapOver(img, entry.record);
    } else {
      views.appendChild(mapPane(entry, false));
    }
  }

  function showDetail(n) {
    const entry = ENTRIES[n];
    $("index-view").hidden = true;
    $("detail-view").hidden = false;
    const r = entry.record;
    $("detail-path").textContent = r.path;
    $("detail-verdict").textContent = r.error ? "Error: " + r.error :
      r.verdict + ", score " + r.score.toFixed(3) + (gridOf(r) ? ", jpeg_grid " +
      GRID_TEXT[gridOf(r)] : "");
    $("detail-verdict").className = r.error ? "error" : "v-" + r.verdict;
    showViews(entry);
    const tables = $("detail-tables");
    tables.replaceChildren();
    if (!r.error) {
      const q = el("div", "quality");
      q.id = "quality";
      q.appendChild(el("h3", null, "Quality"));
      const source = r.jpeg_quality_source === "file" ? "the file's own tables" :
        r.jpeg_quality_source === "pixels" ? "estimated from the pixels" : "";
      q.appendChild(el("p", null, "jpeg_quality: " + valueText(r.jpeg_quality ?? null) +
        (source ? " (" + source + ")" : "")));
      if (Array.isArray(r.jpeg_quality_range)) {
        q.appendChild(el("p", null, "range: " + r.jpeg_quality_range[0] + " to " +
          r.jpeg_quality_range[1] + (r.jpeg_quality_confident ? ", confident" :
          ", not confident")));
      }
      if (r.jpeg_subsampling) q.appendChild(el("p", null, "subsampling: " + r.jpeg_subsampling));
      tables.appendChild(q);
    }
    if (Array.isArray(r.jpeg_luma_steps)) {
      tables.appendChild(stepTable("Luma steps", r.jpeg_luma_steps)).id = "luma-steps";
    }
    if (Array.isArray(r.jpeg_chroma_steps)) {
      tables.appendChild(stepTable("Chroma steps", r.jpeg_chroma_steps)).id = "chroma-steps";
    }
    const body = document.querySelector("#fields tbody");
    body.replaceChildren();
    for (const [name, value, description] of describedFields(entry)) {
      const tr = el("tr");
      tr.appendChild(el("td", null, name));
      tr.appendChild(el("td", null, valueText(value)));
      tr.appendChild(el("td", null, description));
      body.appendChild(tr);
    }
    window.scrollTo(0, 0);
  }

  function showIndex() {
    $("detail-view").hidden = true;
    $("index-view").hidden = false;
    render(false);
  }

  function route() {
    const m = /^#file=(\d+)$/.exec(location.hash);
    const n = m ? Number(m[1]) : -1;
    if (n >= 0 && n < ENTRIES.length) showDetail(n); else showIndex();
  }

  function start() {
    showStatus();
    showCounts();
    buildHead();
    for (const id of ["filter-verdict", "filter-grid", "filter-format"]) {
      $(id).addEventListener("change", applyFilters);
    }
    for (const id of ["filter-qmin", "filter-qmax", "filter-path"]) {
      $(id).addEventListener("input", applyFilters);
    }
    $("filters").addEventListener("submit", (e) => e.preventDefault());
    let pending = false;
    $("table-body").addEventListener("scroll", () => {
      if (pending) return;
      pending = true;
      requestAnimationFrame(() => { pending = false; render(false); });
    });
    window.addEventListener("resize", () => render(false));
    for (const radio of document.querySelectorAll("input[name=views]")) {
      radio.addEventListener("change", route);
    }
    $("opacity").addEventListener("input", () => {
      const map = $("map-image");
      if (map && map.closest("#image-frame")) map.style.opacity = String($("opacity").value / 100);
    });
    $("back").addEventListener("click", (e) => { e.preventDefault(); location.hash = ""; });
    window.addEventListener("hashchange", route);
    applyFilters();
    route();
  }

  start();
})();
