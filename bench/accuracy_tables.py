"""The tables of the accuracy benchmark: scanner records against the set's ground truth."""
from collections import Counter

# Quality bands of the report (the set has qualities from 30 to 100 in each).
BANDS = [(30, 50), (51, 74), (75, 85), (86, 95), (96, 97), (98, 99), (100, 100)]
VERDICTS = ["YES", "Maybe", "NO"]
SMALL_NOISE = 64  # noise of at most this size on both sides is its own row

# Targets of the compression-history analysis, as fractions.
FALSE_GRID_MAX = 0.01
NATURAL_FOUND_MIN = 0.97
SYNTHETIC_SCREEN_FOUND_MIN = 0.90
GREY_FOUND_MIN = 0.90
CROP_ORIGIN_MIN = 0.95
NATURAL_EXACT_MIN = 0.92
NATURAL_WITHIN5_MIN = 0.96
SYNTHETIC_SCREEN_WITHIN5_MIN = 0.80
CONFIDENT_EXACT_MIN = 0.99
CONFIDENT_COVERAGE_MIN = 0.60
QUALITY_NEAR = 5


class Image:
    """One image: its manifest row (truth) and its scanner record."""

    def __init__(self, truth, record):
        self.t, self.r = truth, record
        self.kind, self.content = truth["kind"], truth["content"]
        self.quality = int(truth["quality"]) if truth["quality"] else None
        self.width, self.height = int(truth["width"]), int(truth["height"])

    @property
    def verdict(self):
        return self.r.get("verdict", "error")

    @property
    def grid(self):
        """True, False or None (too small or flat to tell, or an error record)."""
        return self.r.get("jpeg_grid")

    @property
    def found(self):
        return self.grid is True

    @property
    def right_origin(self):
        return (self.found and self.r.get("jpeg_grid_x") == int(self.t["grid_x"]) and
                self.r.get("jpeg_grid_y") == int(self.t["grid_y"]))

    @property
    def estimate(self):
        return self.r.get("jpeg_quality")

    @property
    def exact(self):
        return self.estimate is not None and self.estimate == self.quality

    @property
    def near(self):
        return self.estimate is not None and abs(self.estimate - self.quality) <= QUALITY_NEAR

    @property
    def confident(self):
        return self.r.get("jpeg_quality_confident") is True


def pct(k, n):
    return f"{100 * k / n:.1f} %" if n else "-"


def share(k, n):
    return f"{k}/{n} ({pct(k, n)})"


def passed(ok):
    return "yes" if ok else "**NO**"


def table(head, rows):
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    lines += ["| " + " | ".join(str(c) for c in r) + " |" for r in rows]
    return "\n".join(lines)


def in_band(image, band):
    return image.quality is not None and band[0] <= image.quality <= band[1]


def band_name(band):
    return f"q {band[0]}-{band[1]}" if band[0] != band[1] else f"q {band[0]}"


# --- groups -----------------------------------------------------------------------------------

def groups(images):
    never = [i for i in images if i.kind == "original"]
    decoded = [i for i in images if i.kind == "decoded"]
    g = {
        "renders": [i for i in never if i.content == "render"],
        "synthetic": [i for i in never if i.content == "synthetic"],
        "screen-like": [i for i in never if i.content == "screen"],
        "greyscale": [i for i in never if i.content == "grey"],
        "noise": [i for i in never if i.content == "noise"],
        "natural decodes": [i for i in decoded if i.content == "render"],
        "synthetic decodes": [i for i in decoded if i.content == "synthetic"],
        "screen-like decodes": [i for i in decoded if i.content == "screen"],
        "greyscale decodes": [i for i in decoded if i.content == "grey"],
        "crops": [i for i in images if i.kind == "crop"],
        "downscales": [i for i in images if i.kind == "downscale"],
        "never": never,
        "decoded": decoded,
    }
    g["small noise"] = [i for i in g["noise"] if max(i.width, i.height) <= SMALL_NOISE]
    g["larger noise"] = [i for i in g["noise"] if max(i.width, i.height) > SMALL_NOISE]
    g["pictures"] = g["renders"] + g["synthetic"] + g["screen-like"]
    g["never, not noise"] = [i for i in never if i.content != "noise"]
    g["synthetic + screen decodes"] = g["synthetic decodes"] + g["screen-like decodes"]
    g["high quality"] = [i for i in decoded if i.quality >= 98]
    return g


def composition(g):
    rows = [(name, len(g[key])) for name, key in [
        ("never compressed: renders (three per scene, a crop and a half-size copy)", "renders"),
        ("never compressed: synthetic", "synthetic"),
        ("never compressed: screen-like", "screen-like"),
        ("never compressed: greyscale", "greyscale"),
        ("never compressed: uniform noise, 8 x 8 to 256 x 256", "noise"),
        ("decoded renders (natural)", "natural decodes"),
        ("decoded synthetic", "synthetic decodes"),
        ("decoded screen-like", "screen-like decodes"),
        ("decoded greyscale", "greyscale decodes"),
        ("crops of decoded renders, every offset", "crops"),
        ("downscales of decoded renders", "downscales")]]
    return table(["images", "count"], rows)


# --- the specified verdict --------------------------------------------------------------------

def verdict_table(g):
    rows = []
    for label, key in [
            ("never: renders", "renders"), ("never: synthetic", "synthetic"),
            ("never: screen-like", "screen-like"),
            (f"never: uniform noise, at most {SMALL_NOISE} x {SMALL_NOISE}", "small noise"),
            ("never: uniform noise, larger", "larger noise"),
            ("never: greyscale", "greyscale"),
            ("never: renders, synthetic, screen-like", "pictures"),
            ("never: all", "never"),
            ("decoded: natural", "natural decodes"), ("decoded: synthetic", "synthetic decodes"),
            ("decoded: screen-like", "screen-like decodes"),
            ("decoded: greyscale", "greyscale decodes"),
            ("decoded: q 98-100, all contents", "high quality"),
            ("decoded: all (crops and downscales apart)", "decoded"),
            ("crops of decodes", "crops"), ("downscales of decodes (no target)", "downscales")]:
        images = g[key]
        c = Counter(i.verdict for i in images)
        n = len(images)
        rows.append([label, n] + [f"{c[v]} ({pct(c[v], n)})" for v in VERDICTS] + [c["error"]])
    return table(["images", "n", "YES", "Maybe", "NO", "errors"], rows)


def verdict_summary(g):
    pictures, never, decoded = g["pictures"], g["never"], g["decoded"]
    yes = lambda images: sum(i.verdict == "YES" for i in images)  # noqa: E731
    no = lambda images: sum(i.verdict == "NO" for i in images)  # noqa: E731
    return "\n".join([
        f"- False YES on never-compressed renders, synthetic and screen-like images: "
        f"{share(yes(pictures), len(pictures))}; on all never-compressed images (noise and "
        f"greyscale included): {share(yes(never), len(never))}.",
        f"- Decodes (crops and downscales apart) called NO: {share(no(decoded), len(decoded))}; "
        f"called YES: {share(yes(decoded), len(decoded))}.",
        f"- Crops called YES with the right `shift_x`, `shift_y`: "
        f"{share(sum(shifts_right(i) for i in g['crops']), len(g['crops']))}."])


def shifts_right(i):
    return (i.verdict == "YES" and i.r.get("shift_x") == int(i.t["grid_x"]) and
            i.r.get("shift_y") == int(i.t["grid_y"]))


# --- the compression history ------------------------------------------------------------------

def false_grid_table(g):
    rows = []
    for label, key, limit in [
            ("renders", "renders", None), ("synthetic", "synthetic", None),
            ("screen-like", "screen-like", None), ("greyscale", "greyscale", None),
            ("all never compressed, noise apart", "never, not noise", FALSE_GRID_MAX),
            ("uniform noise, every size", "noise", 0.0)]:
        images = g[key]
        c = Counter(i.grid for i in images)
        n = len(images)
        target = "" if limit is None else ("none" if limit == 0 else f"<= {100 * limit:.0f} %")
        ok = "" if limit is None else passed(c[True] <= limit * n)
        rows.append([label, n, c[True], c[False], c[None], pct(c[True], n), target, ok])
    text = table(["never compressed", "n", "grid true", "false", "null", "false grid rate",
                  "target", "met"], rows)
    fired = sorted({f"{i.width}x{i.height}" for i in g["noise"] if i.found})
    if fired:
        text += "\n\nFalse grids on noise of sizes: " + ", ".join(fired) + "."
    return text


def found_table(g):
    keys = ("natural decodes", "synthetic + screen decodes", "greyscale decodes")
    rows = []
    for band in BANDS + [None]:
        row = [band_name(band) if band else "all qualities"]
        for key in keys:
            images = [i for i in g[key] if band is None or in_band(i, band)]
            row.append(share(sum(i.found for i in images), len(images)))
        rows.append(row)
    return table(["quality", "natural: grid found", "synthetic + screen: grid found",
                  "greyscale: grid found"], rows)


def quality_table(g):
    rows = []
    for label, key in [("natural decodes", "natural decodes"),
                       ("synthetic + screen decodes", "synthetic + screen decodes"),
                       ("greyscale decodes", "greyscale decodes"), ("crops", "crops")]:
        images = g[key]
        n = len(images)
        given = sum(i.estimate is not None for i in images)
        rows.append([label, n, given, share(sum(i.exact for i in images), n),
                     share(sum(i.near for i in images), n)])
    return table(["decodes", "n", "quality given", "exact", f"within {QUALITY_NEAR}"], rows)


def quality_band_table(g):
    rows = []
    for band in BANDS:
        row = [band_name(band)]
        for key in ("natural decodes", "synthetic + screen decodes", "greyscale decodes"):
            images = [i for i in g[key] if in_band(i, band)]
            row += [share(sum(i.exact for i in images), len(images)),
                    share(sum(i.near for i in images), len(images))]
        rows.append(row)
    return table(["quality", "natural: exact", "within 5", "synthetic + screen: exact",
                  "within 5", "greyscale: exact", "within 5"], rows)


def confident_table(g):
    rows = []
    for key in ("natural decodes", "synthetic + screen decodes", "greyscale decodes", "crops"):
        images = g[key]
        sure = [i for i in images if i.confident]
        rows.append([key, len(images), len(sure), share(sum(i.exact for i in sure), len(sure)),
                     pct(len(sure), len(images))])
    return table(["decodes", "n", "confident", "confident and exact", "coverage"], rows)


def crop_table(g):
    rows = []
    for label, key in [("crops of decodes", "crops"),
                       ("uncropped natural decodes (origin 0, 0)", "natural decodes")]:
        images = g[key]
        found = sum(i.found for i in images)
        right = sum(i.right_origin for i in images)
        rows.append([label, len(images), found, share(right, len(images)), found - right])
    return table(["images", "n", "grid found", "right origin", "found at a wrong origin"], rows)


def test_table(g):
    natural = g["natural decodes"]
    tests = sorted({str(i.r.get("jpeg_grid_test")) for i in natural if i.found})
    rows = []
    for band in BANDS:
        c = Counter(str(i.r.get("jpeg_grid_test")) for i in natural if in_band(i, band) and i.found)
        rows.append([band_name(band)] + [c[t] for t in tests])
    return table(["natural decodes, grid found"] + [f"test: {t}" for t in tests], rows)


def option_table(g):
    """Found and exact shares of natural decodes by encoder and decoder option."""
    natural = g["natural decodes"]
    checks = [(f"subsampling {s}", lambda i, s=s: i.t["subsampling"] == s)
              for s in ("4:2:0", "4:2:2", "4:4:4")]
    for d in ("int", "float", "fast"):
        checks.append((f"cjpeg -dct {d}", lambda i, d=d: encoder_dct(i) == d))
    for d in ("int", "float", "fast"):
        checks.append((f"djpeg -dct {d}", lambda i, d=d: decoder_dct(i) == d))
    for flag, where in (("-progressive", "encoder"), ("-optimize", "encoder"),
                        ("-nosmooth", "decoder")):
        checks.append((flag, lambda i, f=flag, w=where: f in i.t[w].split()))
    rows = []
    for label, test in checks:
        images = [i for i in natural if test(i)]
        rows.append([label, len(images), share(sum(i.found for i in images), len(images)),
                     share(sum(i.exact for i in images), len(images))])
    return table(["natural decodes", "n", "grid found", "quality exact"], rows)


def encoder_dct(i):
    words = i.t["encoder"].split()
    return words[words.index("-dct") + 1] if "-dct" in words else "int"


def decoder_dct(i):
    words = i.t["decoder"].split()
    return words[words.index("-dct") + 1] if "-dct" in words else "int"


def targets_table(g):
    natural, mixed = g["natural decodes"], g["synthetic + screen decodes"]
    grey, crops = g["greyscale decodes"], g["crops"]
    never, noise = g["never, not noise"], g["noise"]
    sure = [i for i in natural if i.confident]
    rows = []

    def add(what, k, n, target, ok):
        rows.append([what, share(k, n), target, passed(ok)])

    k = sum(i.found for i in never)
    add("false grid, never compressed (noise apart)", k, len(never), "<= 1 %",
        k <= FALSE_GRID_MAX * len(never))
    k = sum(i.found for i in noise)
    add("false grid, uniform noise of every size", k, len(noise), "none", k == 0)
    for band in BANDS:
        images = [i for i in natural if in_band(i, band)]
        k = sum(i.found for i in images)
        add(f"grid found, natural decodes, {band_name(band)}", k, len(images), ">= 97 %",
            k >= NATURAL_FOUND_MIN * len(images))
    for what, images, limit in [("grid found, synthetic + screen decodes", mixed,
                                 SYNTHETIC_SCREEN_FOUND_MIN),
                                ("grid found, greyscale decodes", grey, GREY_FOUND_MIN)]:
        k = sum(i.found for i in images)
        add(what, k, len(images), f">= {100 * limit:.0f} %", k >= limit * len(images))
    k = sum(i.right_origin for i in crops)
    add("right origin, crops", k, len(crops), ">= 95 %", k >= CROP_ORIGIN_MIN * len(crops))
    for what, images, attr, limit in [
            ("quality exact, natural decodes", natural, "exact", NATURAL_EXACT_MIN),
            ("quality within 5, natural decodes", natural, "near", NATURAL_WITHIN5_MIN),
            ("quality within 5, synthetic + screen decodes", mixed, "near",
             SYNTHETIC_SCREEN_WITHIN5_MIN)]:
        k = sum(getattr(i, attr) for i in images)
        add(what, k, len(images), f">= {100 * limit:.0f} %", k >= limit * len(images))
    k = sum(i.exact for i in sure)
    add("confident estimates that are exact, natural decodes", k, len(sure), ">= 99 %",
        len(sure) > 0 and k >= CONFIDENT_EXACT_MIN * len(sure))
    add("coverage of confident estimates, natural decodes", len(sure), len(natural), ">= 60 %",
        len(sure) >= CONFIDENT_COVERAGE_MIN * len(natural))
    return table(["figure", "measured", "target", "met"], rows)


def report(images, history, header):
    g = groups(images)
    parts = header + ["", "### The set", "", composition(g), "",
                      "### The specified verdict", "", verdict_table(g), "", verdict_summary(g)]
    if history:
        downscaled = g["downscales"]
        parts += [
            "", "### Compression history (`--history`)", "", "Targets:", "", targets_table(g),
            "", "False grids on never-compressed images:", "", false_grid_table(g),
            "", "Grid found, by quality band:", "", found_table(g),
            "", "Grid origin:", "", crop_table(g),
            "", "Quality estimates:", "", quality_table(g),
            "", "Quality estimates by band:", "", quality_band_table(g),
            "", "Confident quality estimates:", "", confident_table(g),
            "", "Which test found the grid:", "", test_table(g),
            "", "By encoder and decoder option:", "", option_table(g),
            "", f"Downscales of decodes (no target; a downscale should lose the grid): grid "
                f"found in {share(sum(i.found for i in downscaled), len(downscaled))}."]
    else:
        parts += ["", "The scanner has no `--history` option: no compression-history tables."]
    return "\n".join(parts)


DOCUMENT_HEAD = """# Accuracy

`bench/accuracy` builds an image set from Debian packages (`bench/accuracy-set`), runs
`ombrel-scan --format jsonl` over it (with `--history` when the scanner has it) and compares
every record with the ground truth in the set's `manifest.csv`. This file is what it last
wrote for the evaluation split; run it again to measure the current build:

    bench/accuracy [--scanner build/default/ombrel-scan] [--jobs N]
    bench/accuracy --quick                      # a small set, for a smoke test
    bench/accuracy-set --split calibration      # the set to calibrate thresholds on

**The set.** Never-compressed images: POV-Ray renders of scenes from povray-examples (each
scene twice, anti-aliased and not, at sizes from 256 x 256 to 480 x 360, some not multiples of
8; plus a crop and a half-size copy of each), synthetic pictures (gradients, shapes, text-like
strokes, noise textures, periodic patterns whose period is never a multiple of 8), screen-like
pictures (flat windows and buttons with pixel text, charts, flat tiles), uniform noise from
8 x 8 to 256 x 256, and greyscale sources (grey PNG or PPM with equal channels). Decodes: the
renders through `cjpeg -quality Q` at qualities drawn from every band between 30 and 100,
with `-sample 2x2`, `2x1` or `1x1` (4:2:0, 4:2:2, 4:4:4) or `-grayscale`, `-dct int|float|fast`,
`-optimize` and `-progressive` drawn at random, and `djpeg` with `-dct int|fast|float`,
`-nosmooth`, `-ppm` or `-pnm` (greyscale decodes: `-rgb` to PPM, or grey PNG); the synthetic,
screen-like and greyscale sources the same way at two qualities each; crops of decoded renders
at each of the 64 offsets (three per offset), whose grid starts at column (8 - dx) mod 8 and
row (8 - dy) mod 8 after a crop of dx columns and dy rows, the convention of `shift_x` and
`shift_y`; downscales of decoded renders by 0.5 to 0.9 (`pamscale`), which should lose the grid
and have no target.

**The splits.** The evaluation and calibration splits render disjoint scenes (families of
near-identical scenes stay in one split) and seed every random choice from the split's name.
Thresholds may be calibrated on the calibration split only, never on the evaluation split;
the figures below are measured on the evaluation split.

**Reading the tables.** A grid counts as found when `jpeg_grid` is true; null (too small or
too flat to tell) counts as not found on a decode and as no false alarm on a never-compressed
image. A quality is exact when `jpeg_quality` equals the quality given to cjpeg, and within 5
when it differs by at most 5; a missing estimate counts as wrong. The right origin needs the
grid found at the expected `jpeg_grid_x`, `jpeg_grid_y`.

"""


def document(report_text):
    return DOCUMENT_HEAD + report_text + "\n"
