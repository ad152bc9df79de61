// split.cpp - splitting a full page during an insertion, growing a new root
// when the root splits, and finding the last leaf entry of a subtree
// (TFMAXLEAF) for the entry a split hands to its parent.
//
// The page that splits keeps its number and becomes the left page; the new
// right page is written at once as page `pages`, the new root (on a root
// split) as the page after it, and the left page too when the new entry went
// right, since the level then takes the right page.  Everything a split
// needs (its work buffer, the new root's level buffer, the TFMAXLEAF entry)
// is obtained before the first page image changes, and `root` and `pages`
// move only after the writes succeeded.
//
// A split may be followed by a split of the parent in the same insertion.
// Before the first split of an insertion the levels it may change are kept
// (a module-wide copy, so that keeping them cannot fail); when a later step
// fails, abandonInsert puts them back, so the index is as it was before the
// call, and a page that was already rewritten on disk is marked changed so
// that the restored image replaces it at the next flush.
#include <cstring>

#include "filelib/core/core.h"
#include "filelib/index/index.h"

namespace {

using namespace tf::ix;

struct Snapshot {
  bool active;
  unsigned rewrite;  // bit per level: page rewritten on disk meanwhile
  long levels;
  NNum root;
  NNum pages;
  NodeT *cur;
  NodeT *pos;
  NodeT *high;
  NodeT nodes[TF_NODE_LEVELS];
  unsigned char images[TF_NODE_LEVELS][kMaxImage];
};

thread_local Snapshot snapshot;

// The page scratch of TFMAXLEAF, for pages no level holds.
thread_local unsigned char scratch[kMaxImage];

void keepPath(const SlotT *s, const NodeT *deepest) {
  snapshot.active = true;
  snapshot.rewrite = 0;
  snapshot.levels = levelOf(s, deepest);
  snapshot.root = s->root;
  snapshot.pages = s->pages;
  snapshot.cur = s->cur;
  snapshot.pos = s->pos;
  snapshot.high = s->high;
  std::size_t size = imageSize(s);
  for (long i = 0; i < snapshot.levels; ++i) {
    snapshot.nodes[i] = s->first[i];
    if (s->first[i].data != nullptr) std::memcpy(snapshot.images[i], s->first[i].data, size);
  }
}

void markRewritten(const SlotT *s, const NodeT *level) {
  snapshot.rewrite |= 1u << (levelOf(s, level) - 1);
}

}  // namespace

namespace tf::ix {

void beginInsert() { snapshot.active = false; }

void abandonInsert(SlotT *s) {
  if (!snapshot.active) return;
  std::size_t size = imageSize(s);
  for (long i = 0; i < snapshot.levels; ++i) {
    NodeT &level = s->first[i];
    const NodeT &kept = snapshot.nodes[i];
    level.page = kept.page;
    level.state = kept.state;
    level.entry = kept.entry;
    if (level.data != nullptr && level.data == kept.data)
      std::memcpy(level.data, snapshot.images[i], size);
    if ((snapshot.rewrite & (1u << i)) != 0)
      level.state = static_cast<BytT>(level.state | TF_NODE_CHANGED);
  }
  s->root = snapshot.root;
  s->pages = snapshot.pages;
  s->cur = snapshot.cur;
  s->pos = snapshot.pos;
  s->high = snapshot.high;
  snapshot.active = false;
}

int splitPage(HdlNdx handle, NodeT *level, NNum page, IntT p, bool childRight, NNum child,
              RNum record, ChrP key, FlgT *replace, FlgT *insert) {
  SlotT *s = &TfFile[handle];
  unsigned char *img = tf::bytes(level->data);
  const std::size_t size = imageSize(s);
  const long n = static_cast<long>(countOf(img));
  const bool interior = isInterior(img);
  const bool isRoot = page == s->root;
  // The root is held by level 1 only; reaching it deeper is a cycle.
  if (isRoot && level != s->first) return tf::fail(TFE_NODE_READ);
  if (!snapshot.active) keepPath(s, level);

  // Everything the split needs is obtained before any page image changes,
  // so that running out of memory leaves the path as it was.
  tf::Block work{ALLOCN(static_cast<DwdT>(size * (isRoot ? 2 : 1)))};
  if (work.p == nullptr) return tf::fail(TFE_IPUTKEY_NOMEM);
  tf::Block rootBuffer;
  if (isRoot) {
    if (isDeepest(s, s->high)) return tf::fail(TFE_IPUTKEY_NOMEMROOT);
    rootBuffer.p = ALLOCN(static_cast<DwdT>(size));
    if (rootBuffer.p == nullptr) return tf::fail(TFE_IPUTKEY_NOMEMROOT);
  }
  unsigned char *right = tf::bytes(work.p);
  unsigned char *newRoot = right + size;
  const NNum rightPage = s->pages;
  // The pages it takes must lie within what the format addresses.
  if (!pageWithinFormat(s, rightPage + (isRoot ? 1 : 0))) return tf::fail(TFE_IPAGE_LIMIT);

  // The incoming key may lie in the pending entry, which TFMAXLEAF refills.
  unsigned char incoming[kMaxEntLen];
  tf::moveBytes(incoming, key, s->keylen);
  key = reinterpret_cast<ChrP>(incoming);

  // The entry handed to the parent is the last leaf entry under the right
  // page's last entry.  That is the new entry itself when it goes last
  // (its record and key are those of its subtree's last leaf), else the
  // page's present last entry, whose subtree this insertion does not touch.
  if (!isRoot && interior && p <= n) {
    if (TFMAXLEAF(handle, reinterpret_cast<ChrP>(entryAt(img, s, n))) != 0) return -1;
  }

  // The left page keeps h entries (the larger half when the new entry goes
  // right), the right image takes the rest with the four bytes behind them.
  long h = n / 2;
  if ((n & 1) != 0 && p > h + 1) ++h;
  tf::moveBytes(entryAt(right, s, 1), entryAt(img, s, h + 1),
                static_cast<LenT>(static_cast<std::size_t>(n - h) * s->entlen + kTrail));
  setCount(img, static_cast<std::uint32_t>(h));
  setCount(right, static_cast<std::uint32_t>(n - h));

  // The new entry goes into the half it belongs to.
  long m;
  unsigned char *target;
  if (p <= h) {
    insertBuffers.rightHalf = false;
    target = img;
    m = h;
  } else {
    insertBuffers.rightHalf = true;
    p = static_cast<IntT>(p - h);
    target = right;
    m = n - h;
  }
  putEntryAt(s, target, p, m, child, record, key);
  setCount(target, static_cast<std::uint32_t>(m + 1));

  // The last entries of the two halves name them: as the two entries of a
  // new root, or handed to the parent as the replacement for the entry that
  // led here (now the left page) and the pending entry for the right page.
  const unsigned char *last_left = entryAt(img, s, countOf(img));
  const unsigned char *last_right = entryAt(right, s, countOf(right));
  if (isRoot) {
    setCount(newRoot, 2);
    separatorFrom(s, entryAt(newRoot, s, 1), last_left, page);
    separatorFrom(s, entryAt(newRoot, s, 2), last_right, rightPage);
    *replace = 0;
    *insert = 0;
  } else {
    *replace = 1;
    *insert = 1;
    separatorFrom(s, insertBuffers.replacement, last_left, page);
    // A leaf hands its last entry; an interior page whose new entry went
    // last hands that entry's own record and key.  Otherwise TFMAXLEAF
    // filled the pending entry above.
    const bool own = !interior || p > m;
    separatorFrom(s, insertBuffers.pending, own ? last_right : insertBuffers.pending, rightPage);
  }

  // The new pages are written first: nothing on disk refers to them yet, so
  // a failure here leaves the file as it was.
  if (writePage(s, rightPage, right) != 0) return tf::fail(TFE_IPUTKEY_WRITERIGHT);
  if (isRoot && writePage(s, rightPage + 1, newRoot) != 0) return tf::fail(TFE_IPUTKEY_WRITERIGHT);

  // When the new entry went right, the level follows it to the right page;
  // the left page, which no level holds any more, is written now.
  if (insertBuffers.rightHalf) {
    markRewritten(s, level);
    if (writePage(s, page, img) != 0) return tf::fail(TFE_IPUTKEY_WRITELEFT);
    level->page = rightPage;
    std::memcpy(img, right, size);
    level->state = TF_NODE_LOADED;
  } else {
    level->state = static_cast<BytT>(level->state | TF_NODE_CHANGED);
  }
  level->entry = static_cast<IntT>(childRight ? p : p - 1);

  // A root split grows the tree by one level: every level moves one down
  // and level 1 takes the new root.
  if (isRoot) {
    FREEN(s->high[1].data);
    for (NodeT *x = s->high; x >= s->first; --x) x[1] = x[0];
    ++s->high;
    s->pages = rightPage + 1;
    s->root = s->pages;
    s->cur = s->first;
    s->first->page = s->root;
    s->first->entry = insertBuffers.rightHalf ? 2 : 1;
    s->first->data = static_cast<ChrP>(rootBuffer.release());
    std::memcpy(s->first->data, newRoot, size);
    s->first->state = TF_NODE_LOADED;
    ++s->pos;
  }
  // The right page is taken for good only now that its writes succeeded.
  ++s->pages;
  return 0;
}

}  // namespace tf::ix

extern "C" {

IntT TFMAXLEAF(HdlNdx handle, ChrP entry) {
  SlotT *s = &TfFile[handle];
  NNum q = childOf(tf::bytes(entry));
  if (isDeepest(s, s->cur)) return tf::fail(TFE_IPUTKEY_MAXLEAF);
  ++s->cur;
  NodeT *level = s->cur;
  unsigned char *image;
  if (level->page == q && level->data != nullptr && (level->state & TF_NODE_LOADED) != 0) {
    image = tf::bytes(level->data);
  } else {
    if (readPage(s, q, scratch) != 0) {
      --s->cur;
      return tf::fail(TFE_IPUTKEY_MAXLEAF);
    }
    image = scratch;
  }
  std::uint32_t n = countOf(image);
  if (n == 0) {
    --s->cur;
    return tf::fail(TFE_IPUTKEY_MAXLEAF);
  }
  unsigned char *last = entryAt(image, s, n);
  int rc = 0;
  if (childOf(last) == 0)
    tf::moveBytes(insertBuffers.pending, last, s->entlen);
  else
    rc = TFMAXLEAF(handle, reinterpret_cast<ChrP>(last));
  --s->cur;
  return rc;
}

}  // extern "C"
