// rebuild.cpp - TFIREINDEX and TFIREINDEXAS: an index made anew from its
// table.  The steps, each undone on failure by the guards below:
//
//   1. the shape (format, key length and type, unique flag, expression)
//      from the old header or from the caller; the expression compiled
//      against the table;
//   2. every record's key but those of the records on the table's chain of
//      deleted records (a record merely marked deleted keeps its entry) is
//      computed from the record images of the table layer's scan
//      (table/scan.cpp) and handed to the sorter (index/sort.cpp);
//   4. a temporary file of core's (tempfile.cpp) is made beside the index,
//      given the header and empty root that index creation writes, and the
//      tree is built into it from the sorted pairs (build.cpp); a unique
//      index stops at the first two equal keys;
//   5. the temporary file replaces the index (old owner and permissions,
//      forced to disk through its handle, renamed over the old name while
//      that name still holds it), and the directory is forced.
//
// The rebuild is a table-to-index job, and so lies in a layer above both:
// it reads records only through the table layer and writes the index only
// through the index layer's sorter, builder and format tables.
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
#include "filelib/table/table.h"

namespace {

using namespace tf::ix;

constexpr std::size_t kPathMax = 4096;

// The key of every record a scan hands out, into the sorter.
class KeyVisitor final : public tf::table::RecordVisitor {
 public:
  KeyVisitor(tf::ex::Program *program, const IndexShape &shape, PairSorter *sorter)
      : program_(program), shape_(shape), sorter_(sorter) {}
  int record(RNum number, const unsigned char *image) override {
    tf::ex::keyOf(program_, image, shape_.keytype, shape_.keylen, key_);
    return sorter_->add(key_, number);
  }

 private:
  tf::ex::Program *program_;
  const IndexShape &shape_;
  PairSorter *sorter_;
  unsigned char key_[TF_KEY_MAX + 1];
};

// Computes the key of every record not on the chain of deleted records and
// adds it to the sorter.
int scanTable(const SlotT *t, tf::ex::Program *program, const IndexShape &shape,
              PairSorter *sorter) {
  KeyVisitor keys(program, shape, sorter);
  switch (tf::table::scanRecords(t, &keys)) {
    case tf::table::ScanResult::kDone:
      return 0;
    case tf::table::ScanResult::kStopped:
      return -1;  // the sorter's code
    case tf::table::ScanResult::kNoMemory:
      return tf::fail(TFE_IREINDEX_NOMEM);
    default:
      return tf::fail(TFE_IREINDEX_READ);
  }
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
  int rc = shape.format->create(temp->name(), shape.keylen, type, dups, expr);
  if (rc != 0) {
    if (TfErr != TFE_ICREATE_EXPR) TfErr = TFE_IREINDEX_WRITE;
    return -1;
  }

  int handle = _TFGETFSTRUCT();
  if (handle < 0) return tf::fail(TFE_IREINDEX_NOSLOT);
  SlotT *s = &TfFile[handle];
  s->oshandle = TFLOPEN(temp->name());
  if (s->oshandle < 0) {
    _TFPUTFSTRUCT(static_cast<HdlNdx>(handle));
    return tf::fail(TFE_IREINDEX_WRITE);
  }
  auto h = static_cast<HdlNdx>(handle);
  if (shape.format->open(h) != 0) {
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
  for (int h = 1, made = TFSLOTCOUNT(); h <= made; ++h) {
    const SlotT &s = TfFile[h];
    if (isIndexKind(s.kind) && std::strcmp(s.name, path) == 0) return true;
  }
  return false;
}

// The new index, complete in the temporary file `temp` beside `path`.
int buildTemporary(const char *path, const IndexShape &shape, HdlDbf table, tf::TempFile *temp) {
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

  PairSorter sorter(path, shape.keylen, shape.keytype != 0);
  if (sorter.start(static_cast<std::size_t>(t->nrecs < 0 ? 0 : t->nrecs)) != 0) return -1;
  if (scanTable(t, program, shape, &sorter) != 0) return -1;

  return writeIndex(shape, temp, &sorter, path);
}

// The code of a failed step of putting a rebuilt index in place.
int stepCode(tf::TempFile::Step step) {
  switch (step) {
    case tf::TempFile::Step::kDone:
      return 0;
    case tf::TempFile::Step::kRename:
      return TFE_IREINDEX_RENAME;
    default:
      return TFE_IREINDEX_SYNC;
  }
}

int rebuild(const char *path, const IndexShape &shape, HdlDbf table) {
  tf::TempFile temp;
  if (buildTemporary(path, shape, table, &temp) != 0) return -1;
  // The new file takes the old one's permissions when there is an old one.
  if (int code = stepCode(temp.replace(path, false))) return tf::fail(code);
  if (TFLSYNCDIR(const_cast<StrP>(path)) != 0) return tf::fail(TFE_IREINDEX_SYNC);
  return 0;
}

// The format a name's extension names, else the setting; null when neither.
// Where the setting is a format of that extension (an arrangement of NTX),
// the setting.
const IndexFormat *formatNamed(const char *name) {
  IntT named = TFIFORMATOF(name);
  const IndexFormat *set = formatNumbered(TfIndexType);
  const IndexFormat *byName = named >= 0 ? formatNumbered(named) : nullptr;
  if (byName == nullptr || (set != nullptr && set->extension == byName->extension)) return set;
  return byName;
}

// The format of the existing index `path` as its pages show it (an NTX
// file's arrangement), opened in `named`; `named` when it cannot be opened.
const IndexFormat *formatShown(const char *path, const IndexFormat *named) {
  BytT setting = TfIndexType;
  TfIndexType = named->number;
  int keep = TfErr;
  HdlNdx h = TFIOPEN(const_cast<ChrP>(path));
  TfIndexType = setting;
  if (h < 0) {
    TfErr = keep;
    return named;
  }
  const IndexFormat *shown = &formatOf(&TfFile[h]);
  TFICLOSE(h);
  TfErr = keep;
  return shown;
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

// The file (into `path`, kPathMax bytes) and the shape of the existing
// index `name`, from its header; 0, or -1 with TfErr set.
int shapeOf(const char *name, char *path, IndexShape *shape) {
  const IndexFormat *format = formatNamed(name);
  if (format == nullptr) return tf::fail(TFE_IREINDEX_ARGS);
  bool exists = false;
  if (!indexPath(name, format->number, path, &exists) || !exists)
    return tf::fail(TFE_IREINDEX_HEADER);

  // A file that is there but cannot be opened or read (no permission, a
  // directory, a read-only file system, no descriptor left) is no header
  // to be given by hand: its code keeps the system's errno.
  unsigned char header[kNtxPageLen] = {};
  HdlT fh = TFLOPEN(path);
  if (fh < 0) return tf::fail(TFE_IREINDEX_OLDFILE);
  static_assert(kNtxPageLen >= kNdxPageLen, "the header buffer holds either header page");
  LngT got = TFLREAD(fh, 0, header, static_cast<LenT>(format->pageLength));
  int why = errno;
  TFLCLOSE(fh);
  if (got < 0) {
    errno = why;
    return tf::fail(TFE_IREINDEX_OLDFILE);
  }
  if (!format->shape(header, static_cast<std::size_t>(got), shape))
    return tf::fail(TFE_IREINDEX_HEADER);
  // The rebuilt file keeps the arrangement the old one has.
  shape->format = formatShown(path, format);
  return 0;
}

// The table's slot made to show the packed copy in `packed` for as long as
// the object lives: the indexes of a pack are built from it.
class ShowPacked {
 public:
  ShowPacked(SlotT *t, HdlT packed, RNum live)
      : t_(t),
        handle_(t->oshandle),
        nrecs_(t->nrecs),
        trackrecs_(t->trackrecs),
        delchain_(t->delchain) {
    t->oshandle = packed;
    t->nrecs = live;
    t->trackrecs = live;
    t->delchain = 0;
  }
  ~ShowPacked() {
    t_->oshandle = handle_;
    t_->nrecs = nrecs_;
    t_->trackrecs = trackrecs_;
    t_->delchain = delchain_;
  }
  ShowPacked(const ShowPacked &) = delete;
  ShowPacked &operator=(const ShowPacked &) = delete;

 private:
  SlotT *t_;
  HdlT handle_;
  RNum nrecs_, trackrecs_, delchain_;
};

}  // namespace

extern "C" {

IntT TFDPACKALL(HdlDbf handle, IntT count, ChrP *indexes) {
  tf::clearCause();
  forgetDuplicate();
  SlotT *t = tf::slotOf(handle, TF_KIND_TABLE);
  if (t == nullptr) return tf::fail(TFE_DPACK_HANDLE);
  if (count < 0 || count > TF_PACKALL_MAX || (count > 0 && indexes == nullptr))
    return tf::fail(TFE_IREINDEX_ARGS);
  char paths[TF_PACKALL_MAX][kPathMax];
  IndexShape shapes[TF_PACKALL_MAX];
  for (IntT i = 0; i < count; ++i)
    if (indexes[i] == nullptr || shapeOf(indexes[i], paths[i], &shapes[i]) != 0)
      return tf::fail(indexes[i] == nullptr ? TFE_IREINDEX_ARGS : TfErr);

  // Every new file is complete and on disk before the first rename.
  RNum live = 0;
  tf::TempFile table;
  if (tf::table::packInto(t, &table, &live) != 0) return -1;
  tf::TempFile built[TF_PACKALL_MAX];
  {
    ShowPacked packed(t, table.handle(), live);
    for (IntT i = 0; i < count; ++i)
      if (buildTemporary(paths[i], shapes[i], handle, &built[i]) != 0) return -1;
  }
  if (int code = tf::table::packStepCode(table.prepare(t->name, true))) return tf::fail(code);
  for (IntT i = 0; i < count; ++i)
    if (int code = stepCode(built[i].prepare(paths[i], false))) return tf::fail(code);

  // Then the renames, one after the other, the table first; an interrupt
  // waits until the row is done.  With indexes, the renames are written
  // down first (table/pack_record.cpp): a kill or a power loss among them
  // leaves a record from which the next open finishes them.
  tf::InterruptsHeld renaming;
  tf::table::PackRecord record;
  if (count > 0) {
    tf::table::PackMove moves[TF_PACKALL_MAX + 1];
    moves[0] = {table.name(), t->name, table.handle(), t->oshandle};
    for (IntT i = 0; i < count; ++i)
      moves[i + 1] = {built[i].name(), paths[i], built[i].handle(), -1};
    if (record.write(t->name, moves, count + 1) != 0 || record.commit(t->name) != 0) return -1;
  }
  // From here every packed copy not yet in place stays on disk for the
  // record, whatever fails.
  auto stopped = [&](int code) {
    if (count == 0) return tf::fail(code);
    table.keep();
    for (IntT i = 0; i < count; ++i) built[i].keep();
    tf::noteCode(code);
    return tf::fail(TFE_PACKALL_STOPPED);
  };
  if (int code = tf::table::packStepCode(table.moveOver(t->name))) return stopped(code);
  tf::table::adoptPacked(t, table.release(), live);
  for (IntT i = 0; i < count; ++i)
    if (int code = stepCode(built[i].moveOver(paths[i]))) return stopped(code);
  if (TFLSYNCDIR(t->name) != 0) return tf::fail(TFE_DPACK_SYNCDIR);
  for (IntT i = 0; i < count; ++i)
    if (TFLSYNCDIR(paths[i]) != 0) return tf::fail(TFE_DPACK_SYNCDIR);
  if (count > 0 && record.remove(t->name) != 0) return -1;
  return 0;
}

IntT TFIREINDEX(ChrP name, HdlDbf table) {
  tf::clearCause();
  forgetDuplicate();
  if (name == nullptr || tf::slotOf(table, TF_KIND_TABLE) == nullptr)
    return tf::fail(TFE_IREINDEX_ARGS);
  char path[kPathMax];
  IndexShape shape;
  if (shapeOf(name, path, &shape) != 0) return -1;
  return static_cast<IntT>(rebuild(path, shape, table));
}

IntT TFIREINDEXAS(ChrP name, HdlDbf table, BytT format, BytT keylen, ChrT keytype, FlgT dups,
                  ChrP expr) {
  tf::clearCause();
  forgetDuplicate();
  const IndexFormat *chosen = formatNumbered(format);
  if (name == nullptr || chosen == nullptr || tf::slotOf(table, TF_KIND_TABLE) == nullptr)
    return tf::fail(TFE_IREINDEX_ARGS);
  int bad = chosen->createArgs(keytype, dups, expr);
  bool character = keytype == 'C' || keytype == 'c';
  if (bad == TFE_ICREATE_EXPR && expr != nullptr) return tf::fail(bad);
  if (bad != 0 || (!chosen->numericKeys && !character) ||
      (character && (keylen < 1 || keylen > TF_KEY_MAX)))
    return tf::fail(TFE_IREINDEX_ARGS);
  IndexShape shape;
  shape.format = chosen;
  shape.keytype = character ? 0 : 1;
  shape.keylen = character ? keylen : 8;
  shape.dups = dups != 0;
  std::strcpy(shape.expr, expr);
  char path[kPathMax];
  bool exists = false;
  if (!indexPath(name, format, path, &exists)) return tf::fail(TFE_IREINDEX_ARGS);
  return static_cast<IntT>(rebuild(path, shape, table));
}

}  // extern "C"
