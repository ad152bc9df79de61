#!/usr/bin/python3
"""make_ntx_fixture.py XBPEER - remakes the NTX fixtures made by xbase64.

fixtures/xbase64.{dbf,ntx,ntx.txt}:

xbase64 (through the oracle xbpeer) builds a table of 120 listings, records
appended in random order, and its UPPER(BBSNAME) NTX index with the keys
added in key order.  Its NTX is a classic B-tree: interior pages hold keys
of their own that the leaves do not repeat, the arrangement the library
refuses.  xbase64.ntx.txt lists every key with its record number in key
order, the true order (the peer's own traversal of this file skips the
interior keys).

fixtures/xbase64-inorder.ntx: the same tree with every page rewritten so
that its offset table is the one this library writes (entry i at
T + i x entry length) and the entries stand in that order; only the
interior keys of its own still tell the other arrangement.  xbase64 reads
it as it reads the original.

Deterministic: the same files every run (the table header holds the date).
"""
import struct
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import interop  # noqa: E402


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_ntx_fixture.py XBPEER")
    xbpeer = os.path.abspath(sys.argv[1])
    os.chdir(os.path.join(interop.HERE, "fixtures"))
    rng = random.Random(1994)
    names = interop.random_names(rng, 120)
    fields = [("USER", "C", 10, 0), ("BBSNAME", "C", 40, 0)]
    text = interop.table_text(fields, [[f"user {i}", n] for i, n in enumerate(names)])
    subprocess.run([xbpeer, "build", "xbase64.dbf", "xbase64.ntx", "UPPER(BBSNAME)"],
                   input=text.encode("latin-1"), check=True)
    truth = sorted((interop.key40(n), i + 1) for i, n in enumerate(names))
    with open("xbase64.ntx.txt", "w", encoding="latin-1") as f:
        f.writelines(f"{k}\t{r}\n" for k, r in truth)
    with open("xbase64.ntx", "rb") as f:
        data = bytearray(f.read())
    with open("xbase64-inorder.ntx", "wb") as f:
        f.write(in_storage_order(data))


def in_storage_order(data):
    """Every page's entries moved to where their offset table slot says this
    library would put them, and the table rewritten to match."""
    entlen, = struct.unpack_from("<H", data, 12)
    maxent, = struct.unpack_from("<H", data, 18)
    table = 2 * (maxent + 2)
    for page in range(1024, len(data), 1024):
        offsets = struct.unpack_from(f"<{maxent + 1}H", data, page + 2)
        entries = [bytes(data[page + o:page + o + entlen]) for o in offsets]
        for i, entry in enumerate(entries):
            at = table + i * entlen
            struct.pack_into("<H", data, page + 2 + 2 * i, at)
            data[page + at:page + at + entlen] = entry
    return bytes(data)


if __name__ == "__main__":
    main()
