#!/usr/bin/python3
"""Renders Tolvarine's panel artwork.

    /usr/bin/python3 tools/artwork/make_artwork.py [--out DIR] [--contact-sheet PATH]

Writes background.png, knob_depth.png, knob_ratio.png and lamp.png into DIR
(default: the repository's assets/), and the same four images at twice the
size for high-density screens (background@2x.png and so on).  The output is
fully deterministic: all texture noise comes from fixed seeds and the PNGs
carry no metadata, so two runs produce byte-identical files.

Both sizes come from one drawing: shapes are signed distances in panel units,
evaluated on the finer grid; text and knobs share one supersampled raster,
filtered down by 4 for 1x and by 2 for 2x; texture noise is drawn once at 1x
(the same random numbers for both sizes) and enlarged smoothly.  At 2x every
pixel coordinate below doubles: the knob frames are 386 x 386 at rows 386k.

Geometry the plug-in relies on (all in panel pixels):
  panel            643 x 403, RGB
  enable button    (50, 28, 47, 47); lamp.png is the lit version of that tile.
                   Only the button body, the square (56, 34, 35, 35) (tile
                   pixels 6..40 on both axes), differs between lit and unlit.
  Depth knob       (76, 114, 193, 193), default 0.3 -> frame 19
  Ratio knob       (373, 114, 193, 193), default 0.6 -> frame 38
  knob strips      65 frames of 193 x 193, RGBA, frame k at rows 193k..193k+192,
                   indicator at -135 + 270 k / 64 degrees (clockwise from up).
                   Outside a radius of 78 px around the frame centre (96, 96)
                   every frame is identical to the panel underneath.
  logo             inside (403, 24, 198, 49)
  plain wood       (613, 49, 24, 24), reserved for a notification disc
  readouts         (150, 310, 50, 11) and (447, 310, 50, 11), plain face
"""

import argparse
import os
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
from PIL import Image

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from raster import (  # noqa: E402
    SANS, SANS_BOLD, SS, Text, blend, blur, coverage, downsample, fit_text,
    grid, multiply, pixel_coords, place, rgb, sd_box, sd_circle, sd_segment,
    shift, smoothstep, to_u8, upsample)

W, H = 643, 403
SCALES = (1, 2)  # 1x, and 2x for high-density screens

KNOB_SIZE = 193
KNOB_FRAMES = 65
KNOB_STEPS = KNOB_FRAMES - 1
KNOBS = {  # name: (x, y, default value, caption)
    "depth": (76, 114, 0.3, "Depth"),
    "ratio": (373, 114, 0.6, "Ratio"),
}
LAMP = (50, 28, 47, 47)
LAMP_BODY_INSET = 6
LOGO = (403, 24, 198, 49)
BADGE = (613, 49, 24, 24)

# Knob geometry, relative to the frame centre.
SKIRT_R = 75.0      # dark blue-grey ring
CAP_R = 58.5        # cream cap
POINTER = (33.0, 52.0, 4.6)  # indicator from radius, to radius, width
KNOB_CLEAR_RADIUS = 78.0
RIDGES = 85         # grip ridges; one frame step turns the ring by ~1 ridge, so it never strobes

# Panel layout.
CHEEK_L = (0, 34)
CHEEK_R = (608, 643)
FACE = (40, 9, 602, 394)
STRIP = (40, 14, 602, 88)

LIGHT = np.array([-0.42, -0.58, 0.70], dtype=np.float32)
LIGHT /= np.linalg.norm(LIGHT)
LIGHT_XY = np.array([-0.58, -0.81], dtype=np.float32)  # towards the light, in the panel plane

FABRIC = rgb(86, 87, 90)
WOOD_DARK = rgb(92, 52, 28)
WOOD_LIGHT = rgb(156, 98, 56)
FACE_GREY = rgb(206, 207, 203)
ORANGE = rgb(232, 114, 34)
INK = rgb(40, 42, 47)
STRIP_INK = rgb(36, 26, 22)
RING = rgb(58, 68, 86)
CREAM = rgb(242, 236, 219)
POINTER_INK = rgb(34, 36, 42)


def frame_index(value):
    return min(KNOB_STEPS, int(np.floor(value * KNOB_STEPS)))


def frame_angle(k):
    return -135.0 + 270.0 * k / KNOB_STEPS


# --- materials ----------------------------------------------------------------

def noise(rng, shape, sy, sx):
    """Unit-variance Gaussian noise smoothed by sigmas (sy, sx)."""
    n = rng.standard_normal(shape).astype(np.float32)
    n = blur_xy(n, sy, sx)
    return n / max(float(n.std()), 1e-6)


def blur_xy(a, sy, sx):
    """Anisotropic Gaussian blur (independent sigmas per axis)."""
    out = a
    if sy > 0:
        out = _blur_axis(out, sy, 0)
    if sx > 0:
        out = _blur_axis(out, sx, 1)
    return out


def _blur_axis(a, sigma, axis):
    r = max(1, int(3.0 * sigma + 0.5))
    k = np.exp(-0.5 * (np.arange(-r, r + 1) / sigma) ** 2)
    k = (k / k.sum()).astype(np.float32)
    pad = [(0, 0)] * a.ndim
    pad[axis] = (r, r)
    p = np.pad(a, pad, mode="wrap")
    n = a.shape[axis]
    acc = np.zeros_like(a, dtype=np.float32)
    for i in range(2 * r + 1):
        sl = [slice(None)] * a.ndim
        sl[axis] = slice(i, i + n)
        acc += k[i] * p[tuple(sl)]
    return acc


def cov(sdf, s):
    """Antialiased coverage of a shape given in panel units, on the s x pixel grid."""
    return coverage(sdf, 1.0 / s)


def fabric(rng, s):
    """Grey woven cloth: a 2x2 basket weave of round threads with jitter.

    The weave is always drawn on a 2x grid: averaged down for 1x, used as it is for 2x."""
    f = 2
    x, y = np.meshgrid(np.arange(W * f), np.arange(H * f))
    pitch = 3 * f
    cx, cy = x // pitch, y // pitch
    u = (x % pitch + 0.5) / pitch
    v = (y % pitch + 0.5) / pitch
    weft_on_top = (cx + cy) % 2 == 0
    row_j = rng.standard_normal(H * f // pitch + 2).astype(np.float32)[cy]
    col_j = rng.standard_normal(W * f // pitch + 2).astype(np.float32)[cx]
    # Round threads lit from the upper left: brighter on their upper/left flank.
    weft = np.sin(np.pi * v) * (1.15 - 0.3 * v) + 0.05 * row_j
    warp = np.sin(np.pi * u) * (1.15 - 0.3 * u) + 0.05 * col_j
    shade = np.where(weft_on_top, weft, warp).astype(np.float32)
    fuzz = rng.standard_normal(shade.shape).astype(np.float32)
    shade = 0.62 + 0.42 * shade + 0.05 * fuzz
    shade = downsample(shade, f // s)
    mottle = upsample(noise(rng, (H, W), 18, 18), s)
    shade = shade * (1.0 + 0.03 * mottle)
    return FABRIC[None, None, :] * shade[..., None]


def wood(rng, w, h, phase, s):
    """Vertical-grain walnut for a side cheek of w x h panel pixels, at s x."""
    x, y = np.meshgrid(pixel_coords(w, s), pixel_coords(h, s))
    wander = upsample(noise(rng, (h, 1), 60, 0)[:, :1], s, axes=(0,)) * 2.5 \
        + upsample(noise(rng, (h, w), 30, 8), s) * 1.2
    u = x + wander + phase
    rings = 0.5 + 0.5 * np.sin(2 * np.pi * u / 9.0 + 1.3 * np.sin(2 * np.pi * u / 23.0))
    rings = rings ** 3
    fibre = upsample(noise(rng, (h, w), 14, 0.5), s)
    pores = upsample(noise(rng, (h, w), 2.5, 0.4), s)
    t = 0.58 - 0.16 * rings + 0.05 * fibre + 0.025 * pores
    t = np.clip(t, 0, 1)
    return WOOD_DARK + (WOOD_LIGHT - WOOD_DARK) * t[..., None]


def bevel(img, sdf, width, hi, lo, s):
    """Lights the inner rim (width px) of a shape: hi on edges facing the light, lo opposite."""
    band = cov(sdf + width, s) * (1.0 - cov(sdf, s))
    gy, gx = np.gradient(sdf)
    n = np.hypot(gx, gy) + 1e-6
    facing = (gx * LIGHT_XY[0] + gy * LIGHT_XY[1]) / n
    blend(img, rgb(255, 255, 255), band * np.clip(facing, 0, 1) * hi)
    blend(img, rgb(0, 0, 0), band * np.clip(-facing, 0, 1) * lo)


def drop_shadow(img, alpha, dx, dy, sigma, strength, s, under=None):
    """A shadow of alpha offset by (dx, dy) panel pixels, softened by sigma panel pixels."""
    shadow = blur(shift(alpha, dx * s, dy * s), sigma * s) * strength
    if under is not None:
        shadow = shadow * under
    multiply(img, 1.0 - shadow)


# --- panel ----------------------------------------------------------------------

def draw_button(img, lit, s):
    """The square enable push button in the LAMP tile."""
    x, y, w, h = LAMP
    X, Y = grid(0, 0, W, H, s)
    bezel = sd_box(X, Y, x + 4, y + 4, x + w - 4, y + h - 4, 5.0)
    cap = sd_box(X, Y, x + 8.5, y + 8.5, x + w - 8.5, y + h - 8.5, 3.5)
    if not lit:
        drop_shadow(img, cov(bezel, s), 1, 2, 1.6, 0.55, s)
        blend(img, rgb(46, 44, 46), cov(bezel, s))
        bevel(img, bezel, 1.6, 0.45, 0.5, s)
        # Cast shadow of the cap into the bezel well.
        drop_shadow(img, cov(cap, s), 1, 1, 1.0, 0.6, s, under=cov(bezel, s))
    cx, cy = x + w / 2, y + h / 2
    r = np.hypot(X - cx, Y - cy)
    if lit:
        # Light bleeding onto the inside of the bezel.
        # It fades out before the edge of the button body (LAMP_BODY_INSET).
        out = np.maximum(cap, 0)
        glow = np.exp(-out / 1.2) * smoothstep(2.4, 0.8, out) * (1.0 - cov(cap, s))
        blend(img, rgb(255, 70, 40), glow * 0.6)
        body = rgb(246, 40, 28)
        centre = smoothstep(16.0, 0.0, r)[..., None]
        colour = body * (1 - centre) + rgb(255, 168, 120) * centre
    else:
        top = smoothstep(y + 9, y + h - 9, Y)[..., None]
        colour = rgb(150, 30, 26) * (1 - top) + rgb(96, 14, 14) * top
        colour = np.broadcast_to(colour, (H * s, W * s, 3))
    ccap = cov(cap, s)
    blend(img, colour, ccap)
    # Glossy reflection on the upper half of the cap.
    gloss = cov(sd_box(X, Y, x + 10.5, y + 10, x + w - 10.5, y + h / 2 - 1, 2.5), s)
    gloss *= smoothstep(y + h / 2, y + 9, Y)
    blend(img, rgb(255, 255, 255), gloss * (0.30 if lit else 0.16) * ccap)
    bevel(img, cap, 1.4, 0.5 if not lit else 0.35, 0.45, s)


def arrow(img, X, Y, tip_x, cy, size, direction, colour, s):
    """A small solid triangle pointing left (-1) or right (+1)."""
    base_x = tip_x - direction * size
    # Triangle as the intersection of three half-planes (signed distances).
    hx = size * 0.62
    p = [(tip_x, cy), (base_x, cy - hx), (base_x, cy + hx)]
    sd = None
    for i in range(3):
        ax, ay = p[i]
        bx, by = p[(i + 1) % 3]
        nx, ny = by - ay, -(bx - ax)
        n = np.hypot(nx, ny)
        # Orient normals outwards.
        mx, my = sum(q[0] for q in p) / 3, sum(q[1] for q in p) / 3
        if (mx - ax) * nx + (my - ay) * ny > 0:
            nx, ny = -nx, -ny
        d = ((X - ax) * nx + (Y - ay) * ny) / n
        sd = d if sd is None else np.maximum(sd, d)
    blend(img, colour, cov(sd, s))


def knob_face_marks(img, X, Y, cx, cy, s):
    """Scale around a knob: 11 ticks, longer at both ends and in the middle, and a cast shadow."""
    d = np.hypot(X - (cx + 3.0), Y - (cy + 5.0))
    soft = 1.0 - smoothstep(SKIRT_R - 8.0, SKIRT_R + 11.0, d)
    d2 = np.hypot(X - (cx + 0.8), Y - (cy + 1.4))
    contact = 1.0 - smoothstep(SKIRT_R - 1.0, SKIRT_R + 2.5, d2)
    multiply(img, 1.0 - 0.30 * soft - 0.22 * contact)
    ink = np.zeros(X.shape, np.float32)
    for i in range(11):
        a = np.radians(-135.0 + 27.0 * i)
        sx, sy = np.sin(a), -np.cos(a)
        r0 = 81.0 if i in (0, 5, 10) else 83.0
        r1 = 89.0
        seg = sd_segment(X, Y, cx + sx * r0, cy + sy * r0, cx + sx * r1, cy + sy * r1)
        ink = np.maximum(ink, cov(seg - 0.9, s))
    blend(img, INK * 1.2, ink * 0.85)


def groove(img, X, Y, x0, y0, x1, y1, s):
    """A recessed slot: dark core with a lit lower/right lip."""
    sd = sd_box(X, Y, x0, y0, x1, y1, min(x1 - x0, y1 - y0) / 2)
    blend(img, rgb(255, 255, 255), cov(sd_box(X, Y, x0 + 1, y0 + 1, x1 + 1, y1 + 1,
                                              min(x1 - x0, y1 - y0) / 2), s) * 0.55)
    blend(img, rgb(92, 94, 96), cov(sd, s))
    blend(img, rgb(60, 62, 64), cov(sd + 0.6, s) * 0.6)


def korva_emblem(img, X, Y, cx, cy, r, s):
    """Maker's emblem: a dark disc with five rising bars cut out of it."""
    disc = sd_circle(X, Y, cx, cy, r)
    drop_shadow(img, cov(disc, s), 1, 1, 0.8, 0.25, s)
    blend(img, INK, cov(disc, s))
    bars = None
    heights = (0.30, 0.62, 1.0, 0.62, 0.30)
    for i, hgt in enumerate(heights):
        bx = cx + (i - 2) * r * 0.34
        half = r * 0.62 * hgt
        b = sd_box(X, Y, bx - r * 0.1, cy - half, bx + r * 0.1, cy + half, r * 0.1)
        bars = b if bars is None else np.minimum(bars, b)
    blend(img, FACE_GREY * 1.02, cov(bars, s))


def panel(rng, s):
    """The panel without knobs at s x; also returns the lit button tile.

    The random numbers drawn from rng are the same at every scale."""
    X, Y = grid(0, 0, W, H, s)
    img = fabric(rng, s)

    # Face plate raised above the cloth, casting a soft shadow.
    face_sd = sd_box(X, Y, *FACE, 4.0)
    face_cov = cov(face_sd, s)
    drop_shadow(img, face_cov, 2, 3, 2.5, 0.55, s)
    streak = upsample(noise(rng, (H, W), 0.35, 40.0), s)
    grain = upsample(noise(rng, (H, W), 0.5, 2.0), s)
    light = 1.025 - 0.035 * (X / W) - 0.045 * (Y / H)
    face = FACE_GREY * (light * (1.0 + 0.006 * streak))[..., None]
    blend(img, face, face_cov)
    bevel(img, face_sd, 1.5, 0.55, 0.35, s)

    # Orange strip.
    strip_sd = np.maximum(sd_box(X, Y, *STRIP, 0.0), face_sd)
    strip_cov = cov(strip_sd, s)
    drop_shadow(img, strip_cov, 0, 2, 1.4, 0.35, s, under=face_cov)
    shade = 1.04 - 0.07 * smoothstep(STRIP[1], STRIP[3], Y) - 0.02 * (X / W)
    blend(img, ORANGE * (shade * (1.0 + 0.004 * grain))[..., None], strip_cov)
    edge = cov(strip_sd + 1.0, s) * (1 - cov(strip_sd, s))
    top_lip = edge * (Y < (STRIP[1] + STRIP[3]) / 2)
    blend(img, rgb(255, 236, 205), top_lip * 0.55)
    blend(img, rgb(120, 50, 10), edge * (Y > (STRIP[1] + STRIP[3]) / 2) * 0.6)

    # Enable button: unlit on the panel, lit copy kept for the lamp.
    draw_button(img, lit=False, s=s)
    lit = img.copy()
    draw_button(lit, lit=True, s=s)
    lx, ly, lw, lh = (v * s for v in LAMP)
    lamp = img[ly:ly + lh, lx:lx + lw].copy()
    i0, i1 = LAMP_BODY_INSET * s, lw - LAMP_BODY_INSET * s
    lamp[i0:i1, i0:i1] = lit[ly + i0:ly + i1, lx + i0:lx + i1]

    # Strip labels with arrow marks.
    shape = (H, W)
    engage = Text("ENGAGE", SANS_BOLD, 9.0, tracking=1.2, squeeze=0.86)
    blend(img, STRIP_INK, place(engage, shape, 118, 56, s=s))
    arrow(img, X, Y, 104.0, 52.7, 7.0, -1, STRIP_INK, s)
    stereo = Text("STEREO ATTACK ENHANCER", SANS_BOLD, 9.0, tracking=1.2, squeeze=0.86)
    tip = 380.0
    blend(img, STRIP_INK, place(stereo, shape, tip - 14, 56, align="right", s=s))
    arrow(img, X, Y, tip, 52.7, 7.0, +1, STRIP_INK, s)

    # Product logo: a heavy, condensed oblique wordmark pressed into the strip.
    word = Text("Tolvarine", SANS_BOLD, 60.0, tracking=-1.0, squeeze=0.80, slant=0.16)
    logo = fit_text(word, shape, LOGO, margin=(5, 4), s=s)
    blend(img, rgb(255, 190, 130), shift(logo, s, s) * 0.45)   # lit lower lip
    blend(img, rgb(90, 36, 6), blur(shift(logo, 0, s), 0.8 * s) * 0.5)
    ink = rgb(30, 22, 20) + (rgb(70, 56, 50) - rgb(30, 22, 20)) * \
        (1.0 - smoothstep(LOGO[1] + 6, LOGO[1] + LOGO[3] - 6, Y))[..., None]
    blend(img, ink, logo)

    # Knob captions, scales and shadows.
    for name, (kx, ky, _, caption) in KNOBS.items():
        cx, cy = kx + KNOB_SIZE / 2, ky + KNOB_SIZE / 2
        t = Text(caption, SANS_BOLD, 15.0, tracking=0.6)
        blend(img, INK, place(t, shape, cx, 106.5, align="center", s=s))
        knob_face_marks(img, X, Y, cx, cy, s)

    # Slot between the knobs and a rule above the maker's line.
    mid = (KNOBS["depth"][0] + KNOBS["ratio"][0] + KNOB_SIZE) / 2
    groove(img, X, Y, mid - 1.0, 104.0, mid + 1.0, 318.0, s)
    groove(img, X, Y, 52.0, 333.0, 590.0, 334.6, s)

    # Maker's logo, bottom left.
    korva_emblem(img, X, Y, 66.0, 362.0, 13.0, s)
    maker = Text("KORVA-AUDIO", SANS_BOLD, 16.0, tracking=1.4)
    blend(img, INK, place(maker, shape, 87.0, 368.0, s=s))

    # Model caption, bottom right.
    model = Text("TOLVARINE", SANS_BOLD, 13.0, tracking=3.0)
    blend(img, INK, place(model, shape, 590.0, 359.0, align="right", s=s))
    sub = Text("ATTACK ENHANCER  TV-1", SANS_BOLD, 9.5, tracking=1.2, squeeze=0.86)
    blend(img, INK * 1.4, place(sub, shape, 590.0, 374.0, align="right", s=s))

    # Side cheeks, drawn last: they stand proud of everything else.
    for (x0, x1), phase in ((CHEEK_L, 3.0), (CHEEK_R, 11.0)):
        w = x1 - x0
        tex = wood(rng, w, H, phase, s)
        xs = pixel_coords(w, s)
        # Rounded front edges: lit on the left, falling away on the right.
        left = np.clip(1.0 - xs / 3.0, 0, 1)
        right = np.clip(1.0 - (w - 1 - xs) / 3.0, 0, 1)
        tex = tex * (1.0 + 0.22 * left - 0.35 * right)[None, :, None]
        if x0 == 0:  # the left cheek shades the cloth and face beside it
            cast = np.exp(-pixel_coords(8, s) / 2.5) * 0.45
            multiply(img[:, x1 * s:(x1 + 8) * s], np.broadcast_to(1.0 - cast, (H * s, 8 * s)).copy())
        img[:, x0 * s:x1 * s] = tex
    return img, lamp


# --- knob -----------------------------------------------------------------------

def shading(nx, ny, nz, shininess):
    """Lambert and Blinn-Phong terms for a unit normal field under the panel light."""
    diff = np.clip(nx * LIGHT[0] + ny * LIGHT[1] + nz * LIGHT[2], 0, 1)
    hx, hy, hz = LIGHT[0], LIGHT[1], LIGHT[2] + 1.0
    hn = np.sqrt(hx * hx + hy * hy + hz * hz)
    shine = np.clip((nx * hx + ny * hy + nz * hz) / hn, 0, 1) ** shininess
    return diff, shine


class Knob:
    """Renders knob frames (premultiplied colour + alpha) at SS x resolution.

    Each scale's frame is the same raster box-filtered by SS / s."""

    def __init__(self):
        n = KNOB_SIZE
        X, Y = grid(-n / 2, -n / 2, n, n, SS)
        self.X, self.Y = X, Y
        r = np.hypot(X, Y)
        self.r = r
        ur, vr = X / np.maximum(r, 1e-6), Y / np.maximum(r, 1e-6)  # radial unit
        self.ur, self.vr = ur, vr
        self.phi = np.arctan2(X, -Y)  # clockwise from straight up
        px = 1.0 / SS
        self.skirt = coverage(r - SKIRT_R, px)
        self.cap = coverage(r - CAP_R, px)

        # Skirt: gently sloping top, rolling over at the outer edge.
        t = np.clip((r - (SKIRT_R - 7.0)) / 7.0, 0, 1)
        self.slope = -(0.12 + np.tan(t * 1.25) * 1.1)
        self.knurl = smoothstep(CAP_R + 2.0, CAP_R + 6.0, r) * (1.0 - 0.5 * t)
        cast = np.hypot(X - 1.3, Y - 2.0)
        self.skirt_shadow = 1.0 - 0.5 * smoothstep(CAP_R + 4.0, CAP_R - 0.5, cast)

        # Cap: a low dome with a rounded rim.
        dome = -r / np.sqrt(np.maximum(190.0 ** 2 - r ** 2, 1.0))
        rim = smoothstep(CAP_R - 3.0, CAP_R, r)
        s = dome - 1.3 * rim
        nx, ny = -s * ur, -s * vr
        nz = np.ones_like(r)
        nn = np.sqrt(nx * nx + ny * ny + 1.0)
        nx, ny, nz = nx / nn, ny / nn, nz / nn
        diff, shine = shading(nx, ny, nz, 40)
        shade = 0.34 + 0.78 * diff
        cap = CREAM * shade[..., None] + 0.22 * shine[..., None]
        self.cap_colour = cap
        self.cap_shade = shade

    def render(self, k):
        a = np.radians(frame_angle(k))
        X, Y = self.X, self.Y
        # Knurled grip: tangential ripple that turns with the knob.
        ripple = np.cos(RIDGES * (self.phi - a)) * 0.30 * self.knurl
        tx, ty = -self.vr, self.ur  # clockwise tangent
        gx = self.slope * self.ur + ripple * tx
        gy = self.slope * self.vr + ripple * ty
        nn = np.sqrt(gx * gx + gy * gy + 1.0)
        nx, ny, nz = -gx / nn, -gy / nn, 1.0 / nn
        diff, shine = shading(nx, ny, nz, 24)
        col = RING * ((0.30 + 0.95 * diff) * self.skirt_shadow)[..., None] \
            + 0.20 * shine[..., None]
        col = col * (1 - self.cap[..., None]) + self.cap_colour * self.cap[..., None]

        # Indicator line, a dark inlay near the rim of the cap.
        sx, sy = np.sin(a), -np.cos(a)
        r0, r1, w = POINTER
        seg = sd_segment(X, Y, sx * r0, sy * r0, sx * r1, sy * r1) - w / 2
        ind = coverage(seg, 1.0 / SS) * self.cap
        ind_col = POINTER_INK * (0.8 + 0.3 * self.cap_shade)[..., None]
        col = col * (1 - ind[..., None]) + ind_col * ind[..., None]

        alpha = self.skirt
        pm = col * alpha[..., None]
        return {s: (downsample(pm, SS // s), downsample(alpha, SS // s)) for s in SCALES}


def composite(tile, pm, alpha):
    return tile * (1.0 - alpha[..., None]) + pm


# --- output ---------------------------------------------------------------------

def save_png(path, arr, mode):
    Image.fromarray(arr, mode).save(path, format="PNG", compress_level=9)


def png_name(stem, s):
    return f"{stem}.png" if s == 1 else f"{stem}@{s}x.png"


def knob_outside(s):
    """Pixels of an s x frame farther than KNOB_CLEAR_RADIUS (panel px) from the centre."""
    n = KNOB_SIZE
    c = (n - 1) / 2.0
    if s == 1:
        yy, xx = np.mgrid[0:n, 0:n]
    else:
        xx, yy = np.meshgrid(pixel_coords(n, s), pixel_coords(n, s))
    return np.hypot(xx - c, yy - c) > KNOB_CLEAR_RADIUS


def render(out_dir):
    """Renders and writes the images at every scale; returns {scale: (background, strips, lamp)}.

    PNG compression takes most of the time and runs outside the interpreter lock: the files are
    written by two threads while the next images are drawn."""
    with ThreadPoolExecutor(max_workers=2) as writer:
        writes = []
        result = _render(out_dir, lambda *args: writes.append(writer.submit(save_png, *args)))
        for w in writes:
            w.result()  # any error of a write
    return result


def _render(out_dir, save):
    bases, lamps = {}, {}
    for s in SCALES:
        # A fresh generator per scale: both sizes get the same texture noise.
        bases[s], lamps[s] = panel(np.random.default_rng(1234), s)

    # The knob raster is shared by the scales; frames are cut into tiles as they come.
    knob = Knob()
    shots = {(name, s): [] for name in KNOBS for s in SCALES}
    for k in range(KNOB_FRAMES):
        frame = knob.render(k)
        for s in SCALES:
            pm, al = frame[s]
            n = KNOB_SIZE * s
            for name, (kx, ky, _, _) in KNOBS.items():
                tile = bases[s][ky * s:ky * s + n, kx * s:kx * s + n]
                shots[name, s].append(to_u8(composite(tile, pm, al)))

    def opaque(a):
        return np.concatenate([a, np.full(a.shape[:2] + (1,), 255, np.uint8)], axis=2)

    os.makedirs(out_dir, exist_ok=True)
    result = {}
    for s in SCALES:
        n = KNOB_SIZE * s
        outside = knob_outside(s)
        background = bases[s].copy()
        strips = {}
        for name, (kx, ky, default, _) in KNOBS.items():
            frames = shots[name, s]
            rest = frames[frame_index(default)]
            for f in frames:  # the panel shows through unchanged around the knob
                f[outside] = rest[outside]
            strips[name] = np.concatenate(frames, axis=0)
            background[ky * s:ky * s + n, kx * s:kx * s + n] = rest.astype(np.float32) / 255.0

        bg8 = to_u8(background)
        for name, (kx, ky, default, _) in KNOBS.items():
            bg8[ky * s:ky * s + n, kx * s:kx * s + n] = \
                strips[name][frame_index(default) * n:(frame_index(default) + 1) * n]
        lamp8 = to_u8(lamps[s])
        lx, ly, lw, lh = (v * s for v in LAMP)
        i0, i1 = LAMP_BODY_INSET * s, lw - LAMP_BODY_INSET * s
        border = np.ones((lh, lw), bool)
        border[i0:i1, i0:i1] = False
        lamp8[border] = bg8[ly:ly + lh, lx:lx + lw][border]

        save(os.path.join(out_dir, png_name("background", s)), bg8, "RGB")
        for name, strip in strips.items():
            save(os.path.join(out_dir, png_name(f"knob_{name}", s)), opaque(strip), "RGBA")
        save(os.path.join(out_dir, png_name("lamp", s)), opaque(lamp8), "RGBA")
        result[s] = (bg8, strips, lamp8)
    return result


def compose(bg8, strips, lamp8, depth, ratio, lamp_on, s=1):
    """The panel as the plug-in paints it at s x."""
    img = bg8.copy()
    n = KNOB_SIZE * s
    for name, value in (("depth", depth), ("ratio", ratio)):
        kx, ky = KNOBS[name][:2]
        k = frame_index(value)
        img[ky * s:ky * s + n, kx * s:kx * s + n] = strips[name][k * n:(k + 1) * n, :, :3]
    if lamp_on:
        x, y, w, h = (v * s for v in LAMP)
        img[y:y + h, x:x + w] = lamp8
    return img


# Details shown as 1x / 2x pairs on the contact sheet: (label, panel rectangle).
SHEET_DETAILS = [
    ("Depth knob", (76, 114, 193, 193)),
    ("enable lamp", (36, 16, 80, 80)),
    ("product logo", (400, 20, 204, 56)),
    ("maker's emblem", (48, 344, 110, 36)),
]


def contact_sheet(path, rendered):
    """Four panel states at 1x, then details of one state as pairs: 1x enlarged 2x by pixel
    repetition (how a scaled-up 1x panel looks), beside the 2x image."""
    states = [(0.0, 0.0, False), (0.3, 0.6, True), (1.0, 0.5, True), (0.75, 0.15, False)]
    gap, label_h = 16, 26
    cols, rows = 2, 2
    width = cols * W + (cols + 1) * gap

    # Lay the pairs out in rows first, to know the sheet's height.
    pair_gap = 6
    placed, x, y, row_h = [], gap, rows * (H + label_h) + (rows + 1) * gap, 0
    for label, (rx, ry, rw, rh) in SHEET_DETAILS:
        pw = 2 * (2 * rw) + pair_gap
        if x + pw > width - gap:
            x, y, row_h = gap, y + row_h + label_h + gap, 0
        placed.append((label, (rx, ry, rw, rh), x, y))
        x += pw + 2 * gap
        row_h = max(row_h, 2 * rh)
    height = y + row_h + label_h + gap

    sheet = np.full((height, width, 3), 0.93, np.float32)
    one = rendered[1]
    for i, (d, r, on) in enumerate(states):
        col, row = i % cols, i // cols
        x0 = gap + col * (W + gap)
        y0 = gap + row * (H + label_h + gap)
        sheet[y0:y0 + H, x0:x0 + W] = compose(*one, d, r, on) / 255.0
        caption = f"Depth {d:.2f} (frame {frame_index(d)})   Ratio {r:.2f} " \
                  f"(frame {frame_index(r)})   lamp {'on' if on else 'off'}"
        t = Text(caption, SANS, 12.0)
        blend(sheet, rgb(50, 50, 50), place(t, sheet.shape[:2], x0 + 2, y0 + H + 18))

    d, r, on = states[1]
    panels = {s: compose(*rendered[s], d, r, on, s) for s in (1, 2)}
    for label, (rx, ry, rw, rh), x0, y0 in placed:
        small = panels[1][ry:ry + rh, rx:rx + rw]
        sheet[y0:y0 + 2 * rh, x0:x0 + 2 * rw] = np.repeat(np.repeat(small, 2, 0), 2, 1) / 255.0
        x1 = x0 + 2 * rw + pair_gap
        sheet[y0:y0 + 2 * rh, x1:x1 + 2 * rw] = \
            panels[2][2 * ry:2 * (ry + rh), 2 * rx:2 * (rx + rw)] / 255.0
        t = Text(f"{label}: 1x enlarged | 2x", SANS, 12.0)
        blend(sheet, rgb(50, 50, 50), place(t, sheet.shape[:2], x0 + 2, y0 + 2 * rh + 18))
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    save_png(path, to_u8(sheet), "RGB")


def main(argv=None):
    here = os.path.dirname(os.path.abspath(__file__))
    repo = os.path.dirname(os.path.dirname(here))
    ap = argparse.ArgumentParser(description="Render Tolvarine's panel artwork.")
    ap.add_argument("--out", default=os.path.join(repo, "assets"),
                    help="output folder (default: the repository's assets/)")
    ap.add_argument("--contact-sheet", metavar="PATH",
                    help="also write a contact sheet of composed panels to PATH")
    args = ap.parse_args(argv)
    t0 = time.monotonic()
    rendered = render(args.out)
    if args.contact_sheet:
        contact_sheet(args.contact_sheet, rendered)
    print(f"artwork written to {args.out} in {time.monotonic() - t0:.1f} s")


if __name__ == "__main__":
    main()
