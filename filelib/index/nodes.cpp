// nodes.cpp - the node path of an open index: one level per tree level, each
// holding at most one page image.  _TFGETNODE makes the current level hold a
// page, writing the changed page it held first; _TFPUTNODE empties every
// level without writing.
//
// A page that cannot be used (page 0, a page not below the page count, a
// page a level above holds, a short or failed read, a count that does not
// fit) is refused with 3002.  A level whose read failed is emptied: its
// buffer holds a mix of two pages and must be neither taken for its old page
// again nor written back.  Its page was written before the read, so nothing
// is lost.
#include <cstring>

#include "filelib/core/core.h"
#include "filelib/index/index.h"

extern "C" {

IntT _TFGETNODE(HdlNdx handle, NNum page) {
  SlotT *s = &TfFile[handle];
  NodeT *level = s->cur;
  if (page < 1 || page >= s->pages) return tf::fail(TFE_NODE_READ);
  if (level->page == page && level->data != nullptr) return 0;
  // In a sound tree a page lies at one depth only.  A page that a level
  // above holds is reached through a cycle, and two levels holding one page
  // would each write their own copy back, losing keys.  A deeper level is
  // off the path of this descent (what an earlier walk, refused or not, left
  // there): it gives the page up, its changes written first, so that damage
  // met once does not refuse every later walk.
  for (NodeT *other = s->first; other <= s->high; ++other) {
    if (other == level || other->page != page || other->data == nullptr) continue;
    if (other < level) return tf::fail(TFE_NODE_READ);
    if ((other->state & TF_NODE_CHANGED) != 0 &&
        tf::ix::writePage(s, other->page, tf::bytes(other->data)) != 0)
      return tf::fail(TFE_NODE_WRITE);
    other->page = 0;
    other->entry = 0;
    other->state = 0;
  }

  if ((level->state & TF_NODE_CHANGED) != 0) {
    if (tf::ix::writePage(s, level->page, tf::bytes(level->data)) != 0)
      return tf::fail(TFE_NODE_WRITE);
  }
  if (level->data == nullptr) {
    level->data = static_cast<ChrP>(ALLOCN(static_cast<DwdT>(tf::ix::imageSize(s))));
    if (level->data == nullptr) {
      // The changed page, if any, is on disk now.
      level->page = 0;
      level->entry = 0;
      level->state = static_cast<BytT>(level->state & tf::ix::kPlaceBits);
      return tf::fail(TFE_NODE_NOMEM);
    }
  }
  if (tf::ix::readPage(s, page, tf::bytes(level->data)) != 0) {
    level->page = 0;
    level->entry = 0;
    level->state = 0;
    return tf::fail(TFE_NODE_READ);
  }
  level->page = page;
  level->entry = 1;
  level->state = TF_NODE_LOADED;
  if (s->high < level) s->high = level;
  return 0;
}

IntT _TFPUTNODE(HdlNdx handle) {
  SlotT *s = &TfFile[handle];
  for (; s->high >= s->first; --s->high) {
    NodeT *level = s->high;
    level->page = 0;
    level->entry = 0;
    FREEN(level->data);
    level->data = nullptr;
    level->state = 0;
  }
  tf::ix::rewind(s);
  return 0;
}

}  // extern "C"
