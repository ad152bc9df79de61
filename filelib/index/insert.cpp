// insert.cpp - adding a key with its record number to an open index, in
// either format: TFIPUTKEY descends from the root (TFINSERT), searching each
// page linearly (TFPAGESEEK) by the key order of compare.cpp, adds the entry
// to its leaf (TFPUTENTRY) and hands changes up: the replacement entry when a
// page's last key changed, the pending entry when a page split.  Splits are
// in split.cpp.
//
// Entries are ordered by key, equal keys by record number (an entry with
// record number 0, as other software writes in interior pages, orders after
// every equal key).  An interior entry other than the last carries the key
// and record number of the last leaf entry of its child's subtree; the last
// one, the pointer-only entry, is never looked at.
//
// A failed insertion leaves the index as it was: a failure found before any
// page changed (duplicate, bad record number, refused page) changes nothing,
// and a failure during a split puts the node path back (split.cpp).  The
// changed pages of earlier insertions stay in memory to be written; only the
// rewind bit is set, so the next traversal starts at the root.
#include <cstring>

#include "filelib/core/core.h"
#include "filelib/index/index.h"

namespace tf::ix {

InsertBuffers insertBuffers;

void putEntryAt(const SlotT *s, unsigned char *image, long p, long m, NNum child, RNum record,
                ChrP key) {
  unsigned char *at = entryAt(image, s, p);
  std::size_t moved = static_cast<std::size_t>(m - p + 1) * s->entlen + kTrail;
  tf::moveBytes(at + s->entlen, at, static_cast<LenT>(moved));
  std::memset(at + kEntKey + s->keylen, 0, s->entlen - kEntKey - s->keylen);
  TFPUTENTRY(reinterpret_cast<ChrP>(at), child, record, key, s->keylen);
}

}  // namespace tf::ix

namespace {

using namespace tf::ix;

void rewind(SlotT *s) {
  s->cur = s->first;
  s->first->state = static_cast<BytT>(s->first->state | TF_NODE_REWIND);
}

}  // namespace

extern "C" {

IntT TFPUTENTRY(ChrP slot, NNum child, RNum record, ChrP key, LenT keylen) {
  unsigned char *e = tf::bytes(slot);
  tf::putLE32s(e + kEntChild, child);
  tf::putLE32s(e + kEntRecord, record);
  tf::moveBytes(e + kEntKey, key, keylen);
  return 0;
}

IntT TFPAGESEEK(HdlNdx handle, ChrP *cursor, RNum record, ChrP key, IntT count, BytT *verdict) {
  const SlotT *s = &TfFile[handle];
  bool dups = (s->flags & TF_FLAG_DUPS) != 0;
  if (count > 0) {
    // A key after the page's last entry is after all of them: one compare
    // in place of a scan for keys that come in ascending order.
    unsigned char *last = tf::bytes(*cursor) + static_cast<std::size_t>(count - 1) * s->entlen;
    ChrP lkey = reinterpret_cast<ChrP>(last + kEntKey);
    IntT c = s->keytype == 0 ? _TFCCMP(lkey, key, s->keylen) : _TFNCMP(lkey, key);
    if (c == 0) {
      *cursor += static_cast<std::size_t>(count) * s->entlen;
      *verdict = kAfterAll;
      return static_cast<IntT>(count + 1);
    }
  }
  for (IntT i = 1; i <= count; ++i) {
    unsigned char *e = tf::bytes(*cursor);
    ChrP ekey = reinterpret_cast<ChrP>(e + kEntKey);
    IntT c = s->keytype == 0 ? _TFCCMP(ekey, key, s->keylen) : _TFNCMP(ekey, key);
    if (c == 2) {
      *verdict = kBefore;
      return i;
    }
    if (c == 1) {
      if (!dups) {
        *verdict = kDuplicate;
        return i;
      }
      RNum er = recordOf(e);
      if (er > record || er == 0) {
        *verdict = kBefore;
        return i;
      }
      if (er == record) {
        *verdict = kSame;
        return i;
      }
    }
    *cursor += s->entlen;
  }
  *verdict = kAfterAll;
  return static_cast<IntT>(count + 1);
}

IntT TFINSERT(HdlNdx handle, NNum page, RNum record, ChrP key, FlgT *replace, FlgT *insert) {
  SlotT *s = &TfFile[handle];
  if (_TFGETNODE(handle, page) != 0) return -1;
  NodeT *level = s->cur;
  unsigned char *img = tf::bytes(level->data);
  long n = static_cast<long>(countOf(img));
  NNum child = n != 0 ? childOf(entryAt(img, s, 1)) : 0;
  bool interior = child != 0;
  // A leaf must end with the entry that led to it; an NTX file of the other
  // arrangement is refused here, before anything changes.
  if (!interior && level > s->first && !repeatsLastLeaf(s, level - 1, level))
    return tf::fail(TFE_NODE_READ);

  ChrP cursor = reinterpret_cast<ChrP>(img + kImgEntries);
  BytT verdict = kAfterAll;
  IntT p =
      TFPAGESEEK(handle, &cursor, record, key, static_cast<IntT>(interior ? n - 1 : n), &verdict);
  level->entry = p;
  if (verdict == kDuplicate) return tf::fail(TFE_IPUTKEY_DUPLICATE);
  if (verdict == kSame && !interior) {
    // Present already: the path designates it, nothing changes.
    if (s->pos < level) s->pos = level;
    return 0;
  }
  if (n != 0) child = interior ? childOf(entryAt(img, s, p)) : 0;

  bool childRight = true;  // in a leaf the new entry is the one added here
  if (interior) {
    if (isDeepest(s, level)) return tf::fail(TFE_NODE_READ);
    FlgT down_replace = 0;
    FlgT down_insert = 0;
    s->cur = level + 1;
    IntT rc = TFINSERT(handle, child, record, key, &down_replace, &down_insert);
    s->cur = level;
    if (rc != 0) return -1;
    if (down_replace == 0) return 0;
    childRight = insertBuffers.rightHalf;
    tf::moveBytes(entryAt(img, s, p), insertBuffers.replacement, s->entlen);
    level->state = static_cast<BytT>(level->state | TF_NODE_CHANGED);
    if (down_insert == 0) return 0;
    // The child split: its new right page comes in behind the entry that
    // led to the child.
    child = childOf(insertBuffers.pending);
    record = recordOf(insertBuffers.pending);
    key = reinterpret_cast<ChrP>(insertBuffers.pending + kEntKey);
    ++p;
    if (p > n) verdict = kAfterAll;
  }
  if (s->pos < level) s->pos = level;

  if (n >= s->maxent)
    return splitPage(handle, level, page, p, childRight, child, record, key, replace, insert);

  if (verdict == kAfterAll) {
    putEntryAt(s, img, p, p - 1, child, record, key);
    unsigned char *slotp = entryAt(img, s, p);
    *replace = 1;
    tf::moveBytes(insertBuffers.replacement, slotp, s->entlen);
    tf::putLE32s(insertBuffers.replacement + kEntChild, page);
    tf::putLE32(slotp + s->entlen, 0);
  } else {
    putEntryAt(s, img, p, n, child, record, key);
    *replace = 0;
  }
  setCount(img, static_cast<std::uint32_t>(n + 1));
  level->entry = static_cast<IntT>(childRight ? p : p - 1);
  level->state = static_cast<BytT>(level->state | TF_NODE_CHANGED);
  return 0;
}

IntT TFIPUTKEY(HdlNdx handle, ChrP key, RNum record) {
  TfErr = 0;
  SlotT *s = tf::indexSlotOf(handle);
  if (s == nullptr) return tf::fail(TFE_IPUTKEY_HANDLE);
  if (record < 1) {
    rewind(s);
    return tf::fail(TFE_IPUTKEY_RECNO);
  }
  s->cur = s->pos = s->first;
  s->first->state = static_cast<BytT>(s->first->state & ~(TF_NODE_END | TF_NODE_REWIND));
  insertBuffers.rightHalf = false;
  beginInsert();
  FlgT flag = 0;
  if (TFINSERT(handle, s->root, record, key, &flag, &flag) != 0) {
    abandonInsert(s);
    rewind(s);
    return -1;
  }
  if (TfAutoFlush != 0) _TFIFLUSH(handle);
  return 0;
}

}  // extern "C"
