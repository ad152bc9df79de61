// rebuild.cpp - TFIREINDEX and TFIREINDEXAS: an index made anew from its
// table.  The steps, each undone on failure by the guards below:
//
//   1. the shape (format, key length and type, unique flag, expression)
//      from the old header or from the caller; the expression compiled
//      against the table;
//   2. the records on the table's chain of deleted records are marked, so
//      that the scan passes over them (a record merely marked deleted
//      keeps its entry);
//   3. every other record's key is computed from the raw record images,
//      read many at a time, and handed to the sorter (sort.cpp);
//   4. a temporary file of core's (tempfile.cpp) is made beside the index,
//      given the header and empty root that index creation writes, and the
//      tree is built into it from the sorted pairs (build.cpp); a unique
//      index stops at the first two equal keys;
//   5. the temporary file replaces the index (old owner and permissions,
//      forced to disk through its handle, renamed over the old name while
//      that name still holds it), and the directory is forced.
//
// Until the rename the old index is not touched, and the temporary files
// are deleted on every path, so a failure or a kill leaves the old index or
// the new one, never a partial file.
#include <cerrno>
#include <cstring>

#include "filelib/core/ascii.h"
#include "filelib/core/codec.h"
#include "filelib/core/core.h"
#include "filelib/expr/expr.h"
#include "filelib/index/index.h"
#include "filelib/index/rebuild.h"

namespace {

using namespace tf::ix;

constexpr std::size_t kPathMax = 4096;
constexpr std::size_t kChainLink = 1;  // link of a chain record, after the mark
constexpr std::size_t kChainBytes = 5;
constexpr char kDeletedMark = '*';
constexpr std::size_t kReadBytes = 65535;

RNum dupFirst;
RNum dupSecond;

// Marks the records of the deleted-record chain in `bits`.  A chain that
// leaves the table, repeats a record or reaches one without the deletion
// mark ends there: what follows cannot be trusted to be deleted.
int markChain(const SlotT *t, RNum count, unsigned char *bits) {
  RNum r = t->delchain;
  for (RNum steps = 0; r >= 1 && r <= count && steps < count; ++steps) {
    if ((bits[r >> 3] & (1u << (r & 7))) != 0) break;
    unsigned char head[kChainBytes];
    PosT at = tf::recordPos(t, r);
    if (at < 0 || t->reclen < kChainBytes) break;
    LngT got = TFLREAD(t->oshandle, at, head, kChainBytes);
    if (got < 0) return tf::fail(TFE_IREINDEX_READ);
    if (got < static_cast<LngT>(kChainBytes) || head[0] != static_cast<unsigned char>(kDeletedMark))
      break;
    bits[r >> 3] = static_cast<unsigned char>(bits[r >> 3] | (1u << (r & 7)));
    r = tf::getLE32s(head + kChainLink);
  }
  return 0;
}

// Computes the key of every record not on the chain and adds it.
int scanTable(const SlotT *t, tf::ex::Program *program, const IndexShape &shape,
              const unsigned char *chain, PairSorter *sorter) {
  RNum count = t->nrecs;
  std::size_t per = kReadBytes / t->reclen;
  tf::Block buffer{ALLOCN(static_cast<DwdT>(per * t->reclen))};
  if (buffer.p == nullptr) return tf::fail(TFE_IREINDEX_NOMEM);
  unsigned char *records = tf::bytes(buffer.p);
  unsigned char key[TF_KEY_MAX + 1];
  for (RNum first = 1; first <= count;) {
    RNum n = static_cast<RNum>(per) < count - first + 1 ? static_cast<RNum>(per)
                                                        : count - first + 1;
    PosT at = tf::recordPos(t, first + n - 1) < 0 ? -1 : tf::recordPos(t, first);
    if (at < 0) return tf::fail(TFE_IREINDEX_READ);
    auto want = static_cast<LenT>(static_cast<std::size_t>(n) * t->reclen);
    LngT got = TFLREAD(t->oshandle, at, records, want);
    if (got < 0) return tf::fail(TFE_IREINDEX_READ);
    // Records the header counts but the file does not hold read as blank
    // live records, as the table layer reads them.
    if (got < want) std::memset(records + got, ' ', want - static_cast<std::size_t>(got));
    for (RNum i = 0; i < n; ++i) {
      RNum r = first + i;
      if ((chain[r >> 3] & (1u << (r & 7))) != 0) continue;
      tf::ex::keyOf(program, records + static_cast<std::size_t>(i) * t->reclen, shape.keytype,
                    shape.keylen, key);
      if (sorter->add(key, r) != 0) return -1;
    }
    first += n;
  }
  return 0;
}

// Writes the new index into `temp` from the sorter's pairs.
int writeIndex(const IndexShape &shape, tf::TempFile *temp, PairSorter *sorter, const char *base) {
  // The creation's handle stays open until the file is in place; the
  // header writer and the tree builder open the name again, which the
  // access layer allows only while it holds this very file.
  if (!temp->create(base, "rb")) return tf::fail(TFE_IREINDEX_TEMP);
  ChrP expr = const_cast<ChrP>(shape.expr);
  ChrT type = shape.keytype != 0 ? 'N' : 'C';
  FlgT dups = shape.dups ? 1 : 0;
  int rc = shape.format == 1 ? _NTXCRT(temp->name(), shape.keylen, dups, expr)
                             : _NDXCRT(temp->name(), shape.keylen, type, dups, expr);
  if (rc != 0) {
    if (TfErr != TFE_ICREATE_EXPR) TfErr = TFE_IREINDEX_WRITE;
    return -1;
  }

  int handle = _TFGETFSTRUCT();
  if (handle < 0) return tf::fail(TFE_IREINDEX_NOSLOT);
  SlotT *s = &TfFile[handle];
  s->oshandle = TFLOPEN(temp->name());
  if (s->oshandle < 0) return tf::fail(TFE_IREINDEX_WRITE);
  auto h = static_cast<HdlNdx>(handle);
  if ((shape.format == 1 ? _NTXOPN(h) : _NDXOPN(h)) != 0) {
    _TFPUTFSTRUCT(h);  // the format routine closed the file
    return tf::fail(TFE_IREINDEX_WRITE);
  }
  // From here the slot is given back on every path.
  struct SlotGuard {
    HdlNdx h;
    bool open = true;
    ~SlotGuard() {
      // A close that failed on the file itself has given the slot back.
      if (!open || TfFile[h].kind == TF_KIND_FREE) return;
      int keep = TfErr;
      TFLCLOSE(TfFile[h].oshandle);
      _TFPUTFSTRUCT(h);
      TfErr = keep;
    }
  } guard{h};
  int built = buildTree(h, sorter);
  if (built != 0) return -1;
  if (TFICLOSE(h) != 0) return tf::fail(TFE_IREINDEX_WRITE);
  guard.open = false;
  return 0;
}

// Whether an index slot holds the file `path`: its pages would be written
// to the replaced file and lost.
bool openInSlot(const char *path) {
  for (int h = 1; h <= TF_MAX_SLOTS; ++h) {
    const SlotT &s = TfFile[h];
    if ((s.kind == TF_KIND_NDX || s.kind == TF_KIND_NTX) && std::strcmp(s.name, path) == 0)
      return true;
  }
  return false;
}

int rebuild(const char *path, const IndexShape &shape, HdlDbf table) {
  SlotT *t = tf::slotOf(table, TF_KIND_TABLE);
  if (t == nullptr || t->fields == nullptr || t->reclen == 0) return tf::fail(TFE_IREINDEX_ARGS);
  if (openInSlot(path)) return tf::fail(TFE_IREINDEX_OPEN);

  tf::Block programBlock{ALLOCN(static_cast<DwdT>(sizeof(tf::ex::Program)))};
  if (programBlock.p == nullptr) return tf::fail(TFE_IREINDEX_NOMEM);
  auto *program = static_cast<tf::ex::Program *>(programBlock.p);
  if (tf::ex::compile(shape.expr, t, program) != 0) return -1;
  if (!tf::ex::suitsIndex(program, shape.keytype)) {
    tf::ex::setColumn(1);
    return tf::fail(TFE_EXPR_KEYTYPE);
  }

  RNum count = t->nrecs < 0 ? 0 : t->nrecs;
  tf::Block chain{ALLOCN(static_cast<DwdT>(static_cast<std::size_t>(count) / 8 + 1))};
  if (chain.p == nullptr) return tf::fail(TFE_IREINDEX_NOMEM);
  if (markChain(t, count, tf::bytes(chain.p)) != 0) return -1;

  PairSorter sorter(path, shape.keylen, shape.keytype != 0);
  if (sorter.start(static_cast<std::size_t>(count)) != 0) return -1;
  if (scanTable(t, program, shape, tf::bytes(chain.p), &sorter) != 0) return -1;

  tf::TempFile temp;
  if (writeIndex(shape, &temp, &sorter, path) != 0) return -1;
  // The new file takes the old one's permissions when there is an old one.
  switch (temp.replace(path, false)) {
    case tf::TempFile::Step::kDone:
      break;
    case tf::TempFile::Step::kRename:
      return tf::fail(TFE_IREINDEX_RENAME);
    default:
      return tf::fail(TFE_IREINDEX_SYNC);
  }
  if (TFLSYNCDIR(const_cast<StrP>(path)) != 0) return tf::fail(TFE_IREINDEX_SYNC);
  return 0;
}

// The format a name's extension names, else the setting; -1 when neither.
int formatOf(const char *name) {
  const char *slash = std::strrchr(name, '/');
  const char *dot = std::strrchr(slash != nullptr ? slash : name, '.');
  if (dot != nullptr) {
    if (tf::asciiEqualIgnoringCase(dot + 1, TfIndexExt[0])) return 0;
    if (tf::asciiEqualIgnoringCase(dot + 1, TfIndexExt[1])) return 1;
  }
  return TfIndexType <= 1 ? TfIndexType : -1;
}

// The file name of an index: the default extension applied, then the
// existing file it denotes (ignoring case) when there is one.
bool indexPath(const char *name, int format, char *path, bool *exists) {
  StrP fixed = TFLFIXF(const_cast<StrP>(name), const_cast<StrP>(TfIndexExt[format]));
  if (fixed == nullptr) return false;
  std::strcpy(path, fixed);
  StrP found = TFLFINDNAME(path);
  *exists = found != nullptr;
  if (found != nullptr) {
    if (std::strlen(found) >= kPathMax) return false;
    std::strcpy(path, found);
  }
  return true;
}

}  // namespace

namespace tf::ix {

void noteDuplicate(RNum a, RNum b) {
  dupFirst = a < b ? a : b;
  dupSecond = a < b ? b : a;
}

}  // namespace tf::ix

extern "C" {

IntT TFIREINDEX(ChrP name, HdlDbf table) {
  dupFirst = dupSecond = 0;
  if (name == nullptr || tf::slotOf(table, TF_KIND_TABLE) == nullptr)
    return tf::fail(TFE_IREINDEX_ARGS);
  int format = formatOf(name);
  if (format < 0) return tf::fail(TFE_IREINDEX_ARGS);
  char path[kPathMax];
  bool exists = false;
  if (!indexPath(name, format, path, &exists) || !exists) return tf::fail(TFE_IREINDEX_HEADER);

  // A file that is there but cannot be opened or read (no permission, a
  // directory, a read-only file system, no descriptor left) is no header
  // to be given by hand: its code keeps the system's errno.
  unsigned char header[kNtxPageLen] = {};
  HdlT fh = TFLOPEN(path);
  if (fh < 0) return tf::fail(TFE_IREINDEX_OLDFILE);
  std::size_t pagelen = format == 1 ? kNtxPageLen : kNdxPageLen;
  LngT got = TFLREAD(fh, 0, header, static_cast<LenT>(pagelen));
  int why = errno;
  TFLCLOSE(fh);
  if (got < 0) {
    errno = why;
    return tf::fail(TFE_IREINDEX_OLDFILE);
  }
  IndexShape shape;
  bool ok = got >= 0 &&
            (format == 1 ? ntxShape(header, static_cast<std::size_t>(got), &shape)
                         : static_cast<std::size_t>(got) == pagelen && ndxShape(header, &shape));
  if (!ok) return tf::fail(TFE_IREINDEX_HEADER);
  return static_cast<IntT>(rebuild(path, shape, table));
}

IntT TFIREINDEXAS(ChrP name, HdlDbf table, BytT format, BytT keylen, ChrT keytype, FlgT dups,
                  ChrP expr) {
  dupFirst = dupSecond = 0;
  if (name == nullptr || format > 1 || tf::slotOf(table, TF_KIND_TABLE) == nullptr)
    return tf::fail(TFE_IREINDEX_ARGS);
  int bad = format == 1 ? ntxCreateArgs(dups, expr) : ndxCreateArgs(keytype, dups, expr);
  bool character = keytype == 'C' || keytype == 'c';
  if (bad == TFE_ICREATE_EXPR && expr != nullptr) return tf::fail(bad);
  if (bad != 0 || (format == 1 && !character) || (character && (keylen < 1 || keylen > TF_KEY_MAX)))
    return tf::fail(TFE_IREINDEX_ARGS);
  IndexShape shape;
  shape.format = format;
  shape.keytype = character ? 0 : 1;
  shape.keylen = character ? keylen : 8;
  shape.dups = dups != 0;
  std::strcpy(shape.expr, expr);
  char path[kPathMax];
  bool exists = false;
  if (!indexPath(name, format, path, &exists)) return tf::fail(TFE_IREINDEX_ARGS);
  return static_cast<IntT>(rebuild(path, shape, table));
}

IntT TFIREINDEXDUP(RNum *first, RNum *second) {
  if (first != nullptr) *first = dupFirst;
  if (second != nullptr) *second = dupSecond;
  return 0;
}

}  // extern "C"
