// tfpeer_text.h - what this library's interop front ends (tftable, tfindex)
// share: the text helpers and the report of a library failure.
#ifndef TESTS_INTEROP_TFPEER_TEXT_H
#define TESTS_INTEROP_TFPEER_TEXT_H

#include <cstdio>

#include "filelib/filelib.h"
#include "tests/interop/tools/text.h"

namespace tfpeer {

// Prints which operation failed and TfErr as "TFERR <code> <text>" on
// stderr; the test driver reads that line.  Returns the exit code 3.
inline int libFail(const char *what) {
  std::fprintf(stderr, "tfpeer: %s failed\nTFERR %d %s\n", what, TfErr, TFERRTEXT(TfErr));
  return 3;
}

}  // namespace tfpeer

#endif  // TESTS_INTEROP_TFPEER_TEXT_H
