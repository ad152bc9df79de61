// handles.cpp - the public face of the index layer for creating, opening,
// flushing and closing an index file, in any format of the registry
// (format.h).  TfIndexType chooses the format when a file is created or
// opened; from then on the slot's kind, which the format's open sets, names
// its table.  A slot owns its key
// expression copy, its node path and the NTX offset scratch; each level of
// the path owns its page buffer.
//
// Every argument of a creation is checked before the file is created or
// truncated, so a bad call never empties an existing index.  A failed flush
// or header rewrite leaves the file open and the slot in use, so that the
// caller may try again and the descriptor is not reused behind its back;
// only a failed close of the file itself gives the slot back.
#include <cstring>
#include <limits>

#include "filelib/core/core.h"
#include "filelib/index/index.h"

namespace tf::ix {

bool headerPlausible(unsigned keylen, unsigned entlen, unsigned maxent, bool fits, NNum root,
                     NNum pages, NNum maxPages) {
  if (keylen < 1 || keylen > static_cast<unsigned>(kMaxKeyLen)) return false;
  if (entlen < keylen + kEntKey || entlen > kMaxEntLen) return false;
  // A split leaves each half at least two entries only from four on, and
  // no key length either format allows gives fewer than four per page.
  if (maxent < 4 || maxent > 255 || !fits) return false;
  // Pages the header counts must be addressable by the format.
  if (pages > maxPages) return false;
  return root >= 1 && root < pages;
}

namespace {

char *copyText(const unsigned char *text, std::size_t room) {
  std::size_t n = 0;
  while (n < room && text[n] != 0) ++n;
  char *copy = static_cast<char *>(ALLOCN(static_cast<DwdT>(n + 1)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

}  // namespace

int writeNewIndex(ChrP name, const unsigned char *header, std::size_t pagelen) {
  HdlT fh = TFLOPEN(name);
  if (fh < 0) return tf::fail(TFE_ICREATE_OPEN);
  unsigned char root[kNtxPageLen] = {};
  auto len = static_cast<LenT>(pagelen);
  int code = 0;
  if (TFLWRITE(fh, 0, const_cast<unsigned char *>(header), len) != len)
    code = TFE_ICREATE_HEADER;
  else if (TFLWRITE(fh, static_cast<PosT>(pagelen), root, len) != len)
    code = TFE_ICREATE_ROOT;
  if (TFLCLOSE(fh) != 0 && code == 0) code = TFE_ICREATE_CLOSE;
  return code == 0 ? 0 : tf::fail(code);
}

int finishOpen(SlotT *s, bool dups, const unsigned char *expr, std::size_t room) {
  if (dups)
    s->flags = static_cast<FlgT>(s->flags | TF_FLAG_DUPS);
  else
    s->flags = static_cast<FlgT>(s->flags & ~TF_FLAG_DUPS);
  s->keyexpr = copyText(expr, room);
  if (s->keyexpr == nullptr || !setUpPath(s)) {
    TFLCLOSE(s->oshandle);
    return tf::fail(TFE_ICLOSE_CLOSE);
  }
  return 0;
}

bool setUpPath(SlotT *s) {
  auto *path =
      static_cast<NodeT *>(ALLOCN(static_cast<DwdT>(sizeof(NodeT) * (TF_NODE_LEVELS + 1))));
  if (path == nullptr) return false;
  s->first = s->cur = s->pos = path + 1;
  s->high = path;
  s->first->page = 0;
  s->first->state = TF_NODE_REWIND;
  s->offtab = nullptr;
  return true;
}

}  // namespace tf::ix

namespace {

int writeHeader(HdlNdx handle, const SlotT *s) { return tf::ix::formatOf(s).writeHeader(handle); }

}  // namespace

extern "C" {

IntT TFICREATE(ChrP name, BytT keylen, ChrT keytype, FlgT dups, ChrP expr) {
  tf::clearCause();
  if (keylen < 1 || keylen > TF_KEY_MAX) return tf::fail(TFE_ICREATE_KEYLEN);
  const tf::ix::IndexFormat *format = tf::ix::formatNumbered(TfIndexType);
  if (format == nullptr) return tf::fail(TFE_ICREATE_TYPE);
  int bad = format->createArgs(keytype, dups, expr);
  if (bad != 0) return tf::fail(bad);

  StrP fixed = TFLFIXF(name, const_cast<StrP>(TfIndexExt[TfIndexType]));
  if (fixed == nullptr) return tf::fail(TFE_ICREATE_CREATE);
  char file[TF_NAME_MAX];
  std::strcpy(file, fixed);
  HdlT fh = TFLCREATE(file);
  if (fh < 0) return tf::fail(TFE_ICREATE_CREATE);
  if (TFLCLOSE(fh) != 0) return tf::fail(TFE_ICREATE_CLOSE1);
  return format->create(file, keylen, keytype, dups, expr);
}

HdlNdx TFIOPEN(ChrP name) {
  tf::clearCause();
  tf::SlotClaim claim;
  int handle = claim.handle();
  if (handle < 0) return tf::failHandle(TFE_IOPEN_NOSLOT);
  const tf::ix::IndexFormat *format = tf::ix::formatNumbered(TfIndexType);
  if (format == nullptr) return tf::failHandle(TFE_IOPEN_TYPE);
  StrP fixed = TFLFIXF(name, const_cast<StrP>(TfIndexExt[TfIndexType]));
  if (fixed == nullptr) return tf::failHandle(TFE_IOPEN_OPEN);
  HdlT fh = TFLOPEN(fixed);
  if (fh < 0) return tf::failHandle(TFE_IOPEN_OPEN);
  char opened[TF_NAME_MAX];
  std::strncpy(opened, tf::lastOpenedName(), sizeof opened - 1);
  opened[sizeof opened - 1] = '\0';

  SlotT *s = TFSLOT(static_cast<IntT>(handle));
  s->oshandle = fh;
  auto h = static_cast<HdlNdx>(handle);
  int rc = format->open(h);
  claim.keep();  // the slot is given back below on failure
  if (rc != 0) {
    // The format routine closed the file; expression and path go back
    // with the slot.
    int code = TfErr;
    _TFPUTFSTRUCT(h);
    return tf::failHandle(code);
  }
  tf::setSlotName(s, opened);
  tf::ix::startRun(h);
  return h;
}

IntT TFIFLUSH(HdlNdx handle) {
  SlotT *s = tf::indexSlotOf(handle);
  if (s == nullptr) return tf::fail(TFE_IFLUSH_HANDLE);
  for (NodeT *level = s->high; level >= s->first; --level) {
    if ((level->state & TF_NODE_CHANGED) == 0) continue;
    if (tf::ix::writePage(s, level->page, tf::bytes(level->data)) != 0)
      return tf::fail(TFE_IFLUSH_WRITE);
    level->state = static_cast<BytT>((level->state & tf::ix::kPlaceBits) | TF_NODE_LOADED);
  }
  return 0;
}

IntT _TFIFLUSH(HdlNdx handle) {
  SlotT *s = tf::indexSlotOf(handle);
  if (s == nullptr) return -1;
  // The header names the pages; it is rewritten only once they are all on
  // disk.
  if (TFIFLUSH(handle) != 0) return -1;
  if (writeHeader(handle, s) != 0) return -1;
  tf::ix::writtenBack(handle, s);
  return 0;
}

IntT TFICLOSE(HdlNdx handle) {
  SlotT *s = tf::indexSlotOf(handle);
  if (s == nullptr) return tf::fail(TFE_ICLOSE_HANDLE);
  if (TFIFLUSH(handle) != 0) return tf::fail(TFE_ICLOSE_FLUSH);
  if (writeHeader(handle, s) != 0) return -1;
  for (NodeT *level = s->high; level >= s->first; --level) {
    level->page = 0;
    level->entry = 0;
    FREEN(level->data);
    level->data = nullptr;
    level->state = 0;
  }
  int rc = TFLCLOSE(s->oshandle);
  _TFPUTFSTRUCT(handle);
  return rc == 0 ? 0 : tf::fail(TFE_ICLOSE_CLOSE);
}

}  // extern "C"
