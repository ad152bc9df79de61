// Sequential reading and writing of records of the 415-byte listing layout,
// through record structures as a converter uses them.  Besides the time,
// each benchmark reports the operating-system calls per record, counted by
// the fault seam (every transfer of the access layer is one system call).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "filelib/core/seam.h"
#include "filelib/filelib.h"
#include "converter/listings.h"
#include "filelib/table/table.h"

namespace {


constexpr RNum kTableRecords = 20000;
char tableName[] = "bench";

// A listing with every text filled.
NEW_BBS listing(int i) {
  NEW_BBS b{};
  std::snprintf(b.user, sizeof b.user, "User %d", i);
  std::strcpy(b.expflag, "Y");
  std::snprintf(b.bbsname, sizeof b.bbsname, "THE BOARD NUMBER %d", i);
  std::strcpy(b.location, "Springfield, Somewhere");
  std::strcpy(b.sysop, "A. Sysop");
  std::strcpy(b.phone, "1-555-0100");
  std::strcpy(b.baud, "14400");
  std::strcpy(b.hours, "24 hours");
  std::strcpy(b.fido_addr, "1:234/567");
  std::strcpy(b.bbs_software, "Some BBS software");
  std::strcpy(b.fee, "none");
  std::strcpy(b.comment1, "first comment");
  std::strcpy(b.comment2, "second comment");
  std::strcpy(b.comment3, "third comment");
  std::strcpy(b.verified, "Y");
  b.verified_date = 2451545 + i % 3000;
  return b;
}

unsigned long systemCalls() {
  unsigned long n = 0;
  for (int op = tf::seam::kOpen; op < tf::seam::kOpCount; ++op)
    n += tf::seam::calls(static_cast<tf::seam::Op>(op));
  return n;
}

// A scratch directory for one benchmark run, entered while it runs, with
// a listing table of `records` records open in it.
class ListingTable {
 public:
  explicit ListingTable(RNum records) {
    char tmpl[] = "/tmp/bench-table-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    path_ = tmpl;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
    if (TFDCREATE(tableName, kNewBbsFieldCount, schemaArg(NewBbsFields)) != 0) std::abort();
    handle = TFDOPEN(tableName);
    for (RNum i = 1; i <= records; ++i) {
      NEW_BBS b = listing(i);
      if (TFDWRITE(handle, TFDNEWREC(handle), &b) != 0) std::abort();
    }
  }
  ~ListingTable() {
    TFDCLOSE(handle);
    std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  HdlDbf handle = -1;

 private:
  std::filesystem::path path_, old_;
};

// Runs `step(record number)` once per iteration, numbers cycling through
// the table, and reports records per second and system calls per record.
template <class Step>
void run(benchmark::State &state, Step step) {
  tf::seam::reset();
  std::int64_t records = 0;
  RNum n = 0;
  for (auto _ : state) {
    n = n % kTableRecords + 1;
    if (!step(n)) {
      state.SkipWithError("table operation failed");
      break;
    }
    ++records;
  }
  state.SetItemsProcessed(records);
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
  state.counters["syscalls/record"] = static_cast<double>(systemCalls()) /
                                      static_cast<double>(records > 0 ? records : 1);
}

// Appends listings: a new record number, then the record written.
void BM_AppendListings(benchmark::State &state) {
  ListingTable t(0);
  NEW_BBS b = listing(1);
  run(state, [&](RNum) {
    RNum n = TFDNEWREC(t.handle);
    return n > 0 && TFDWRITE(t.handle, n, &b) == 0;
  });
}
BENCHMARK(BM_AppendListings);

// The same under a table lock the caller holds: each append then takes no
// lock of its own and leaves the header for the close.
void BM_AppendListingsLocked(benchmark::State &state) {
  ListingTable t(0);
  TFDLOCK(t.handle, TF_LOCK_EXCLUSIVE);
  NEW_BBS b = listing(1);
  run(state, [&](RNum) {
    RNum n = TFDNEWREC(t.handle);
    return n > 0 && TFDWRITE(t.handle, n, &b) == 0;
  });
}
BENCHMARK(BM_AppendListingsLocked);

// Rewrites the records of a table in order, from the first to the last.
void BM_WriteListingsSequential(benchmark::State &state) {
  ListingTable t(kTableRecords);
  NEW_BBS b = listing(2);
  run(state, [&](RNum n) { return TFDWRITE(t.handle, n, &b) == 0; });
}
BENCHMARK(BM_WriteListingsSequential);

// Reads the records of a table in order into the listing structure.
void BM_ReadListingsSequential(benchmark::State &state) {
  ListingTable t(kTableRecords);
  NEW_BBS b{};
  run(state, [&](RNum n) {
    bool ok = TFDREAD(t.handle, n, &b) >= 0;
    benchmark::DoNotOptimize(b);
    return ok;
  });
}
BENCHMARK(BM_ReadListingsSequential);

// The same reads without conversion: only the record image moves.
void BM_ReadImagesSequential(benchmark::State &state) {
  ListingTable t(kTableRecords);
  run(state, [&](RNum n) { return TFDREAD(t.handle, n, nullptr) >= 0; });
}
BENCHMARK(BM_ReadImagesSequential);

// The conversions alone, without a transfer: a listing structure into the
// slot's record image, and the image back into a structure.
void BM_ConvertListingToImage(benchmark::State &state) {
  ListingTable t(1);
  NEW_BBS b = listing(3);
  run(state, [&](RNum) {
    _TFBUF2REC(t.handle, &b);
    benchmark::DoNotOptimize(TfFile[t.handle].recbuf[1]);
    return true;
  });
}
BENCHMARK(BM_ConvertListingToImage);

void BM_ConvertImageToListing(benchmark::State &state) {
  ListingTable t(1);
  NEW_BBS b{};
  run(state, [&](RNum) {
    _TFREC2BUF(t.handle, &b);
    benchmark::DoNotOptimize(b);
    return true;
  });
}
BENCHMARK(BM_ConvertImageToListing);

}  // namespace

BENCHMARK_MAIN();
