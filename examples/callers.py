# callers.py - a table of callers with notes in a memo field and an index
# over their names, from Python: fill it, find a caller, delete one, pack
# the table, then read it as columns.
import datetime

import filelib

fields = [("NAME", "C", 20), ("CALLS", "N", 6), ("SINCE", "D", 8), ("NOTES", "M", 10)]
with filelib.Table.create("callers.dbf", fields) as table, \
        filelib.Index.create("callers.ndx", table, "UPPER(NAME)", unique=True) as by_name:
    table.attach(by_name)  # appends, updates and the pack keep it in step
    table.append({"NAME": "Night Owl", "CALLS": 120, "SINCE": datetime.date(1994, 3, 1),
                  "NOTES": "Runs the ham radio echo."})
    table.append({"NAME": "Acme", "CALLS": 7, "SINCE": datetime.date(1995, 11, 20),
                  "NOTES": "Asks for a ratio waiver.\nTwice."})
    table.append({"NAME": "Kilroy", "CALLS": 311, "SINCE": datetime.date(1993, 6, 5),
                  "NOTES": "Was here."})

    kilroy = table[by_name.seek("KIL")]  # the first name from "KIL" on
    print(f"{kilroy['NAME']}: {kilroy['CALLS']} calls since {kilroy['SINCE'].year}")

    table.delete(by_name.seek("ACME"))  # marked deleted; its entry stays until the pack
    table.pack()
    for key, recno in by_name:
        print(recno, table[recno]["NAME"], "-", table[recno]["NOTES"])

with filelib.Table("callers.dbf") as table:
    columns = table.columns(["NAME", "CALLS"])  # NumPy arrays of the live records
    print("calls in all:", columns["CALLS"].sum())
    print(table.to_pandas().loc[:, ["NAME", "SINCE"]].to_string())
