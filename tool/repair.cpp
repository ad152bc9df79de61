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

// The library's rebuild of `index` over the open table, in `arrangement`
// when one is given (NTX); throws with what went wrong and what to do.
void rebuildIndex(const std::string &index, const Table &t, const IndexShape &shape,
                  const std::string &arrangement, Steps &steps);

// Rebuilds and says when the rebuilt index changed hands.
void rebuild(const std::string &index, const Table &t, const IndexShape &shape, Steps &steps,
             const std::string &arrangement = "") {
  OwnerWatch owner(index);
  rebuildIndex(index, t, shape, arrangement, steps);
  owner.report();
}

// TFIREINDEXAS's format for an NTX file in `arrangement`.
BytT ntxFormat(const std::string &arrangement) {
  return arrangement == "own" || arrangement == "OWN" ? TF_INDEX_NTX_OWN : TF_INDEX_NTX;
}

void rebuildIndex(const std::string &index, const Table &t, const IndexShape &given,
                  const std::string &arrangement, Steps &steps) {
  std::vector<char> n = cName(index);
  TfIndexType = indexTypeOf(index);
  IndexShape shape = given;
  if (!arrangement.empty() && !shape.given()) {
    // The old header's shape, rebuilt in the arrangement asked for.
    Index ix(index, false);
    shape.format.assign("ntx", 3);
    shape.keylen = ix.slot().keylen;
    shape.type.assign(1, 'C');  // (a literal assigned trips a false -Wrestrict of GCC 12)
    shape.unique = ix.unique();
    shape.hasUnique = true;
    shape.expr = ix.slot().keyexpr != nullptr ? ix.slot().keyexpr : "";
    ix.close();
    settings(true);  // the index was opened to be read only
  }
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
    BytT format = (fmt == "ntx" || fmt == "NTX") ? ntxFormat(arrangement) : TF_INDEX_NDX;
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
  if (!o.arrangement.empty() && kindOf(o.index) != Kind::Ntx)
    fail(o.index + ": --arrangement is for NTX files; NDX has one arrangement", kExitUsage);
  if (kindOf(o.table) != Kind::Table)
    fail(o.table + ": name the table with its extension .dbf", kExitUsage);
  DirectoryLock lock(o.index);
  Steps steps;
  Table t(o.table, false, false);
  t.requireLengthAgrees("rebuilding an index from it");
  settings(true);
  rebuild(o.index, t, o.shape, steps, o.arrangement);
  if (kindOf(o.index) == Kind::Ntx) {
    Index ix(o.index, false);
    std::printf("%s: rebuilt from %s (%s)\n", o.index.c_str(), o.table.c_str(), ix.what().c_str());
  } else {
    std::printf("%s: rebuilt from %s\n", o.index.c_str(), o.table.c_str());
  }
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
  // A pack stopped among its renames is finished, and nothing else done:
  // the packed set it leaves is what that pack was asked for.
  IntT left = 0;
  IntT finished = TFDPACKFINISH(const_cast<ChrP>(o.table.c_str()), 2, &left);
  if (finished < 0)
    fail(o.table + ": a pack stopped among its renames cannot be finished (" + libError() +
         "); nothing was changed; " + packRecordAdvice(o.table));
  if (finished == 2)
    fail(o.table + ": the pack stopped among its renames is finished but for " +
         counted(left, "index", "indexes") + " whose packed copy another program replaced (" +
         TFERRFILE() + " first); the table is packed: rebuild each with `dbftool reindex INDEX " +
         o.table + "`");
  if (finished == 1) {
    std::printf("%s: finished the pack stopped among its renames (%s moved into place); nothing "
                "else was done\n",
                o.table.c_str(), counted(left, "file", "files").c_str());
    return kExitOk;
  }
  Steps steps;
  Table t(o.table, true, true);
  t.requireLengthAgrees("packing it");
  for (const std::string &ix : o.indexes) preflight(ix, t);
  RNum before = t.slot().nrecs;
  steps.show("packing " + o.table + " (" + std::to_string(before) + " records)...");
  // The packed table and every index are written first and renamed in a
  // row: a failure before the renames leaves every old file as it was.
  std::vector<OwnerWatch> owners{OwnerWatch(o.table)};
  std::vector<std::vector<char>> names;
  std::vector<ChrP> pointers;
  for (const std::string &ix : o.indexes) {
    owners.emplace_back(ix);
    names.emplace_back(ix.begin(), ix.end());
    names.back().push_back('\0');
  }
  for (auto &n : names) pointers.push_back(n.data());
  settings(true);
  int packed = TFDPACKALL(t.handle(), static_cast<IntT>(pointers.size()), pointers.data());
  int code = TfErr;
  steps.done();
  for (const OwnerWatch &w : owners) w.report();
  if (packed < 0) {
    if (code == TFE_DPACK_SYNCDIR)
      fail(o.table + ": packed, but forcing the directory to disk failed (" + libError(code) +
           "); the packed table and its indexes are complete");
    if (code == TFE_PACKFIN_SYNC)
      fail(o.table +
           ": packed, with every index in place, but the record of its renames could "
           "not be removed (" +
           libError(code) + "); `dbftool pack " + o.table + "` removes it");
    if (code == TFE_PACKALL_STOPPED)
      fail(o.table + ": the pack stopped among its renames (" + libError(code) +
           "); every packed file is complete on disk: once the cause is mended, `dbftool pack " +
           o.table + "` finishes the renames");
    std::string dup;
    RNum first = 0, second = 0;
    TFIREINDEXDUP(&first, &second);
    if (code == TFE_IREINDEX_DUPLICATE)
      dup = format("; records %ld and %ld have the same key in a unique index",
                   static_cast<long>(first), static_cast<long>(second));
    fail(o.table + ": the pack failed (" + libError(code) + ")" + dup +
         "; the table and its indexes are as they were. Check free space and the directory's "
         "permissions");
  }
  RNum after = t.slot().nrecs;
  t.close();
  std::printf("%s: %s kept, %s removed\n", o.table.c_str(),
              counted(after, "record", "records").c_str(),
              counted(before - after, "deleted record", "deleted records").c_str());
  return kExitOk;
}

// The records an interrupted append wrote after those the header counts
// were never acknowledged: the table reads as before them.  Cutting the
// file back to the counted records (and the end-of-data byte, when one
// follows them) makes it whole again.
int runTrim(const TrimOptions &o) {
  if (kindOf(o.table) != Kind::Table)
    fail(o.table + ": name the table with its extension .dbf", kExitUsage);
  DirectoryLock lock(o.table);
  Table t(o.table, true, false);
  if (TFDLOCK(t.handle(), TF_LOCK_EXCLUSIVE) < 0)
    fail(o.table + ": another program holds the table's lock (" + libError() +
         "); nothing was changed");
  const SlotT &s = t.slot();
  PosT end = static_cast<PosT>(s.hdrlen + static_cast<std::int64_t>(s.nrecs) * s.reclen);
  PosT length = TFLFLEN(s.oshandle);
  if (length < 0) fail(o.table + ": its length cannot be read (" + libError() + ")");
  unsigned char byte = 0;
  if (length > end && TFLREAD(s.oshandle, end, &byte, 1) == 1 && byte == TF_END_OF_DATA) ++end;
  if (length <= end) {
    std::printf("%s: nothing follows the %ld records the header counts\n", o.table.c_str(),
                static_cast<long>(s.nrecs));
    return kExitOk;
  }
  if (TFLTRUNCATE(s.oshandle, end) < 0 || TFLSYNCFILE(const_cast<StrP>(o.table.c_str())) < 0)
    fail(o.table + ": cutting the file failed (" + libError() + "); nothing was changed");
  t.close();
  std::printf("%s: %ld bytes after the %ld records the header counts removed; rebuild its "
              "indexes with `dbftool reindex`\n",
              o.table.c_str(), static_cast<long>(length - end), static_cast<long>(s.nrecs));
  return kExitOk;
}

}  // namespace dbftool
