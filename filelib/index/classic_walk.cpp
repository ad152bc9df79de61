// classic_walk.cpp - walking and seeking an NTX index in the classic
// arrangement (ntx_classic.cpp), where interior entries are entries of
// their own.  In key order an interior page of n keys reads: the subtree
// of entry 1, key 1, the subtree of entry 2, key 2, ..., key n, the subtree
// of the pointer-only entry.
//
// The position is the node path: the level of the current entry (s->pos),
// leaf or interior, holds it as its entry; every level above holds the
// entry whose child the path follows.  The ends are the own arrangement's
// (traverse.cpp): past the last entry the end bit is set; before the first
// the path rests on the leftmost leaf at entry 0.  The gap bit (set by a
// deletion, classic_change.cpp) says that the position is just before the
// entry the path designates: a step forward returns that entry itself.
//
// Damage is reported, never handed out: an entry with record number below
// 1, an empty page below the root, a path deeper than 32 levels, an entry
// not beyond the entry returned before (a key before it going forwards,
// after it going backwards, an equal key in a unique index, the same key
// and record again), and in a seek a page whose keys leave the range that
// the keys above it give its subtree, or a result whose neighbouring
// subtree crosses the key between them (seekResultBounded).  Pages are checked as they are read
// (pages.cpp, nodes.cpp).
#include <cstring>

#include "filelib/core/core.h"
#include "filelib/index/index.h"

namespace {

using namespace tf::ix;

unsigned char *img(const NodeT *level) { return tf::bytes(level->data); }
long countAt(const NodeT *level) { return static_cast<long>(countOf(img(level))); }
bool interiorAt(const NodeT *level) { return countAt(level) > 0 && isInterior(img(level)); }
long keysAt(const NodeT *level) { return interiorAt(level) ? countAt(level) - 1 : countAt(level); }
bool usable(const NodeT *level) {
  return level->data != nullptr && level->page != 0 && (level->state & TF_NODE_LOADED) != 0;
}

// The entry the position was on when a step began: the entry it hands out
// must lie on its far side.
struct Previous {
  bool have;
  RNum record;
  unsigned char key[kMaxKeyLen];
};

Previous capture(const SlotT *s) {
  Previous p{};
  if ((s->first->state & kPlaceBits) != 0) return p;
  const NodeT *at = s->pos;
  if (at < s->first || !usable(at) || at->entry < 1 || at->entry > keysAt(at)) return p;
  const unsigned char *e = entryAt(img(at), s, at->entry);
  p.have = true;
  p.record = recordOf(e);
  std::memcpy(p.key, e + kEntKey, s->keylen);
  return p;
}

// Whether entry `e` lies beyond `p` in the direction of the step.
bool beyond(const SlotT *s, const Previous &p, const unsigned char *e, bool forwards) {
  if (!p.have) return true;
  int c = compareKeys(s, p.key, e + kEntKey);
  if (c == 0) return (s->flags & TF_FLAG_DUPS) != 0 && recordOf(e) != p.record;
  return forwards ? c < 0 : c > 0;
}

// Hands out entry `i` of `level` and makes it the position.
int take(SlotT *s, NodeT *level, long i, const Previous &p, bool forwards, ChrP keybuf,
         RNum *record) {
  const unsigned char *e = entryAt(img(level), s, i);
  RNum r = recordOf(e);
  if (r < 1) return tf::fail(TFE_IDESCEND_EMPTY);
  if (!beyond(s, p, e, forwards)) return tf::fail(TFE_NODE_READ);
  level->entry = static_cast<IntT>(i);
  *record = r;
  std::memcpy(keybuf, e + kEntKey, s->keylen);
  keybuf[s->keylen] = '\0';
  s->pos = level;
  s->first->state = static_cast<BytT>(s->first->state & ~kPlaceBits);
  if (s->high < level) s->high = level;
  return 0;
}

// Loads `page` into the level s->cur and descends through first (or last)
// entries to the first (or last) entry of its subtree.
// An empty root ends a step that does not start from the rewound state
// (the first step of a walk reports it with 2201).
int descend(HdlNdx handle, NNum page, bool toFirst, const Previous &p, ChrP keybuf, RNum *record) {
  SlotT *s = &TfFile[handle];
  const bool rewound = (s->first->state & TF_NODE_REWIND) != 0;
  for (;;) {
    if (_TFGETNODE(handle, page) != 0) return -1;
    NodeT *level = s->cur;
    const long n = countAt(level);
    if (n == 0 && level == s->first && !rewound) {
      s->pos = level;
      level->entry = 0;
      s->first->state = static_cast<BytT>(s->first->state & ~kPlaceBits);
      return 0;
    }
    if (n == 0) return tf::fail(TFE_IDESCEND_EMPTY);
    const long i = toFirst ? 1 : n;
    if (!interiorAt(level)) return take(s, level, i, p, toFirst, keybuf, record);
    level->entry = static_cast<IntT>(i);
    if (isDeepest(s, level)) return tf::fail(TFE_NODE_READ);
    page = childOf(entryAt(img(level), s, i));
    ++s->cur;
  }
}

// The pages of a neighbouring subtree, read by edgeKey; pages off the path
// are never held changed by a level.
thread_local unsigned char edgePage[kMaxImage];

// Whether the first (or last) leaf key of the subtree under `page` is not
// before (or not after) `bound`: the key that separates that subtree from
// the entry a seek found.  False when a page cannot be read or the path
// runs deeper than a tree can.
bool edgeKeyBounded(SlotT *s, NNum page, bool last, const unsigned char *bound) {
  for (int depth = 0; depth < TF_NODE_LEVELS; ++depth) {
    if (readPage(s, page, edgePage) != 0) return false;
    const long n = static_cast<long>(countOf(edgePage));
    if (n == 0) return false;
    const unsigned char *e = entryAt(edgePage, s, last ? n : 1);
    if (childOf(e) == 0) {
      const int c = compareKeys(s, e + kEntKey, bound);
      return last ? c <= 0 : c >= 0;
    }
    page = childOf(e);
  }
  return false;
}

// A seek's result is trusted only where the entries around it bound their
// neighbouring subtrees: a key of an interior page must not be after the
// first key of the subtree that follows it, and the first entry of a leaf
// follows the key of the nearest level above that leads past one, whose
// subtree before it must end before it.  Other results lie between entries
// of one page, whose order was checked when it was read.
bool seekResultBounded(SlotT *s, const NodeT *hit, const NodeT *leaf) {
  if (hit != leaf) {
    const unsigned char *e = entryAt(img(hit), s, hit->entry);
    return edgeKeyBounded(s, childOf(e + s->entlen), false, e + kEntKey);
  }
  if (leaf->entry != 1) return true;
  for (const NodeT *up = leaf - 1; up >= s->first; --up) {
    if (up->entry < 2) continue;
    const unsigned char *sep = entryAt(img(up), s, up->entry - 1);
    return edgeKeyBounded(s, childOf(sep), true, sep + kEntKey);
  }
  return true;  // the leftmost leaf
}

}  // namespace

namespace tf::ix {

IntT classicNext(HdlNdx handle, ChrP keybuf, RNum *record) {
  SlotT *s = &TfFile[handle];
  const Previous p = capture(s);
  const BytT place = s->first->state;
  if ((place & TF_NODE_REWIND) != 0) {
    s->cur = s->first;
    return descend(handle, s->root, true, p, keybuf, record);
  }
  if ((place & TF_NODE_END) != 0) return 0;
  NodeT *at = s->pos;
  if (at < s->first || !usable(at)) return tf::fail(TFE_NODE_READ);
  if ((place & kNodeGap) != 0) return take(s, at, at->entry, p, true, keybuf, record);
  if (interiorAt(at)) {
    // After key i comes the subtree of entry i + 1.
    if (at->entry < 1 || at->entry > keysAt(at) || isDeepest(s, at)) return tf::fail(TFE_NODE_READ);
    ++at->entry;
    s->cur = at + 1;
    return descend(handle, childOf(entryAt(img(at), s, at->entry)), true, p, keybuf, record);
  }
  if (at->entry < countAt(at)) return take(s, at, at->entry + 1, p, true, keybuf, record);
  // The leaf is done: the next entry is the key after the subtree the
  // nearest level above is in.
  for (NodeT *up = at - 1; up >= s->first; --up) {
    if (!usable(up)) return tf::fail(TFE_NODE_READ);
    if (up->entry < 1) return tf::fail(TFE_NODE_READ);
    if (up->entry <= keysAt(up)) return take(s, up, up->entry, p, true, keybuf, record);
  }
  restAtEnd(s);
  return 0;
}

IntT classicPrevious(HdlNdx handle, ChrP keybuf, RNum *record) {
  SlotT *s = &TfFile[handle];
  const Previous p = capture(s);
  const BytT place = s->first->state;
  if ((place & (TF_NODE_REWIND | TF_NODE_END)) != 0) {
    s->cur = s->first;
    return descend(handle, s->root, false, p, keybuf, record);
  }
  s->first->state = static_cast<BytT>(place & ~kNodeGap);
  NodeT *at = s->pos;
  if (at < s->first || !usable(at)) return tf::fail(TFE_NODE_READ);
  if (interiorAt(at)) {
    // Before key i comes the subtree of entry i.
    if (at->entry < 1 || at->entry > keysAt(at) || isDeepest(s, at)) return tf::fail(TFE_NODE_READ);
    s->cur = at + 1;
    return descend(handle, childOf(entryAt(img(at), s, at->entry)), false, p, keybuf, record);
  }
  const long n = countAt(at);
  if (at->entry > n + 1) at->entry = static_cast<IntT>(n + 1);
  if (at->entry > 1) return take(s, at, at->entry - 1, p, false, keybuf, record);
  for (NodeT *up = at - 1; up >= s->first; --up) {
    if (!usable(up)) return tf::fail(TFE_NODE_READ);
    if (up->entry > 1) return take(s, up, up->entry - 1, p, false, keybuf, record);
  }
  // Before the first entry: the leftmost path, its leaf at entry 0.
  at->entry = 0;
  s->cur = s->first;
  return 0;
}

RNum classicSeek(HdlNdx handle, ChrP key, LenT length, ChrP keybuf) {
  SlotT *s = &TfFile[handle];
  s->cur = s->first;
  s->first->state = static_cast<BytT>(s->first->state & ~kPlaceBits);
  const bool numeric = s->keytype != 0;
  auto before = [&](const unsigned char *e) {
    return compareKeys(e + kEntKey, tf::bytes(key), length, numeric) < 0;
  };
  auto refuse = [&](int code) {
    rewind(s);
    return static_cast<RNum>(tf::fail(code));
  };
  NodeT *candidate = nullptr;  // the lowest level whose followed entry is a key
  const unsigned char *low = nullptr;
  const unsigned char *high = nullptr;
  NNum page = s->root;
  for (;;) {
    if (_TFGETNODE(handle, page) != 0) return refuse(TfErr);
    NodeT *level = s->cur;
    unsigned char *image = img(level);
    const long keys = keysAt(level);
    // The page must lie between the keys that led to it.
    if (keys > 0) {
      if (low != nullptr && compareKeys(s, low, entryAt(image, s, 1) + kEntKey) > 0)
        return refuse(TFE_NODE_READ);
      if (high != nullptr && compareKeys(s, entryAt(image, s, keys) + kEntKey, high) > 0)
        return refuse(TFE_NODE_READ);
    } else if (level != s->first) {
      return refuse(TFE_IDESCEND_EMPTY);
    }
    long i = 1;
    while (i <= keys && before(entryAt(image, s, i))) ++i;
    level->entry = static_cast<IntT>(i);
    if (!interiorAt(level)) {
      NodeT *hit = i <= keys ? level : candidate;
      if (hit == nullptr) {
        s->pos = level;
        restAtEnd(s);
        return 0;
      }
      if (!seekResultBounded(s, hit, level)) return refuse(TFE_NODE_READ);
      const unsigned char *e = entryAt(img(hit), s, hit->entry);
      RNum record = recordOf(e);
      if (record < 1) return refuse(TFE_IDESCEND_EMPTY);
      std::memcpy(keybuf, e + kEntKey, s->keylen);
      keybuf[s->keylen] = '\0';
      s->pos = hit;
      s->cur = s->first;
      return record;
    }
    if (i <= keys) candidate = level;
    if (isDeepest(s, level)) return refuse(TFE_NODE_READ);
    low = i > 1 ? entryAt(image, s, i - 1) + kEntKey : low;
    high = i <= keys ? entryAt(image, s, i) + kEntKey : high;
    page = childOf(entryAt(image, s, i));
    ++s->cur;
  }
}

}  // namespace tf::ix
