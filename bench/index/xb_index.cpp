// xb_index.cpp - the peer's side of the index benchmark (run.sh): xbase64's
// NDX over the same keys as bench_index, through its public classes: a
// table of N records whose key field holds the ascending 40-byte keys, an
// NDX built by inserting each record's key in order, then a walk forwards,
// a walk backwards and seeks of 100,000 keys in the same pseudo-random
// order as bench_index.  Built for i386 against the i386 build of xbase64
// (its 64-bit build misreads the files' 32-bit numbers).  Prints one line
// per measure: name, seconds, operations per second.
//
//   xb_index DIR [N]
#include <xbase64/xbase64.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr long kStride = 7919;
constexpr long kSeeks = 100000;

void keyOf(long i, char *key) { std::snprintf(key, 41, "BOARD %034ld", i); }

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(const char *what, double seconds, long ops) {
  std::printf("%-32s %8.3f s %12.0f /s\n", what, seconds, ops / seconds);
}

int die(const char *what, int rc) {
  std::fprintf(stderr, "xb_index: %s (xbase64 code %d)\n", what, rc);
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: xb_index DIR [N]\n");
    return 2;
  }
  const long n = argc > 2 ? std::atol(argv[2]) : 1000000;
  const std::string dbfName = std::string(argv[1]) + "/xb.dbf";
  const std::string ndxName = std::string(argv[1]) + "/xb.ndx";
  xbXBase x;
  xbDbf dbf(&x);
  xbSchema schema[] = {{"BBSNAME", 'C', 40, 0}, {"", 0, 0, 0}};
  int rc = dbf.CreateDatabase(dbfName.c_str(), schema, XB_OVERLAY);
  if (rc != XB_NO_ERROR) return die("cannot create the table", rc);
  char key[41];
  for (long i = 1; i <= n; ++i) {
    dbf.BlankRecord();
    keyOf(i, key);
    dbf.PutField(static_cast<xbShort>(0), key);
    rc = dbf.AppendRecord();
    if (rc != XB_NO_ERROR) return die("cannot append a record", rc);
  }
  xbNdx ndx(&dbf);
  rc = ndx.CreateIndex(ndxName.c_str(), "BBSNAME", XB_UNIQUE, XB_OVERLAY);
  if (rc != XB_NO_ERROR) return die("cannot create the index", rc);
  auto start = std::chrono::steady_clock::now();
  for (long i = 1; i <= n; ++i) {
    rc = dbf.GetRecord(static_cast<xbULong>(i));
    if (rc == XB_NO_ERROR) rc = ndx.CreateKey(0, 0);
    if (rc == XB_NO_ERROR) rc = ndx.AddKey(static_cast<xbLong>(i));
    if (rc != XB_NO_ERROR) return die("cannot add a key", rc);
  }
  report("xbase64 NDX insert ascending", since(start), n);
  ndx.CloseIndex();
  rc = ndx.OpenIndex(ndxName.c_str());
  if (rc != XB_NO_ERROR) return die("cannot open the index", rc);

  start = std::chrono::steady_clock::now();
  long seen = 0;
  for (rc = ndx.GetFirstKey(); rc == XB_NO_ERROR; rc = ndx.GetNextKey()) ++seen;
  report("xbase64 NDX walk forwards", since(start), seen);
  if (seen != n) return die("the forward walk lost keys", static_cast<int>(seen));
  start = std::chrono::steady_clock::now();
  seen = 0;
  for (rc = ndx.GetLastKey(); rc == XB_NO_ERROR; rc = ndx.GetPrevKey()) ++seen;
  report("xbase64 NDX walk backwards", since(start), seen);
  if (seen != n) return die("the backward walk lost keys", static_cast<int>(seen));
  start = std::chrono::steady_clock::now();
  for (long i = 0; i < kSeeks; ++i) {
    keyOf(i * kStride % n + 1, key);
    rc = ndx.FindKey(key);
    if (rc != XB_FOUND) return die("a seek missed its key", rc);
  }
  report("xbase64 NDX seek", since(start), kSeeks);
  ndx.CloseIndex();
  dbf.CloseDatabase();
  return 0;
}
