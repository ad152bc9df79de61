// pages.cpp - moving one page between an index file and a page image, for
// either format: the byte position of a page, the checks every page read
// from a file passes before the layers above use it, and the in-memory
// count of an interior page (its pointer-only entry counted).  The formats'
// own routines (ndx.cpp, ntx.cpp) know the bytes; this file chooses between
// them by the slot's kind.
#include <cstring>
#include <limits>

#include "filelib/core/core.h"
#include "filelib/index/index.h"

namespace tf::ix {

bool pagePosition(const SlotT *s, NNum page, PosT *position) {
  if (page < 0) return false;
  std::int64_t at = static_cast<std::int64_t>(page) * s->pagelen;
  if (at + s->pagelen > std::numeric_limits<PosT>::max()) return false;
  *position = static_cast<PosT>(at);
  return true;
}

bool countFits(const SlotT *s, const unsigned char *image) {
  std::uint32_t n = countOf(image);
  if (n == 0) return true;
  if (s->kind == TF_KIND_NTX) return n <= s->maxent;
  // NDX: the entries, and for an interior page the child field of its
  // pointer-only entry, lie within the page.
  std::uint64_t used = kImgEntries + static_cast<std::uint64_t>(n) * s->entlen;
  if (isInterior(image)) used += kTrail;
  return used <= s->pagelen;
}

namespace {

int readNdx(SlotT *s, PosT at, unsigned char *image) {
  LngT got = TFLREAD(s->oshandle, at, image, s->pagelen);
  if (got != s->pagelen) return -1;
  return 0;
}

}  // namespace

int readPage(SlotT *s, NNum page, unsigned char *image) {
  PosT at;
  if (page < 1 || page >= s->pages || !pagePosition(s, page, &at)) return -1;
  std::memset(image, 0, imageSize(s));
  int rc = s->kind == TF_KIND_NTX ? _NTXGETPAGE(s, at, reinterpret_cast<ChrP>(image))
                                  : readNdx(s, at, image);
  if (rc != 0) return -1;
  if (!countFits(s, image)) return -1;
  std::uint32_t n = countOf(image);
  if (n != 0 && isInterior(image)) setCount(image, n + 1);
  return 0;
}

bool repeatsLastLeaf(const SlotT *s, const NodeT *level, const NodeT *leaf) {
  auto usable = [](const NodeT *l) {
    return l->data != nullptr && l->page != 0 && (l->state & TF_NODE_LOADED) != 0;
  };
  if (s->kind != TF_KIND_NTX || !usable(level) || !usable(leaf)) return true;
  unsigned char *img = tf::bytes(level->data);
  long n = static_cast<long>(countOf(img));
  if (level->entry < 1 || level->entry >= n) return true;  // pointer-only
  unsigned char *leafImg = tf::bytes(leaf->data);
  std::uint32_t ln = countOf(leafImg);
  if (ln == 0) return true;
  const unsigned char *a = entryAt(img, s, level->entry);
  const unsigned char *b = entryAt(leafImg, s, ln);
  // A unique index routes by keys alone; its separators may carry 0.
  bool records = (s->flags & TF_FLAG_DUPS) == 0 || recordOf(a) == recordOf(b);
  return records && std::memcmp(a + kEntKey, b + kEntKey, s->keylen) == 0;
}

int writePage(SlotT *s, NNum page, unsigned char *image) {
  PosT at;
  if (!pagePosition(s, page, &at)) return tf::fail(TFE_LWRITE_SEEK);
  std::uint32_t n = countOf(image);
  bool lower = n > 0 && isInterior(image);
  if (lower) setCount(image, n - 1);
  ChrP raw = reinterpret_cast<ChrP>(image);
  int rc = s->kind == TF_KIND_NTX ? _NTXPUTPAGE(s, at, raw) : _NDXPUTPAGE(s, at, raw);
  if (lower) setCount(image, n);
  return rc;
}

}  // namespace tf::ix
