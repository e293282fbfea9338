#!/usr/bin/env python3
"""Writes the seed corpus of the summit file readers (gazetteers, cell lists), named by content."""
import os

here = os.path.dirname(os.path.abspath(__file__))
files = {
    'world-gazetteer.txt': b'26864258\tPica d\'Estats\tPica d\'Estats\t\t42.666952\t1.3978986\tT\tPK\t\t\t\t\t\t\t0\t3143\n'
                           b'1\tAconcagua\tAconcagua\t\t-32.6532\t-70.0109\tT\tPK\n',
    'cell-gazetteer.txt': b'42.666952\t1.397899\tPica d\'Estats\n42.591600\t1.444600\tComa Pedrosa\n',
    'cell-list.lst': b'Index\tlar\tlon\theight\tprominence\tNewIndex\n'
                     b'329.294000\t42.666667\t1.398333\t3100.000000\t0.000000\t775.928000\t520.1\tPica d\'Estats\t\n'
                     b'150.000000\t42.5\t1.5\t2000\t100\t501\t1\n'
                     b'99.000000\t42.4\t1.4\t900\t50\t5000\t1\n',
    'crlf-and-blank.txt': b'42.5\t1.5\tName\r\n\r\n\n\t\t\n',
    'odd-numbers.txt': b'nan\t1\tx\ninf\t2\ty\n1e308\t1e308\tz\n-0\t-0\tzero\n0x10\t5\thex\n'
                       b'200\t1\t2\t3\t4\tnan\n200\tinf\t2\t3\t4\t600\n',
    'fields-missing.txt': b'1\n1\t2\n1\t2\t\n\t\t\t\t\t\n',
    'long-line.txt': b'42\t1\t' + b'n' * 70000 + b'\n43\t2\tafter\n',
    'no-final-newline.lst': b'500\t1\t2\t3\t4\t600\t1\tname',
    'binary.bin': bytes(range(256)) * 4,
    'tabs-in-names.txt': b'5\t6\ta\tb\tc\n',
}
for name, data in files.items():
    with open(os.path.join(here, name), 'wb') as f:
        f.write(data)
