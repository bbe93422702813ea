#!/usr/bin/env python3
"""Compiles the panel's PNG files into C++ byte arrays.

    embed_assets.py OUT_DIR NAME=FILE [NAME=FILE ...]

writes OUT_DIR/TolvarineAssets.h, declaring `extern const unsigned char NAME[]`
and `constexpr int NAMESize` (the file's exact length) for each pair, and
OUT_DIR/TolvarineAssets.cpp holding the bytes. The bytes are written as one
string literal per array (fast to compile); the literal's terminating zero
lies past NAMESize and is never part of the image.
"""
import os
import sys


def literal_lines(data: bytes, per_line: int = 64):
    for i in range(0, len(data), per_line):
        yield '"' + ''.join('\\x%02x' % b for b in data[i:i + per_line]) + '"'


def write_if_changed(path: str, text: str) -> None:
    if os.path.exists(path):
        with open(path, encoding='utf-8') as f:
            if f.read() == text:
                return
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    out_dir = argv[1]
    pairs = [arg.split('=', 1) for arg in argv[2:]]
    os.makedirs(out_dir, exist_ok=True)

    header = ['// Generated from assets/ by tools/embed_assets.py. Do not edit.', '#pragma once', '']
    source = ['// Generated from assets/ by tools/embed_assets.py. Do not edit.',
              '#include "TolvarineAssets.h"', '']
    for name, path in pairs:
        with open(path, 'rb') as f:
            data = f.read()
        header.append('// %s' % os.path.basename(path))
        header.append('extern const unsigned char %s[];' % name)
        header.append('constexpr int %sSize = %d;' % (name, len(data)))
        header.append('')
        source.append('alignas(16) const unsigned char %s[%d] =' % (name, len(data) + 1))
        source.extend(literal_lines(data))
        source.append(';')
        source.append('')

    write_if_changed(os.path.join(out_dir, 'TolvarineAssets.h'), '\n'.join(header))
    write_if_changed(os.path.join(out_dir, 'TolvarineAssets.cpp'), '\n'.join(source))


if __name__ == '__main__':
    main(sys.argv)
