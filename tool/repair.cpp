// repair.cpp - `dbftool pack` and `dbftool reindex`: the library's pack of
// a table (TFDPACK), and the rebuild of an index.  Both leave the old files
// as they were on any failure: the library writes a new file and renames it
// over the old one.  On a terminal, standard error shows which step runs.
#include <cstdio>

#include "tool/commands.h"
#include "tool/common.h"

namespace dbftool {
namespace {

// One line on standard error, redrawn in place, when it is a terminal.
class Steps {
 public:
  Steps() : on_(stderrIsTerminal()) {}
  ~Steps() { done(); }
  void show(const std::string &what) {
    if (!on_) return;
    std::fprintf(stderr, "\r\033[K%s", what.c_str());
    std::fflush(stderr);
    shown_ = true;
  }
  void done() {
    if (on_ && shown_) std::fprintf(stderr, "\r\033[K");
    shown_ = false;
  }

 private:
  bool on_;
  bool shown_ = false;
};

[[noreturn]] void noRebuild(const std::string &index) {
  fail(index + ": rebuilding an index needs the library's rebuild from the key expression, which this build "
               "lacks; nothing was changed",
       kExitFailed);
}

}  // namespace

int runReindex(const ReindexOptions &o) {
  if (kindOf(o.index) != Kind::Ndx && kindOf(o.index) != Kind::Ntx)
    fail(o.index + ": name the index with its extension .ndx or .ntx", kExitUsage);
  if (kindOf(o.table) != Kind::Table) fail(o.table + ": name the table with its extension .dbf", kExitUsage);
  noRebuild(o.index);
}

int runPack(const PackOptions &o) {
  if (kindOf(o.table) != Kind::Table) fail(o.table + ": name the table with its extension .dbf", kExitUsage);
  for (const std::string &ix : o.indexes) {
    if (kindOf(ix) != Kind::Ndx && kindOf(ix) != Kind::Ntx)
      fail(ix + ": name the index with its extension .ndx or .ntx", kExitUsage);
    // Refused before the pack: a pack without its rebuild leaves the index stale.
    noRebuild(ix);
  }
  Steps steps;
  Table t(o.table, true, true);
  RNum before = t.slot().nrecs;
  steps.show("packing " + o.table + " (" + std::to_string(before) + " records)...");
  if (TFDPACK(t.handle()) < 0) {
    int code = TfErr;
    steps.done();
    if (code == TFE_DPACK_SYNCDIR)
      fail(o.table + ": packed, but forcing the directory to disk failed (" + libError(code) +
           "); the packed table is complete");
    if (code == TFE_DPACK_REOPEN)
      fail(o.table + ": packed, but the packed table could not be opened again (" + libError(code) +
           "); it is complete on disk: run `dbftool check " + o.table + "`");
    fail(o.table + ": the pack failed (" + libError(code) +
         "); the table is as it was. Check free space and the directory's permissions");
  }
  RNum after = t.slot().nrecs;
  t.close();
  steps.done();
  std::printf("%s: %ld records kept, %ld deleted records removed\n", o.table.c_str(), static_cast<long>(after),
              static_cast<long>(before - after));
  return kExitOk;
}

}  // namespace dbftool
