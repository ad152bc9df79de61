// index_bench.cpp - the index layer at the size of a large listing
// database: 1,000,000 ascending 40-byte keys inserted into a new index and
// then traversed both ways, for NDX and NTX in both its arrangements (the
// argument is TfIndexType: 0 NDX, 1 NTX classic, 2 NTX in this library's
// own arrangement); 200,000 keys inserted in random
// order; 100,000 seeks of random keys of the large index.  Counters: keys
// per second, page writes per key and per page (through the fault seam's
// call counts), page reads during the ascending insertion, which must be
// none after the first insertion loaded the root (the whole path stays in
// memory and only splits write), and page reads per random insertion and
// per seek.  The damage checks of every page load and traversal step are
// part of each figure.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "filelib/core/seam.h"
#include "filelib/filelib.h"

namespace {

constexpr long kKeys = 1000000;
constexpr int kKeyLen = 40;

// A scratch directory for the benchmark's files.
class Scratch {
 public:
  Scratch() {
    char tmpl[] = "/tmp/filelib-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string name(const char *base) const { return path_ + "/" + base; }

 private:
  std::string path_;
};

void keyOf(long i, char *key) { std::snprintf(key, kKeyLen + 1, "BOARD %034ld", i); }

// Builds the index of kKeys ascending keys; returns the writes and reads
// the insertions made, or false on a failure.
bool build(const std::string &name, unsigned long *writes, unsigned long *reads, NNum *pages) {
  if (TFICREATE(const_cast<ChrP>(name.c_str()), kKeyLen, 'C', 0,
                const_cast<ChrP>("UPPER(BBSNAME)")) != 0)
    return false;
  HdlNdx h = TFIOPEN(const_cast<ChrP>(name.c_str()));
  if (h < 0) return false;
  unsigned long w0 = tf::seam::calls(tf::seam::kWrite);
  char key[kKeyLen + 1];
  keyOf(1, key);
  // The first insertion loads the (empty) root; nothing is read after it.
  if (TFIPUTKEY(h, key, 1) != 0) return false;
  unsigned long r0 = tf::seam::calls(tf::seam::kRead);
  for (long i = 2; i <= kKeys; ++i) {
    keyOf(i, key);
    if (TFIPUTKEY(h, key, static_cast<RNum>(i)) != 0) return false;
  }
  *reads = tf::seam::calls(tf::seam::kRead) - r0;
  *pages = TfFile[h].pages;
  if (TFICLOSE(h) != 0) return false;
  *writes = tf::seam::calls(tf::seam::kWrite) - w0;
  return true;
}

void BM_InsertAscending(benchmark::State &state) {
  TfIndexType = static_cast<BytT>(state.range(0));
  unsigned long writes = 0, reads = 0;
  NNum pages = 0;
  Scratch dir;
  std::string name = dir.name("bench");
  for (auto _ : state) {
    if (!build(name, &writes, &reads, &pages)) {
      state.SkipWithError("insertion failed");
      break;
    }
    state.PauseTiming();
    std::remove((name + (TfIndexType != 0 ? ".NTX" : ".NDX")).c_str());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
  state.counters["writes_per_key"] = static_cast<double>(writes) / kKeys;
  state.counters["writes_per_page"] = static_cast<double>(writes) / (pages - 1);
  state.counters["pages_read"] = static_cast<double>(reads);
  if (reads != 0) state.SkipWithError("ascending insertion read a page");
  TfIndexType = 0;
}

// Builds the large index for a benchmark that reads it; false (and the
// benchmark skipped) when that fails.
bool prepared(benchmark::State &state, const std::string &name, NNum *pages) {
  unsigned long writes = 0, reads = 0;
  if (build(name, &writes, &reads, pages)) return true;
  state.SkipWithError("building the index failed");
  return false;
}

// A whole traversal per iteration, forwards (TFIGETFST, TFIGETNXT) or
// backwards (TFIGETLST, TFIGETPRV).
void traverse(benchmark::State &state, bool forwards) {
  TfIndexType = static_cast<BytT>(state.range(0));
  Scratch dir;
  std::string name = dir.name("bench");
  NNum pages = 0;
  if (!prepared(state, name, &pages)) return;
  unsigned long readsPerPass = 0;
  for (auto _ : state) {
    HdlNdx h = TFIOPEN(const_cast<ChrP>(name.c_str()));
    unsigned long r0 = tf::seam::calls(tf::seam::kRead);
    char key[kKeyLen + 1];
    long n = 0;
    RNum r = forwards ? TFIGETFST(h, key) : TFIGETLST(h, key);
    for (; r > 0; r = forwards ? TFIGETNXT(h, key) : TFIGETPRV(h, key)) ++n;
    readsPerPass = tf::seam::calls(tf::seam::kRead) - r0;
    TFICLOSE(h);
    if (n != kKeys) {
      state.SkipWithError("traversal lost keys");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
  state.counters["reads_per_page"] = static_cast<double>(readsPerPass) / (pages - 1);
  TfIndexType = 0;
}

void BM_Traverse(benchmark::State &state) { traverse(state, true); }
void BM_TraverseBackward(benchmark::State &state) { traverse(state, false); }

// A fixed pseudo-random permutation step: i * kStride mod n visits every i.
constexpr long kStride = 7919;

void BM_InsertRandom(benchmark::State &state) {
  TfIndexType = static_cast<BytT>(state.range(0));
  constexpr long kRandomKeys = 200000;
  Scratch dir;
  std::string name = dir.name("random");
  unsigned long reads = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::remove((name + (TfIndexType != 0 ? ".NTX" : ".NDX")).c_str());
    if (TFICREATE(const_cast<ChrP>(name.c_str()), kKeyLen, 'C', 0, const_cast<ChrP>("K")) != 0) {
      state.SkipWithError("creating the index failed");
      break;
    }
    HdlNdx h = TFIOPEN(const_cast<ChrP>(name.c_str()));
    state.ResumeTiming();
    unsigned long r0 = tf::seam::calls(tf::seam::kRead);
    char key[kKeyLen + 1];
    bool ok = h > 0;
    for (long i = 1; ok && i <= kRandomKeys; ++i) {
      keyOf(i * kStride % kRandomKeys, key);
      ok = TFIPUTKEY(h, key, static_cast<RNum>(i)) == 0;
    }
    reads = tf::seam::calls(tf::seam::kRead) - r0;
    if (!ok || TFICLOSE(h) != 0) {
      state.SkipWithError("random insertion failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRandomKeys);
  state.counters["reads_per_key"] = static_cast<double>(reads) / kRandomKeys;
  TfIndexType = 0;
}

void BM_Seek(benchmark::State &state) {
  TfIndexType = static_cast<BytT>(state.range(0));
  constexpr long kSeeks = 100000;
  Scratch dir;
  std::string name = dir.name("bench");
  NNum pages = 0;
  if (!prepared(state, name, &pages)) return;
  HdlNdx h = TFIOPEN(const_cast<ChrP>(name.c_str()));
  unsigned long seekReads = 0;
  for (auto _ : state) {
    unsigned long r0 = tf::seam::calls(tf::seam::kRead);
    char key[kKeyLen + 1], found[kKeyLen + 1];
    for (long i = 0; i < kSeeks; ++i) {
      long k = i * kStride % kKeys + 1;
      keyOf(k, key);
      if (TFISEEK(h, key, kKeyLen, found) != k) {
        state.SkipWithError("a seek missed its key");
        break;
      }
    }
    seekReads = tf::seam::calls(tf::seam::kRead) - r0;
  }
  TFICLOSE(h);
  state.SetItemsProcessed(state.iterations() * kSeeks);
  state.counters["reads_per_seek"] = static_cast<double>(seekReads) / kSeeks;
  TfIndexType = 0;
}

}  // namespace

BENCHMARK(BM_InsertAscending)
    ->ArgName("format")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_Traverse)
    ->ArgName("format")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

BENCHMARK(BM_TraverseBackward)
    ->ArgName("format")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_InsertRandom)
    ->ArgName("format")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_Seek)
    ->ArgName("format")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

BENCHMARK_MAIN();
