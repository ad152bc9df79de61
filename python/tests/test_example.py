"""The Python example the guide shows (examples/callers.py), run in a
directory of its own: what it prints, and the files it leaves."""

import os
import subprocess
import sys

import filelib
from support import ScratchTest

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples",
                       "callers.py")

EXPECTED = """Kilroy: 311 calls since 1993
2 Kilroy - Was here.
1 Night Owl - Runs the ham radio echo.
calls in all: 431
            NAME      SINCE
recno                      
1      Night Owl 1994-03-01
2         Kilroy 1993-06-05
"""


class ExampleTest(ScratchTest):
    def test_callers_example(self):
        done = subprocess.run([sys.executable, EXAMPLE], cwd=self.dir, capture_output=True,
                              text=True, check=False)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, EXPECTED)
        with filelib.Table(self.path("callers.dbf")) as t, \
                filelib.Index(self.path("callers.ndx")) as idx:
            self.assertEqual(len(t), 2)
            self.assertEqual(list(idx), [("KILROY", 2), ("NIGHT OWL", 1)])
