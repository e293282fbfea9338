#!/usr/bin/env python3
"""Writes the small .mvo files of this folder, each named by its content or its fault."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def s(text):
    b = text.encode()
    return struct.pack('<i', len(b)) + b


def way(wid, typ, points, name, name_len=None):
    rec = bytes([0, 0, 0, 0, 0, 1, 0, 0, 0, 0]) + struct.pack('<qbi', wid, typ, len(points))
    for nid, lat, lon in points:
        rec += struct.pack('<qdd', nid, lon, lat)
    if name_len is None:
        return rec + s(name)
    return rec + struct.pack('<i', name_len) + b'x' * name_len


def entry(nid, lat, lon, value, name, name_len=None):
    rec = struct.pack('<qddf', nid, lon, lat, value)
    if name_len is None:
        return rec + s(name)
    return rec + struct.pack('<i', name_len) + b'x' * name_len


def link(far, wid, first, count, samples, sample_count=None):
    length = samples[-1][1] if samples else 0.0
    rec = struct.pack('<iffqqiBBii', 0, length, 5.0, far, wid, count, 1, 0x81, first,
                      len(samples) if sample_count is None else sample_count)
    for h, d in samples:
        rec += struct.pack('<ff', h, d)
    return rec


def crossroad(nid, links):
    return struct.pack('<qh', nid, len(links)) + b''.join(links)


def build(way_name_len=None, entry_name_len=None, first_way_count=1, point_count=None,
          far_of_first=12, first_index=0, sample_count=None, crossroad_count=None):
    out = struct.pack('<dddd', 46, 48, 10, 12)
    p10, p11, p12, p13 = (10, 47.0, 11.0), (11, 47.001, 11.001), (12, 47.002, 11.002), (13, 47.003, 11.0)
    for typ in range(16):
        if typ == 0 and first_way_count != 1:
            out += struct.pack('<i', first_way_count)
            return out
        if typ == 3:
            w = way(1, 3, [p10, p11, p12], 'Hauptstrasse', way_name_len)
            if point_count is not None:
                w = w[:19] + struct.pack('<i', point_count) + w[23:]
            out += struct.pack('<i', 1) + w
        elif typ == 5:
            out += struct.pack('<i', 1) + way(2, 5, [p12, p13], '')
        else:
            out += struct.pack('<i', 0)
    for lst in range(16, 24):
        if lst == 23:
            out += struct.pack('<i', 1) + entry(20, 47.0015, 11.0015, 42, 'Cafe', entry_name_len)
        else:
            out += struct.pack('<i', 0)
    crossroads = [
        crossroad(10, [link(far_of_first, 1, first_index, 3, [(500, 0), (505, 0.15), (503, 0.3)], sample_count)]),
        crossroad(12, [link(13, 2, 0, 2, [(503, 0), (510, 0.2)])]),
        crossroad(13, []),
    ]
    out += struct.pack('<i', len(crossroads) if crossroad_count is None else crossroad_count)
    out += b''.join(crossroads)
    out += struct.pack('<i', 1) + struct.pack('<qbi', 12, 2, 2) + struct.pack('<qq', 1, 2)
    return out


def write(name, data):
    with open(os.path.join(HERE, name), 'wb') as f:
        f.write(data)


empty = struct.pack('<dddd', -90, 90, -180, 180) + struct.pack('<i', 0) * 26
assert len(empty) == 136
write('empty_window.mvo', empty)
write('header_only.mvo', empty[:32])
good = build()
write('two_ways_two_links_poi_turn.mvo', good)
write('way_name_10000_bytes.mvo', build(way_name_len=10000))
write('entry_name_1000_bytes.mvo', build(entry_name_len=1000))
write('negative_way_count.mvo', build(first_way_count=-1))
write('point_count_beyond_file.mvo', build(point_count=1000000))
write('link_far_end_not_on_way.mvo', build(far_of_first=13))
write('link_index_past_way.mvo', build(first_index=7))
write('sample_count_2e9.mvo', build(sample_count=2000000000))
write('crossroad_count_beyond_file.mvo', build(crossroad_count=100000))
# cut inside the samples of the second link
cut = good.index(struct.pack('<ff', 510, 0.2))
write('truncated_in_samples.mvo', good[:cut + 3])
