// traverse.cpp - reading an index in key order, one leaf entry per call, for
// either format.  The position between calls is the node path itself: each
// level keeps the page it holds on the way from the root to the current leaf
// and the entry followed in it; there are no links between leaves.  A step
// climbs only as far as the first level with a further entry and descends
// from there through first entries to the next leaf entry.
//
// Damage is reported, never taken for the end of the index: a leaf entry
// whose record number is below 1, an empty page below the root, a path
// deeper than 32 levels.  In an NTX file an interior entry must carry the
// key and record number of the last leaf entry of its subtree, as this
// library writes them; a file in the other arrangement (interior keys of
// their own, not repeated in the leaves) is refused when the traversal climbs
// past such an entry, rather than read in a wrong order.
//
// A failed step leaves the node path as it is, changed pages included, and
// sets the rewind bit, so the next step starts again at the first entry.
#include <cstring>

#include "filelib/core/core.h"
#include "filelib/index/index.h"

namespace {

using namespace tf::ix;

bool usable(const NodeT *level) {
  return level->data != nullptr && level->page != 0 && (level->state & TF_NODE_LOADED) != 0;
}

void rewind(SlotT *s) {
  s->cur = s->first;
  s->first->state = static_cast<BytT>(s->first->state | TF_NODE_REWIND);
}

// Hands out a leaf entry: its record number and its key with a zero byte.
int takeLeaf(SlotT *s, const unsigned char *e, ChrP keybuf, RNum *record) {
  RNum r = recordOf(e);
  if (r < 1) return tf::fail(TFE_IDESCEND_EMPTY);
  *record = r;
  std::memcpy(keybuf, e + kEntKey, s->keylen);
  keybuf[s->keylen] = '\0';
  s->pos = s->cur;
  return 0;
}

}  // namespace

extern "C" {

IntT TFDESCEND(HdlNdx handle, NNum page, ChrP keybuf, RNum *record) {
  SlotT *s = &TfFile[handle];
  if (_TFGETNODE(handle, page) != 0) return -1;
  NodeT *level = s->cur;
  unsigned char *img = tf::bytes(level->data);
  if (countOf(img) == 0) return tf::fail(TFE_IDESCEND_EMPTY);
  level->entry = 1;
  const unsigned char *e = entryAt(img, s, 1);
  NNum child = childOf(e);
  if (child != 0) {
    if (isDeepest(s, level)) return tf::fail(TFE_NODE_READ);
    ++s->cur;
    return TFDESCEND(handle, child, keybuf, record);
  }
  if (takeLeaf(s, e, keybuf, record) != 0) return -1;
  s->first->state = static_cast<BytT>(s->first->state & ~(TF_NODE_END | TF_NODE_REWIND));
  if (s->high < level) s->high = level;
  return 0;
}

IntT TFNEXTKEY(HdlNdx handle, ChrP keybuf, RNum *record) {
  SlotT *s = &TfFile[handle];
  if ((s->first->state & TF_NODE_REWIND) != 0) {
    s->cur = s->first;
    return TFDESCEND(handle, s->root, keybuf, record);
  }
  if ((s->first->state & TF_NODE_END) == 0) {
    while (s->cur >= s->first) {
      NodeT *level = s->cur;
      if (!usable(level)) return tf::fail(TFE_NODE_READ);
      unsigned char *img = tf::bytes(level->data);
      long n = static_cast<long>(countOf(img));
      if (level->entry <= n) ++level->entry;
      if (level->entry <= n) {
        const unsigned char *e = entryAt(img, s, level->entry);
        NNum child = childOf(e);
        if (child == 0) return takeLeaf(s, e, keybuf, record);
        if (isDeepest(s, level)) return tf::fail(TFE_NODE_READ);
        ++s->cur;
        return TFDESCEND(handle, child, keybuf, record);
      }
      --s->cur;
      if (s->cur >= s->first && !repeatsLastLeaf(s, s->cur, s->pos)) return tf::fail(TFE_NODE_READ);
    }
  }
  s->cur = s->first;
  s->first->state = static_cast<BytT>((s->first->state & ~TF_NODE_REWIND) | TF_NODE_END);
  return 0;
}

RNum TFIGETFST(HdlNdx handle, ChrP keybuf) {
  TfErr = 0;
  SlotT *s = tf::indexSlotOf(handle);
  if (s == nullptr) return tf::fail(TFE_IGETFST_HANDLE);
  if (TfFlushGet != 0) _TFIFLUSH(handle);
  s->cur = s->first;
  s->first->state = static_cast<BytT>((s->first->state & ~TF_NODE_END) | TF_NODE_REWIND);
  RNum record = 0;
  if (TFNEXTKEY(handle, keybuf, &record) != 0) {
    // An empty index leaves its loaded root, so that the next step reports
    // the end; any other failure starts the next step over.
    bool emptyRoot = TfErr == TFE_IDESCEND_EMPTY && s->cur == s->first && usable(s->first) &&
                     countOf(tf::bytes(s->first->data)) == 0;
    if (!emptyRoot) rewind(s);
    // A root read before keeps the rewind bit through the descent; the
    // next step must report the end all the same.
    if (emptyRoot) s->first->state = static_cast<BytT>(s->first->state & ~TF_NODE_REWIND);
    return -1;
  }
  return record;
}

RNum TFIGETNXT(HdlNdx handle, ChrP keybuf) {
  TfErr = 0;
  SlotT *s = tf::indexSlotOf(handle);
  if (s == nullptr) return tf::fail(TFE_IGETNXT_HANDLE);
  if (TfFlushGet != 0) _TFIFLUSH(handle);
  s->cur = s->pos;
  RNum record = 0;
  if (TFNEXTKEY(handle, keybuf, &record) != 0) {
    rewind(s);
    return -1;
  }
  return record;
}

}  // extern "C"
