// traverse.cpp - reading an index in key order, one leaf entry per call,
// forwards (TFIGETFST, TFIGETNXT) and backwards (TFIGETLST, TFIGETPRV), for
// either format; steps of both directions mix freely.  The position between
// calls is the node path itself: each level keeps the page it holds on the
// way from the root to the current leaf and the entry followed in it; there
// are no links between leaves.  A step climbs only as far as the first level
// with a further entry in its direction and descends from there through
// first (or last) entries to the next leaf entry.
//
// At the ends the path stays usable.  Past the last entry (the end bit set)
// the path rests on the rightmost leaf, one entry beyond its last, so that a
// step back returns the last entry; before the first entry it rests on the
// leftmost leaf at entry 0, so that a step forward returns the first.
//
// Damage is reported, never taken for the end of the index or handed out as
// an entry: a leaf entry whose record number is below 1, an empty page below
// the root, a path deeper than 32 levels, a page that mixes leaf and
// interior entries or names a page outside the file (pages.cpp), a page
// reached twice on the path (nodes.cpp), a leaf at another depth than the
// leaf of the entry returned before, and an entry on the wrong side of that
// entry: a key before it going forwards (after it going backwards), an equal
// key in a unique index, or the same key and record number again.  In an NTX
// file a leaf must end with the key of the separator that led to it, as this
// library writes them; a file of the other arrangement (interior keys of
// their own, not repeated in the leaves) is refused rather than read in a
// wrong order.
//
// A run of steps in one direction (from an open, an end, a seek, a change
// of the tree or of direction) hands out each entry at most once, so it never hands out more
// entries than the file has room for; a longer run goes round pages that
// two entries lead to (one page may be reached through many paths of
// distinct pages, as many as the fan-out to the depth) and is refused as
// damage, rather than walking for ever.
//
// A failed step leaves the node path as it is, changed pages included, and
// sets the rewind bit, so the next step starts again at the first entry (or
// the last, going backwards).
#include <cstring>

#include "filelib/core/core.h"
#include "filelib/core/per_slot.h"
#include "filelib/index/index.h"

namespace {

using namespace tf::ix;

bool usable(const NodeT *level) {
  return level->data != nullptr && level->page != 0 && (level->state & TF_NODE_LOADED) != 0;
}

long countAt(const NodeT *level) { return static_cast<long>(countOf(tf::bytes(level->data))); }

// The entry returned before the running step: the entry a step hands out
// must lie on its far side, in a leaf at the same depth.  Within one leaf
// the order was checked when the page was loaded (pages.cpp); the key is
// copied only when the step leaves the leaf, before another page can take
// the leaf's buffer.
struct Previous {
  const NodeT *leaf;  // level of its leaf; null when there is none
  NNum page;          // the leaf's page
  long entry;         // its entry there; 0 when the position is on none
  bool saved;         // whether record and key hold it
  RNum record;
  unsigned char key[kMaxKeyLen];
};
thread_local Previous previous;
thread_local bool forwards;  // direction of the running step

void remember(const SlotT *s) {
  previous.leaf = nullptr;
  previous.entry = 0;
  previous.saved = false;
  if ((s->first->state & TF_NODE_REWIND) != 0) return;
  const NodeT *leaf = s->pos;
  if (leaf < s->first || !usable(leaf)) return;
  const long n = countAt(leaf);
  if (n > 0 && isInterior(tf::bytes(leaf->data))) return;
  previous.leaf = leaf;
  previous.page = leaf->page;
  if (leaf->entry >= 1 && leaf->entry <= n) previous.entry = leaf->entry;
}

// Called before a step descends, which may load another page into the
// leaf's level.
void save(const SlotT *s) {
  const NodeT *leaf = previous.leaf;
  if (previous.saved || previous.entry == 0 || leaf->page != previous.page) return;
  const unsigned char *e = entryAt(tf::bytes(leaf->data), s, previous.entry);
  previous.record = recordOf(e);
  std::memcpy(previous.key, e + kEntKey, s->keylen);
  previous.saved = true;
}

// Whether entry `e` lies on the far side of the previous entry, in another
// leaf.  Equal keys may come in any record order (other writers do not all
// keep one), but never twice the same pair, and never in a unique index.
// Numeric keys that compare equal without being the same bytes (0 and -0,
// two NaNs) have no order to check.
bool beyondPrevious(const SlotT *s, const unsigned char *e) {
  if (!previous.saved) return true;
  auto *a = reinterpret_cast<ChrP>(previous.key);
  auto *b = reinterpret_cast<ChrP>(const_cast<unsigned char *>(e + kEntKey));
  int c = compareKeys(s, a, b);
  if (c == 0) {
    if (std::memcmp(a, b, s->keylen) != 0) return true;
    return (s->flags & TF_FLAG_DUPS) != 0 && recordOf(e) != previous.record;
  }
  return forwards ? c < 0 : c > 0;
}

// Hands out a leaf entry: its record number and its key with a zero byte,
// after the checks against the entry returned before.
int takeLeaf(SlotT *s, const unsigned char *e, ChrP keybuf, RNum *record) {
  RNum r = recordOf(e);
  if (r < 1) return tf::fail(TFE_IDESCEND_EMPTY);
  if (previous.leaf != nullptr && s->cur != previous.leaf) return tf::fail(TFE_NODE_READ);
  if (!beyondPrevious(s, e)) return tf::fail(TFE_NODE_READ);
  *record = r;
  std::memcpy(keybuf, e + kEntKey, s->keylen);
  keybuf[s->keylen] = '\0';
  s->pos = s->cur;
  s->first->state = static_cast<BytT>(s->first->state & ~kPlaceBits);
  return 0;
}

// A leaf just reached by a descent: its checks, then its entry `i`.
int arriveAtLeaf(SlotT *s, NodeT *level, long i, ChrP keybuf, RNum *record) {
  if (formatOf(s).descentChecksSeparator && !endsWithSeparator(s, level))
    return tf::fail(TFE_NODE_READ);
  if (takeLeaf(s, entryAt(tf::bytes(level->data), s, i), keybuf, record) != 0) return -1;
  if (s->high < level) s->high = level;
  return 0;
}

// Loads `page` into the level `cur` and descends through last entries to
// the rightmost leaf entry of its subtree.
int descendLast(HdlNdx handle, NNum page, ChrP keybuf, RNum *record) {
  SlotT *s = &TfFile[handle];
  for (;;) {
    if (_TFGETNODE(handle, page) != 0) return -1;
    NodeT *level = s->cur;
    const long n = countAt(level);
    if (n == 0) return tf::fail(TFE_IDESCEND_EMPTY);
    level->entry = static_cast<IntT>(n);
    page = childOf(entryAt(tf::bytes(level->data), s, n));
    if (page == 0) return arriveAtLeaf(s, level, n, keybuf, record);
    if (isDeepest(s, level)) return tf::fail(TFE_NODE_READ);
    ++s->cur;
  }
}

// Before the first entry: the leftmost path, its leaf at entry 0.
void restAtBeginning(SlotT *s) {
  for (NodeT *level = s->first; level < s->pos; ++level) level->entry = 1;
  s->pos->entry = 0;
  s->cur = s->first;
  s->first->state = static_cast<BytT>(s->first->state & ~kPlaceBits);
}

// The entries the current run of each handle handed out.
struct Run {
  std::int64_t steps;
  bool ahead;
};
tf::PerSlot<Run> runs;

}  // namespace

// One step backwards from the current position; stores the record number
// only when it finds an entry.
IntT tf::ix::ownPrevious(HdlNdx handle, ChrP keybuf, RNum *record) {
  SlotT *s = &TfFile[handle];
  forwards = false;
  remember(s);
  if ((s->first->state & TF_NODE_REWIND) != 0) {
    s->cur = s->first;
    return descendLast(handle, s->root, keybuf, record);
  }
  // In the gap after an entry (a deletion's place) the step back returns
  // that entry: the leaf's position moves onto the gap first.
  if ((s->first->state & kNodeGap) != 0 && usable(s->cur) && s->cur->entry <= countAt(s->cur))
    ++s->cur->entry;
  while (s->cur >= s->first) {
    NodeT *level = s->cur;
    if (!usable(level)) return tf::fail(TFE_NODE_READ);
    const long n = countAt(level);
    if (level->entry > n) level->entry = static_cast<IntT>(n + 1);
    if (level->entry >= 1) --level->entry;
    if (level->entry >= 1) {
      const unsigned char *e = entryAt(tf::bytes(level->data), s, level->entry);
      NNum child = childOf(e);
      if (child == 0) return takeLeaf(s, e, keybuf, record);
      if (isDeepest(s, level)) return tf::fail(TFE_NODE_READ);
      save(s);
      ++s->cur;
      return descendLast(handle, child, keybuf, record);
    }
    --s->cur;
  }
  restAtBeginning(s);
  return 0;
}

namespace tf::ix {

void restAtEnd(SlotT *s) {
  for (NodeT *level = s->first; level < s->pos; ++level)
    level->entry = static_cast<IntT>(countAt(level));
  s->pos->entry = static_cast<IntT>(countAt(s->pos) + 1);
  s->cur = s->first;
  s->first->state =
      static_cast<BytT>((s->first->state & ~(TF_NODE_REWIND | kNodeGap)) | TF_NODE_END);
}

void startRun(HdlNdx handle) {
  if (Run *run = runs.make(handle)) run->steps = 0;
}

}  // namespace tf::ix

extern "C" {

IntT TFDESCEND(HdlNdx handle, NNum page, ChrP keybuf, RNum *record) {
  SlotT *s = &TfFile[handle];
  if (_TFGETNODE(handle, page) != 0) return -1;
  NodeT *level = s->cur;
  unsigned char *img = tf::bytes(level->data);
  if (countOf(img) == 0) return tf::fail(TFE_IDESCEND_EMPTY);
  level->entry = 1;
  NNum child = childOf(entryAt(img, s, 1));
  if (child != 0) {
    if (isDeepest(s, level)) return tf::fail(TFE_NODE_READ);
    ++s->cur;
    return TFDESCEND(handle, child, keybuf, record);
  }
  return arriveAtLeaf(s, level, 1, keybuf, record);
}

IntT TFNEXTKEY(HdlNdx handle, ChrP keybuf, RNum *record) {
  SlotT *s = &TfFile[handle];
  forwards = true;
  remember(s);
  if ((s->first->state & TF_NODE_REWIND) != 0) {
    s->cur = s->first;
    return TFDESCEND(handle, s->root, keybuf, record);
  }
  if ((s->first->state & TF_NODE_END) != 0) return 0;
  while (s->cur >= s->first) {
    NodeT *level = s->cur;
    if (!usable(level)) return tf::fail(TFE_NODE_READ);
    const long n = countAt(level);
    if (level->entry <= n) ++level->entry;
    if (level->entry <= n) {
      const unsigned char *e = entryAt(tf::bytes(level->data), s, level->entry);
      NNum child = childOf(e);
      if (child == 0) return takeLeaf(s, e, keybuf, record);
      if (isDeepest(s, level)) return tf::fail(TFE_NODE_READ);
      save(s);
      ++s->cur;
      return TFDESCEND(handle, child, keybuf, record);
    }
    --s->cur;
  }
  restAtEnd(s);
  return 0;
}

}  // extern "C"

namespace {

// Counts a step of the run of `handle`; false when the run has handed out
// more entries than its file has room for.
bool withinRun(HdlNdx handle, const SlotT *s, bool ahead) {
  Run *run = runs.make(handle);
  if (run == nullptr) return true;
  const BytT place = s->first->state;
  if (ahead && (place & TF_NODE_END) != 0) return true;  // hands out nothing
  if ((place & TF_NODE_REWIND) != 0 || run->ahead != ahead) *run = Run{0, ahead};
  return ++run->steps <= std::int64_t{s->pages} * (std::int64_t{s->maxent} + 1);
}

// A step of the slot's arrangement in one direction.
IntT step(HdlNdx handle, bool ahead, ChrP keybuf, RNum *record) {
  const TreeOps &tree = *formatOf(&TfFile[handle]).tree;
  return (ahead ? tree.next : tree.previous)(handle, keybuf, record);
}

// The first or the last entry: a step from the rewound state.
RNum fromEnd(HdlNdx handle, ChrP keybuf, int badHandle, bool ahead) {
  TfErr = 0;
  SlotT *s = tf::indexSlotOf(handle);
  if (s == nullptr) return tf::fail(badHandle);
  if (TfFlushGet != 0) _TFIFLUSH(handle);
  s->cur = s->first;
  s->first->state = static_cast<BytT>((s->first->state & ~TF_NODE_END) | TF_NODE_REWIND);
  startRun(handle);
  RNum record = 0;
  if (step(handle, ahead, keybuf, &record) != 0) {
    // An empty index leaves its loaded root, so that the next step reports
    // the end; any other failure starts the next step over.
    bool emptyRoot = TfErr == TFE_IDESCEND_EMPTY && s->cur == s->first && usable(s->first) &&
                     countAt(s->first) == 0;
    if (!emptyRoot) rewind(s);
    // A root read before keeps the rewind bit through the descent; the
    // next step must report the end all the same.
    if (emptyRoot) s->first->state = static_cast<BytT>(s->first->state & ~TF_NODE_REWIND);
    return -1;
  }
  return record;
}

// The entry after or before the current position; 0 at the end.
RNum fromHere(HdlNdx handle, ChrP keybuf, int badHandle, bool ahead) {
  TfErr = 0;
  SlotT *s = tf::indexSlotOf(handle);
  if (s == nullptr) return tf::fail(badHandle);
  if (TfFlushGet != 0) _TFIFLUSH(handle);
  s->cur = s->pos;
  if (!withinRun(handle, s, ahead)) {
    rewind(s);
    return tf::fail(TFE_NODE_READ);
  }
  RNum record = 0;
  if (step(handle, ahead, keybuf, &record) != 0) {
    rewind(s);
    return -1;
  }
  return record;
}

}  // namespace

extern "C" {

RNum TFIGETFST(HdlNdx handle, ChrP keybuf) {
  return fromEnd(handle, keybuf, TFE_IGETFST_HANDLE, true);
}

RNum TFIGETLST(HdlNdx handle, ChrP keybuf) {
  return fromEnd(handle, keybuf, TFE_IGETLST_HANDLE, false);
}

RNum TFIGETNXT(HdlNdx handle, ChrP keybuf) {
  return fromHere(handle, keybuf, TFE_IGETNXT_HANDLE, true);
}

RNum TFIGETPRV(HdlNdx handle, ChrP keybuf) {
  return fromHere(handle, keybuf, TFE_IGETPRV_HANDLE, false);
}

}  // extern "C"
