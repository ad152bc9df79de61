// insert.cpp - adding a key with its record number to an open index, in
// either format: TFIPUTKEY descends from the root (TFINSERT), searching each
// page linearly (TFPAGESEEK) by the key order of compare.cpp, adds the entry
// to its leaf (TFPUTENTRY) and hands changes up: the replacement entry when a
// page's last key changed, the pending entry when a page split.  A key after
// every other goes straight into the rightmost leaf when the node path holds
// it and it has room.  Splits are in split.cpp.
//
// Entries are ordered by key, equal keys by record number.  An interior
// entry other than the last carries the key of the last leaf entry of its
// child's subtree, and its record number in NTX (0 in NDX, see
// separatorFrom: where keys tie the page search reads the record it stands
// for, lastRecordUnder, and one it cannot read orders after every equal
// key); the last one, the pointer-only entry, is never looked at.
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

constinit thread_local InsertBuffers insertBuffers{};

void putEntryAt(const SlotT *s, unsigned char *image, long p, long m, NNum child, RNum record,
                ChrP key) {
  unsigned char *at = entryAt(image, s, p);
  std::size_t moved = static_cast<std::size_t>(m - p + 1) * s->entlen + kTrail;
  tf::moveBytes(at + s->entlen, at, static_cast<LenT>(moved));
  std::memset(at + kEntKey + s->keylen, 0, s->entlen - kEntKey - s->keylen);
  TFPUTENTRY(reinterpret_cast<ChrP>(at), child, record, key, s->keylen);
}

void removeEntry(const SlotT *s, unsigned char *image, long p) {
  long n = static_cast<long>(countOf(image));
  unsigned char *at = entryAt(image, s, p);
  std::memmove(at, at + s->entlen, static_cast<std::size_t>(n - p) * s->entlen + kTrail);
  std::memset(entryAt(image, s, n) + kTrail, 0, s->entlen);
  setCount(image, static_cast<std::uint32_t>(n - 1));
}

}  // namespace tf::ix

namespace {

using namespace tf::ix;

// Whether the entry key `ekey` orders before `key` (the compare's 0).
bool before(const SlotT *s, ChrP ekey, ChrP key) { return compareKeys(s, ekey, key) < 0; }

ChrP keyOf(const SlotT *s, unsigned char *image, long i) {
  return reinterpret_cast<ChrP>(entryAt(image, s, i) + kEntKey);
}

// Keys that come in ascending order (a database copied in key order) all go
// to the end of the rightmost leaf.  When the node path already holds that
// leaf with room to spare, and the key orders after its last entry, the key
// goes there with the same changes a descent from the root makes (each
// level's current entry, the parent's last entry, the pages marked changed),
// but without descending.  Anything else (a page not held, a full leaf, a
// key that belongs elsewhere) is left to the descent: false, nothing changed.
bool appendToRightmostLeaf(SlotT *s, RNum record, ChrP key) {
  NNum page = s->root;
  NodeT *level = s->first;
  for (;; ++level) {
    if (page < 1 || page >= s->pages || level->page != page || level->data == nullptr) return false;
    unsigned char *img = tf::bytes(level->data);
    long n = static_cast<long>(countOf(img));
    if (n == 0 || childOf(entryAt(img, s, 1)) == 0) break;  // the leaf
    // An interior level: the key must go past its last key, to the
    // pointer-only entry, as the descent's page search would send it.
    if (isDeepest(s, level) || (n > 1 && !before(s, keyOf(s, img, n - 1), key))) return false;
    page = childOf(entryAt(img, s, n));
  }
  unsigned char *img = tf::bytes(level->data);
  long n = static_cast<long>(countOf(img));
  if (n >= s->maxent || (n > 0 && !before(s, keyOf(s, img, n), key))) return false;

  for (NodeT *up = s->first; up < level; ++up)
    up->entry = static_cast<IntT>(countOf(tf::bytes(up->data)));
  long p = n + 1;
  putEntryAt(s, img, p, p - 1, 0, record, key);
  unsigned char *slotp = entryAt(img, s, p);
  separatorFrom(s, insertBuffers.replacement, slotp, page);
  tf::putLE32(slotp + s->entlen, 0);
  setCount(img, static_cast<std::uint32_t>(p));
  level->entry = static_cast<IntT>(p);
  level->state = static_cast<BytT>(level->state | TF_NODE_CHANGED);
  s->pos = level;
  if (level > s->first) {
    // The parent's last entry takes the leaf's new last key.
    NodeT *parent = level - 1;
    unsigned char *pimg = tf::bytes(parent->data);
    tf::moveBytes(entryAt(pimg, s, parent->entry), insertBuffers.replacement, s->entlen);
    parent->state = static_cast<BytT>(parent->state | TF_NODE_CHANGED);
  }
  return true;
}

}  // namespace

extern "C" {

IntT TFPUTENTRY(ChrP slot, NNum child, RNum record, ChrP key, LenT keylen) {
  unsigned char *e = tf::bytes(slot);
  tf::putLE32n(e + kEntChild, child);
  tf::putLE32n(e + kEntRecord, record);
  tf::moveBytes(e + kEntKey, key, keylen);
  return 0;
}

IntT TFPAGESEEK(HdlNdx handle, ChrP *cursor, RNum record, ChrP key, IntT count, BytT *verdict) {
  SlotT *s = &TfFile[handle];
  bool dups = (s->flags & TF_FLAG_DUPS) != 0;
  if (count > 0) {
    // A key after the page's last entry is after all of them: one compare
    // in place of a scan for keys that come in ascending order.
    unsigned char *last = tf::bytes(*cursor) + static_cast<std::size_t>(count - 1) * s->entlen;
    if (before(s, reinterpret_cast<ChrP>(last + kEntKey), key)) {
      *cursor += static_cast<std::size_t>(count) * s->entlen;
      *verdict = kAfterAll;
      return static_cast<IntT>(count + 1);
    }
  }
  for (IntT i = 1; i <= count; ++i) {
    unsigned char *e = tf::bytes(*cursor);
    ChrP ekey = reinterpret_cast<ChrP>(e + kEntKey);
    int c = compareKeys(s, ekey, key);
    if (c > 0) {
      *verdict = kBefore;
      return i;
    }
    if (c == 0) {
      if (!dups) {
        *verdict = kDuplicate;
        return i;
      }
      RNum er = recordOf(e);
      if (er == 0 && childOf(e) != 0) er = lastRecordUnder(s, childOf(e));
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
  // A leaf must end with the key of the separator that led to it, or the
  // new entry would land out of order; an NTX file of the other arrangement
  // (interior keys of their own) fails here too, before anything changes.
  if (!interior && !endsWithSeparator(s, level)) return tf::fail(TFE_NODE_READ);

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
  // A new first entry of a leaf follows the last entry of the leaf before.
  if (!interior && p == 1 && !leftNeighbourEnds(s, level)) return tf::fail(TFE_NODE_READ);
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
    separatorFrom(s, insertBuffers.replacement, slotp, page);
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
  if (lockForChange(handle, s) != 0) return -1;
  startRun(handle);
  return formatOf(s).tree->put(handle, key, record);
}

}  // extern "C"

IntT tf::ix::ownPut(HdlNdx handle, ChrP key, RNum record) {
  SlotT *s = &TfFile[handle];
  s->cur = s->pos = s->first;
  s->first->state = static_cast<BytT>(s->first->state & ~kPlaceBits);
  insertBuffers.rightHalf = false;
  beginInsert();
  FlgT flag = 0;
  if (!appendToRightmostLeaf(s, record, key) &&
      TFINSERT(handle, s->root, record, key, &flag, &flag) != 0) {
    abandonInsert(s);
    rewind(s);
    return -1;
  }
  if (TfAutoFlush != 0) _TFIFLUSH(handle);
  return 0;
}
