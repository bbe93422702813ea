"""Small raster toolkit for the artwork generator.

Images are float32 numpy arrays with values in 0..1 (H x W x 3 for colour,
H x W for coverage/alpha).  Shapes are antialiased either analytically from a
signed distance or by supersampling and box-filtering; text comes from
FreeType via PIL, drawn at SS times the final resolution.

Everything here is deterministic: no randomness, no reductions whose order
could depend on the CPU (box filters sum their slices in a fixed order).
"""

import os

import numpy as np
from PIL import Image, ImageDraw, ImageFont

SS = 4  # supersampling factor for shapes and text

FONT_DIR = "/usr/share/fonts/truetype/dejavu"
# Only the faces shipped by fonts-dejavu-core are used; condensed and oblique
# styles are synthesised with an affine transform so the output does not
# depend on optional font packages.
SANS = "DejaVuSans.ttf"
SANS_BOLD = "DejaVuSans-Bold.ttf"


def rgb(*c):
    return np.array(c, dtype=np.float32) / 255.0


def to_u8(a):
    return np.clip(np.floor(a * 255.0 + 0.5), 0, 255).astype(np.uint8)


def downsample(a, f):
    """Box-filter an array by an integer factor along both image axes."""
    h, w = a.shape[0] // f, a.shape[1] // f
    acc = None
    for j in range(f):
        for i in range(f):
            s = a[j::f, i::f][:h, :w]
            acc = s.astype(np.float32) if acc is None else acc + s
    return acc * np.float32(1.0 / (f * f))


def upsample(a, s, axes=(0, 1)):
    """Bilinear enlargement by an integer factor along the given axes, pixel centres aligned
    and edges clamped. A smooth field drawn at 1x keeps its look at s x (identity for s == 1)."""
    if s == 1:
        return a
    out = a
    for axis in axes:
        n = out.shape[axis]
        p = np.clip((np.arange(n * s, dtype=np.float32) + 0.5) / s - 0.5, 0, n - 1)
        i0 = np.floor(p).astype(np.intp)
        i1 = np.minimum(i0 + 1, n - 1)
        shape = [1] * out.ndim
        shape[axis] = n * s
        f = (p - i0).astype(np.float32).reshape(shape)
        out = np.take(out, i0, axis=axis) * (1 - f) + np.take(out, i1, axis=axis) * f
    return out.astype(np.float32)


def pixel_coords(n, s=1):
    """Positions of n * s pixels along an axis in 1x pixel units (pixel i of 1x is at i)."""
    if s == 1:
        return np.arange(n, dtype=np.float32)
    return (np.arange(n * s, dtype=np.float32) + 0.5) / s - 0.5


def grid(x0, y0, w, h, ss=1):
    """Pixel-centre coordinates of a w x h window at (x0, y0), ss samples per pixel."""
    xs = x0 + (np.arange(w * ss, dtype=np.float32) + 0.5) / ss
    ys = y0 + (np.arange(h * ss, dtype=np.float32) + 0.5) / ss
    return np.meshgrid(xs, ys)


def coverage(sdf, px=1.0):
    """Antialiased coverage from a signed distance (negative inside) in pixels of size px."""
    return np.clip(0.5 - sdf / px, 0.0, 1.0).astype(np.float32)


def smoothstep(e0, e1, x):
    t = np.clip((x - e0) / (e1 - e0), 0.0, 1.0)
    return (t * t * (3.0 - 2.0 * t)).astype(np.float32)


def sd_box(x, y, x0, y0, x1, y1, r=0.0):
    """Signed distance to a rounded rectangle [x0, x1] x [y0, y1] with corner radius r."""
    cx, cy = (x0 + x1) * 0.5, (y0 + y1) * 0.5
    hx, hy = (x1 - x0) * 0.5 - r, (y1 - y0) * 0.5 - r
    qx = np.abs(x - cx) - hx
    qy = np.abs(y - cy) - hy
    outside = np.hypot(np.maximum(qx, 0), np.maximum(qy, 0))
    inside = np.minimum(np.maximum(qx, qy), 0)
    return (outside + inside - r).astype(np.float32)


def sd_circle(x, y, cx, cy, r):
    return (np.hypot(x - cx, y - cy) - r).astype(np.float32)


def sd_segment(x, y, ax, ay, bx, by):
    """Unsigned distance to the segment a-b."""
    px, py = x - ax, y - ay
    dx, dy = bx - ax, by - ay
    t = np.clip((px * dx + py * dy) / (dx * dx + dy * dy), 0.0, 1.0)
    return np.hypot(px - t * dx, py - t * dy).astype(np.float32)


def blur(a, sigma):
    """Separable Gaussian blur with edge clamping (2-D or 3-D arrays)."""
    if sigma <= 0:
        return a
    r = max(1, int(3.0 * sigma + 0.5))
    k = np.exp(-0.5 * (np.arange(-r, r + 1) / sigma) ** 2)
    k = (k / k.sum()).astype(np.float32)
    out = a.astype(np.float32)
    for axis in (0, 1):
        pad = [(0, 0)] * out.ndim
        pad[axis] = (r, r)
        p = np.pad(out, pad, mode="edge")
        n = out.shape[axis]
        acc = np.zeros_like(out)
        for i in range(2 * r + 1):
            sl = [slice(None)] * out.ndim
            sl[axis] = slice(i, i + n)
            acc += k[i] * p[tuple(sl)]
        out = acc
    return out


def shift(a, dx, dy):
    """Integer translation with zero fill."""
    out = np.zeros_like(a)
    h, w = a.shape[:2]
    xs, xd = (0, dx) if dx >= 0 else (-dx, 0)
    ys, yd = (0, dy) if dy >= 0 else (-dy, 0)
    cw, ch = w - abs(dx), h - abs(dy)
    out[yd:yd + ch, xd:xd + cw] = a[ys:ys + ch, xs:xs + cw]
    return out


def blend(dst, colour, alpha):
    """dst <- dst over-painted with colour (3-vector or image) at coverage alpha."""
    a = alpha[..., None]
    dst *= 1.0 - a
    dst += np.asarray(colour, dtype=np.float32) * a
    return dst


def multiply(dst, factor):
    dst *= factor[..., None]
    return dst


# --- text -------------------------------------------------------------------

class Text:
    """A run of text rasterised at SS x resolution.

    tracking is extra letter spacing in output pixels, squeeze < 1 condenses
    the glyphs horizontally, slant > 0 leans them to the right (an oblique).
    """

    def __init__(self, text, face, size, tracking=0.0, squeeze=1.0, slant=0.0):
        font = ImageFont.truetype(os.path.join(FONT_DIR, face), int(round(size * SS)))
        ascent, descent = font.getmetrics()
        adv = [font.getlength(ch) for ch in text]
        track = tracking * SS / squeeze
        natural = sum(adv) + track * (len(text) - 1)
        pad = int(size * SS * 0.5) + 4
        w = int(natural + 2 * pad + ascent * abs(slant) + 2)
        h = ascent + descent + 2 * pad
        img = Image.new("L", (w, h), 0)
        draw = ImageDraw.Draw(img)
        x, base = float(pad), pad + ascent
        for ch, a in zip(text, adv):
            draw.text((x, base), ch, font=font, fill=255, anchor="ls")
            x += a + track
        if squeeze != 1.0 or slant != 0.0:
            q, s = squeeze, slant
            img = img.transform(
                img.size, Image.AFFINE,
                (1.0 / q, s / q, pad - pad / q - s * base / q, 0.0, 1.0, 0.0),
                resample=Image.BICUBIC)
        self.mask = np.asarray(img, dtype=np.float32) / 255.0
        self.pad = pad
        self.base = base
        self.width = natural * squeeze / SS  # advance width in output pixels
        self.cap = font.getbbox("H", anchor="ls")[1] / -SS  # cap height in output pixels

    def ink_box(self):
        """Ink bounding box (x0, y0, x1, y1) in output pixels relative to the pen origin."""
        ys, xs = np.nonzero(self.mask > 0.002)
        return ((xs.min() - self.pad) / SS, (ys.min() - self.base) / SS,
                (xs.max() + 1 - self.pad) / SS, (ys.max() + 1 - self.base) / SS)


def place(text, shape, x, baseline, align="left", dx=0.0, dy=0.0, s=1):
    """Coverage of a Text placed on a canvas of the given 1x (H, W) shape, at s x (1 or 2).

    align is relative to the advance width: left/center/right at x.
    dx, dy shift the result by a fraction of an output pixel (multiples of 1/SS).
    Both scales come from the same SS x raster, box-filtered by SS / s.
    """
    H, W = shape
    off = {"left": 0.0, "center": text.width / 2, "right": text.width}[align]
    ox = int(round((x - off + dx) * SS)) - text.pad
    oy = int(round((baseline + dy) * SS)) - text.base
    big = np.zeros((H * SS, W * SS), dtype=np.float32)
    m = text.mask
    x0, y0 = max(ox, 0), max(oy, 0)
    x1, y1 = min(ox + m.shape[1], W * SS), min(oy + m.shape[0], H * SS)
    big[y0:y1, x0:x1] = m[y0 - oy:y1 - oy, x0 - ox:x1 - ox]
    return downsample(big, SS // s)


def fit_text(text, shape, rect, margin=(0, 0), s=1):
    """Coverage (at s x) of a Text scaled so its ink fills rect (x, y, w, h) minus margins, centred."""
    H, W = shape
    ys, xs = np.nonzero(text.mask > 0.002)
    crop = text.mask[ys.min():ys.max() + 1, xs.min():xs.max() + 1]
    rx, ry, rw, rh = rect
    bw, bh = (rw - 2 * margin[0]) * SS, (rh - 2 * margin[1]) * SS
    k = min(bw / crop.shape[1], bh / crop.shape[0])
    tw, th = int(round(crop.shape[1] * k)), int(round(crop.shape[0] * k))
    img = Image.fromarray(crop).resize((tw, th), Image.LANCZOS)
    m = np.clip(np.asarray(img, dtype=np.float32), 0.0, 1.0)
    big = np.zeros((H * SS, W * SS), dtype=np.float32)
    ox = int(round(rx * SS + (rw * SS - tw) / 2))
    oy = int(round(ry * SS + (rh * SS - th) / 2))
    big[oy:oy + th, ox:ox + tw] = m
    return downsample(big, SS // s)
