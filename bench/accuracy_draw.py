"""Pictures drawn for the accuracy benchmark, and the PNM reading and writing it needs.

Synthetic pictures: gradients, shapes, text-like strokes, noise textures, periodic patterns.
Screen-like pictures: windows and buttons in flat colours, charts, flat tiles. Edges are
anti-aliased by drawing at a multiple of the size and averaging, except where a screen would
draw them hard. Nothing is repeated at a period that is a multiple of 8 (stripes, checkers,
chart grid lines and bars): such a picture carries a real 8-pixel grid that no test could tell
from a JPEG's.
"""
import subprocess
from pathlib import Path

import numpy as np

SUPERSAMPLE = 3


def parse_pnm(data):
    """A binary PPM or PGM as an array of rows x columns (x 3 for PPM), uint8."""
    fields, i = [], 2
    while len(fields) < 3:
        while data[i:i + 1].isspace():
            i += 1
        if data[i:i + 1] == b"#":
            i = data.index(b"\n", i)
            continue
        j = i
        while not data[j:j + 1].isspace():
            j += 1
        fields.append(int(data[i:j]))
        i = j
    w, h, _ = fields
    channels = 3 if data[:2] == b"P6" else 1
    pixels = np.frombuffer(data, np.uint8, w * h * channels, i + 1)
    return pixels.reshape((h, w, 3) if channels == 3 else (h, w))


def read_pnm(path):
    return parse_pnm(Path(path).read_bytes())


def read_image(path):
    """A PPM, PGM or PNG file's pixels."""
    if Path(path).suffix == ".png":
        return parse_pnm(subprocess.run(["pngtopnm", str(path)], check=True,
                                        capture_output=True).stdout)
    return read_pnm(path)


def write_pnm(path, image):
    image = np.ascontiguousarray(image, dtype=np.uint8)
    magic = b"P6" if image.ndim == 3 else b"P5"
    h, w = image.shape[:2]
    Path(path).write_bytes(magic + f"\n{w} {h}\n255\n".encode() + image.tobytes())


def to_grey(image):
    """Luma with the weights ppmtopgm uses, rounded."""
    y = image[..., 0] * 0.299 + image[..., 1] * 0.587 + image[..., 2] * 0.114
    return np.clip(np.rint(y), 0, 255).astype(np.uint8)


def finish(canvas, rng, noise_sigma=None):
    """Floating canvas in 0..255 to uint8, with a little sensor-like noise now and then."""
    if noise_sigma is None:
        noise_sigma = float(rng.choice([0, 0, 0.7, 1.5, 3]))
    if noise_sigma:
        canvas = canvas + rng.normal(0, noise_sigma, canvas.shape)
    return np.clip(np.rint(canvas), 0, 255).astype(np.uint8)


def downsample(canvas, k):
    h, w = canvas.shape[0] // k, canvas.shape[1] // k
    return canvas[:h * k, :w * k].reshape(h, k, w, k, -1).mean(axis=(1, 3))


def not_eightfold(rng, lo, hi):
    """A whole number in lo..hi-1 that is not a multiple of 8: the period of anything drawn
    repeatedly, so that no picture carries a real 8-pixel grid."""
    return int(rng.choice([p for p in range(lo, hi) if p % 8]))


def size(rng, lo=96, hi=400):
    return int(rng.integers(lo, hi + 1)), int(rng.integers(lo, hi + 1))


def colour(rng):
    return rng.uniform(0, 255, 3)


def coords(w, h, k=1):
    y, x = np.mgrid[0:h * k, 0:w * k].astype(float)
    return (x + 0.5) / k, (y + 0.5) / k


def smooth_noise(rng, w, h, cell):
    """Value noise: random values on a grid of cell pixels, interpolated with smoothstep."""
    gw, gh = int(w / cell) + 2, int(h / cell) + 2
    grid = rng.random((gh, gw))
    x, y = coords(w, h)
    gx, gy = x / cell, y / cell
    ix, iy = gx.astype(int), gy.astype(int)
    fx, fy = gx - ix, gy - iy
    fx, fy = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy)
    top = grid[iy, ix] * (1 - fx) + grid[iy, ix + 1] * fx
    bottom = grid[iy + 1, ix] * (1 - fx) + grid[iy + 1, ix + 1] * fx
    return top * (1 - fy) + bottom * fy


def fractal_noise(rng, w, h):
    total, weight, cell = np.zeros((h, w)), 1.0, float(rng.uniform(24, 96))
    while cell >= 1.5:
        total += weight * smooth_noise(rng, w, h, cell)
        weight *= float(rng.uniform(0.45, 0.65))
        cell /= 2
    return (total - total.min()) / max(np.ptp(total), 1e-9)


def palette_map(rng, t):
    """Maps 0..1 through a random palette of 2-5 colours."""
    stops = np.sort(np.concatenate([[0, 1], rng.random(int(rng.integers(0, 4)))]))
    colours = np.array([colour(rng) for _ in stops])
    return np.stack([np.interp(t, stops, colours[:, c]) for c in range(3)], axis=-1)


# --- synthetic --------------------------------------------------------------------------------

def gradient(rng):
    w, h = size(rng)
    x, y = coords(w, h)
    if rng.random() < 0.5:
        a = rng.uniform(0, np.pi)
        t = x * np.cos(a) + y * np.sin(a)
    else:
        cx, cy = rng.uniform(0, w), rng.uniform(0, h)
        t = np.hypot(x - cx, y - cy)
    t = (t - t.min()) / max(np.ptp(t), 1e-9)
    return finish(palette_map(rng, t), rng)


def shapes(rng):
    w, h = size(rng)
    k = SUPERSAMPLE
    x, y = coords(w, h, k)
    canvas = np.broadcast_to(colour(rng), (h * k, w * k, 3)).copy()
    if rng.random() < 0.5:
        canvas = palette_map(rng, (x + y) / (w + h))
    for _ in range(int(rng.integers(3, 25))):
        cx, cy = rng.uniform(0, w), rng.uniform(0, h)
        rx, ry = rng.uniform(4, w / 3), rng.uniform(4, h / 3)
        kind = rng.integers(3)
        if kind == 0:
            inside = ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1
        elif kind == 1:
            inside = (np.abs(x - cx) <= rx) & (np.abs(y - cy) <= ry)
        else:
            a = rng.uniform(0, np.pi)
            u = (x - cx) * np.cos(a) + (y - cy) * np.sin(a)
            v = -(x - cx) * np.sin(a) + (y - cy) * np.cos(a)
            inside = (np.abs(u) <= rx) & (np.abs(v) <= ry / 4)
        canvas[inside] = colour(rng)
    return finish(downsample(canvas, k), rng)


def glyph_strokes(rng, canvas, x0, y0, gw, gh, ink, width, k):
    """A glyph-like cluster of 2-4 strokes from a 3 x 5 lattice of points."""
    for _ in range(int(rng.integers(2, 5))):
        (ax, ay), (bx, by) = rng.integers(0, 3, 2), rng.integers(0, 5, 2)
        p = np.array([x0 + ax * gw / 2, y0 + ay * gh / 4]) * k
        q = np.array([x0 + bx * gw / 2, y0 + by * gh / 4]) * k
        steps = int(np.hypot(*(q - p))) + 1
        for t in np.linspace(0, 1, steps):
            px, py = (p + (q - p) * t).astype(int)
            canvas[max(py - width, 0):py + width + 1, max(px - width, 0):px + width + 1] = ink


def text_like(rng):
    w, h = size(rng, 128, 400)
    k = SUPERSAMPLE
    paper, ink = colour(rng) * 0.3 + 178, colour(rng) * 0.4
    if rng.random() < 0.3:
        paper, ink = ink, paper
    canvas = np.broadcast_to(paper, (h * k, w * k, 3)).copy()
    gh = float(rng.uniform(7, 22))
    gw, width = gh * 0.6, max(int(gh * k / 10), 0)
    y = gh / 2
    while y + gh < h:
        x = float(rng.uniform(2, 10))
        while x + gw < w:
            if rng.random() < 0.18:
                x += gw
            else:
                glyph_strokes(rng, canvas, x, y, gw, gh, ink, width, k)
                x += gw * 1.25
        y += gh * float(rng.uniform(1.4, 2.0))
    return finish(downsample(canvas, k), rng)


def noise_texture(rng):
    w, h = size(rng)
    return finish(palette_map(rng, fractal_noise(rng, w, h)), rng, 0)


def periodic(rng):
    w, h = size(rng)
    k = SUPERSAMPLE
    x, y = coords(w, h, k)
    period = not_eightfold(rng, 3, 41)
    a = rng.uniform(0, np.pi) if rng.random() < 0.5 else 0.0
    u = x * np.cos(a) + y * np.sin(a)
    v = -x * np.sin(a) + y * np.cos(a)
    kind = rng.integers(3)
    if kind == 0:
        t = (np.floor(u / period) % 2).astype(float)
    elif kind == 1:
        t = ((np.floor(u / period) + np.floor(v / period)) % 2).astype(float)
    else:
        t = 0.5 + 0.5 * np.sin(2 * np.pi * u / period) * np.sin(2 * np.pi * v / (period + 1.5))
    return finish(downsample(palette_map(rng, t), k), rng)


SYNTHETIC = {"gradient": gradient, "shapes": shapes, "text": text_like,
             "texture": noise_texture, "periodic": periodic}


# --- screen-like ------------------------------------------------------------------------------

def flat(rng):
    return np.round(colour(rng) / 16) * 16 if rng.random() < 0.5 else np.round(colour(rng))


def pixel_text(rng, image, x0, y0, x1, ink):
    """Rows of 5 x 7 glyphs of hard pixels, as a screen draws small text without smoothing."""
    x = x0
    while x + 6 < x1:
        if rng.random() < 0.2:
            x += 4
            continue
        glyph = rng.random((7, 5)) < 0.35
        region = image[y0:y0 + 7, x:x + 5]
        region[glyph[:region.shape[0], :region.shape[1]]] = ink
        x += 6


def desktop(rng):
    w, h = size(rng, 160, 480)
    image = np.broadcast_to(flat(rng), (h, w, 3)).copy()
    for _ in range(int(rng.integers(1, 5))):
        x0, y0 = int(rng.integers(0, w - 40)), int(rng.integers(0, h - 40))
        x1, y1 = int(rng.integers(x0 + 40, w + 1)), int(rng.integers(y0 + 40, h + 1))
        image[y0:y1, x0:x1] = flat(rng)
        image[y0:y1, [x0, x1 - 1]] = image[[y0, y1 - 1], x0:x1] = flat(rng) * 0.5
        bar = int(rng.integers(12, 24))
        image[y0 + 1:y0 + bar, x0 + 1:x1 - 1] = flat(rng)
        pixel_text(rng, image, x0 + 4, y0 + (bar - 7) // 2, x1 - 30, flat(rng))
        y = y0 + bar + 4
        ink = flat(rng) * 0.3
        while y + 10 < y1:
            if rng.random() < 0.25 and x1 - x0 > 80:
                bx = int(rng.integers(x0 + 4, x1 - 70))
                image[y:y + 14, bx:bx + 60] = flat(rng)
                image[y + 13, bx:bx + 60] = image[y:y + 14, bx + 59] = 64
                pixel_text(rng, image, bx + 4, y + 3, bx + 56, ink)
                y += 18
            else:
                pixel_text(rng, image, x0 + 6, y, x1 - 6, ink)
                y += 11
    return finish(image, rng, 0)


def chart(rng):
    w, h = size(rng, 200, 480)
    image = np.broadcast_to(flat(rng) * 0.2 + 204, (h, w, 3)).copy()
    left, bottom = int(rng.integers(20, 50)), h - int(rng.integers(20, 40))
    grid = flat(rng) * 0.2 + 160
    for gy in range(bottom, 10, -not_eightfold(rng, 15, 50)):
        image[gy, left:w - 5] = grid
    image[10:bottom, left] = image[bottom, left:w - 5] = 0
    xs = np.arange(left + 1, w - 5)
    for _ in range(int(rng.integers(1, 4))):
        ys = np.cumsum(rng.normal(0, 3, xs.size))
        ys = bottom - 5 - (ys - ys.min()) / max(np.ptp(ys), 1) * (bottom - 25)
        ink = flat(rng)
        for x, y0, y1 in zip(xs[1:], ys[:-1].astype(int), ys[1:].astype(int)):
            image[min(y0, y1):max(y0, y1) + 1, x] = ink
    if rng.random() < 0.5:
        for bx in range(left + 10, w - 20, not_eightfold(rng, 20, 40)):
            image[int(rng.integers(20, bottom - 5)):bottom, bx:bx + 12] = flat(rng)
    return finish(image, rng, 0)


def tiles(rng):
    w, h = size(rng, 96, 400)
    image = np.zeros((h, w, 3))
    cuts_x = np.sort(rng.integers(1, w, int(rng.integers(2, 9))))
    cuts_y = np.sort(rng.integers(1, h, int(rng.integers(2, 9))))
    for ys, ye in zip(np.r_[0, cuts_y], np.r_[cuts_y, h]):
        for xs, xe in zip(np.r_[0, cuts_x], np.r_[cuts_x, w]):
            image[ys:ye, xs:xe] = flat(rng)
    for _ in range(int(rng.integers(0, 12))):
        if rng.random() < 0.5:
            image[int(rng.integers(h)), :] = flat(rng)
        else:
            image[:, int(rng.integers(w))] = flat(rng)
    return finish(image, rng, 0)


SCREEN = {"desktop": desktop, "chart": chart, "tiles": tiles}


def draw(content, rng):
    """A picture of the content ("synthetic" or "screen"): its family and its pixels."""
    table = SYNTHETIC if content == "synthetic" else SCREEN
    family = list(table)[int(rng.integers(len(table)))]
    return family, table[family](rng)
