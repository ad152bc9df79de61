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
#include <string>

#include "filelib/core/seam.h"
#include "filelib/filelib.h"

namespace {

TvarT listingFields[] = {
    {"USER", 'C', 25, 0},     {"EXPFLAG", 'C', 1, 0},   {"BBSNAME", 'C', 40, 0},
    {"LOCATION", 'C', 40, 0}, {"SYSOP", 'C', 40, 0},    {"PHONE", 'C', 13, 0},
    {"BAUD", 'C', 6, 0},      {"HOURS", 'C', 20, 0},    {"FIDOADDR", 'C', 40, 0},
    {"SOFTWARE", 'C', 40, 0}, {"FEE", 'C', 20, 0},      {"COMMENT1", 'C', 40, 0},
    {"COMMENT2", 'C', 40, 0}, {"COMMENT3", 'C', 40, 0}, {"VERIFIED", 'C', 1, 0},
    {"VERDATE", 'D', 8, 0},
};

// The record structure: one char[w + 1] per C field, the date as a day
// number.
constexpr std::size_t kStructSize = 406 + 15 + 4;

// A listing structure with every text filled.
void fillListing(unsigned char *rec, int i) {
  unsigned char *p = rec;
  for (const TvarT &f : listingFields) {
    if (f.ftyp == 'C') {
      std::snprintf(reinterpret_cast<char *>(p), f.flen + 1u, "%s %d", f.fnam, i);
      p += f.flen + 1;
    } else {
      LngT day = 2451545 + i % 3000;
      std::memcpy(p, &day, sizeof day);
      p += sizeof day;
    }
  }
}

unsigned long systemCalls() {
  unsigned long n = 0;
  for (int op = tf::seam::kOpen; op < tf::seam::kOpCount; ++op)
    n += tf::seam::calls(static_cast<tf::seam::Op>(op));
  return n;
}

// A scratch directory for one benchmark run, entered while it runs.
class Scratch {
 public:
  Scratch() {
    char tmpl[] = "/tmp/bench-table-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    path_ = tmpl;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~Scratch() {
    std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

 private:
  std::filesystem::path path_, old_;
};

constexpr int kTableRecords = 20000;

void report(benchmark::State &state, unsigned long calls, std::int64_t records) {
  state.SetItemsProcessed(records);
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
  state.counters["syscalls/record"] = static_cast<double>(calls) / static_cast<double>(records);
}

// Appends listings: a new record number, then the record written.
void BM_AppendListings(benchmark::State &state) {
  Scratch dir;
  char name[] = "bench";
  if (TFDCREATE(name, 16, listingFields) != 0) state.SkipWithError("create");
  HdlDbf h = TFDOPEN(name);
  unsigned char rec[kStructSize];
  fillListing(rec, 1);
  tf::seam::reset();
  std::int64_t records = 0;
  for (auto _ : state) {
    RNum n = TFDNEWREC(h);
    if (n < 0 || TFDWRITE(h, n, rec) != 0) {
      state.SkipWithError("write");
      break;
    }
    ++records;
  }
  report(state, systemCalls(), records);
  TFDCLOSE(h);
}
BENCHMARK(BM_AppendListings);

// Rewrites the records of a table in order, from the first to the last.
void BM_WriteListingsSequential(benchmark::State &state) {
  Scratch dir;
  char name[] = "bench";
  TFDCREATE(name, 16, listingFields);
  HdlDbf h = TFDOPEN(name);
  unsigned char rec[kStructSize];
  fillListing(rec, 2);
  for (int i = 0; i < kTableRecords; ++i) TFDWRITE(h, TFDNEWREC(h), rec);
  tf::seam::reset();
  std::int64_t records = 0;
  RNum n = 0;
  for (auto _ : state) {
    n = n % kTableRecords + 1;
    if (TFDWRITE(h, n, rec) != 0) {
      state.SkipWithError("write");
      break;
    }
    ++records;
  }
  report(state, systemCalls(), records);
  TFDCLOSE(h);
}
BENCHMARK(BM_WriteListingsSequential);

// Reads the records of a table in order into the listing structure.
void BM_ReadListingsSequential(benchmark::State &state) {
  Scratch dir;
  char name[] = "bench";
  TFDCREATE(name, 16, listingFields);
  HdlDbf h = TFDOPEN(name);
  unsigned char rec[kStructSize];
  for (int i = 0; i < kTableRecords; ++i) {
    fillListing(rec, i);
    TFDWRITE(h, TFDNEWREC(h), rec);
  }
  TFDCLOSE(h);
  h = TFDOPEN(name);
  tf::seam::reset();
  std::int64_t records = 0;
  RNum n = 0;
  for (auto _ : state) {
    n = n % kTableRecords + 1;
    if (TFDREAD(h, n, rec) < 0) {
      state.SkipWithError("read");
      break;
    }
    benchmark::DoNotOptimize(rec);
    ++records;
  }
  report(state, systemCalls(), records);
  TFDCLOSE(h);
}
BENCHMARK(BM_ReadListingsSequential);

// The same reads without conversion: only the record image moves.
void BM_ReadImagesSequential(benchmark::State &state) {
  Scratch dir;
  char name[] = "bench";
  TFDCREATE(name, 16, listingFields);
  HdlDbf h = TFDOPEN(name);
  unsigned char rec[kStructSize];
  fillListing(rec, 3);
  for (int i = 0; i < kTableRecords; ++i) TFDWRITE(h, TFDNEWREC(h), rec);
  tf::seam::reset();
  std::int64_t records = 0;
  RNum n = 0;
  for (auto _ : state) {
    n = n % kTableRecords + 1;
    if (TFDREAD(h, n, nullptr) < 0) {
      state.SkipWithError("read");
      break;
    }
    ++records;
  }
  report(state, systemCalls(), records);
  TFDCLOSE(h);
}
BENCHMARK(BM_ReadImagesSequential);

}  // namespace

BENCHMARK_MAIN();
