#!/usr/bin/env python3
"""Turns what the claims example printed, or what `tablekit dump DIR --follow
--json` shows of the same tables, into the same lines, one per claim,
service line and detail (CAS, REF, LQ) of a claim or of a service line:

    claim   CLP01  L4_REC  status CLP02  CLP03  CLP04
    detail  CLP01  -       RECORD GROUP CODE  AMOUNT  QUANTITY
    line    CLP01  L5_REC  SVC01_1:SVC01_2[:modifiers]  SVC02  SVC03
    detail  CLP01  L5_REC  RECORD GROUP CODE  AMOUNT  QUANTITY

(tab-separated, amounts with two decimals, '-' for a detail amount or
quantity of zero), in the order claims, then each claim's details and
service lines, each line followed by its details.

    claim_lines.py example FILE     the example's output
    claim_lines.py dump FILE.json   tablekit's dump --follow --json
"""
import json
import re
import sys


def money(value):
    return '%.2f' % (value or 0)


def optional(value):
    return money(value) if value else '-'


def row(*fields):
    return '\t'.join(str(f) for f in fields)


def from_dump(path):
    with open(path, encoding='utf-8') as f:
        document = json.load(f)
    lines = []

    def detail(claim, parent, d):
        lines.append(row('detail', claim, parent, '%s %s %s' % (d['RECORD'], d['GROUP'], d['CODE']),
                         optional(d['AMOUNT']), optional(d['QUANTITY'])))

    def claim(c):
        cid = c['CLP01']
        lines.append(row('claim', cid, c['L4_REC'], 'status ' + c['CLP02'], money(c['CLP03']), money(c['CLP04'])))
        for child in c.get('_children', []):
            if child['_deleted']:
                continue
            if child['_table'] == 'LEVEL_6':
                detail(cid, '-', child)
            elif child['_table'] == 'LEVEL_5':
                code = ':'.join([child['SVC01_1'], child['SVC01_2']] +
                                [child['SVC01_%d' % n] for n in range(3, 7) if child['SVC01_%d' % n]])
                lines.append(row('line', cid, child['L5_REC'], code, money(child['SVC02']), money(child['SVC03'])))
                for d in child.get('_children', []):
                    if not d['_deleted'] and d['_table'] == 'LEVEL_6':
                        detail(cid, child['L5_REC'], d)

    def walk(records):
        for r in records:
            if r['_deleted']:
                continue
            if r['_table'] == 'LEVEL_4':
                claim(r)
            else:
                walk(r.get('_children', []))

    walk(document['records'])
    return lines


CLAIM = re.compile(r'^Claim (.*) \(L4_REC (\d+)\): status (.*), charged (-?\d+\.\d\d), paid (-?\d+\.\d\d)$')
LINE = re.compile(r'^  Service line (\d+) \((.*)\): charged (-?\d+\.\d\d), paid (-?\d+\.\d\d)$')
DETAIL = re.compile(r'^( {2}| {4})(\S+ \S* .*?)(?:: (-?\d+\.\d\d))?(?: \(quantity (-?\d+\.\d\d)\))?$')


def from_example(path):
    lines = []
    claim = line = None
    with open(path, encoding='utf-8') as f:
        for n, text in enumerate(f, 1):
            text = text.rstrip('\n')
            m = CLAIM.match(text)
            if m:
                claim, line = m.group(1), None
                lines.append(row('claim', claim, m.group(2), 'status ' + m.group(3), m.group(4), m.group(5)))
                continue
            m = LINE.match(text)
            if m and claim is not None:
                line = m.group(1)
                lines.append(row('line', claim, line, m.group(2), m.group(3), m.group(4)))
                continue
            m = DETAIL.match(text)
            if m and claim is not None and (len(m.group(1)) == 2 or line is not None):
                parent = '-' if len(m.group(1)) == 2 else line
                lines.append(row('detail', claim, parent, m.group(2), m.group(3) or '-', m.group(4) or '-'))
                continue
            sys.exit('%s:%d: not a line of the claims example: %r' % (path, n, text))
    return lines


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ('example', 'dump'):
        sys.exit('usage: claim_lines.py example|dump FILE')
    lines = from_example(sys.argv[2]) if sys.argv[1] == 'example' else from_dump(sys.argv[2])
    for line in lines:
        print(line)


if __name__ == '__main__':
    main()
