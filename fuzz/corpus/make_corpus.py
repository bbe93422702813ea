#!/usr/bin/env python3
"""Writes the fuzzers' seed corpus: fuzz/corpus/<target>/* for process, render_file and
render_options. (The seeds of state and state_reader are written by make_state_corpus.cpp, with the
tests' state builder.)

The seeds are committed; this script documents how they were made and remakes them byte for byte:
    python3 fuzz/corpus/make_corpus.py
The process seeds follow the input layout described at the top of fuzz/fuzz_process.cpp.
"""
import math
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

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


# ---- Audio files, as tolvarine-render reads them ------------------------------------------------------


def chunk(cid: bytes, body: bytes, big=False) -> bytes:
    size = struct.pack(">I" if big else "<I", len(body))
    return cid + size + body + (b"\0" if len(body) % 2 else b"")


def samples(frames, channels, bits, fmt, big=False):
    out = bytearray()
    for i in range(frames):
        for c in range(channels):
            x = math.sin(0.3 * i + c) * (0.9 if i % 5 else 1.0)
            if fmt == "float":
                out += struct.pack(">f" if big else "<f", x)
            elif bits == 8:
                out += struct.pack("B", int(128 + 127 * x)) if not big else struct.pack("b", int(127 * x))
            else:
                v = int(x * (2 ** (bits - 1) - 1))
                out += v.to_bytes(bits // 8, "big" if big else "little", signed=True)
    return bytes(out)


def wav(channels=2, rate_hz=48000, bits=16, fmt="pcm", frames=6, extra=b"", extensible=False, rf64=False):
    tag = 3 if fmt == "float" else 1
    block = channels * bits // 8
    fmt_body = struct.pack("<HHIIHH", 0xFFFE if extensible else tag, channels, rate_hz, rate_hz * block, block, bits)
    if extensible:
        guid_tail = b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"
        fmt_body += struct.pack("<HHI", 22, bits, 3 if channels == 2 else 4) + struct.pack("<H", tag) + guid_tail
    data = samples(frames, channels, bits, fmt)
    body = b"WAVE"
    if rf64:
        body += chunk(b"ds64", struct.pack("<qqqI", 0, len(data), frames, 0))
    body += chunk(b"fmt ", fmt_body) + extra + chunk(b"data", data)
    if rf64:
        total = len(body)
        body = body[:4] + chunk(b"ds64", struct.pack("<qqqI", total, len(data), frames, 0)) + body[4 + 36:]
        return b"RF64" + struct.pack("<I", 0xFFFFFFFF) + body
    return b"RIFF" + struct.pack("<I", len(body)) + body


def extended(rate_hz: float) -> bytes:
    exponent = 16383 + 31
    mantissa = int(rate_hz)
    while mantissa < 2**31:
        mantissa <<= 1
        exponent -= 1
    return struct.pack(">HQ", exponent, mantissa << 32)


def aiff(channels=2, rate_hz=44100, bits=16, frames=6, compression=None, extra=b""):
    big = compression != b"sowt"
    fmt = "float" if compression == b"fl32" else "pcm"
    comm = struct.pack(">hIh", channels, frames, bits) + extended(rate_hz)
    if compression is not None:
        comm += compression + b"\x00\x00"
    data = samples(frames, channels, bits, fmt, big)
    body = (b"AIFC" if compression else b"AIFF")
    if compression:
        body += chunk(b"FVER", struct.pack(">I", 0xA2805140), True)
    body += chunk(b"COMM", comm, True) + extra + chunk(b"SSND", struct.pack(">II", 0, 0) + data, True)
    return b"FORM" + struct.pack(">I", len(body)) + body


LIST_INFO = chunk(b"LIST", b"INFO" + chunk(b"INAM", b"Loop\0") + chunk(b"IART", b"Us\0"))
ADTL = chunk(b"LIST", b"adtl" + chunk(b"labl", struct.pack("<I", 1) + b"Hit\0") + chunk(b"note", struct.pack("<I", 1) + b"n\0"))
CUE = chunk(b"cue ", struct.pack("<I", 1) + struct.pack("<II4sIII", 1, 0, b"data", 0, 0, 2))
SMPL = chunk(b"smpl", struct.pack("<9I", 0, 0, 20833, 60, 0, 0, 0, 1, 0) + struct.pack("<6I", 0, 0, 1, 4, 0, 0))
BEXT = chunk(b"bext", b"Tolvarine seed".ljust(256, b"\0") + b"\0" * 346)
MARK = chunk(b"MARK", struct.pack(">hhI", 1, 1, 2) + b"\x03Hit", True)

AUDIO_FILES = {
    "wav_pcm16_stereo": wav(),
    "wav_pcm8_mono": wav(channels=1, bits=8, rate_hz=8000),
    "wav_pcm24_stereo": wav(bits=24, rate_hz=96000),
    "wav_pcm32_mono": wav(channels=1, bits=32),
    "wav_float_stereo": wav(fmt="float", bits=32, rate_hz=44100),
    "wav_extensible_float": wav(fmt="float", bits=32, extensible=True),
    "wav_extensible_pcm24": wav(bits=24, extensible=True, channels=1),
    "wav_three_channels": wav(channels=3),
    "wav_metadata": wav(extra=LIST_INFO + ADTL + CUE + SMPL + BEXT),
    "wav_rf64": wav(rf64=True),
    "wav_no_frames": wav(frames=0),
    "aiff_pcm16_stereo": aiff(),
    "aiff_pcm8_mono": aiff(channels=1, bits=8, rate_hz=22050),
    "aiff_pcm24_marks": aiff(bits=24, extra=MARK),
    "aifc_sowt": aiff(compression=b"sowt"),
    "aifc_float": aiff(bits=32, compression=b"fl32", rate_hz=48000),
}

# ---- Command lines of tolvarine-render: arguments separated by zero bytes ------------------------------


def args(*a: str) -> bytes:
    return b"\0".join(x.encode() for x in a)


COMMAND_LINES = {
    "plain": args("in.wav", "out.wav"),
    "all_parameters": args("--enable", "off", "--depth", "0.8", "--snap=1", "in.aiff", "out.aiff"),
    "block_and_bits": args("--block", "65536", "--bits=24", "--force", "in.wav", "out.wav"),
    "state": args("--state", "p.vstpreset", "--save-state=q.vstpreset", "--plot", "x.png", "a.wav", "b.wav"),
    "demo": args("--make-demo", "~/demo.wav", "--force"),
    "plugin_and_dashes": args("--plugin", "/x/T.vst3", "--", "-in.wav", "-out.wav"),
    "help": args("-h"),
    "version": args("--version"),
    "numbers": args("--depth", "1e-3", "--snap", "+0.5E0", "--block", "000000001", "i", "o"),
    "refused": args("--depth", "0x1", "--bits", "20", "--enable", "maybe", "--unknown"),
}


def write(folder, seeds):
    path = os.path.join(HERE, folder)
    os.makedirs(path, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    write("process", PROCESS)
    write("render_file", AUDIO_FILES)
    write("render_options", COMMAND_LINES)
