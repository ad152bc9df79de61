// Packing a table of 1,000,000 records of 64 bytes with every tenth record
// deleted, and memo texts written and read, each beside `cp` of the same
// file in the same run (with and without forcing the copy to disk, as the
// pack forces its new file).  Besides the time, the pack reports its
// throughput and how far the process's peak memory grew while it ran.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "filelib/filelib.h"

namespace {

namespace fs = std::filesystem;

constexpr RNum kRecords = 1000000;
constexpr LngT kMemoText = 64 * 1024;
constexpr int kMemos = 256;  // 16 MiB of memo text
char tableName[] = "pack";

long peakKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// A scratch directory entered while a benchmark runs, holding "master.DBF":
// the table, with every tenth record marked deleted.
class Scratch {
 public:
  Scratch() {
    char tmpl[] = "/tmp/bench-pack-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    path_ = tmpl;
    old_ = fs::current_path();
    fs::current_path(path_);
    TvarT fields[] = {
        {"NAME", 'C', 40, 0}, {"QTY", 'N', 14, 2}, {"WHEN", 'D', 8, 0}, {"OK", 'L', 1, 0}};
    if (TFDCREATE(tableName, 4, fields) != 0) std::abort();
    TfForceBufs = 0;
    HdlDbf h = TFDOPEN(tableName);
    char qty[16];
    for (RNum n = 1; n <= kRecords; ++n) {
      TFDBLANK(h);
      std::snprintf(qty, sizeof qty, "%d.25", static_cast<int>(n));
      TFDPUTFLD(h, "NAME", "a listing of the benchmark table");
      TFDPUTFLD(h, "QTY", qty);
      TFDPUTFLD(h, "WHEN", "20001231");
      TFDPUTFLD(h, "OK", "T");
      if (TFDWRITE(h, TFDNEWREC(h), nullptr) != 0) std::abort();
      if (n % 10 == 0) TFDDELETE(h, n);
    }
    if (TFDCLOSE(h) != 0) std::abort();
    fs::rename("pack.DBF", "master.DBF");
  }
  ~Scratch() {
    fs::current_path(old_);
    std::error_code ec;
    fs::remove_all(path_, ec);
  }

 private:
  fs::path path_, old_;
};

Scratch &scratch() {
  static Scratch s;
  return s;
}

void run(const char *command) {
  if (std::system(command) != 0) std::abort();
}

void BM_PackTable(benchmark::State &state) {
  scratch();
  TfForceBufs = 0;
  long grew = 0;
  for (auto _ : state) {
    state.PauseTiming();
    run("cp master.DBF pack.DBF");
    HdlDbf h = TFDOPEN(tableName);
    long before = peakKiB();
    state.ResumeTiming();
    if (h < 0 || TFDPACK(h) != 0) state.SkipWithError("pack failed");
    state.PauseTiming();
    grew = peakKiB() - before;
    TFDCLOSE(h);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(fs::file_size("master.DBF")));
  state.counters["peak KiB growth"] = static_cast<double>(grew);
}
BENCHMARK(BM_PackTable)->Unit(benchmark::kMillisecond)->UseRealTime();

// `cp` of the same table, alone and followed by forcing the copy to disk.
void BM_CopyTable(benchmark::State &state) {
  scratch();
  const char *command = state.range(0) ? "cp master.DBF copy.DBF && sync copy.DBF"
                                       : "cp master.DBF copy.DBF";
  for (auto _ : state) run(command);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(fs::file_size("master.DBF")));
  state.SetLabel(state.range(0) ? "cp + fsync" : "cp");
}
BENCHMARK(BM_CopyTable)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Memo texts of 64 KiB written to a fresh memo file, then read back.
void BM_MemoWrite(benchmark::State &state) {
  scratch();
  std::string text(kMemoText, 'm');
  for (auto _ : state) {
    state.PauseTiming();
    if (TFMCREATE(const_cast<StrP>("memo")) != 0) std::abort();
    HdlDbt m = TFMOPEN(const_cast<StrP>("memo"));
    state.ResumeTiming();
    for (int i = 0; i < kMemos; ++i)
      if (TFMWRITE(m, text.data(), kMemoText) < 0) state.SkipWithError("memo write failed");
    TFMCLOSE(m);
  }
  state.SetBytesProcessed(state.iterations() * kMemos * std::int64_t{kMemoText});
}
BENCHMARK(BM_MemoWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemoRead(benchmark::State &state) {
  scratch();
  std::string text(kMemoText, 'm');
  if (TFMCREATE(const_cast<StrP>("memo")) != 0) std::abort();
  HdlDbt m = TFMOPEN(const_cast<StrP>("memo"));
  for (int i = 0; i < kMemos; ++i) TFMWRITE(m, text.data(), kMemoText);
  std::string out(kMemoText + 1, '\0');
  for (auto _ : state) {
    for (BNum block = 1; block < TfFile[m].nextblk; block += kMemoText / 512 + 1)
      if (TFMREAD(m, block, out.data(), kMemoText + 1) != kMemoText)
        state.SkipWithError("memo read failed");
  }
  TFMCLOSE(m);
  state.SetBytesProcessed(state.iterations() * kMemos * std::int64_t{kMemoText});
}
BENCHMARK(BM_MemoRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// `cp` of a memo file of the same size.
void BM_CopyMemo(benchmark::State &state) {
  scratch();
  run("head -c 16908800 /dev/zero > memo16.DBT");
  for (auto _ : state) run("cp memo16.DBT copy.DBT");
  state.SetBytesProcessed(state.iterations() * kMemos * std::int64_t{kMemoText});
}
BENCHMARK(BM_CopyMemo)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
