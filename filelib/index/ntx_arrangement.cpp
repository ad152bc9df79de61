// ntx_arrangement.cpp - telling, when an NTX file is opened, whether its
// pages are in the classic arrangement that other NTX software writes: a
// B-tree whose interior entries are keys of their own (not repeated in the
// leaves), with offset tables that insertions permute.  This library's own
// arrangement repeats the last leaf key of each subtree in the interior
// entry above it and keeps every offset table in storage order.
//
// The root settles it, read from the file bytes alone.  Its children must
// be distinct pages whose subtrees reach their leaves at one depth, and
// each key of the root must lie between the last leaf key of the subtree
// before it and the first leaf key of the subtree after it, as in any
// B-tree of that kind.  Then the file is classic when the root's offset
// table is a permutation other than storage order (this library never
// writes one in its own arrangement), or when some root entry is not the
// last leaf entry of the subtree before it, key and record number (this
// library's own arrangement repeats exactly that entry; the classic one
// holds every entry once).  It is this library's own when every root entry
// is.  A root that is a single leaf reads the same in both and settles
// nothing, unless its offset table is permuted; neither does damage, which
// the pages tell as they are read.
#include <cstring>

#include "filelib/core/core.h"
#include "filelib/index/index.h"

namespace {

using namespace tf::ix::ntx;

unsigned char rootPage[kPageLen];
unsigned char raw[kPageLen];

// The storage slot offset `offset` names, or -1 when it names none.
long slotOf(const SlotT *s, unsigned offset) {
  const std::size_t table = tableSize(s->maxent);
  if (offset < table || (offset - table) % s->entlen != 0) return -1;
  std::size_t slot = (offset - table) / s->entlen;
  return slot <= s->maxent ? static_cast<long>(slot) : -1;
}

// Reads page `page` raw into `into`; false when it is not a whole page of
// the file or its count does not fit.
bool readRaw(const SlotT *s, NNum page, unsigned char *into) {
  PosT at;
  if (page < 1 || page >= s->pages || !tf::ix::pagePosition(s, page, &at)) return false;
  if (TFLREAD(s->oshandle, at, into, kPageLen) != static_cast<LngT>(kPageLen)) return false;
  std::size_t n = tf::getLE16(into + kPageCount);
  return n >= 1 && n <= s->maxent;
}

// Entry i (from 0) of a raw page through its offset table; null when the
// table names no storage slot there.
const unsigned char *rawEntry(const SlotT *s, const unsigned char *page, std::size_t i) {
  long slot = slotOf(s, tf::getLE16(page + kPageOffsets + 2 * i));
  if (slot < 0) return nullptr;
  return page + tableSize(s->maxent) + static_cast<std::size_t>(slot) * s->entlen;
}

// The page entry `e` leads to; 0 for a leaf entry or an offset that is not
// a whole page.
NNum childPage(const unsigned char *e) {
  std::uint32_t offset = tf::getLE32(e + tf::ix::kEntChild);
  return offset % kPageLen != 0 ? 0 : static_cast<NNum>(offset / kPageLen);
}

// Whether the raw page's offset table names each storage slot once, and
// whether in storage order.
bool tableIsPermutation(const SlotT *s, const unsigned char *page, bool *inOrder) {
  bool seen[256] = {};
  *inOrder = true;
  for (std::size_t i = 0; i <= s->maxent; ++i) {
    long slot = slotOf(s, tf::getLE16(page + kPageOffsets + 2 * i));
    if (slot < 0 || seen[slot]) return false;
    seen[slot] = true;
    if (static_cast<std::size_t>(slot) != i) *inOrder = false;
  }
  return true;
}

// The first or last leaf key under page `page` (copied to `key`) and the
// depth of that leaf below it, following the first or last entries down;
// false when a page cannot be read or makes no sense.  With `bounded`, each
// interior page passed must bound the subtree followed: the last leaf key
// under its first child not after its first key, the first leaf key under
// its last child not before its last key.
bool edgeLeafKey(const SlotT *s, NNum page, bool last, unsigned char *key, int *depth, bool bounded,
                 RNum *record = nullptr) {
  for (*depth = 1; *depth < TF_NODE_LEVELS; ++*depth) {
    if (!readRaw(s, page, raw)) return false;
    std::size_t n = tf::getLE16(raw + kPageCount);
    const unsigned char *first = rawEntry(s, raw, 0);
    if (first == nullptr) return false;
    if (tf::getLE32(first + tf::ix::kEntChild) == 0) {
      const unsigned char *e = last ? rawEntry(s, raw, n - 1) : first;
      if (e == nullptr) return false;
      std::memcpy(key, e + tf::ix::kEntKey, s->keylen);
      if (record != nullptr) *record = tf::getLE32n(e + tf::ix::kEntRecord);
      return true;
    }
    const unsigned char *next = last ? rawEntry(s, raw, n) : first;
    const unsigned char *bound = last ? rawEntry(s, raw, n - 1) : first;
    if (next == nullptr || bound == nullptr || childPage(next) == 0) return false;
    page = childPage(next);
    if (bounded) {
      unsigned char limit[tf::ix::kMaxKeyLen];
      unsigned char edge[tf::ix::kMaxKeyLen];
      int ignored = 0;
      std::memcpy(limit, bound + tf::ix::kEntKey, s->keylen);
      if (!edgeLeafKey(s, page, !last, edge, &ignored, false)) return false;
      int c = tf::ix::compareKeys(s, edge, limit);
      if (last ? c < 0 : c > 0) return false;
    }
  }
  return false;
}

}  // namespace

namespace tf::ix {

NtxArrangement ntxArrangement(const SlotT *s) {
  if (!readRaw(s, s->root, rootPage)) return NtxArrangement::kUndecided;
  const std::size_t n = tf::getLE16(rootPage + kPageCount);
  bool inOrder = true;
  if (!tableIsPermutation(s, rootPage, &inOrder)) return NtxArrangement::kUndecided;
  if (tf::getLE32(rawEntry(s, rootPage, 0) + kEntChild) == 0)  // a leaf
    return inOrder ? NtxArrangement::kUndecided : NtxArrangement::kClassic;
  unsigned char before[kMaxKeyLen];  // last leaf key of the subtree before
  unsigned char first[kMaxKeyLen];
  int depth = 0;
  int down = 0;
  bool keyOfItsOwn = false;
  for (std::size_t i = 0; i <= n; ++i) {
    const unsigned char *e = rawEntry(s, rootPage, i);
    const NNum child = childPage(e);
    if (child == 0) return NtxArrangement::kUndecided;
    for (std::size_t j = 0; j < i; ++j)
      if (childPage(rawEntry(s, rootPage, j)) == child) return NtxArrangement::kUndecided;
    int up = 0;
    RNum lastRecord = 0;
    if (!edgeLeafKey(s, child, false, first, &down, true)) return NtxArrangement::kUndecided;
    if (i > 0 && compareKeys(s, rawEntry(s, rootPage, i - 1) + kEntKey, first) > 0)
      return NtxArrangement::kUndecided;
    if (!edgeLeafKey(s, child, true, before, &up, true, &lastRecord) || up != down)
      return NtxArrangement::kUndecided;
    if ((i > 0 && down != depth) || compareKeys(s, first, before) > 0)
      return NtxArrangement::kUndecided;
    depth = down;
    if (i == n) break;
    const int c = compareKeys(s, e + kEntKey, before);
    if (c < 0) return NtxArrangement::kUndecided;
    // Equal keys are entries of their own only where keys repeat, with
    // another record number (0 there is damage to this library's own).
    const RNum r = getLE32n(e + kEntRecord);
    const bool dups = (s->flags & TF_FLAG_DUPS) != 0;
    keyOfItsOwn = keyOfItsOwn || c > 0 || std::memcmp(e + kEntKey, before, s->keylen) != 0 ||
                  (dups && r != 0 && r != lastRecord);
  }
  return !inOrder || keyOfItsOwn ? NtxArrangement::kClassic : NtxArrangement::kOwn;
}

}  // namespace tf::ix
