"""The chroma tables of the accuracy benchmark: subsampling and chrominance steps read from the
pixels (`ombrel-scan --history`) against the set's ground truth."""
from collections import Counter

import accuracy_tables as tables

SUBSAMPLINGS = ["4:4:4", "4:2:2", "4:2:0", "grey"]
CLAIMS = ["4:4:4", "4:2:2", "4:2:0", "4:4:0"]

# The chrominance base table of the IJG encoder, row by row.
CHROMA_BASE = [17, 18, 24, 47] + [99] * 4 + [18, 21, 26, 66] + [99] * 4 + \
              [24, 26, 56] + [99] * 5 + [47, 66] + [99] * 6 + [99] * 32


def ijg_chroma_table(quality):
    """cjpeg -quality Q's chrominance table (not held to baseline: steps up to 32767)."""
    scale = 5000 // quality if quality < 50 else 200 - 2 * quality
    return [min(max((b * scale + 50) // 100, 1), 32767) for b in CHROMA_BASE]


def upsampling(image):
    return "-nosmooth" if "-nosmooth" in image.t["decoder"] else "triangle"


def claim(image):
    return image.r.get("jpeg_subsampling")


def coded(images):
    """Decodes and crops of decodes: their subsampling is known."""
    return [i for i in images if i.kind in ("decoded", "crop")]


def subsampling_table(images):
    rows = []
    for sub in SUBSAMPLINGS:
        for up in (["triangle", "-nosmooth"] if sub not in ("4:4:4", "grey") else ["any"]):
            group = [i for i in coded(images) if i.t["subsampling"] == sub and
                     (up == "any" or upsampling(i) == up)]
            if not group:
                continue
            found = [i for i in group if i.found]
            right = sum(claim(i) == sub for i in found)
            null = sum(claim(i) is None for i in found)
            wrong = Counter(claim(i) for i in found if claim(i) not in (None, sub))
            rows.append((sub, up, len(group), len(found), tables.share(right, len(found)),
                         ", ".join(f"{k} {v}" for k, v in sorted(wrong.items())) or "0",
                         tables.share(null, len(found))))
    return tables.table(["true", "upsampling", "images", "grid found", "right", "wrong", "null"],
                        rows)


def never_table(g):
    rows = []
    for name in ["renders", "synthetic", "screen-like", "greyscale", "noise", "downscales"]:
        group = g[name]
        claims = Counter(claim(i) for i in group if claim(i) is not None)
        rows.append((name, len(group), sum(i.found for i in group),
                     sum(claims.values()),
                     ", ".join(f"{k} {v}" for k, v in sorted(claims.items())) or "-"))
    return tables.table(["never compressed", "images", "grid found", "subsampling claimed",
                         "which"], rows)


def step_agreement(image):
    """(determined, agreeing) chrominance steps of an image against its cjpeg table."""
    steps = image.r.get("jpeg_chroma_steps")
    if not steps or image.quality is None:
        return 0, 0
    truth = ijg_chroma_table(image.quality)
    known = [(s, t) for s, t in zip(steps, truth) if s != 0]
    return len(known), sum(s == t for s, t in known)


def steps_table(images):
    rows = []
    colour = [i for i in coded(images) if i.t["subsampling"] != "grey"]
    for band in tables.BANDS:
        group = [i for i in colour if tables.in_band(i, band)]
        with_steps = [i for i in group if claim(i) == i.t["subsampling"]]
        pairs = [step_agreement(i) for i in with_steps]
        determined = sum(d for d, _ in pairs)
        agreeing = sum(a for _, a in pairs)
        all_agree = sum(d > 0 and a == d for d, a in pairs)
        rows.append((tables.band_name(band), len(group), len(with_steps),
                     f"{determined / len(pairs):.1f}" if pairs else "-",
                     tables.share(agreeing, determined), tables.share(all_agree, len(pairs))))
    return tables.table(["band", "colour decodes", "subsampling right",
                         "steps determined (mean)", "determined steps right",
                         "images with every determined step right"], rows)


def report(images):
    g = tables.groups(images)
    return "\n".join([
        "### Chroma subsampling and steps (`--history`)", "",
        "Subsampling read from the pixels of colour decodes and crops (grey: decodes of "
        "`cjpeg -grayscale`, stored as RGB or grey), among those whose grid was found:", "",
        subsampling_table(images), "",
        "Subsampling claims on never-compressed images (any claim is false):", "",
        never_table(g), "",
        "Chrominance steps where the subsampling is right, against the table cjpeg wrote:", "",
        steps_table(images)])


DOCUMENT_HEAD = """# Chroma subsampling and steps

`bench/accuracy` also compares the chroma fields that `--history` reads from the pixels of PPM
and PNG files, `jpeg_subsampling` and `jpeg_chroma_steps`, with the settings cjpeg and djpeg
were given (the set of `doc/accuracy.md`). This file is what it last wrote for the evaluation
split. A subsampling counts as right when it names the one given to cjpeg (`-sample 1x1`,
`2x1`, `2x2`); `null` is no claim. Steps are compared, where they are determined, with the
chrominance table cjpeg writes at the quality given.

What was calibrated, on the calibration split only (`bench/accuracy-set --split calibration`,
2392 images): the thresholds of a halving. Of the 1678 halved directions of its colour
decodes, none lost a trial of its upsampling's test; of the 1658 directions not halved, those
that lost at most 0.5 % of their trials won at most 29, and none won more than 204 before its
first loss. A halving therefore needs at most 0.5 % losses and at least 48 wins, or 340 wins
before any loss (both margins 1.66), and a direction is shown not halved by 10 losses in both
tests. On the calibration split this gave no wrong subsampling on 1626 colour decodes and crops
with a grid, 4.6 to 13.9 % null, and no claim on never-compressed images. The quality stays
the luma's: on the calibration split, choosing within the luma's range by the chroma steps
changed none of the 1108 natural decodes with a grid (1097 exact already).

The evaluation split was measured twice: once after the calibration, and once more after
changes for speed (the chroma read in the central 320 x 320 pixels, the direction tests
settled early); nothing was tuned on it. The first run gave no wrong claim, 0.6 to 15.5 %
null, and 83 to 98 % of the determined chroma steps right by band; the run below has one wrong
claim (a 4:4:4 decode read as 4:4:0), which the calibration split did not show, and slightly
more nulls.

**Cost** (`bench/history-cost`, single-threaded, 5 runs each, both builds measured one after
the other on the same CPU of a shared machine). Added by `--history`, in ms per file, without
the chroma (the commit before it) and with it:

| size | images | without chroma | with chroma |
|---|---|---:|---:|
| 640 x 480 | never compressed | 6.48 | 6.38 |
| 640 x 480 | JPEG q 85, decoded | 7.95 | 9.16 |
| 640 x 480 | never compressed, grey PNG | 10.67 | 10.64 |
| 4000 x 3000 | never compressed | 27.74 | 27.40 |
| 4000 x 3000 | JPEG q 85, decoded | 30.55 | 33.00 |

The chroma runs only where a colour image has a grid, so never-compressed and grey images do
not change; a decoded one pays about 1.2 ms at 640 x 480 and 2.5 ms at 4000 x 3000 (the part
read is at most 320 x 320 pixels). The grey PNG's figure was over 10 ms before the chroma.

"""


def document(report_text, header):
    return DOCUMENT_HEAD + "\n".join(header) + "\n\n" + report_text + "\n"
