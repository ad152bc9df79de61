"""Python threads sharing the module: columns() gives the interpreter lock
up while it reads, and the module's own lock keeps the library to one
thread at a time, so concurrent readers and writers get what one thread
alone would get."""

import threading

import filelib
from support import ScratchTest


class ThreadsTest(ScratchTest):
    def test_concurrent_columns_rows_and_appends(self):
        path = self.path("many.dbf")
        count = 30000
        with filelib.Table.create(path, [("N", "N", 6), ("T", "C", 8)]) as t:
            for i in range(1, count + 1):
                t.append({"N": i, "T": "r%d" % i})
        other = self.path("other.dbf")
        results = {}
        errors = []

        def run(name, work):
            try:
                results[name] = work()
            except Exception as e:  # reported by the main thread
                errors.append((name, e))

        def columns():
            with filelib.Table(path) as t:
                return [list(t.columns()["N"].data) for _ in range(3)]

        def rows():
            with filelib.Table(path) as t:
                return [r["N"] for r in t]

        def appends():
            with filelib.Table.create(other, [("N", "N", 6)]) as t:
                for i in range(2000):
                    t.append({"N": i})
                return len(t)

        threads = [threading.Thread(target=run, args=(name, work))
                   for name, work in (("columns", columns), ("rows", rows),
                                      ("appends", appends))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(errors, [])
        expected = list(range(1, count + 1))
        self.assertEqual(results["columns"], [expected] * 3)
        self.assertEqual(results["rows"], expected)
        self.assertEqual(results["appends"], 2000)
