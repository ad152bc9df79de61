// pages.cpp - moving one page between an index file and a page image, for
// either format: the byte position of a page, the checks every page read
// from a file passes before the layers above use it, and the in-memory
// count of an interior page (its pointer-only entry counted).  The formats'
// own routines (ndx.cpp, ntx.cpp) know the bytes; this file calls them
// through the format's table (format.h).  It also holds the two rules that tie a page to
// the entry above it: what an interior entry holds (separatorFrom), and
// that a leaf ends with the key of the separator that led to it
// (endsWithSeparator).
//
// A page read from a file is refused when its count does not fit, when its
// entries disagree about being interior or leaf (a zeroed child field makes
// an interior entry look like a leaf entry, and its subtree would vanish
// from a walk), when a leaf entry has record number 0 (the same damage to
// the first entry of a page), when an interior entry names a page outside
// the file, or when its keys are out of order.
#include <cstring>
#include <limits>

#include "filelib/core/core.h"
#include "filelib/index/index.h"

namespace tf::ix {

bool pagePosition(const SlotT *s, NNum page, PosT *position) {
  if (page < 0) return false;
  *position = page * static_cast<PosT>(s->pagelen);
  return true;
}

bool pageWithinFormat(const SlotT *s, NNum page) {
  return page >= 0 && page < formatOf(s).maxPages;
}

bool countFits(const SlotT *s, const unsigned char *image) {
  return formatOf(s).countFits(s, image);
}

namespace {

// Whether the n entries of a page agree about being interior or leaf, an
// interior entry names a page of the file and a leaf entry a record (records
// count from 1: a leaf entry with record number 0 is an interior entry
// whose child field was lost; other writers, and this library in a unique
// NDX index, store 0 there).
bool entriesAgree(const SlotT *s, const unsigned char *image, std::uint32_t n, bool interior) {
  for (std::uint32_t i = 1; i <= n; ++i) {
    const unsigned char *e = entryAt(const_cast<unsigned char *>(image), s, i);
    NNum child = childOf(e);
    if (interior ? (child < 1 || child >= s->pages) : child != 0) return false;
    if (!interior && recordOf(e) < 1) return false;
  }
  return true;
}

// Whether the first `keys` keys of a page are in order, as the searches of
// insertion and seek and the traversal within a leaf rely on.  A leaf holds
// no key twice in a unique index and no (key, record) pair twice in any;
// other writers' interior pages may repeat a key with record number 0.
bool keysInOrder(const SlotT *s, const unsigned char *image, std::uint32_t keys, bool interior) {
  const bool unique = (s->flags & TF_FLAG_DUPS) == 0;
  for (std::uint32_t i = 2; i <= keys; ++i) {
    const unsigned char *ea = entryAt(const_cast<unsigned char *>(image), s, i - 1);
    const unsigned char *eb = ea + s->entlen;
    int c = compareKeys(s, ea + kEntKey, eb + kEntKey);
    // Numbers that compare equal without being the same bytes (0 and -0,
    // two NaNs) are not the same key.
    if (c == 0 && std::memcmp(ea + kEntKey, eb + kEntKey, s->keylen) != 0) continue;
    if (c > 0) return false;
    if (c == 0 && !interior && (unique || recordOf(ea) == recordOf(eb))) return false;
  }
  return true;
}

}  // namespace

int readPage(SlotT *s, NNum page, unsigned char *image) {
  PosT at;
  if (page < 1 || page >= s->pages || !pagePosition(s, page, &at)) return -1;
  std::memset(image, 0, imageSize(s));
  int rc = formatOf(s).readPage(s, at, image);
  if (rc != 0) return -1;
  if (!countFits(s, image)) return -1;
  std::uint32_t n = countOf(image);
  if (n == 0) return 0;
  const bool interior = isInterior(image);
  if (interior) setCount(image, ++n);
  return entriesAgree(s, image, n, interior) &&
                 keysInOrder(s, image, interior ? n - 1 : n, interior)
             ? 0
             : -1;
}

bool endsWithSeparator(const SlotT *s, const NodeT *leaf) {
  const unsigned char *leafImg = tf::bytes(leaf->data);
  const std::uint32_t ln = countOf(leafImg);
  for (const NodeT *level = leaf - 1; level >= s->first; --level) {
    if (level->data == nullptr) return true;
    unsigned char *img = tf::bytes(level->data);
    const long n = static_cast<long>(countOf(img));
    if (level->entry < 1 || level->entry > n) return true;  // no entry followed
    if (level->entry == n) continue;                        // pointer-only: look higher
    if (ln == 0) return false;                              // an empty leaf under a separator
    const unsigned char *sep = entryAt(img, s, level->entry);
    const unsigned char *last = entryAt(const_cast<unsigned char *>(leafImg), s, ln);
    return std::memcmp(sep + kEntKey, last + kEntKey, s->keylen) == 0;
  }
  return true;  // the rightmost path: no separator bounds this leaf
}

namespace {

// The pages of the subtree left of the path, read by leftNeighbourEnds;
// pages off the path are never held changed by a level.
thread_local unsigned char neighbour[kMaxImage];

}  // namespace

bool leftNeighbourEnds(SlotT *s, const NodeT *leaf) {
  for (const NodeT *level = leaf - 1; level >= s->first; --level) {
    if (level->data == nullptr || level->entry < 2) continue;  // leftmost below here
    unsigned char *img = tf::bytes(level->data);
    if (level->entry > static_cast<long>(countOf(img))) return true;
    const unsigned char *sep = entryAt(img, s, level->entry - 1);
    NNum page = childOf(sep);
    const long depth = leaf - level;
    for (long d = 1; d <= depth; ++d) {
      if (readPage(s, page, neighbour) != 0) return false;
      const std::uint32_t m = countOf(neighbour);
      if (m == 0) return false;
      const unsigned char *e = entryAt(neighbour, s, m);
      const bool isLeaf = childOf(e) == 0;
      if (isLeaf != (d == depth)) return false;  // a leaf at another depth
      if (isLeaf) return std::memcmp(e + kEntKey, sep + kEntKey, s->keylen) == 0;
      page = childOf(e);
    }
    return false;
  }
  return true;  // the leftmost leaf
}

namespace {

// The pages of a subtree's rightmost path, read by lastRecordUnder.
thread_local unsigned char subtreePage[kMaxImage];

const unsigned char *heldOrRead(SlotT *s, NNum page) {
  for (const NodeT *l = s->first; l <= s->high; ++l)
    if (l->data != nullptr && l->page == page) return tf::bytes(l->data);
  return readPage(s, page, subtreePage) == 0 ? subtreePage : nullptr;
}

}  // namespace

RNum lastRecordUnder(SlotT *s, NNum page) {
  for (int depth = 0; depth < TF_NODE_LEVELS; ++depth) {
    const unsigned char *image = heldOrRead(s, page);
    if (image == nullptr || countOf(image) == 0) return 0;
    const unsigned char *e = entryAt(const_cast<unsigned char *>(image), s, countOf(image));
    if (childOf(e) == 0) return recordOf(e);
    page = childOf(e);
  }
  return 0;
}

void separatorFrom(const SlotT *s, unsigned char *dst, const unsigned char *src, NNum child) {
  if (dst != src) tf::moveBytes(dst, src, s->entlen);
  putLE32n(dst + kEntChild, child);
  if (!separatorsCarryRecords(s)) putLE32n(dst + kEntRecord, 0);
}

int writePage(SlotT *s, NNum page, unsigned char *image) {
  PosT at;
  if (!pageWithinFormat(s, page) || !pagePosition(s, page, &at)) return tf::fail(TFE_IPAGE_LIMIT);
  std::uint32_t n = countOf(image);
  bool lower = n > 0 && isInterior(image);
  if (lower) setCount(image, n - 1);
  int rc = formatOf(s).writePage(s, at, image);
  if (lower) setCount(image, n);
  return rc;
}

}  // namespace tf::ix
