// repair.cpp - `dbftool pack` and `dbftool reindex`: the library's pack of
// a table (TFDPACK), and the rebuild of an index.  Both leave the old files
// as they were on any failure: the library writes a new file and renames it
// over the old one.  On a terminal, standard error shows which step runs.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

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

std::vector<char> cName(const std::string &name) {
  std::vector<char> out(name.begin(), name.end());
  out.push_back('\0');
  return out;
}

// The library's rebuild of `index` over the open table; throws with what
// went wrong and what to do.
void rebuild(const std::string &index, const Table &t, const IndexShape &shape, Steps &steps) {
  std::vector<char> n = cName(index);
  TfIndexType = indexTypeOf(index);
  steps.show("rebuilding " + index + " from " + t.name() + " (" + std::to_string(t.slot().nrecs) +
             " records)...");
  int rc;
  if (shape.given()) {
    if (shape.expr.empty() || !shape.hasUnique)
      fail(index + ": rebuilding from the command line needs at least --expr and --unique or "
                   "--no-unique",
           kExitUsage);
    std::string fmt = shape.format.empty() ? (kindOf(index) == Kind::Ntx ? "ntx" : "ndx")
                                           : shape.format;
    BytT format = (fmt == "ntx" || fmt == "NTX") ? 1 : 0;
    char type = shape.type.empty() ? 'C' : static_cast<char>(shape.type[0] & ~0x20);
    if (type == 'C' && shape.keylen == 0)
      fail(index + ": a character key needs --keylen", kExitUsage);
    std::vector<char> expr = cName(shape.expr);
    rc = TFIREINDEXAS(n.data(), t.handle(), format,
                      static_cast<BytT>(type == 'C' ? shape.keylen : 8), type, shape.unique ? 0 : 1,
                      expr.data());
  } else {
    rc = TFIREINDEX(n.data(), t.handle());
  }
  int system = errno;  // the system's reason for a failed call, if any
  steps.done();
  if (rc == 0) return;
  int code = TfErr;
  std::string why = index + ": the rebuild failed (" + libError(code) + ")";
  if (code == TFE_IREINDEX_DUPLICATE) {
    RNum a = 0, b = 0;
    TFIREINDEXDUP(&a, &b);
    fail(why +
         format(": records %ld and %ld of %s have the same key; change one of them, then rebuild",
                static_cast<long>(a), static_cast<long>(b), t.name().c_str()));
  }
  if (code == TFE_IREINDEX_OLDFILE)
    fail(why + ": " + std::strerror(system) + "; the index was not changed");
  if (code == TFE_IREINDEX_HEADER)
    fail(why + ": its header cannot be read; give what it should say with --format, --keylen, "
               "--type, --unique and "
               "--expr");
  if (code >= TFE_EXPR_SYNTAX && code <= TFE_EXPR_KEYTYPE)
    fail(why +
         format(": the key expression does not fit the table's fields (column %d)", TFERRCOL()));
  if (code == TFE_IREINDEX_SYNC)
    fail(why + ": the new index is in place, but forcing the directory to disk failed");
  fail(why + "; the old index is as it was");
}

// Before a pack: each index opens and its expression fits the table, so
// that a rebuild after the pack does not fail on what could be known.
void preflight(const std::string &index, const Table &t) {
  Index ix(index, false);
  char key[TF_KEY_MAX + 1];
  if (TFIKEYOF(ix.handle(), t.handle(), key) < 0)
    fail(index +
         format(
             ": its key expression \"%s\" cannot be evaluated for %s (%s, column %d); nothing was "
             "changed",
             ix.slot().keyexpr, t.name().c_str(), libError().c_str(), TFERRCOL()));
  ix.close();
}

}  // namespace

int runReindex(const ReindexOptions &o) {
  if (kindOf(o.index) != Kind::Ndx && kindOf(o.index) != Kind::Ntx)
    fail(o.index + ": name the index with its extension .ndx or .ntx", kExitUsage);
  if (kindOf(o.table) != Kind::Table)
    fail(o.table + ": name the table with its extension .dbf", kExitUsage);
  DirectoryLock lock(o.index);
  Steps steps;
  Table t(o.table, false, false);
  t.requireLengthAgrees("rebuilding an index from it");
  settings(true);
  rebuild(o.index, t, o.shape, steps);
  std::printf("%s: rebuilt from %s\n", o.index.c_str(), o.table.c_str());
  return kExitOk;
}

int runPack(const PackOptions &o) {
  if (kindOf(o.table) != Kind::Table)
    fail(o.table + ": name the table with its extension .dbf", kExitUsage);
  for (const std::string &ix : o.indexes) {
    if (kindOf(ix) != Kind::Ndx && kindOf(ix) != Kind::Ntx)
      fail(ix + ": name the index with its extension .ndx or .ntx", kExitUsage);
  }
  DirectoryLock lock(o.table);
  Steps steps;
  Table t(o.table, true, true);
  t.requireLengthAgrees("packing it");
  for (const std::string &ix : o.indexes) preflight(ix, t);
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
  steps.done();
  settings(true);
  for (const std::string &ix : o.indexes) {
    try {
      rebuild(ix, t, IndexShape{}, steps);
    } catch (const Failure &f) {
      fail(o.table + ": packed; but " + f.what() + "; the index is stale until `dbftool reindex " +
           ix + " " + o.table + "` succeeds");
    }
  }
  t.close();
  std::printf("%s: %s kept, %s removed\n", o.table.c_str(),
              counted(after, "record", "records").c_str(),
              counted(before - after, "deleted record", "deleted records").c_str());
  return kExitOk;
}

}  // namespace dbftool
