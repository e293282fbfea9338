#!/usr/bin/env python3
"""Writes allCountries.txt: the named peaks of the OpenStreetMap extracts in shared/data/osm (beside the
repository; give its path as the argument when it lies elsewhere)
in the world gazetteer's tab-separated layout (id, name, ascii name, alternate names, latitude,
longitude, feature class, feature code, country, ..., elevation)."""
import gzip
import os
import sys
import xml.etree.ElementTree as ET

here = os.path.dirname(os.path.abspath(__file__))
osm = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '../../../../shared/data/osm')
extracts = ['gh-andorra.osm.gz', 'gh-monaco.osm.gz', 'gh-north-bayreuth.osm.gz', 'gh-krems.osm.gz',
            'gh-hohe-warte.osm.gz', 'gh-bautzen.osm']
lines = []
for name in extracts:
    path = os.path.join(osm, name)
    opener = gzip.open if name.endswith('.gz') else open
    with opener(path, 'rb') as f:
        for _, el in ET.iterparse(f):
            if el.tag == 'node':
                tags = {t.get('k'): t.get('v') for t in el.findall('tag')}
                if tags.get('natural') == 'peak' and tags.get('name'):
                    ele = tags.get('ele', '').replace(',', '.')
                    lines.append('\t'.join([el.get('id'), tags['name'], tags['name'], '', el.get('lat'),
                                            el.get('lon'), 'T', 'PK', '', '', '', '', '', '', '0', ele,
                                            '', '', '']))
            if el.tag in ('node', 'way', 'relation'):
                el.clear()
with open(os.path.join(here, 'allCountries.txt'), 'w', encoding='utf-8') as out:
    out.write('\n'.join(lines) + '\n')
print(len(lines), 'peaks')
