// page_reader.cpp - reading an index page by page, for programs that check an
// index rather than use it: TFIPAGE hands out the entries of one page in
// the page image of index.h (the pointer-only entry of an interior page
// counted), without the order and kind checks of the traversal, and
// TFIKEYCMP orders two keys as the index does.  Neither moves the traversal
// position or changes a byte of the file.
#include <cstring>

#include "filelib/core/core.h"
#include "filelib/index/index.h"

namespace tf::ix {
namespace {

// Reads a page as the traversal would, but with only the checks that keep
// the reading itself within bounds (the page inside the file, a count that
// fits): entries that disagree in kind or keys out of order, which the
// traversal refuses, are handed out so that a checker can say what is
// wrong with them.
int readUnchecked(SlotT *s, NNum page, unsigned char *image) {
  PosT at;
  if (page < 1 || page >= s->pages || !pagePosition(s, page, &at)) return -1;
  std::memset(image, 0, imageSize(s));
  int rc = formatOf(s).readPage(s, at, image);
  if (rc != 0 || !countFits(s, image)) return -1;
  std::uint32_t n = countOf(image);
  if (n != 0 && isInterior(image)) setCount(image, n + 1);
  return 0;
}

}  // namespace

// The shortest entry is a 1-byte key behind the child and record numbers.
constexpr std::size_t kMinEntLen = kEntKey + 1;
static_assert((kMaxImage - kImgEntries) / kMinEntLen <= TF_PAGE_ENTRIES,
              "no page image holds more entries than TFIPAGE hands out");
}  // namespace tf::ix

extern "C" {

IntT TFIPAGE(HdlNdx handle, NNum page, NNum *children, RNum *records, ChrP keys) {
  using namespace tf::ix;
  SlotT *s = tf::indexSlotOf(handle);
  if (s == nullptr || children == nullptr || records == nullptr || keys == nullptr)
    return tf::fail(TFE_IPAGE_HANDLE);
  if (page < 1 || page >= s->pages) return tf::fail(TFE_IPAGE_RANGE);
  unsigned char image[kMaxImage];
  if (imageSize(s) > sizeof image || readUnchecked(s, page, image) != 0)
    return tf::fail(TFE_IPAGE_READ);
  std::uint32_t n = countOf(image);
  if (n > TF_PAGE_ENTRIES) return tf::fail(TFE_IPAGE_READ);
  bool interior = n > 0 && isInterior(image);
  for (std::uint32_t i = 1; i <= n; ++i) {
    const unsigned char *e = entryAt(image, s, i);
    children[i - 1] = childOf(e);
    records[i - 1] = recordOf(e);
    ChrP key = keys + static_cast<std::size_t>(i - 1) * s->keylen;
    // The pointer-only entry of an interior page has no key on disk.
    if (interior && i == n)
      std::memset(key, 0, s->keylen);
    else
      std::memcpy(key, e + kEntKey, s->keylen);
  }
  return static_cast<IntT>(n);
}

IntT TFIKEYCMP(HdlNdx handle, ChrP first, ChrP second) {
  SlotT *s = tf::indexSlotOf(handle);
  if (s == nullptr || first == nullptr || second == nullptr) return tf::fail(TFE_IKEYCMP_HANDLE);
  return static_cast<IntT>(tf::ix::compareKeys(s, first, second) + 1);
}

}  // extern "C"
