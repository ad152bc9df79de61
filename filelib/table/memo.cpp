// memo.cpp - memo files (extension "dbt", or "DBT" beside a ".DBF"; "fpt"
// for the FoxPro format) beside tables with memo fields: creating one in
// any format (TFMCREATE: dBASE III), opening it in a slot of its own
// (TFMOPEN) and closing it (TFMCLOSE), which writes the next-free-block
// number back when it changed.  The formats' layouts are in
// memo_formats.h; the memos are read and written in memotext.cpp.
#include <cstring>

#include "filelib/core/ascii.h"
#include "filelib/core/codec.h"
#include "filelib/core/core.h"
#include "filelib/core/names.h"
#include "filelib/table/memo_formats.h"
#include "filelib/table/table.h"

namespace tf::table {

// Forms the memo file's name from the name given for the table: the table
// file's name (as the table layer forms it) with its extension replaced by
// "dbt", written in capitals when the table's extension is ("DBF" gives
// "DBT").  Other programs look for the memo file under the spelling of the
// table's extension, and on a file system that distinguishes case they find
// nothing else.  The extension is applied even when TfForceExts is 0, so the
// memo file can never take the table file's own name.
bool memoFileName(StrP name, char *out, const char *extension) {
  StrP table = TFLFIXF(name, const_cast<StrP>("DBF"));
  if (table == nullptr) return false;
  const char *ext = nullptr;
  for (const char *p = table; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') ext = nullptr;
    if (*p == '.') ext = p + 1;
  }
  bool upper = false;
  bool lower = false;
  for (const char *p = ext; p != nullptr && *p != '\0'; ++p) {
    upper = upper || tf::isAsciiUpper(*p);
    lower = lower || tf::isAsciiLower(*p);
  }
  char spelled[4] = {};
  for (std::size_t i = 0; i < 3 && extension[i] != '\0'; ++i)
    spelled[i] = upper && !lower ? tf::asciiUpper(extension[i]) : extension[i];
  return tf::applyExtension(table, spelled, out);
}


IntT createMemo(StrP name, bool fresh, MemoFormat format) {
  char path[TF_NAME_MAX];
  if (!memoFileName(name, path, memoDescriptor(format).extension))
    return tf::fail(TFE_MCREATE_CREATE);

  HdlT h = fresh ? TFLCREATENEW(path) : TFLCREATE(path);
  if (h < 0) return tf::fail(TFE_MCREATE_CREATE);
  // A file created fresh goes again when it cannot be completed.
  struct Undo {
    char *path;
    bool armed;
    ~Undo() {
      if (armed) TFLDELETE(path);
    }
  } undo{path, fresh};
  tf::table::CloseOnFail guard(h);

  unsigned char block[kMemoHdrSize];
  emptyMemoHeader(format, block);
  if (TFLWRITE(h, 0, block, kMemoEofMark) < 0) return tf::fail(TFE_MCREATE_NEXTBLK);
  if (TFLWRITE(h, -1, block + kMemoEofMark, kMemoHdrSize - kMemoEofMark) < 0)
    return tf::fail(TFE_MCREATE_EOF);

  guard.release();
  if (TFLCLOSE(h) != 0) return tf::fail(TFE_MCREATE_CLOSE);
  undo.armed = false;
  return 0;
}

bool memoExists(StrP name, MemoFormat format) {
  char path[TF_NAME_MAX];
  return memoFileName(name, path, memoDescriptor(format).extension) && TFLFINDNAME(path) != nullptr;
}

}  // namespace tf::table

namespace {
using namespace tf::table;
}  // namespace

extern "C" {

IntT TFMCREATE(StrP name) { return tf::table::createMemo(name, false); }

HdlDbt TFMOPEN(StrP name) { return openMemoFile(name, MemoFormat::kDbase3, readOnlyMode()); }

IntT TFMCLOSE(HdlDbt handle) {
  SlotT *slot = tf::slotOf(handle, TF_KIND_MEMO);
  if (slot == nullptr) return tf::fail(TFE_MCLOSE_CLOSE);
  if (slot->nextblk != slot->hdrnextblk) {
    unsigned char head[4];
    memoDescriptor(static_cast<MemoFormat>(slot->memofmt)).putNext(head, slot->nextblk);
    if (TFLWRITE(slot->oshandle, kMemoNextBlk, head, sizeof head) < 0)
      return tf::fail(TFE_MCLOSE_WRITE);
    slot->hdrnextblk = slot->nextblk;
  }
  // The system releases the descriptor even when close reports a failure,
  // so the slot goes back in either case.
  IntT rc = TFLCLOSE(slot->oshandle);
  _TFPUTFSTRUCT(handle);
  if (rc != 0) return tf::fail(TFE_MCLOSE_CLOSE);
  return 0;
}

}  // extern "C"
