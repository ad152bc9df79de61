// scan.cpp - the scan of every record of an open table in record order,
// read many records at a time straight from the file, past the records on
// the table's chain of deleted records (table.h): what an index rebuild
// computes its keys from.  A record merely marked deleted is handed out
// like any other.  The record buffer and the current record of the slot
// are not touched.
#include <cstring>

#include "filelib/core/codec.h"
#include "filelib/core/core.h"
#include "filelib/table/table.h"

namespace tf::table {
namespace {

constexpr std::size_t kReadBytes = 65535;  // one read: a LenT count

bool marked(const unsigned char *bits, RNum r) { return (bits[r >> 3] & (1u << (r & 7))) != 0; }

// Marks the records of the chain of deleted records in `bits`.  A chain
// that leaves the table, repeats a record or reaches one without the
// deletion mark ends there: what follows cannot be trusted to be deleted.
ScanResult markChain(const SlotT *t, RNum count, unsigned char *bits) {
  RNum r = t->delchain;
  for (RNum steps = 0; r >= 1 && r <= count && steps < count; ++steps) {
    if (marked(bits, r)) break;
    unsigned char head[kRecChainSize];
    PosT at = recordPos(t, r);
    if (at < 0 || t->reclen < kRecChainSize) break;
    LngT got = TFLREAD(t->oshandle, at, head, kRecChainSize);
    if (got < 0) return ScanResult::kReadFailed;
    if (got < static_cast<LngT>(kRecChainSize) ||
        head[kRecMark] != static_cast<unsigned char>(kDeleted))
      break;
    bits[r >> 3] = static_cast<unsigned char>(bits[r >> 3] | (1u << (r & 7)));
    r = getLE32n(head + kRecLink);
  }
  return ScanResult::kDone;
}

}  // namespace

ScanResult scanRecords(const SlotT *t, RecordVisitor *visitor) {
  const RNum count = t->nrecs < 0 ? 0 : t->nrecs;
  Block chain{ALLOCN(static_cast<DwdT>(static_cast<std::size_t>(count) / 8 + 1))};
  if (chain.p == nullptr) return ScanResult::kNoMemory;
  const unsigned char *bits = bytes(chain.p);
  if (ScanResult r = markChain(t, count, bytes(chain.p)); r != ScanResult::kDone) return r;

  std::size_t per = kReadBytes / t->reclen;
  Block buffer{ALLOCN(static_cast<DwdT>(per * t->reclen))};
  if (buffer.p == nullptr) return ScanResult::kNoMemory;
  unsigned char *records = bytes(buffer.p);
  for (RNum first = 1; first <= count;) {
    RNum n = static_cast<RNum>(per) < count - first + 1 ? static_cast<RNum>(per)
                                                        : count - first + 1;
    PosT at = recordPos(t, first + n - 1) < 0 ? -1 : recordPos(t, first);
    if (at < 0) return ScanResult::kReadFailed;
    auto want = static_cast<LenT>(static_cast<std::size_t>(n) * t->reclen);
    LngT got = TFLREAD(t->oshandle, at, records, want);
    if (got < 0) return ScanResult::kReadFailed;
    // Records the header counts but the file does not hold read as blank
    // live records, as the record routines read them.
    if (got < want) std::memset(records + got, ' ', want - static_cast<std::size_t>(got));
    for (RNum i = 0; i < n; ++i) {
      RNum r = first + i;
      if (marked(bits, r)) continue;
      if (visitor->record(r, records + static_cast<std::size_t>(i) * t->reclen) != 0)
        return ScanResult::kStopped;
    }
    first += n;
  }
  return ScanResult::kDone;
}

}  // namespace tf::table
