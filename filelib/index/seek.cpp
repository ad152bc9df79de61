// seek.cpp - finding a key: TFISEEK positions an index, in either format,
// at the first entry whose key is not before a given key (or a prefix of
// one), in one descent from the root.  In each page it follows the first
// entry whose key is not before the sought key: every subtree before that
// entry ends with a key before it, and that entry's subtree ends with its
// own key, which is not.  When no entry of a page qualifies, the pointer-
// only entry leads on; a leaf with no such entry is then the rightmost one,
// and every key is before the sought one.
//
// The descent relies on what it checks: pages that are all leaf or all
// interior, in key order, with children inside the file (pages.cpp), no
// page twice on the path (nodes.cpp), a leaf that ends with the key of the
// separator that led to it and, when the result is a leaf's first entry,
// a leaf before it that ends with the separator between the two.  Damage is refused with 3002; the path is left as it is and
// the rewind bit set, as after a failed traversal step (traverse.cpp).
#include <cstring>

#include "filelib/core/core.h"
#include "filelib/index/index.h"

namespace {

using namespace tf::ix;

// Whether an entry's key orders before the sought key over `length` bytes.
bool before(const SlotT *s, const unsigned char *e, ChrP key, LenT length) {
  return compareKeys(e + kEntKey, tf::bytes(key), length, s->keytype != 0) < 0;
}

int refuse(SlotT *s, int code) {
  rewind(s);
  return tf::fail(code);
}

}  // namespace

extern "C" {

RNum TFISEEK(HdlNdx handle, ChrP key, LenT length, ChrP keybuf) {
  TfErr = 0;
  SlotT *s = tf::indexSlotOf(handle);
  if (s == nullptr) return tf::fail(TFE_ISEEK_HANDLE);
  if (length < 1 || length > s->keylen || (s->keytype != 0 && length != s->keylen))
    return tf::fail(TFE_ISEEK_LENGTH);
  if (TfFlushGet != 0) _TFIFLUSH(handle);
  startRun(handle);
  return formatOf(s).tree->seek(handle, key, length, keybuf);
}

}  // extern "C"

RNum tf::ix::ownSeek(HdlNdx handle, ChrP key, LenT length, ChrP keybuf) {
  SlotT *s = &TfFile[handle];
  s->cur = s->first;
  s->first->state = static_cast<BytT>(s->first->state & ~kPlaceBits);
  NNum page = s->root;
  for (;;) {
    if (_TFGETNODE(handle, page) != 0) return refuse(s, TfErr);
    NodeT *level = s->cur;
    unsigned char *img = tf::bytes(level->data);
    const long n = static_cast<long>(countOf(img));
    const bool interior = n > 0 && isInterior(img);
    const long keys = interior ? n - 1 : n;
    long i = 1;
    while (i <= keys && before(s, entryAt(img, s, i), key, length)) ++i;
    level->entry = static_cast<IntT>(i);
    if (interior) {
      if (isDeepest(s, level)) return refuse(s, TFE_NODE_READ);
      page = childOf(entryAt(img, s, i));
      ++s->cur;
      continue;
    }
    if (!endsWithSeparator(s, level)) return refuse(s, TFE_NODE_READ);
    if (i == 1 && !leftNeighbourEnds(s, level)) return refuse(s, TFE_NODE_READ);
    s->pos = level;
    if (i > n) {
      restAtEnd(s);
      return 0;
    }
    const unsigned char *e = entryAt(img, s, i);
    RNum record = recordOf(e);
    if (record < 1) return refuse(s, TFE_IDESCEND_EMPTY);
    std::memcpy(keybuf, e + kEntKey, s->keylen);
    keybuf[s->keylen] = '\0';
    s->cur = s->first;
    return record;
  }
}
