#!/usr/bin/env python3
"""Writes the .mvc corpus: small climb layer files, named by content, made independently of
the program's writer. Run in this folder: python3 make_corpus.py"""
import struct


def entry(name, profile, path, length=1.5, bottom=1000.0, descent=3.0, ascent=150.0, top=1147.0,
          P=15.0, gradient=10.0, bends=0.5, mid=(42.5, 1.5), relP=1.0, np=None, nq=None, nl=None):
    np = len(profile) if np is None else np
    nq = len(path) if nq is None else nq
    raw = name.encode('utf-8')
    nl = len(raw) if nl is None else nl
    b = struct.pack('<fiffffifffddf', length, np, bottom, descent, ascent, top, nq, P, gradient, bends,
                    mid[0], mid[1], relP)
    b += b''.join(struct.pack('<d', d) for d, _ in profile)
    b += b''.join(struct.pack('<d', h) for _, h in profile)
    b += b''.join(struct.pack('<d', la) for la, _ in path)
    b += b''.join(struct.pack('<d', lo) for _, lo in path)
    return b + struct.pack('<i', nl) + raw


def layer(entries, count=None):
    return struct.pack('<i', len(entries) if count is None else count) + b''.join(entries)


A = entry('Col', [(0.0, 1000.0), (1.5, 1150.0)], [(42.50, 1.50), (42.51, 1.51), (42.52, 1.52)])
B = entry('Coll d\u2019Ordino \u2013 Pe\u00f1a', [(0.0, 1300.0), (2.0, 1500.0), (4.0, 1700.0)],
          [(42.55, 1.53), (42.56, 1.57)], P=40.0)
files = {
    'empty_layer.mvc': layer([]),
    'one_climb_ascii_name.mvc': layer([A]),
    'two_climbs_utf8_name.mvc': layer([A, B]),
    'no_name.mvc': layer([entry('', [(0.0, 1.0)], [])]),
    'truncated_in_second_path.mvc': layer([A, B])[:len(layer([A])) + 100],
    'count_2e9_one_entry.mvc': layer([A], count=2000000000),
    'negative_count.mvc': layer([A], count=-5),
    'negative_profile_count.mvc': layer([entry('x', [], [], np=-1)]),
    'path_count_2e9.mvc': layer([entry('x', [], [], nq=2000000000)]),
    'name_length_beyond_file.mvc': layer([A, entry('abc', [], [], nl=1000)]),
    'three_bytes.mvc': b'\x01\x00\x00',
    'one_climb_and_trailing_bytes.mvc': layer([A]) + b'\x00\x00\x00',
}
for name, data in files.items():
    with open(name, 'wb') as f:
        f.write(data)
