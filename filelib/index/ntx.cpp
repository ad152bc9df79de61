// ntx.cpp - the NTX index format: 1024-byte pages, page 0 the header, every
// other page one node.  Pages refer to each other by byte offset and start
// with a table of entry offsets, so a page is converted on its way between
// file and page image.  This file writes a new file (_NTXCRT), reads the
// header into an open slot (_NTXOPN), rewrites the root offset (_NTXHDR), and
// reads (_NTXGETPAGE) and writes (_NTXPUTPAGE) one page.  The page count is
// the file length in pages.
//
// Header (page 0):
//
//   OFFSET  SIZE  DESCRIPTION
//   0       2     signature, 6
//   2       2     version, 1
//   4       4     byte offset of the root page
//   8       4     head of a free-page list, 0, never changed
//   12      2     entry length: key length + 8
//   14      2     key length
//   16      2     decimals of a numeric key, 0
//   18      2     maximum keys in a page: 1022 / (key length + 10) - 2
//   20      2     half of the maximum
//   22      256   key expression, NUL-terminated, at most 255 characters
//   278     2     unique flag: 1 every key unique, 0 duplicates accepted
//   280     -     zero
//
// Node page:
//
//   OFFSET  SIZE              DESCRIPTION
//   0       2                 number of keys in the page
//   2       2 * (max + 1)     offset of entry i + 1: T + i * entry length
//   T       entlen * stored   entries in key order: child byte offset (4),
//                             record number (4), key; T = 2 * (max + 2)
//   after   -                 zero
//
// A leaf with n keys stores n + 1 entries while n is below the maximum; an
// interior page stores its n keys and the pointer-only entry, n + 1 always.
// This library writes the offset table in storage order and reads only
// pages that carry exactly that table: other writers permute it after
// insertions, and such a page is refused rather than read in a wrong order.
#include <cstring>

#include "filelib/core/core.h"
#include "filelib/index/index.h"
#include "filelib/index/rebuild.h"

namespace {

constexpr std::size_t kHdrSignature = 0;
constexpr std::size_t kHdrVersion = 2;
constexpr std::size_t kHdrRoot = 4;
constexpr std::size_t kHdrFreeList = 8;
constexpr std::size_t kHdrEntLen = 12;
constexpr std::size_t kHdrKeyLen = 14;
constexpr std::size_t kHdrDecimals = 16;
constexpr std::size_t kHdrMaxKeys = 18;
constexpr std::size_t kHdrHalf = 20;
constexpr std::size_t kHdrExpr = 22;
constexpr std::size_t kHdrUnique = 278;
constexpr std::size_t kHdrRest = 280;
constexpr std::size_t kExprMax = 255;
constexpr std::uint16_t kSignature = 6;
constexpr std::uint16_t kVersion = 1;
static_assert(kHdrFreeList + 4 == kHdrEntLen && kHdrDecimals + 2 == kHdrMaxKeys);
static_assert(kHdrExpr + kExprMax + 1 == kHdrUnique && kHdrUnique + 2 == kHdrRest);

constexpr std::size_t kPageLen = tf::ix::kNtxPageLen;
constexpr std::size_t kPageCount = 0;
constexpr std::size_t kPageOffsets = 2;

// The page buffer of a write: offset table and entries, built whole so that
// a page goes to the file in one transfer.
unsigned char pageOut[kPageLen];

std::size_t tableSize(unsigned maxent) { return 2u * (maxent + 2u); }

// Entries stored for a page of n keys.
std::size_t storedEntries(const SlotT *s, std::size_t n, bool interior) {
  return (interior || n < s->maxent) ? n + 1 : n;
}

// The read or written offset table of a page must describe this layout.
bool layoutFits(unsigned maxent, unsigned entlen) {
  return tableSize(maxent) + (maxent + 1u) * entlen <= kPageLen;
}

}  // namespace

namespace tf::ix {

int ntxCreateArgs(FlgT dups, const char *expr) {
  if (expr == nullptr || std::strlen(expr) > kExprMax) return TFE_ICREATE_EXPR;
  if (dups > 1) return TFE_ICREATE_DUPS;
  return 0;
}

// What a rebuild needs from a header of `length` bytes; the root offset
// is not read, so that an index damaged there can still be rebuilt.
bool ntxShape(const unsigned char *hdr, std::size_t length, IndexShape *out) {
  if (length < kHdrRest) return false;
  unsigned keylen = getLE16(hdr + kHdrKeyLen);
  if (keylen < 1 || keylen > static_cast<unsigned>(kMaxKeyLen)) return false;
  if (!copyExpression(hdr + kHdrExpr, kExprMax, out->expr)) return false;
  out->format = 1;
  out->keylen = static_cast<BytT>(keylen);
  out->keytype = 0;
  out->dups = getLE16(hdr + kHdrUnique) == 0;
  return true;
}

}  // namespace tf::ix

extern "C" {

IntT _NTXCRT(ChrP name, BytT keylen, FlgT dups, ChrP expr) {
  int bad = tf::ix::ntxCreateArgs(dups, expr);
  if (bad != 0) return tf::fail(bad);
  unsigned maxent = 1022u / (keylen + 10u) - 2u;
  unsigned char hdr[kPageLen] = {};
  tf::putLE16(hdr + kHdrSignature, kSignature);
  tf::putLE16(hdr + kHdrVersion, kVersion);
  tf::putLE32(hdr + kHdrRoot, kPageLen);
  tf::putLE32(hdr + kHdrFreeList, 0);
  tf::putLE16(hdr + kHdrEntLen, static_cast<std::uint16_t>(keylen + 8u));
  tf::putLE16(hdr + kHdrKeyLen, keylen);
  tf::putLE16(hdr + kHdrDecimals, 0);
  tf::putLE16(hdr + kHdrMaxKeys, static_cast<std::uint16_t>(maxent));
  tf::putLE16(hdr + kHdrHalf, static_cast<std::uint16_t>(maxent / 2));
  std::memcpy(hdr + kHdrExpr, expr, std::strlen(expr) + 1);
  tf::putLE16(hdr + kHdrUnique, dups == 0 ? 1 : 0);

  return tf::ix::writeNewIndex(name, hdr, kPageLen);
}

IntT _NTXOPN(HdlNdx handle) {
  SlotT *s = &TfFile[handle];
  s->kind = TF_KIND_NTX;
  s->flags = static_cast<FlgT>(s->flags & ~TF_FLAG_HDRCHANGED);
  unsigned char hdr[kPageLen] = {};
  PosT length = -1;
  if (TFLREAD(s->oshandle, 0, hdr, kPageLen) >= 0) length = TFLFLEN(s->oshandle);
  unsigned keylen = tf::getLE16(hdr + kHdrKeyLen);
  unsigned maxent = tf::getLE16(hdr + kHdrMaxKeys);
  unsigned entlen = tf::getLE16(hdr + kHdrEntLen);
  NNum root = static_cast<NNum>(tf::getLE32(hdr + kHdrRoot) / kPageLen);
  NNum pages = length < 0 ? 0 : static_cast<NNum>(length / static_cast<PosT>(kPageLen));
  bool fits = entlen == keylen + tf::ix::kEntKey && layoutFits(maxent, entlen);
  if (length < 0 || !tf::ix::headerPlausible(keylen, entlen, maxent, fits, root, pages)) {
    TFLCLOSE(s->oshandle);
    return tf::fail(TFE_IOPEN_HEADER);
  }
  s->pagelen = kPageLen;
  s->root = s->hdrroot = root;
  s->pages = s->hdrpages = pages;
  s->keytype = 0;
  s->keylen = static_cast<BytT>(keylen);
  s->entlen = static_cast<BytT>(entlen);
  s->maxent = static_cast<BytT>(maxent);
  return tf::ix::finishOpen(s, tf::getLE16(hdr + kHdrUnique) == 0, hdr + kHdrExpr,
                            kPageLen - kHdrExpr);
}

IntT _NTXHDR(HdlNdx handle) {
  SlotT *s = &TfFile[handle];
  if (s->root == s->hdrroot && s->pages == s->hdrpages) return 0;
  unsigned char hdr[kPageLen] = {};
  if (TFLREAD(s->oshandle, 0, hdr, kPageLen) < 0) return tf::fail(TFE_IHDR_READ);
  tf::putLE32(hdr + kHdrRoot, static_cast<std::uint32_t>(s->root) * kPageLen);
  if (TFLWRITE(s->oshandle, 0, hdr, kPageLen) != static_cast<LngT>(kPageLen))
    return tf::fail(TFE_IHDR_WRITE);
  return 0;
}

IntT _NTXGETPAGE(SlotT *slot, PosT position, ChrP image) {
  unsigned char *img = tf::bytes(image);
  if (TFLREAD(slot->oshandle, position, img, kPageLen) != static_cast<LngT>(kPageLen)) return -1;
  std::size_t n = tf::getLE16(img + kPageCount);
  std::size_t size = tf::ix::imageSize(slot);
  if (n == 0) {
    std::memset(img, 0, size);
    return 0;
  }
  if (n > slot->maxent) return -1;
  const std::size_t table = tableSize(slot->maxent);
  for (std::size_t i = 0; i <= slot->maxent; ++i) {
    if (tf::getLE16(img + kPageOffsets + 2 * i) != table + i * slot->entlen) return -1;
  }
  bool interior = tf::getLE32(img + table) >= kPageLen;
  std::size_t stored = storedEntries(slot, n, interior);
  std::size_t bytes = stored * slot->entlen;
  tf::moveBytes(img + tf::ix::kImgEntries, img + table, static_cast<LenT>(bytes));
  std::memset(img + tf::ix::kImgEntries + bytes, 0, size - tf::ix::kImgEntries - bytes);
  tf::ix::setCount(img, static_cast<std::uint32_t>(n));
  for (std::size_t i = 1; i <= stored; ++i) {
    unsigned char *e = tf::ix::entryAt(img, slot, static_cast<long>(i));
    std::uint32_t offset = tf::getLE32(e + tf::ix::kEntChild);
    tf::putLE32(e + tf::ix::kEntChild, offset >= kPageLen ? offset / kPageLen : 0);
  }
  return 0;
}

IntT _NTXPUTPAGE(SlotT *slot, PosT position, ChrP image) {
  unsigned char *img = tf::bytes(image);
  std::size_t n = tf::ix::countOf(img);
  const std::size_t table = tableSize(slot->maxent);
  bool interior = tf::ix::isInterior(img);
  std::size_t stored = storedEntries(slot, n, interior);
  if (table + stored * slot->entlen > kPageLen) return -1;
  if (slot->offtab == nullptr) {
    slot->offtab = static_cast<WrdT *>(ALLOCN(static_cast<DwdT>(table)));
    if (slot->offtab == nullptr) return -1;
    unsigned char *words = tf::bytes(slot->offtab);
    for (std::size_t i = 0; i <= slot->maxent; ++i)
      tf::putLE16(words + kPageOffsets + 2 * i,
                  static_cast<std::uint16_t>(table + i * slot->entlen));
  }
  unsigned char *words = tf::bytes(slot->offtab);
  tf::putLE16(words + kPageCount, static_cast<std::uint16_t>(n));
  std::memset(pageOut, 0, kPageLen);
  std::memcpy(pageOut, words, table);
  std::memcpy(pageOut + table, img + tf::ix::kImgEntries, stored * slot->entlen);
  for (std::size_t i = 0; i < stored; ++i) {
    unsigned char *e = pageOut + table + i * slot->entlen;
    std::uint32_t child = tf::getLE32(e + tf::ix::kEntChild);
    tf::putLE32(e + tf::ix::kEntChild, child * kPageLen);
  }
  if (TFLWRITE(slot->oshandle, position, pageOut, kPageLen) != static_cast<LngT>(kPageLen))
    return -1;
  return 0;
}

}  // extern "C"
