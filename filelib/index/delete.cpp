// delete.cpp - removing one entry, a key with its record number, from an
// open index in either format (TFIDELKEY).
//
// The tree keeps the shape insertion gives it: every interior entry but the
// last carries the key of the last leaf entry of its child's subtree (and
// its record number in NTX; 0 in NDX), all leaves lie at one depth.  Removing an entry therefore
//   - rewrites the one separator above that named the leaf's last entry,
//     when the last entry of a leaf goes;
//   - takes a leaf that becomes empty out of its parent (leaves are never
//     merged: a leaf of one entry is a sound page);
//   - merges an interior page left with a single child (neither format can
//     store it: the page would read as an empty leaf) with a neighbour under
//     the same parent, or, when the neighbour is full, moves one child over
//     from it;
//   - lets a root left with one child give way to that child, so the tree
//     loses a level.
//
// Pages that fall out of use (an emptied leaf, a neighbour merged away, an
// old root, the old copy of a neighbour that gave a child) stay in the file,
// unreferenced, until the index is rebuilt; the page count never goes down.
//
// A deletion is all or nothing.  Everything that can fail comes first: the
// descent, reading every neighbour a merge needs, and writing the one page
// that a move of a child changes; that page is written as a new page past
// the last one, so the old tree on disk is untouched.  Only then do the page
// images of the node path change, in memory, by steps that cannot fail; they
// reach the file with the next flush, like insertion's.  A failure thus
// leaves the index as it was, changed pages of earlier calls included.
//
// Afterwards the node path designates the place of the removed entry: the
// next TFIGETNXT returns the entry that followed it (0 when it was the last)
// and the next TFIGETPRV the entry before it (0 when it was the first), so
// a walk in either direction may delete the entry it just returned and go
// on.  The plan and
// the page buffers of a deletion are module-wide, like insertion's: one
// deletion runs at a time.
#include <cstring>

#include "filelib/core/core.h"
#include "filelib/index/index.h"

namespace {

using namespace tf::ix;

// What happens to the page of one level of the path, decided before any
// page changes.
struct LevelPlan {
  bool underflow;  // left with one child: merges or takes a child over
  bool left;       // the neighbour is the entry before in the parent
  bool merge;      // merges (else takes one child from the neighbour)
  NNum neighbour;
};

struct Plan {
  LevelPlan level[TF_NODE_LEVELS];
  bool leafGone;  // the leaf empties and leaves its parent
  bool collapse;  // the root is left with one child
  NNum newPage;   // the neighbour's copy after a move, 0 when none
};

thread_local Plan plan;
// Neighbour pages read for the plan, per level.
thread_local unsigned char neighbours[TF_NODE_LEVELS][kMaxImage];
// A merged page as it is built.
thread_local unsigned char merged[kMaxImage];

std::size_t idx(const SlotT *s, const NodeT *level) {
  return static_cast<std::size_t>(levelOf(s, level) - 1);
}
unsigned char *img(const NodeT *level) { return tf::bytes(level->data); }
long count(const unsigned char *image) { return static_cast<long>(countOf(image)); }

void markChanged(NodeT *level) { level->state = static_cast<BytT>(level->state | TF_NODE_CHANGED); }

// Puts the separator of `from` (its key, and its record number where
// separatorsCarryRecords says so, else 0) into interior entry `to`, keeping
// its child.
void copySeparator(const SlotT *s, unsigned char *to, const unsigned char *from) {
  std::memmove(to + kEntKey, from + kEntKey, s->keylen);
  tf::putLE32n(to + kEntRecord, separatorsCarryRecords(s) ? recordOf(from) : 0);
}

bool onPath(const SlotT *s, NNum page) {
  for (const NodeT *l = s->first; l <= s->high; ++l)
    if (l->data != nullptr && l->page == page) return true;
  return false;
}

// Key order alone: whether key a comes after key b.
bool keyAfter(const SlotT *s, const unsigned char *a, const unsigned char *b) {
  return compareKeys(s, a, b) > 0;
}

// Whether a page lies between the separators that led to it: none of its
// keys before the one in front of its entry in the parent (`low`), none
// after the entry's own (`high`), and a leaf ending with it.
bool withinBounds(const SlotT *s, unsigned char *image, bool interior, const unsigned char *low,
                  const unsigned char *high) {
  long n = count(image);
  long keys = interior ? n - 1 : n;
  if (keys < 1) return interior || high == nullptr;
  const unsigned char *first = entryAt(image, s, 1) + kEntKey;
  const unsigned char *last = entryAt(image, s, keys) + kEntKey;
  if (low != nullptr && keyAfter(s, low, first)) return false;
  if (high == nullptr) return true;
  if (!interior) return std::memcmp(last, high, s->keylen) == 0;
  return !keyAfter(s, last, high);
}

// Descends from the root to the leaf holding (key, record), leaving each
// level at the entry followed, and checks on the way that each page lies
// between the separators that led to it, so that damage is reported
// rather than taken for a missing entry.  With `exact`, the entry must be
// there and its leaf level is returned; without, the leaf level is left
// just before the place of (key, record).  Null on failure, with the code
// set.
NodeT *descend(HdlNdx handle, ChrP key, RNum record, bool exact) {
  SlotT *s = &TfFile[handle];
  NNum page = s->root;
  const unsigned char *low = nullptr;   // key of the separator before the path
  const unsigned char *high = nullptr;  // key of the lowest separator on it
  for (NodeT *level = s->first;; ++level) {
    s->cur = level;
    if (_TFGETNODE(handle, page) != 0) return nullptr;
    unsigned char *image = img(level);
    long n = count(image);
    bool interior = n != 0 && isInterior(image);
    // Every page read is all leaf or all interior (readPage refuses a page
    // that mixes them); what it cannot see is a page out of its place.
    if (!withinBounds(s, image, interior, low, high)) return tf::failNull<NodeT>(TFE_NODE_READ);
    ChrP cursor = reinterpret_cast<ChrP>(image + kImgEntries);
    BytT verdict = kAfterAll;
    IntT p =
        TFPAGESEEK(handle, &cursor, record, key, static_cast<IntT>(interior ? n - 1 : n), &verdict);
    if (!interior) {
      if (!exact) {
        level->entry = static_cast<IntT>(p - 1);
        return level;
      }
      bool found = p <= n && (verdict == kSame ||
                              (verdict == kDuplicate && recordOf(entryAt(image, s, p)) == record));
      if (!found) return tf::failNull<NodeT>(TFE_IDELKEY_MISSING);
      level->entry = p;
      return level;
    }
    level->entry = p;
    if (p > 1) low = entryAt(image, s, p - 1) + kEntKey;
    if (p < n) high = entryAt(image, s, p) + kEntKey;
    if (isDeepest(s, level)) return tf::failNull<NodeT>(TFE_NODE_READ);
    page = childOf(entryAt(image, s, p));
  }
}

// Reads the neighbour of the interior page of `level` for a merge or a move
// and checks that it can take part: an interior page off the path.
int readNeighbour(SlotT *s, NodeT *level) {
  NodeT *parent = level - 1;
  LevelPlan &lp = plan.level[idx(s, level)];
  long e = parent->entry;
  lp.underflow = true;
  lp.left = e > 1;
  lp.neighbour = childOf(entryAt(img(parent), s, lp.left ? e - 1 : e + 1));
  unsigned char *image = neighbours[idx(s, level)];
  if (onPath(s, lp.neighbour) || readPage(s, lp.neighbour, image) != 0 || count(image) < 2 ||
      !isInterior(image))
    return tf::fail(TFE_IDELKEY_NEIGHBOUR);
  lp.merge = count(image) + 1 <= s->maxent;
  return 0;
}

// Decides, from the leaf up, what each level's page undergoes; reads the
// neighbours that takes.  Changes nothing.
int makePlan(SlotT *s, NodeT *leaf) {
  plan.leafGone = plan.collapse = false;
  plan.newPage = 0;
  for (NodeT *l = s->first; l <= leaf; ++l) plan.level[idx(s, l)] = LevelPlan{};
  if (count(img(leaf)) > 1 || leaf == s->first) return 0;
  plan.leafGone = true;
  NodeT *level = leaf - 1;
  long lost = level->entry;  // the entry this level's page loses
  for (;; --level) {
    unsigned char *image = img(level);
    if (count(image) - 1 >= 2) return 0;
    if (level == s->first) {
      // The child that becomes the root (after a merge below, the merged
      // page; else the other child) must be a page the header can name.
      NNum child = childOf(entryAt(image, s, lost == 1 ? 2 : 1));
      if (lost == level->entry && (child < 1 || child >= s->pages || child == s->root))
        return tf::fail(TFE_NODE_READ);
      plan.collapse = true;
      return 0;
    }
    if (readNeighbour(s, level) != 0) return -1;
    const LevelPlan &lp = plan.level[idx(s, level)];
    if (!lp.merge) return 0;
    lost = lp.left ? (level - 1)->entry - 1 : (level - 1)->entry;
  }
}

// Writes the neighbour that gives a child to the page of `level` as a new
// page without that child.  The old neighbour stays as it was on disk.
int writeGiver(SlotT *s, NodeT *level) {
  const LevelPlan &lp = plan.level[idx(s, level)];
  unsigned char copy[kMaxImage];
  std::memcpy(copy, neighbours[idx(s, level)], imageSize(s));
  removeEntry(s, copy, lp.left ? count(copy) : 1);
  plan.newPage = s->pages;
  if (writePage(s, plan.newPage, copy) != 0) return tf::fail(TFE_IDELKEY_WRITE);
  return 0;
}

// The separator change a removal makes: when the entry removed from `level`
// was its page's last, the subtree's last leaf entry is now the one before,
// and the lowest separator above that names it takes its place.
void updateSeparator(SlotT *s, NodeT *level, long removed) {
  unsigned char *image = img(level);
  long n = count(image);
  if (removed != n || n < 2) return;
  const unsigned char *value = entryAt(image, s, n - 1);
  for (NodeT *up = level - 1; up >= s->first; --up) {
    unsigned char *u = img(up);
    if (up->entry < count(u)) {
      copySeparator(s, entryAt(u, s, up->entry), value);
      markChanged(up);
      return;
    }
  }
}

// The page of `level` holds one child: merge it with its neighbour or take
// one child over.  Returns the entry its parent loses, 0 for none.
long mendUnderflow(SlotT *s, NodeT *level) {
  const LevelPlan &lp = plan.level[idx(s, level)];
  NodeT *parent = level - 1;
  unsigned char *g = img(parent);
  unsigned char *p = img(level);
  unsigned char *q = neighbours[idx(s, level)];
  const long e = parent->entry;
  const long m = count(q);
  const std::size_t size = imageSize(s);
  const std::size_t ent = s->entlen;
  std::memset(merged, 0, size);
  long lost = 0;
  if (lp.left) {
    // The neighbour's entries come first; its last entry becomes an
    // ordinary one and takes the separator the parent held for it.
    long moved = lp.merge ? m : 1;
    std::memcpy(entryAt(merged, s, 1), entryAt(q, s, m - moved + 1), moved * ent);
    copySeparator(s, entryAt(merged, s, moved), entryAt(g, s, e - 1));
    std::memcpy(entryAt(merged, s, moved + 1), entryAt(p, s, 1), ent + kTrail);
    setCount(merged, static_cast<std::uint32_t>(moved + 1));
    level->entry = static_cast<IntT>(moved + 1);
    if (lp.merge) {
      lost = e - 1;
    } else {
      unsigned char *sep = entryAt(g, s, e - 1);
      copySeparator(s, sep, entryAt(q, s, m - 1));
      tf::putLE32n(sep + kEntChild, plan.newPage);
    }
  } else {
    // The page's one entry comes first and takes the separator the parent
    // held for the page; the neighbour's entries follow.
    long moved = lp.merge ? m : 1;
    std::memcpy(entryAt(merged, s, 1), entryAt(p, s, 1), ent);
    copySeparator(s, entryAt(merged, s, 1), entryAt(g, s, e));
    std::memcpy(entryAt(merged, s, 2), entryAt(q, s, 1), moved * ent + (lp.merge ? kTrail : 0));
    setCount(merged, static_cast<std::uint32_t>(moved + 1));
    level->entry = 1;
    if (lp.merge) {
      tf::putLE32n(entryAt(g, s, e + 1) + kEntChild, level->page);
      lost = e;
    } else {
      copySeparator(s, entryAt(g, s, e), entryAt(q, s, 1));
      tf::putLE32n(entryAt(g, s, e + 1) + kEntChild, plan.newPage);
    }
  }
  std::memcpy(p, merged, size);
  markChanged(level);
  markChanged(parent);
  return lost;
}

// The root holds one child: the child becomes the root and the path loses
// its first level.
void collapseRoot(SlotT *s) {
  NodeT *root = s->first;
  s->root = childOf(entryAt(img(root), s, 1));
  FREEN(root->data);
  for (NodeT *l = s->first; l < s->high; ++l) l[0] = l[1];
  *s->high = NodeT{0, 0, 0, nullptr};
  --s->high;
  s->first->state = static_cast<BytT>(s->first->state & ~(TF_NODE_END | TF_NODE_REWIND));
}

// Applies the plan to the page images of the path.  Nothing here fails.
void apply(SlotT *s, NodeT *leaf) {
  long removed = leaf->entry;
  NodeT *level = leaf;
  if (plan.leafGone) {
    // The emptied leaf leaves the path: its page is out of use.
    leaf->page = 0;
    leaf->entry = 0;
    leaf->state = 0;
    level = leaf - 1;
    removed = level->entry;
  }
  updateSeparator(s, level, removed);
  for (;;) {
    removeEntry(s, img(level), removed);
    markChanged(level);
    if (level == s->first || !plan.level[idx(s, level)].underflow) break;
    removed = mendUnderflow(s, level);
    if (removed == 0) break;
    --level;
  }
  if (plan.collapse) collapseRoot(s);
  if (plan.newPage != 0) s->pages = plan.newPage + 1;
}

}  // namespace

extern "C" {

IntT TFIDELKEY(HdlNdx handle, ChrP key, RNum record) {
  TfErr = 0;
  SlotT *s = tf::indexSlotOf(handle);
  if (s == nullptr) return tf::fail(TFE_IDELKEY_HANDLE);
  if (record < 1) {
    rewind(s);
    return tf::fail(TFE_IDELKEY_MISSING);
  }
  if (lockForChange(handle, s) != 0) return -1;
  startRun(handle);
  return formatOf(s).tree->remove(handle, key, record);
}

}  // extern "C"

IntT tf::ix::ownRemove(HdlNdx handle, ChrP key, RNum record) {
  SlotT *s = &TfFile[handle];
  s->cur = s->pos = s->first;
  s->first->state = static_cast<BytT>(s->first->state & ~kPlaceBits);
  NodeT *leaf = descend(handle, key, record, true);
  if (leaf == nullptr || makePlan(s, leaf) != 0) {
    rewind(s);
    return -1;
  }
  for (NodeT *l = leaf - 1; l > s->first; --l) {
    const LevelPlan &lp = plan.level[idx(s, l)];
    if (lp.underflow && !lp.merge && writeGiver(s, l) != 0) {
      rewind(s);
      return -1;
    }
  }
  apply(s, leaf);

  // The path now ends just before the removed entry's place; a failure to
  // read it again loses only the position, which the next step starts over.
  NodeT *at = descend(handle, key, record, false);
  if (at == nullptr) {
    rewind(s);
    TfErr = TFE_IDELKEY_POSITION;
    return 0;
  }
  s->pos = at;
  s->cur = s->first;
  s->first->state = static_cast<BytT>(s->first->state | kNodeGap);
  if (TfAutoFlush != 0) _TFIFLUSH(handle);
  return 0;
}
