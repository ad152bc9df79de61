// Reading every record of a table of listings and every field of each, once
// through the C++ layer (Table iteration, Record, FieldRef::as<std::string>)
// and once through the C routines it stands on (TFDREAD and TFDGETFLD into a
// buffer), side by side on the same file; each way also with the fields
// taken by position (Record::field, TFDGETFLDAT).  The layer should add at
// most a fifth to the C routines' time.  Two more readings tell its cost
// apart: the C routines with each text copied into a new std::string (what
// as<std::string>() cannot do without), and the C++ layer by position into
// one reused string (the layer without that allocation).
//
//   bench_cpp [--records=N] [benchmark options]     (N defaults to 1000000)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <chrono>
#include <string>
#include <vector>

#include "filelib/filelib.hpp"
#include "converter/listings.h"

namespace {

RNum records = 1000000;

// The listing table, made once in a scratch directory for all runs.
class Listings {
 public:
  Listings() {
    char tmpl[] = "/tmp/bench-cpp-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    dir_ = tmpl;
    name_ = (dir_ / "listings.dbf").string();
    std::vector<filelib::Field> fields;
    for (const TvarT &f : NewBbsFields)
      fields.push_back({f.fnam, static_cast<char>(f.ftyp), f.flen, f.fdec});
    filelib::Table table = filelib::Table::create(name_, fields);
    filelib::Record r = table.blank();
    for (const filelib::Field &f : fields)
      if (f.type == 'C') r[f.name] = std::string(static_cast<std::size_t>(f.width) * 2 / 3, 'x');
    for (RNum i = 1; i <= records; ++i) {
      r["BBSNAME"] = "THE BOARD NUMBER " + std::to_string(i);
      r["VERDATE"] =
          std::chrono::year_month_day{std::chrono::sys_days{std::chrono::days{i % 9000}}};
      table.append(r);
    }
    table.close();
  }
  ~Listings() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string &name() const { return name_; }

 private:
  std::filesystem::path dir_;
  std::string name_;
};

const Listings &listings() {
  static Listings l;
  return l;
}

// Each field by its name (TFDGETFLD), or with `byPosition` by its position
// (TFDGETFLDAT); with `intoStrings`, each text then copied into a new
// std::string, as as<std::string>() must give it: the floor of that call.
void readWithCRoutines(benchmark::State &state, bool byPosition, bool intoStrings = false) {
  std::string name = listings().name();
  TfForceExts = 0;
  TfForceBufs = 0;
  HdlDbf h = TFDOPEN(name.data());
  if (h < 0) std::abort();
  std::vector<std::string> fields;
  for (IntT i = 0; i < TfFile[h].nflds; ++i) fields.push_back(TfFile[h].fields[i].fnam);
  const auto count = static_cast<IntT>(fields.size());
  std::size_t bytes = 0;
  for (auto _ : state) {
    RNum n = TFDSIZE(h);
    char text[256];
    for (RNum r = 1; r <= n; ++r) {
      if (TFDREAD(h, r, nullptr) < 0) std::abort();
      for (IntT i = 0; i < count; ++i) {
        IntT len = byPosition ? TFDGETFLDAT(h, i, text, sizeof text)
                              : TFDGETFLD(h, fields[static_cast<std::size_t>(i)].c_str(), text,
                                          sizeof text);
        if (len < 0) std::abort();
        if (intoStrings) {
          std::string copy(text, static_cast<std::size_t>(len));
          benchmark::DoNotOptimize(copy.data());
          bytes += copy.size();
        } else {
          bytes += static_cast<std::size_t>(len);
        }
      }
    }
  }
  benchmark::DoNotOptimize(bytes);
  TFDCLOSE(h);
  TfForceExts = 1;
  TfForceBufs = 1;
  state.SetItemsProcessed(state.iterations() * records);
}

void BM_CRoutines(benchmark::State &state) { readWithCRoutines(state, false); }
void BM_CRoutinesByPosition(benchmark::State &state) { readWithCRoutines(state, true); }
void BM_CRoutinesByPositionIntoStrings(benchmark::State &state) {
  readWithCRoutines(state, true, true);
}

void BM_CppLayerByPosition(benchmark::State &state) {
  filelib::Table table = filelib::Table::open(listings().name());
  const std::size_t count = table.fields().size();
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const filelib::Record &record : table)
      for (std::size_t i = 0; i < count; ++i) bytes += record.field(i).as<std::string>().size();
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * records);
}

void BM_CppLayerByPositionReusedText(benchmark::State &state) {
  filelib::Table table = filelib::Table::open(listings().name());
  const std::size_t count = table.fields().size();
  std::size_t bytes = 0;
  std::string text;
  for (auto _ : state) {
    for (const filelib::Record &record : table) {
      for (std::size_t i = 0; i < count; ++i) {
        record.field(i).get(text);
        bytes += text.size();
      }
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * records);
}

void BM_CppLayer(benchmark::State &state) {
  filelib::Table table = filelib::Table::open(listings().name());
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const filelib::Record &record : table)
      for (const filelib::Field &f : table.fields())
        bytes += record[f.name].as<std::string>().size();
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * records);
}

// The same, with each text read into one string that is reused.
void BM_CppLayerReusedText(benchmark::State &state) {
  filelib::Table table = filelib::Table::open(listings().name());
  std::size_t bytes = 0;
  std::string text;
  for (auto _ : state) {
    for (const filelib::Record &record : table) {
      for (const filelib::Field &f : table.fields()) {
        record[f.name].get(text);
        bytes += text.size();
      }
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * records);
}

BENCHMARK(BM_CRoutines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CppLayer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CppLayerReusedText)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CRoutinesByPosition)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CppLayerByPosition)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CRoutinesByPositionIntoStrings)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CppLayerByPositionReusedText)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--records=", 10) == 0) {
      records = static_cast<RNum>(std::atol(argv[i] + 10));
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  }
  benchmark::Initialize(&argc, argv);
  listings();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
