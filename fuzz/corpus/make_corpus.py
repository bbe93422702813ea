#!/usr/bin/env python3
"""Writes the fuzzers' seed corpus: fuzz/corpus/state/* and fuzz/corpus/process/*.

The seeds are committed; this script documents how they were made and remakes them byte for byte:
    python3 fuzz/corpus/make_corpus.py
The process seeds follow the input layout described at the top of fuzz/fuzz_process.cpp.
"""
import math
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# ---- Saved states ----------------------------------------------------------------------------------


def frame(text: bytes, length=None) -> bytes:
    n = len(text) if length is None else length
    return b"VC2!" + struct.pack("<I", n & 0xFFFFFFFF) + text + b"\0"


def element(attributes: str, tag: str = "MYPLUGINSETTINGS") -> bytes:
    return f'<?xml version="1.0" encoding="UTF-8"?> <{tag} {attributes}/>'.encode()


STATES = {
    # What a fresh processor writes.
    "default": frame(element('dbEnable="1" dbDepth="0.300000011920929" dbRatio="0.6000000238418579"')),
    "all_three_set": frame(element('dbEnable="0" dbDepth="0.25" dbRatio="0.75"')),
    "odd_numbers": frame(element('dbEnable="nan" dbDepth="1e300" dbRatio="-inf"')),
    "not_numbers": frame(element('dbEnable="true" dbDepth="deep" dbRatio="0x10"')),
    "lower_case_tag": frame(element('dbDepth="0.5"', "mypluginsettings")),
    "children": frame(
        b'<?xml version="1.0"?>\n<MYPLUGINSETTINGS dbRatio="0.1"><X dbRatio="0.9"/><!-- note -->'
        b"<![CDATA[<MYPLUGINSETTINGS/>]]>text &amp; &#x41;</MYPLUGINSETTINGS>"),
    "length_beyond_data": frame(element('dbDepth="0.7"'), 5000),
    "truncated": frame(element('dbDepth="0.5"'))[:20],
    "element_left_open": frame(element('dbEnable="0" dbDepth="0.5" dbRatio="0.5"')[:-2] + b">"),
    # Text alone: the fuzzer also hands every input over as the text of a well-formed frame.
    "text_only": element('dbEnable="1" dbDepth="0.123" dbRatio="0.999"'),
}

# ---- Processing programs -----------------------------------------------------------------------------

RATES = {44100: 0, 48000: 1, 88200: 2, 96000: 3, 192000: 4, 384000: 5, 8000: 6, 22050: 7, 1.0: 8, 0.5: 9,
         0.0: 10, "-0": 11, -48000: 12, 1e-300: 13, "denorm": 14, 1e9: 15, 1e300: 16, "max": 17, "inf": 18,
         "-inf": 19, "nan": 20, 11025: 21}
SPECIAL = {"0": 0, "1": 2, "-1": 3, "tiny": 5, "below": 6, "fdenorm": 9, "1e29": 16, "1e30": 18, "fmax": 19,
           "1e300": 20, "inf": 22, "-inf": 23, "nan": 24, "snan": 26}

u8 = lambda v: struct.pack("<B", v)
u16 = lambda v: struct.pack("<H", v)
u32 = lambda v: struct.pack("<I", v)


def rate(r) -> bytes:
    if r in RATES:
        return u8(RATES[r])
    return u8(255) + struct.pack("<d", r)


def unit(x: float) -> int:
    return round(x * 65535)


def header(stereo=True, r=48000, announced=512, enable=1, depth=0.3, ratio=0.6) -> bytes:
    return u8(1 if stereo else 0) + rate(r) + u16(announced) + u8(enable) + u16(unit(depth)) + u16(unit(ratio))


def prepare(stereo=True, r=48000, announced=512) -> bytes:
    return u8(3) + u8(1 if stereo else 0) + rate(r) + u16(announced)


def param(which: int, value: float) -> bytes:
    return u8(1) + u8(which) + u16(unit(value))


def automation(moves) -> bytes:
    return u8(2) + u8(len(moves)) + b"".join(u8(w) + u16(unit(v)) for w, v in moves)


def block_raw(samples_per_channel, double=False) -> bytes:
    frames = len(samples_per_channel[0])
    fmt = "<d" if double else "<f"
    data = b"".join(struct.pack(fmt, ch[i]) for i in range(frames) for ch in samples_per_channel)
    return u8(0) + u16(frames) + u8(1 if double else 0) + u8(0) + data


def block_specials(frames, names, double=False) -> bytes:
    return u8(0) + u16(frames) + u8(1 if double else 0) + u8(1) + bytes(SPECIAL[n] for n in names)


def block_hits(frames, amplitude="1", decay=30, period=4000, seed=1, double=False) -> bytes:
    return (u8(0) + u16(frames) + u8(1 if double else 0) + u8(2) + u8(SPECIAL[amplitude]) + u8(decay)
            + u16(period) + u32(seed))


def block_constant(frames, values, double=False) -> bytes:
    return u8(0) + u16(frames) + u8(1 if double else 0) + u8(3) + b"".join(struct.pack("<d", v) for v in values)


def drums(frames, rate_hz, seed):
    """A kick (a falling sine) on the first beat and a snare (noise) halfway, both decaying."""
    rng = random.Random(seed)
    left, right = [], []
    for i in range(frames):
        t = i / rate_hz
        kick = 0.9 * math.sin(2 * math.pi * (50 + 120 * math.exp(-t * 40)) * t) * math.exp(-t * 12)
        ts = t - frames / rate_hz / 2
        snare = 0.5 * rng.uniform(-1, 1) * math.exp(-ts * 30) if ts >= 0 else 0.0
        left.append(kick + snare)
        right.append(kick + 0.8 * snare)
    return [left, right]


PROCESS = {
    "default_hits": header() + block_hits(512) + block_hits(512, seed=2),
    "drums_float": header(r=44100, announced=512) + block_raw(drums(512, 44100, 1)),
    "drums_double_mono": header(stereo=False, r=96000, announced=256, depth=0.8, ratio=0.2)
    + block_raw([drums(256, 96000, 2)[0]], double=True),
    "odd_blocks": header(announced=64) + block_hits(0) + block_specials(1, ["nan", "0"])
    + block_hits(8192, amplitude="1e29", decay=2, period=300)
    + block_specials(4097, ["nan", "1", "inf", "0", "1e30", "fdenorm", "below", "-inf", "snan", "1e300", "fmax"])
    + block_specials(7, ["tiny", "nan", "tiny", "1", "-1", "1", "-1"], double=True),
    "rates": header(r=0.0) + block_hits(128) + prepare(r=1e300) + block_hits(128) + prepare(r=-48000)
    + block_hits(128) + prepare(r="nan") + block_hits(128) + prepare(r=3.3e-5) + block_hits(128)
    + prepare(False, "inf", 0) + block_hits(128) + prepare(r="denorm") + block_hits(128),
    "automation": header(announced=1024) + automation([(0, 0), (1, 1), (2, 0), (0, 1), (1, 0.5), (2, 1)])
    + block_hits(4096, decay=5, period=700) + param(1, 1.0) + param(2, 0.0) + block_hits(1024, double=True)
    + automation([(1, 0.001), (2, 0.999)]) + block_constant(2048, [0.5, -0.5]),
    "enable_toggle": header() + block_hits(256) + param(0, 0) + block_hits(256) + param(0, 1) + block_hits(256),
    "layout_switch": header(stereo=False) + block_hits(300) + prepare(True, 44100, 300) + block_hits(300)
    + prepare(False, 22050, 1) + block_hits(513) + block_constant(64, [1e29]),
}


def write(folder, seeds):
    path = os.path.join(HERE, folder)
    os.makedirs(path, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    write("state", STATES)
    write("process", PROCESS)
