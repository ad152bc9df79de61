#!/usr/bin/python3
"""dbfread_dump.py DBF [--raw] - a table as python3-dbfread reads it, as JSON.

{"fields": [[name, type, width, decimals], ...],
 "records": [{"deleted": bool, "values": [...]}, ...]}

Values are as the module parses them: dates as YYYYMMDD text (or null),
logicals as true/false/null, numbers as numbers, memo fields as their text
read from the memo file.  With --raw every value is the field's bytes as
text, which shows a memo field's block number.
"""
import datetime
import json
import sys

import dbfread


def plain(value):
    if isinstance(value, (datetime.date, datetime.datetime)):
        return value.strftime("%Y%m%d")
    if isinstance(value, bytes):
        return value.decode("latin-1")
    return value


def main():
    args = sys.argv[1:]
    raw = "--raw" in args
    args = [a for a in args if a != "--raw"]
    if len(args) != 1:
        sys.exit("usage: dbfread_dump.py DBF [--raw]")
    table = dbfread.DBF(args[0], load=True, raw=raw, encoding="latin-1",
                        char_decode_errors="strict")
    fields = [[f.name, f.type, f.length, f.decimal_count] for f in table.fields]
    records = [{"deleted": False, "values": [plain(v) for v in r.values()]}
               for r in table.records]
    records += [{"deleted": True, "values": [plain(v) for v in r.values()]}
                for r in table.deleted]
    json.dump({"fields": fields, "records": records}, sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
