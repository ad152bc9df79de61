// xb_reindex.cpp - the peer's side of the rebuild benchmark: xbase64's own
// rebuild of an index from its table, through its public classes.  Built
// for i386 against the i386 build of xbase64 (its 64-bit build misreads the
// files' 32-bit numbers).  The peer's ReIndex crashes on an index it opens
// from disk, so the index is created anew over the same expression (unique)
// and then rebuilt, which is how that peer rebuilds an index.
//
//   xb_reindex DBF NDX EXPR
#include <xbase64/xbase64.h>

#include <chrono>
#include <cstdio>

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: xb_reindex DBF NDX EXPR\n");
    return 2;
  }
  xbXBase x;
  xbDbf dbf(&x);
  int rc = dbf.OpenDatabase(argv[1]);
  if (rc != XB_NO_ERROR) {
    std::fprintf(stderr, "xb_reindex: cannot open %s (%d)\n", argv[1], rc);
    return 1;
  }
  auto start = std::chrono::steady_clock::now();
  // The peer sizes the key by evaluating the expression over the current
  // record, so one must be loaded.
  dbf.GetFirstRecord();
  xbNdx ndx(&dbf);
  rc = ndx.CreateIndex(argv[2], argv[3], XB_UNIQUE, XB_OVERLAY);
  if (rc != XB_NO_ERROR) {
    std::fprintf(stderr, "xb_reindex: cannot create %s (%d)\n", argv[2], rc);
    return 1;
  }
  rc = ndx.ReIndex();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (rc != XB_NO_ERROR) {
    std::fprintf(stderr, "xb_reindex: reindex failed (%d)\n", rc);
    return 1;
  }
  ndx.CloseIndex();
  dbf.CloseDatabase();
  std::printf("xbase64 reindex %.3f s\n", s);
  return 0;
}
