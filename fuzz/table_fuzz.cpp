// table_fuzz.cpp - libFuzzer target for table and memo files.
//
// Input: one option byte, a 16-bit little-endian length L, then L bytes of
// table file and, after them, the bytes of its memo file.  The target opens
// the table, reads every record (up to a bound) into a structure of the
// file's own layout, writes an existing one, takes three new records
// (appended, or reused from the chain of deleted records) and writes them,
// closes the table and opens it again.  Whatever the bytes, no call may
// crash, read or write outside its buffers, or keep a slot, a block or a
// descriptor; a failure must carry an error code; a new record is never a
// live record nor one handed out before; a table that opened and was
// written by the library must open again with every record.
#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "fuzz/harness.h"
#include "fuzz/layout.h"

namespace {

// Option bits of the first input byte.
constexpr std::uint8_t kOptAutoFlush = 0x01;
constexpr std::uint8_t kOptNoTracking = 0x02;
constexpr std::uint8_t kOptNoMemoFile = 0x04;
constexpr std::uint8_t kOptMemoOff = 0x08;

constexpr RNum kMaxReads = 256;
constexpr int kNewRecords = 3;

char kName[] = "fz";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace fuzz;
  if (size < 3) return 0;
  freshStart();
  std::uint8_t opts = data[0];
  std::size_t tableLen = static_cast<std::size_t>(data[1] | data[2] << 8);
  const std::uint8_t *body = data + 3;
  std::size_t rest = size - 3;
  if (tableLen > rest) tableLen = rest;
  MemFs::put("fz.DBF", body, tableLen);
  if (!(opts & kOptNoMemoFile)) MemFs::put("fz.dbt", body + tableLen, rest - tableLen);
  TfAutoFlush = (opts & kOptAutoFlush) ? 1 : 0;
  TfTrackDeletes = (opts & kOptNoTracking) ? 0 : 1;
  TfForceMemo = (opts & kOptMemoOff) ? 0 : 1;

  TfErr = 0;
  HdlDbf h = TFDOPEN(kName);
  if (openFailed(h, TF_KIND_TABLE, "TFDOPEN")) return 0;
  // At least one byte, for a table whose fields make no structure members.
  std::vector<unsigned char> rec(std::max<std::size_t>(recordSize(TfFile[h]), 1));

  RNum n = TFDSIZE(h);
  check(n >= 0, "TFDSIZE of an open table");
  // Which of the records read are live: a new record must never be one.
  std::vector<bool> live(static_cast<std::size_t>(std::min(n, kMaxReads)) + 1);
  for (RNum r = 1; r <= n && r <= kMaxReads; ++r) {
    TfErr = 0;
    IntT rc = TFDREAD(h, r, rec.data());
    if (rc < 0) checkFailed("TFDREAD");
    live[r] = rc == 0;
  }
  check(TFDREAD(h, 0, rec.data()) == -1, "TFDREAD of record 0 succeeded");
  if (n < 0x7FFFFFFF)
    check(TFDREAD(h, n + 1, rec.data()) == -1, "TFDREAD past the end succeeded");

  bool wrote = false;
  if (n > 0 && TFDWRITE(h, 1, rec.data()) == 0) wrote = live[1] = true;
  std::set<RNum> added;
  for (int i = 0; i < kNewRecords; ++i) {
    TfErr = 0;
    RNum r = TFDNEWREC(h);
    if (r < 0) {
      checkFailed("TFDNEWREC");
      break;
    }
    check(r >= 1, "TFDNEWREC gave record number 0");
    check(added.insert(r).second, "TFDNEWREC handed out a record number twice");
    bool known = static_cast<std::size_t>(r) < live.size();
    check(!known || !live[r], "TFDNEWREC handed out a live record");
    TfErr = 0;
    if (TFDWRITE(h, r, rec.data()) == 0) {
      wrote = true;
      if (known) live[r] = true;
    } else {
      checkFailed("TFDWRITE");
    }
  }

  TfErr = 0;
  if (TFDCLOSE(h) != 0) {
    // A close can fail only on a failed header write, and the in-memory
    // disk refuses no write at offset 0.
    broken("TFDCLOSE of an open table failed");
  }
  checkReleased("TFDCLOSE");
  if (!wrote) return 0;

  // The library wrote this table itself: it must open again, with every
  // record it had and the one appended.
  TfErr = 0;
  h = TFDOPEN(kName);
  check(h > 0, "a table written by the library does not open again");
  RNum again = TFDSIZE(h);
  check(again >= n, "records were lost by a write");
  for (RNum r : added) {
    check(again >= r, "a new record is missing");
    TfErr = 0;
    if (TFDREAD(h, r, rec.data()) < 0) broken("a new record cannot be read");
  }
  check(TFDCLOSE(h) == 0, "TFDCLOSE after reopening failed");
  checkReleased("the second TFDCLOSE");
  return 0;
}
