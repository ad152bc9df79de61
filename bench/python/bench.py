"""Reading one table of listings from Python: filelib beside dbfread and
python-dbf, in one run of Debian's python3.

    bench.py TABLE [REPEAT]

filelib's readings are timed REPEAT times (default 3) and the best is
kept; each peer's reading runs once (they take seconds).  Every reading
decodes every field of every live record, text through code page 437:

    filelib columns      Table.columns(): one NumPy array per field, str objects
    filelib columns/b    Table.columns(text="bytes"): fixed-width bytes arrays
    filelib to_pandas    Table.to_pandas()
    filelib rows         for record in Table: one dict per record
    dbfread rows         for record in dbfread.DBF(...): one dict per record
    python-dbf rows      for record in dbf.Table(...): tuple(record)

Each line prints wall seconds and the ratio to dbfread's rows; the checks
after the timings make sure every reader saw the same records.
"""

import sys
import time

import dbf
import dbfread

import filelib


def best(repeat, read):
    times = []
    for _ in range(repeat):
        started = time.perf_counter()
        result = read()
        times.append(time.perf_counter() - started)
    return min(times), result


def filelib_columns(path, text="str"):
    with filelib.Table(path) as t:
        return t.columns(text=text)


def filelib_pandas(path):
    with filelib.Table(path) as t:
        return t.to_pandas()


def filelib_rows(path):
    with filelib.Table(path) as t:
        n = 0
        last = None
        for last in t:
            n += 1
        return n, last


def dbfread_rows(path):
    n = 0
    last = None
    for last in dbfread.DBF(path, encoding="cp437"):
        n += 1
    return n, last


def dbf_rows(path):
    table = dbf.Table(path, codepage="cp437")
    table.open(dbf.READ_ONLY)
    n = 0
    last = None
    for record in table:
        if dbf.is_deleted(record):
            continue
        last = tuple(record)
        n += 1
    table.close()
    return n, last


def main():
    path = sys.argv[1]
    repeat = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    results = []
    seconds, columns = best(repeat, lambda: filelib_columns(path))
    results.append(("filelib columns", seconds))
    seconds, _ = best(repeat, lambda: filelib_columns(path, "bytes"))
    results.append(("filelib columns/b", seconds))
    seconds, frame = best(repeat, lambda: filelib_pandas(path))
    results.append(("filelib to_pandas", seconds))
    seconds, (rows, last) = best(repeat, lambda: filelib_rows(path))
    results.append(("filelib rows", seconds))
    seconds, (peer_rows, peer_last) = best(1, lambda: dbfread_rows(path))
    results.append(("dbfread rows", seconds))
    baseline = seconds
    seconds, (dbf_count, dbf_last) = best(1, lambda: dbf_rows(path))
    results.append(("python-dbf rows", seconds))

    print("| reading | seconds | dbfread rows / this |")
    print("| --- | ---: | ---: |")
    for name, seconds in results:
        print(f"| {name} | {seconds:.2f} | {baseline / seconds:.1f}x |")

    # Every reader saw the same live records, and the same last one.
    assert rows == peer_rows == dbf_count == len(frame), (rows, peer_rows, dbf_count, len(frame))
    first = next(iter(columns))
    assert len(columns[first]) == rows
    for name, value in peer_last.items():
        mine = last[name]
        assert mine == (value if value != "" else None), (name, mine, value)
    assert len(dbf_last) == len(last)


if __name__ == "__main__":
    main()
