#!/usr/bin/python3
"""The listing conversion done with python3-dbf, for side-by-side timing.

Run in a directory holding the old pair dialbook.dbf / dialbook.ndx (one
character on stdin, as renovo reads it: C or c continues).  It does the same
job as renovo: the 16-field layout with EXPFLAG "Y" and the board name in
capitals, records in the order of the old index, a unique NDX index over
UPPER(BBSNAME), then the new pair renamed over the old one.

python3-dbf reads no NDX file, so the old index order is had by sorting the
upper-cased board names in memory (the old index is unique over exactly
that key, so the order is the same); the new NDX is built bottom-up from the
sorted keys by the small writer below, since python3-dbf writes none.  This
is a benchmark peer, not part of the product.
"""
import os
import struct
import sys

import dbf

PAGE = 512
KEYLEN = 40
ENTLEN = 48                 # key length rounded up to 4, plus child and record
MAXENT = 504 // ENTLEN      # 10 entries in a page
EXPR = b"UPPER(BBSNAME)"

NEW_SPECS = ("user C(25); expflag C(1); bbsname C(40); location C(40); sysop C(40); "
             "phone C(13); baud C(6); hours C(20); fidoaddr C(40); software C(40); "
             "fee C(20); comment1 C(40); comment2 C(40); comment3 C(40); verified C(1); "
             "verdate D")

ASCII_UPPER = str.maketrans("abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ")


def key_of(name):
    return name.translate(ASCII_UPPER).ljust(KEYLEN)[:KEYLEN]


def entry(child, record, key):
    return struct.pack("<ii", child, record) + key + b"\0" * (ENTLEN - 8 - len(key))


def groups(items, size, least):
    """Splits items into runs of `size`, the last one no shorter than `least`."""
    out = [items[i:i + size] for i in range(0, len(items), size)]
    if len(out) > 1 and len(out[-1]) < least:
        need = least - len(out[-1])
        out[-1] = out[-2][-need:] + out[-1]
        out[-2] = out[-2][:-need]
    return out


def write_ndx(path, keys):
    """keys: (key bytes, record number) in ascending key order."""
    pages = [b""]           # page 0 is the header
    # Each node: (page number, last key, last record) of its subtree.
    level = []
    for run in groups(keys, MAXENT, 1) or [[]]:
        body = b"".join(entry(0, r, k) for k, r in run)
        pages.append(struct.pack("<i", len(run)) + body)
        level.append((len(pages) - 1, run[-1][0] if run else b"", run[-1][1] if run else 0))
    while len(level) > 1:
        upper = []
        for run in groups(level, MAXENT, 2):
            body = b"".join(entry(p, r, k) for p, k, r in run[:-1]) + entry(run[-1][0], 0, b"")
            pages.append(struct.pack("<i", len(run) - 1) + body)
            upper.append((len(pages) - 1, run[-1][1], run[-1][2]))
        level = upper
    header = struct.pack("<iii", level[0][0], len(pages), 0)
    header += struct.pack("<HHHH", KEYLEN, MAXENT, 0, ENTLEN) + b"\0\0\0\1" + EXPR + b"\0"
    pages[0] = header
    with open(path, "wb") as f:
        for p in pages:
            f.write(p.ljust(PAGE, b"\0"))


def main():
    if sys.stdin.read(1) not in ("C", "c"):
        print("Program Aborted!")
        return 0
    old = dbf.Table("dialbook.dbf")
    old.open(dbf.READ_ONLY)
    order = sorted((key_of(rec.bbsname), i) for i, rec in enumerate(old))
    new = dbf.Table("temp.dbf", NEW_SPECS, dbf_type="db3", codepage="ascii")
    new.open(dbf.READ_WRITE)
    keys = []
    for n, (key, i) in enumerate(order, start=1):
        r = old[i]
        new.append((r.user, "Y", key, r.location, r.sysop, r.phone, r.baud, r.hours,
                    r.fidoaddr, r.software, r.fee, r.comment1, r.comment2, r.comment3,
                    r.verified, r.verdate))
        if keys and keys[-1][0] == key.encode("ascii"):
            sys.exit("duplicate board name: " + key.rstrip())
        keys.append((key.encode("ascii"), n))
    new.close()
    old.close()
    write_ndx("temp.ndx", keys)
    os.replace("temp.dbf", "dialbook.dbf")
    os.replace("temp.ndx", "dialbook.ndx")
    return 0


if __name__ == "__main__":
    sys.exit(main())
