#!/usr/bin/python3
"""Checks the committed panel artwork against what the plug-in's editor assumes.

    /usr/bin/python3 tests/assets/test_assets.py [ASSETS_DIR]

The editor paints background.png, then copies one 193 x 193 frame of each knob
strip 1:1 over its knob rectangle, and lamp.png over the enable button when
the effect is on.  For that to show no seams, every frame must agree with the
panel outside the knob, and the lamp with the panel outside the button body.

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

FILES = {  # name: (width, height, PNG colour type)
    "background.png": (643, 403, 2),
    "knob_depth.png": (193, 12545, 6),
    "knob_ratio.png": (193, 12545, 6),
    "lamp.png": (47, 47, 6),
}
N, FRAMES = 193, 65
KNOBS = {  # strip: (x, y, default frame)
    "knob_depth.png": (76, 114, 19),
    "knob_ratio.png": (373, 114, 38),
}
CLEAR_RADIUS = 78.0   # around the frame centre; nothing beyond it may change
CAP_RADIUS = 56.0     # the indicator lies on the cap, inside this radius
LAMP = (50, 28, 47, 47)
LAMP_BODY_INSET = 6   # the lit button may differ only inside this inset square
TOLERANCE = 0

IMG = {}


def setUpModule():
    for name in FILES:
        with Image.open(os.path.join(ASSETS, name)) as im:
            IMG[name] = np.asarray(im).astype(np.int16)


def panel_tile(x, y, w, h):
    return IMG["background.png"][y:y + h, x:x + w]


def frames(strip):
    return IMG[strip][..., :3].reshape(FRAMES, N, N, 3)


def radius():
    yy, xx = np.mgrid[0:N, 0:N]
    c = (N - 1) / 2.0
    return np.hypot(xx - c, yy - c), xx - c, yy - c


class PngFormat(unittest.TestCase):
    def test_header_size_depth_colour_type_and_no_interlace(self):
        for name, (w, h, colour) in FILES.items():
            with self.subTest(name), open(os.path.join(ASSETS, name), "rb") as f:
                head = f.read(33)
            self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual(head[12:16], b"IHDR")
            self.assertEqual(struct.unpack(">IIBBBBB", head[16:29]), (w, h, 8, colour, 0, 0, 0))

    def test_strips_and_lamp_fully_opaque(self):
        for name in ("knob_depth.png", "knob_ratio.png", "lamp.png"):
            with self.subTest(name):
                self.assertEqual(int(IMG[name][..., 3].min()), 255)


class KnobStrips(unittest.TestCase):
    def test_every_frame_matches_panel_outside_the_knob(self):
        outside = radius()[0] > CLEAR_RADIUS
        for strip, (x, y, _) in KNOBS.items():
            with self.subTest(strip):
                diff = np.abs(frames(strip) - panel_tile(x, y, N, N)[None])
                self.assertLessEqual(int(diff[:, outside].max()), TOLERANCE)

    def test_panel_shows_default_frame(self):
        for strip, (x, y, default) in KNOBS.items():
            with self.subTest(strip):
                diff = np.abs(frames(strip)[default] - panel_tile(x, y, N, N))
                self.assertLessEqual(int(diff.max()), TOLERANCE)

    def test_indicator_turns_clockwise_in_equal_steps(self):
        # The indicator is the only dark mark on the cream cap; the angle of
        # its centroid, clockwise from straight up, must follow the frame.
        r, dx, dy = radius()
        on_cap = r < CAP_RADIUS
        for strip in KNOBS:
            lum = frames(strip).mean(axis=3)
            for k in range(FRAMES):
                dark = on_cap & (lum[k] < 110)
                angle = np.degrees(np.arctan2(dx[dark].mean(), -dy[dark].mean()))
                with self.subTest(strip=strip, frame=k):
                    self.assertGreater(int(dark.sum()), 40)
                    self.assertAlmostEqual(angle, -135.0 + 270.0 * k / 64, delta=1.5)

    def test_end_and_centre_positions(self):
        # Straight readings of the three landmarks: lower left, up, lower right.
        r, dx, dy = radius()
        lum = frames("knob_depth.png").mean(axis=3)
        for k, sx, sy in ((0, -1, +1), (32, 0, -1), (64, +1, +1)):
            dark = (r < CAP_RADIUS) & (lum[k] < 110)
            mx, my = dx[dark].mean(), dy[dark].mean()
            with self.subTest(frame=k):
                self.assertEqual((int(np.sign(round(mx))), int(np.sign(round(my)))), (sx, sy))
                self.assertGreater(np.hypot(mx, my), 30.0)


class Panel(unittest.TestCase):
    def test_lamp_differs_from_panel_only_in_button_body(self):
        x, y, w, h = LAMP
        lamp, tile = IMG["lamp.png"][..., :3], panel_tile(x, y, w, h)
        border = np.ones((h, w), bool)
        i0, i1 = LAMP_BODY_INSET, w - LAMP_BODY_INSET
        border[i0:i1, i0:i1] = False
        self.assertLessEqual(int(np.abs(lamp - tile)[border].max()), TOLERANCE)
        lit, unlit = lamp[12:35, 12:35].mean((0, 1)), tile[12:35, 12:35].mean((0, 1))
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
        for label, (rect, max_std, colour_ok) in areas.items():
            px = panel_tile(*rect).reshape(-1, 3).astype(float)
            with self.subTest(label):
                self.assertLessEqual(px.std(axis=0).max(), max_std)
                self.assertTrue(colour_ok(px.mean(axis=0)))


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
