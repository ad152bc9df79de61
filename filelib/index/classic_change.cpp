// classic_change.cpp - inserting and removing entries of an NTX index in the
// classic arrangement (ntx_classic.cpp), a B-tree whose interior entries are
// entries of their own.
//
// Entries are ordered by key, equal keys by record number (files of other
// writers may hold equal keys in another record order; a search that does
// not find an entry by that order looks along the equal keys).
//
// Insertion descends to the leaf where the entry belongs and adds it there.
// A page that overflows splits: its lower half goes to a new page, the
// middle entry moves up into the parent in front of the entry that leads to
// the page, which keeps the upper half; a root that splits gets a new root
// above it.  Removal takes an entry out of its leaf; an interior entry is
// first replaced by the entry before it, the last of its left subtree.  A
// page left with no key (the root excepted) is joined with a neighbour
// under the same parent and the key between them when the three fit in one
// page; otherwise the keys of the two and the one between are shared out
// anew.  A root left with no key gives way to its only child.
//
// Both are all or nothing.  The changed pages of the path are planned in
// copies first; every new page (a split's lower half, a new root, a
// neighbour's new copy) is written past the last page before anything on
// the path changes, so a failure leaves the index as it was.  Then the path
// takes the copies, in memory; they reach the file with the next flush.
// Pages that fall out of use stay in the file until a rebuild.
//
// Afterwards the position is the inserted entry, or, after a removal, the
// place of the removed entry: the next step forward returns the entry after
// it, a step back the entry before it.
#include <cstring>

#include "filelib/core/core.h"
#include "filelib/index/index.h"

namespace {

using namespace tf::ix;

constexpr std::size_t kWork = kMaxImage + kMaxEntLen;

// The planned images of the path's levels, and the pages of a split or of
// a neighbour.
thread_local unsigned char work[TF_NODE_LEVELS][kWork];
thread_local bool changed[TF_NODE_LEVELS];
thread_local unsigned char combined[2 * kWork];
thread_local unsigned char lower[kWork];
thread_local unsigned char sibling[kWork];
thread_local unsigned char middle[kMaxEntLen];

unsigned char *img(const NodeT *level) { return tf::bytes(level->data); }
long count(const unsigned char *image) { return static_cast<long>(countOf(image)); }
bool interior(const unsigned char *image) { return count(image) > 0 && isInterior(image); }
long keys(const unsigned char *image) { return interior(image) ? count(image) - 1 : count(image); }
std::size_t idx(const SlotT *s, const NodeT *level) {
  return static_cast<std::size_t>(levelOf(s, level) - 1);
}
unsigned char *plan(const SlotT *s, const NodeT *level) { return work[idx(s, level)]; }

// (key, record) order of an entry against a sought pair: below 0 before.
int order(const SlotT *s, const unsigned char *e, const unsigned char *key, RNum record) {
  int c = compareKeys(s, e + kEntKey, key);
  if (c != 0) return c;
  RNum r = recordOf(e);
  return r < record ? -1 : (r > record ? 1 : 0);
}

// Puts entry (child, record, key) at position p of an image of `n` stored
// entries (interior: keys and the pointer-only one).
void insertAt(const SlotT *s, unsigned char *image, long p, NNum child, RNum record,
              const unsigned char *key) {
  long n = count(image);
  putEntryAt(s, image, p, n, child, record,
             reinterpret_cast<ChrP>(const_cast<unsigned char *>(key)));
  setCount(image, static_cast<std::uint32_t>(n + 1));
}

// Copies `m` entries of `from`, from entry `first`, to the end of `to`.
void appendEntries(const SlotT *s, unsigned char *to, const unsigned char *from, long first,
                   long m) {
  long n = count(to);
  std::memcpy(entryAt(to, s, n + 1), entryAt(const_cast<unsigned char *>(from), s, first),
              static_cast<std::size_t>(m) * s->entlen);
  setCount(to, static_cast<std::uint32_t>(n + m));
}

void clearImage(const SlotT *s, unsigned char *image) {
  std::memset(image, 0, imageSize(s) + s->entlen);
}

// Splits a combined image of K keys into a lower page (`lo`), the middle
// entry (`mid`, its child left to the caller) and an upper page (`hi`):
// halves, or with `last` (keys that come in ascending order, the newest at
// the end of the rightmost page) a full lower page and one key above.
void splitCombined(const SlotT *s, const unsigned char *all, unsigned char *lo, unsigned char *mid,
                   unsigned char *hi, bool last = false) {
  const bool inner = interior(all);
  const long k = keys(all);
  const long h = last ? k - 2 : k / 2;
  clearImage(s, lo);
  clearImage(s, hi);
  appendEntries(s, lo, all, 1, h);
  const unsigned char *m = entryAt(const_cast<unsigned char *>(all), s, h + 1);
  std::memcpy(mid, m, s->entlen);
  if (inner) {
    // The middle entry's child becomes the lower page's pointer-only entry.
    appendEntries(s, lo, all, h + 1, 1);
    std::memset(entryAt(lo, s, h + 1) + kEntRecord, 0, s->entlen - kEntRecord);
  }
  appendEntries(s, hi, all, h + 2, count(all) - h - 1);
}

// Joins A, the key `sep` and B (images of one level) into `out`.
void join(const SlotT *s, const unsigned char *a, const unsigned char *sep, const unsigned char *b,
          unsigned char *out) {
  clearImage(s, out);
  const bool inner = interior(a) || interior(b);
  appendEntries(s, out, a, 1, keys(a));
  NNum child = inner ? childOf(entryAt(const_cast<unsigned char *>(a), s, count(a))) : 0;
  insertAt(s, out, count(out) + 1, child, recordOf(sep), sep + kEntKey);
  appendEntries(s, out, b, 1, count(b));
}

// The new page after those the file holds and those this change took.
NNum newPage(SlotT *s, int *taken) { return s->pages + (*taken)++; }

int writeNew(SlotT *s, NNum page, unsigned char *image, int code) {
  // A page past what the format addresses is named as such.
  if (!pageWithinFormat(s, page)) return tf::fail(TFE_IPAGE_LIMIT);
  if (writePage(s, page, image) != 0) return tf::fail(code);
  return 0;
}

// The path takes the planned images of the changed levels.
void commit(SlotT *s) {
  for (NodeT *l = s->first; l <= s->high; ++l) {
    if (!changed[idx(s, l)]) continue;
    std::memcpy(img(l), plan(s, l), imageSize(s));
    l->state = static_cast<BytT>(l->state | TF_NODE_CHANGED);
  }
}

void startPlan(SlotT *s, const NodeT *deepest) {
  for (bool &c : changed) c = false;
  for (const NodeT *l = s->first; l <= deepest; ++l) std::memcpy(plan(s, l), img(l), imageSize(s));
}

// Levels move one down to take a new root at the top (`grow`), or one up
// when the root gives way to its child; the place bits stay with the top.
void shiftPath(SlotT *s, bool grow) {
  const BytT place = static_cast<BytT>(s->first->state & kPlaceBits);
  s->first->state = static_cast<BytT>(s->first->state & ~kPlaceBits);
  if (grow) {
    NodeT spare = *(s->high + 1);
    for (NodeT *l = s->high; l >= s->first; --l) *(l + 1) = *l;
    *s->first = spare;
    ++s->high;
  } else {
    NodeT old = *s->first;
    for (NodeT *l = s->first; l < s->high; ++l) *l = *(l + 1);
    old.page = 0;
    old.entry = 0;
    old.state = 0;
    *s->high = old;
    --s->high;
  }
  s->first->state = static_cast<BytT>(s->first->state | place);
}

// Descends by (key, record) order from the root, each level left at the
// entry followed; `*found` is the level holding the pair, or null, and the
// last level reached is returned (null on failure, code set).
NodeT *descendTo(HdlNdx handle, const unsigned char *key, RNum record, NodeT **found) {
  SlotT *s = &TfFile[handle];
  *found = nullptr;
  NNum page = s->root;
  for (NodeT *level = s->first;; ++level) {
    s->cur = level;
    if (_TFGETNODE(handle, page) != 0) return nullptr;
    unsigned char *image = img(level);
    const long k = keys(image);
    long i = 1;
    int c = -1;
    while (i <= k && (c = order(s, entryAt(image, s, i), key, record)) < 0) ++i;
    level->entry = static_cast<IntT>(i);
    if (i <= k && c == 0) {
      *found = level;
      return level;
    }
    if (!interior(image)) return level;
    if (isDeepest(s, level)) {
      tf::fail(TFE_NODE_READ);
      return nullptr;
    }
    page = childOf(entryAt(image, s, i));
  }
}

// Makes the pair (key, record) the position: by its order, else along the
// entries of its key.  0, or -1 when it is not there (code set).
int locate(HdlNdx handle, const unsigned char *key, RNum record) {
  SlotT *s = &TfFile[handle];
  s->first->state = static_cast<BytT>(s->first->state & ~kPlaceBits);
  NodeT *found = nullptr;
  if (descendTo(handle, key, record, &found) == nullptr) return -1;
  if (found != nullptr) {
    s->pos = found;
    s->cur = s->first;
    return 0;
  }
  char buf[kMaxKeyLen + 1];
  RNum r =
      classicSeek(handle, reinterpret_cast<ChrP>(const_cast<unsigned char *>(key)), s->keylen, buf);
  while (r > 0 && std::memcmp(buf, key, s->keylen) == 0) {
    if (r == record) return 0;
    RNum next = 0;
    if (classicNext(handle, buf, &next) != 0) return -1;
    r = next;
  }
  if (r >= 0) tf::fail(TFE_IDELKEY_MISSING);
  return -1;
}

int refuse(SlotT *s, int code) {
  rewind(s);
  if (code != 0) tf::fail(code);
  return -1;
}

}  // namespace

namespace tf::ix {

IntT classicPut(HdlNdx handle, ChrP key, RNum record) {
  SlotT *s = &TfFile[handle];
  s->cur = s->pos = s->first;
  s->first->state = static_cast<BytT>(s->first->state & ~kPlaceBits);
  const unsigned char *k = tf::bytes(key);
  const bool unique = (s->flags & TF_FLAG_DUPS) == 0;
  // The descent; a unique index refuses a key met on the way.
  NNum page = s->root;
  NodeT *level = s->first;
  for (;; ++level) {
    s->cur = level;
    if (_TFGETNODE(handle, page) != 0) return refuse(s, 0);
    unsigned char *image = img(level);
    const long n = keys(image);
    long i = 1;
    int c = -1;
    while (i <= n) {
      const unsigned char *e = entryAt(image, s, i);
      c = compareKeys(s, e + kEntKey, k);
      if (c == 0 && unique) return refuse(s, TFE_IPUTKEY_DUPLICATE);
      if (c == 0) c = order(s, e, k, record);
      if (c >= 0) break;
      ++i;
    }
    level->entry = static_cast<IntT>(i);
    if (i <= n && c == 0) {  // present already: nothing changes
      s->pos = level;
      s->cur = s->first;
      return 0;
    }
    if (!interior(image)) break;
    if (isDeepest(s, level)) return refuse(s, TFE_NODE_READ);
    page = childOf(entryAt(image, s, i));
  }

  // A leaf with room takes the entry in place: nothing can fail any more.
  if (keys(img(level)) < s->maxent) {
    insertAt(s, img(level), level->entry, 0, record, k);
    level->state = static_cast<BytT>(level->state | TF_NODE_CHANGED);
    s->pos = level;
    s->cur = s->first;
    if (TfAutoFlush != 0) _TFIFLUSH(handle);
    return 0;
  }

  // The plan, from the leaf up: what each level becomes, new pages written.
  // On the rightmost path an entry after every key splits a page into a
  // full one and one key, so that ascending keys fill their pages.
  bool rightmost = level->entry == keys(img(level)) + 1;
  for (NodeT *l = s->first; l < level && rightmost; ++l) rightmost = l->entry == count(img(l));
  startPlan(s, level);
  int taken = 0;
  NNum child = 0;
  RNum rec = record;
  std::memcpy(middle + kEntKey, k, s->keylen);
  bool grow = false;
  NNum root = s->root;
  for (NodeT *l = level;; --l) {
    unsigned char *planned = plan(s, l);
    changed[idx(s, l)] = true;
    if (keys(planned) < s->maxent) {
      insertAt(s, planned, l->entry, child, rec, middle + kEntKey);
      break;
    }
    clearImage(s, combined);
    std::memcpy(combined, planned, imageSize(s));
    insertAt(s, combined, l->entry, child, rec, middle + kEntKey);
    unsigned char up[kMaxEntLen];
    splitCombined(s, combined, lower, up, planned, rightmost);
    const NNum low = newPage(s, &taken);
    if (writeNew(s, low, lower, TFE_IPUTKEY_WRITELEFT) != 0) return refuse(s, 0);
    child = low;
    rec = recordOf(up);
    std::memcpy(middle, up, s->entlen);
    if (l == s->first) {
      // A new root above: the middle entry and the old root.
      if (isDeepest(s, s->high) || s->high + 1 > s->first + (TF_NODE_LEVELS - 1))
        return refuse(s, TFE_NODE_READ);
      NodeT *spare = s->high + 1;
      if (spare->data == nullptr) {
        spare->data = static_cast<ChrP>(ALLOCN(static_cast<DwdT>(imageSize(s))));
        if (spare->data == nullptr) return refuse(s, TFE_IPUTKEY_NOMEMROOT);
      }
      unsigned char *top = lower;
      clearImage(s, top);
      insertAt(s, top, 1, child, rec, middle + kEntKey);
      insertAt(s, top, 2, l->page, 0, middle + kEntKey);
      std::memset(entryAt(top, s, 2) + kEntRecord, 0, s->entlen - kEntRecord);
      root = newPage(s, &taken);
      if (writeNew(s, root, top, TFE_IPUTKEY_WRITELEFT) != 0) return refuse(s, 0);
      std::memcpy(tf::bytes(spare->data), top, imageSize(s));
      grow = true;
      break;
    }
  }

  // Nothing can fail from here on.
  commit(s);
  s->pages += taken;
  if (grow) {
    shiftPath(s, true);
    s->first->page = root;
    s->first->entry = 2;
    s->first->state = static_cast<BytT>((s->first->state & kPlaceBits) | TF_NODE_LOADED);
    s->root = root;
  }
  if (locate(handle, k, record) != 0) rewind(s);
  TfErr = 0;
  if (TfAutoFlush != 0) _TFIFLUSH(handle);
  return 0;
}

IntT classicRemove(HdlNdx handle, ChrP key, RNum record) {
  SlotT *s = &TfFile[handle];
  s->cur = s->pos = s->first;
  const unsigned char *k = tf::bytes(key);
  if (locate(handle, k, record) != 0) return refuse(s, TfErr == 0 ? TFE_IDELKEY_MISSING : TfErr);
  // The entry after it, where the position goes afterwards.
  char nextKey[kMaxKeyLen + 1];
  RNum nextRecord = 0;
  if (classicNext(handle, nextKey, &nextRecord) != 0) return refuse(s, 0);
  if (locate(handle, k, record) != 0) return refuse(s, 0);

  NodeT *at = s->pos;
  NodeT *leaf = at;
  if (interior(img(at))) {
    // The entry before it, the last of its left subtree, takes its place.
    if (isDeepest(s, at)) return refuse(s, TFE_NODE_READ);
    NNum page = childOf(entryAt(img(at), s, at->entry));
    for (leaf = at + 1;; ++leaf) {
      s->cur = leaf;
      if (_TFGETNODE(handle, page) != 0) return refuse(s, 0);
      const long n = count(img(leaf));
      if (n == 0) return refuse(s, TFE_NODE_READ);
      leaf->entry = static_cast<IntT>(n);
      if (!interior(img(leaf))) break;
      if (isDeepest(s, leaf)) return refuse(s, TFE_NODE_READ);
      page = childOf(entryAt(img(leaf), s, n));
    }
  }
  startPlan(s, leaf);
  unsigned char *lp = plan(s, leaf);
  if (at != leaf) {
    unsigned char *e = entryAt(plan(s, at), s, at->entry);
    const unsigned char *pred = entryAt(lp, s, leaf->entry);
    std::memcpy(e + kEntRecord, pred + kEntRecord, s->entlen - kEntRecord);
    changed[idx(s, at)] = true;
  }
  removeEntry(s, lp, leaf->entry);
  changed[idx(s, leaf)] = true;

  int taken = 0;
  bool collapse = false;
  for (NodeT *l = leaf; l > s->first && keys(plan(s, l)) < 1; --l) {
    NodeT *parent = l - 1;
    unsigned char *pp = plan(s, parent);
    const long c = parent->entry;
    const bool left = c > 1;
    const long sepAt = left ? c - 1 : c;
    unsigned char *sepEntry = entryAt(pp, s, sepAt);
    const NNum other = childOf(entryAt(pp, s, left ? c - 1 : c + 1));
    if (readPage(s, other, sibling) != 0) return refuse(s, TFE_IDELKEY_NEIGHBOUR);
    unsigned char *mine = plan(s, l);
    const unsigned char *a = left ? sibling : mine;
    const unsigned char *b = left ? mine : sibling;
    // Pages of one level are both leaves or both interior (an interior page
    // keeps its pointer-only entry, so it is never empty): anything else is
    // damage.
    if (interior(a) != interior(b)) return refuse(s, TFE_IDELKEY_NEIGHBOUR);
    join(s, a, sepEntry, b, combined);
    changed[idx(s, parent)] = true;
    if (keys(combined) <= s->maxent) {
      // One page: the path's; the key between them leaves the parent.
      std::memcpy(mine, combined, imageSize(s));
      removeEntry(s, pp, sepAt);
      putLE32n(entryAt(pp, s, sepAt) + kEntChild, l->page);
      parent->entry = static_cast<IntT>(sepAt);
      if (parent == s->first && keys(pp) == 0) collapse = true;
      continue;
    }
    // Shared out anew: the neighbour's share goes to a new page.
    unsigned char mid[kMaxEntLen];
    splitCombined(s, combined, lower, mid, sibling);
    const NNum copy = newPage(s, &taken);
    std::memcpy(mine, left ? sibling : lower, imageSize(s));
    if (writeNew(s, copy, left ? lower : sibling, TFE_IDELKEY_WRITE) != 0) return refuse(s, 0);
    std::memcpy(sepEntry + kEntRecord, mid + kEntRecord, s->entlen - kEntRecord);
    putLE32n(sepEntry + kEntChild, left ? copy : l->page);
    putLE32n(entryAt(pp, s, sepAt + 1) + kEntChild, left ? l->page : copy);
    break;
  }

  // Nothing can fail from here on.
  commit(s);
  s->pages += taken;
  if (collapse) {
    s->root = (s->first + 1)->page;
    shiftPath(s, false);
  }
  TfErr = 0;
  if (nextRecord > 0) {
    if (locate(handle, tf::bytes(nextKey), nextRecord) != 0) {
      rewind(s);
      TfErr = TFE_IDELKEY_POSITION;
      return 0;
    }
    s->first->state = static_cast<BytT>(s->first->state | kNodeGap);
  } else {
    s->first->state = static_cast<BytT>((s->first->state & ~kPlaceBits) | TF_NODE_END);
  }
  if (TfAutoFlush != 0) _TFIFLUSH(handle);
  return 0;
}

}  // namespace tf::ix
