#!/usr/bin/env python3
"""Gives a claim and two service lines of a loaded table set record numbers of
a million and more, as a load of more than 999999 claims or service lines
numbers them, so that the LEVEL_6 keys of their details take the letter form
(5A00001 for service line 1000001). Claim 2 becomes 1234567, service line 1
1000001 and service line 2 20099999, the largest number a key stands for;
their links (L4_PTR, LEVEL and REC_PTR) follow. The tables' index files are
left behind: rebuild them with `tablekit reindex DIR`.

    renumber_levels.py DIR      DIR holds LEVEL_4, LEVEL_5 and LEVEL_6 (.DBF)

Fails when the tables do not have the records to renumber.
"""
import os
import struct
import sys

CLAIMS = {2: 1234567}
LINES = {1: 1000001, 2: 20099999}


class Table:
    """A .DBF file in memory: its numeric fields read and written as text."""

    def __init__(self, path):
        self.path = path
        with open(path, 'rb') as f:
            self.bytes = bytearray(f.read())
        self.count, self.header_length, self.width = struct.unpack_from('<IHH', self.bytes, 4)
        self.fields = {}
        offset, pos = 1, 32
        while self.bytes[pos] != 0x0D:
            name = bytes(self.bytes[pos:pos + 11]).split(b'\0')[0].decode('ascii')
            length = self.bytes[pos + 16]
            self.fields[name] = (offset, length)
            offset, pos = offset + length, pos + 32

    def _span(self, record, name):
        offset, length = self.fields[name]
        start = self.header_length + (record - 1) * self.width + offset
        return start, start + length

    def number(self, record, name):
        start, end = self._span(record, name)
        text = bytes(self.bytes[start:end]).decode('ascii').strip()
        return int(float(text)) if text else 0

    def set_number(self, record, name, value):
        start, end = self._span(record, name)
        self.bytes[start:end] = str(value).rjust(end - start).encode('ascii')

    def renumber(self, name, numbers, where=None):
        """Gives field name the new number of its old one; returns how many
        records changed."""
        changed = 0
        for record in range(1, self.count + 1):
            old = self.number(record, name)
            if old in numbers and (where is None or where(record)):
                self.set_number(record, name, numbers[old])
                changed += 1
        return changed

    def save(self):
        with open(self.path, 'wb') as f:
            f.write(self.bytes)


def main():
    if len(sys.argv) != 2:
        sys.exit('usage: renumber_levels.py DIR')
    claims, lines, details = (Table(os.path.join(sys.argv[1], 'LEVEL_%d.DBF' % n)) for n in (4, 5, 6))
    changes = {
        'LEVEL_4 L4_REC': claims.renumber('L4_REC', CLAIMS),
        'LEVEL_5 L4_PTR': lines.renumber('L4_PTR', CLAIMS),
        'LEVEL_5 L5_REC': lines.renumber('L5_REC', LINES),
        'LEVEL_6 REC_PTR of claims': details.renumber('REC_PTR', CLAIMS, lambda r: details.number(r, 'LEVEL') == 4),
        'LEVEL_6 REC_PTR of lines': details.renumber('REC_PTR', LINES, lambda r: details.number(r, 'LEVEL') == 5),
    }
    missing = [what for what, n in changes.items() if n == 0]
    if missing:
        sys.exit('renumber_levels.py: nothing to renumber in ' + ', '.join(missing))
    for table in (claims, lines, details):
        table.save()
    for what, n in changes.items():
        print('%s: %d records' % (what, n))


if __name__ == '__main__':
    main()
