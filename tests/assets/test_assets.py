#!/usr/bin/python3
"""Checks the committed panel artwork against what the plug-in's editor assumes.

    /usr/bin/python3 tests/assets/test_assets.py [ASSETS_DIR]

The editor paints background.png, then copies one 193 x 193 frame of each knob
strip 1:1 over its knob rectangle, and lamp.png over the enable button when
the effect is on.  For that to show no seams, every frame must agree with the
panel outside the knob, and the lamp with the panel outside the button body.
On high-density screens it paints the @2x images the same way, with every
pixel measure doubled (386 x 386 frames at rows 386k); they must hold the same
rules, and be the same picture: each one averaged down 2:1 is close to its 1x
image (see DOWNSCALE_*).

Tolerance for those comparisons: 0.  The generator quantises the panel once
and cuts every frame's surroundings and the lamp's border from those very
pixels, so exact equality is achievable; any difference at all means the
layers have drifted apart and would show up as an edge when the plug-in
switches frames.
"""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

try:
    import numpy as np
    from PIL import Image
except ImportError as missing:
    sys.exit(f"test_assets.py: needs the Python module {missing.name}: Debian packages python3-numpy and "
             "python3-pil, which scripts/setup.sh installs")

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GENERATOR = os.path.join(REPO, "tools", "artwork", "make_artwork.py")
ASSETS = os.path.join(REPO, "assets")

SCALES = (1, 2)
STEMS = {  # stem: (1x width, 1x height, PNG colour type)
    "background": (643, 403, 2),
    "knob_depth": (193, 12545, 6),
    "knob_ratio": (193, 12545, 6),
    "lamp": (47, 47, 6),
}
N, FRAMES = 193, 65   # 1x frame size; at 2x frames are 2N square, at rows 2N k
KNOBS = {  # strip: (x, y, default frame)
    "knob_depth": (76, 114, 19),
    "knob_ratio": (373, 114, 38),
}
CLEAR_RADIUS = 78.0   # around the frame centre; nothing beyond it may change
CAP_RADIUS = 56.0     # the indicator lies on the cap, inside this radius
LAMP = (50, 28, 47, 47)
LAMP_BODY_INSET = 6   # the lit button may differ only inside this inset square
TOLERANCE = 0
# A 2x image averaged over 2 x 2 blocks against its 1x image, in 8-bit levels per channel.
# Both come from one drawing and differ only where edges and fine texture fall on the two
# pixel grids differently (measured: mean 0.30 to 0.49, 99th percentile 1.25 to 6.5, largest
# 25); a different picture, even the same one moved by a pixel, is far off (mean 6.5 to 12.5).
DOWNSCALE_MEAN = 1.0
DOWNSCALE_P99 = 8.0
DOWNSCALE_MAX = 40

IMG = {}


def file_name(stem, s):
    return f"{stem}.png" if s == 1 else f"{stem}@{s}x.png"


FILES = {file_name(stem, s): (w * s, h * s, colour)
         for s in SCALES for stem, (w, h, colour) in STEMS.items()}


def setUpModule():
    for s in SCALES:
        for stem in STEMS:
            with Image.open(os.path.join(ASSETS, file_name(stem, s))) as im:
                IMG[stem, s] = np.asarray(im).astype(np.int16)


def panel_tile(s, x, y, w, h):
    """The background at s x under the panel rectangle (x, y, w, h)."""
    return IMG["background", s][y * s:(y + h) * s, x * s:(x + w) * s]


def frames(strip, s):
    n = N * s
    return IMG[strip, s][..., :3].reshape(FRAMES, n, n, 3)


def radius(s):
    """Distance from the frame centre and offsets, in 1x pixels, for each pixel of an s x frame."""
    if s == 1:
        yy, xx = np.mgrid[0:N, 0:N]
    else:
        p = (np.arange(N * s) + 0.5) / s - 0.5
        xx, yy = np.meshgrid(p, p)
    c = (N - 1) / 2.0
    return np.hypot(xx - c, yy - c), xx - c, yy - c


def halved(a):
    """An s = 2 image averaged over 2 x 2 blocks."""
    a = a.astype(np.float64)
    return (a[0::2, 0::2] + a[1::2, 0::2] + a[0::2, 1::2] + a[1::2, 1::2]) / 4


class PngFormat(unittest.TestCase):
    def test_header_size_depth_colour_type_and_no_interlace(self):
        for name, (w, h, colour) in FILES.items():
            with self.subTest(name), open(os.path.join(ASSETS, name), "rb") as f:
                head = f.read(33)
            self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual(head[12:16], b"IHDR")
            self.assertEqual(struct.unpack(">IIBBBBB", head[16:29]), (w, h, 8, colour, 0, 0, 0))

    def test_strips_and_lamp_fully_opaque(self):
        for s in SCALES:
            for stem in ("knob_depth", "knob_ratio", "lamp"):
                with self.subTest(file_name(stem, s)):
                    self.assertEqual(int(IMG[stem, s][..., 3].min()), 255)


class KnobStrips(unittest.TestCase):
    def test_every_frame_matches_panel_outside_the_knob(self):
        for s in SCALES:
            outside = radius(s)[0] > CLEAR_RADIUS
            for strip, (x, y, _) in KNOBS.items():
                with self.subTest(file_name(strip, s)):
                    diff = np.abs(frames(strip, s) - panel_tile(s, x, y, N, N)[None])
                    self.assertLessEqual(int(diff[:, outside].max()), TOLERANCE)

    def test_panel_shows_default_frame(self):
        for s in SCALES:
            for strip, (x, y, default) in KNOBS.items():
                with self.subTest(file_name(strip, s)):
                    diff = np.abs(frames(strip, s)[default] - panel_tile(s, x, y, N, N))
                    self.assertLessEqual(int(diff.max()), TOLERANCE)

    def test_indicator_turns_clockwise_in_equal_steps(self):
        # The indicator is the only dark mark on the cream cap; the angle of
        # its centroid, clockwise from straight up, must follow the frame.
        for s in SCALES:
            r, dx, dy = radius(s)
            on_cap = r < CAP_RADIUS
            for strip in KNOBS:
                lum = frames(strip, s).mean(axis=3)
                for k in range(FRAMES):
                    dark = on_cap & (lum[k] < 110)
                    angle = np.degrees(np.arctan2(dx[dark].mean(), -dy[dark].mean()))
                    with self.subTest(strip=file_name(strip, s), frame=k):
                        self.assertGreater(int(dark.sum()), 40 * s * s)
                        self.assertAlmostEqual(angle, -135.0 + 270.0 * k / 64, delta=1.5)

    def test_end_and_centre_positions(self):
        # Straight readings of the three landmarks: lower left, up, lower right.
        for s in SCALES:
            r, dx, dy = radius(s)
            lum = frames("knob_depth", s).mean(axis=3)
            for k, sx, sy in ((0, -1, +1), (32, 0, -1), (64, +1, +1)):
                dark = (r < CAP_RADIUS) & (lum[k] < 110)
                mx, my = dx[dark].mean(), dy[dark].mean()
                with self.subTest(scale=s, frame=k):
                    self.assertEqual((int(np.sign(round(mx))), int(np.sign(round(my)))), (sx, sy))
                    self.assertGreater(np.hypot(mx, my), 30.0)


class Panel(unittest.TestCase):
    def test_lamp_differs_from_panel_only_in_button_body(self):
        for s in SCALES:
            x, y, w, h = LAMP
            lamp, tile = IMG["lamp", s][..., :3], panel_tile(s, x, y, w, h)
            border = np.ones((h * s, w * s), bool)
            i0, i1 = LAMP_BODY_INSET * s, (w - LAMP_BODY_INSET) * s
            border[i0:i1, i0:i1] = False
            with self.subTest(file_name("lamp", s)):
                self.assertLessEqual(int(np.abs(lamp - tile)[border].max()), TOLERANCE)
                body = slice(12 * s, 35 * s)
                lit, unlit = lamp[body, body].mean((0, 1)), tile[body, body].mean((0, 1))
                self.assertGreater(lit[0], unlit[0] + 60)         # much brighter when lit
                self.assertGreater(lit[0], lit[1] + lit[2])        # and still red

    def test_reserved_areas_are_plain(self):
        # (x, y, w, h), max std per channel, colour check
        areas = {
            "notification disc (wood)": ((613, 49, 24, 24), 8.0,
                                         lambda m: m[0] > m[1] > m[2]),
            "Depth readout": ((150, 310, 50, 11), 3.0, lambda m: m.min() > 170),
            "Ratio readout": ((447, 310, 50, 11), 3.0, lambda m: m.min() > 170),
        }
        for s in SCALES:
            for label, (rect, max_std, colour_ok) in areas.items():
                px = panel_tile(s, *rect).reshape(-1, 3).astype(float)
                with self.subTest(label, scale=s):
                    self.assertLessEqual(px.std(axis=0).max(), max_std)
                    self.assertTrue(colour_ok(px.mean(axis=0)))


class TwoScales(unittest.TestCase):
    def test_each_2x_image_averaged_down_is_its_1x_image(self):
        for stem in STEMS:
            small = IMG[stem, 1][..., :3]
            diff = np.abs(halved(IMG[stem, 2][..., :3]) - small)
            with self.subTest(stem):
                self.assertLessEqual(diff.mean(), DOWNSCALE_MEAN)
                self.assertLessEqual(np.percentile(diff, 99), DOWNSCALE_P99)
                self.assertLessEqual(diff.max(), DOWNSCALE_MAX)

    def test_the_comparison_tells_a_different_picture(self):
        # The same measure on the 2x background moved by one panel pixel fails it:
        # the bounds above are tight enough to mean "the same drawing".
        moved = halved(IMG["background", 2][..., :3])[1:, 1:]
        diff = np.abs(moved - IMG["background", 1][:-1, :-1])
        self.assertGreater(diff.mean(), 4 * DOWNSCALE_MEAN)


class Reproducible(unittest.TestCase):
    def test_generator_reproduces_committed_files(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run([sys.executable, GENERATOR, "--out", out], check=True,
                           stdout=subprocess.DEVNULL)
            for name in FILES:
                with self.subTest(name), \
                        open(os.path.join(out, name), "rb") as a, \
                        open(os.path.join(ASSETS, name), "rb") as b:
                    self.assertTrue(a.read() == b.read(), f"{name} differs from a fresh render")


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        ASSETS = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
