// ntx.cpp - the NTX index format: 1024-byte pages, page 0 the header, every
// other page one node.  Pages refer to each other by byte offset and start
// with a table of entry offsets, so a page is converted on its way between
// file and page image.  This file writes a new file (_NTXCRT), reads the
// header into an open slot (ntxOpen), rewrites the root offset (_NTXHDR),
// reads (_NTXGETPAGE) and writes (_NTXPUTPAGE) one page, and holds the
// table of this library's own arrangement of the format (kNtxFormat); the
// classic arrangement's table (ntx_classic.cpp) shares these routines.  The
// page count is the file length in pages.
//
// The header and page layouts are in layout.h.
//
// A leaf with n keys stores n + 1 entries while n is below the maximum; an
// interior page stores its n keys and the pointer-only entry, n + 1 always.
// This library writes the offset table in storage order; other writers
// permute it after insertions, and a page is read in the order its table
// gives, which must name each storage slot once.
#include <cstring>

#include "filelib/core/core.h"
#include "filelib/index/format.h"
#include "filelib/index/index.h"
#include "filelib/index/rebuild.h"

namespace {

using namespace tf::ix::ntx;

// The page buffer of a write: offset table and entries, built whole so that
// a page goes to the file in one transfer.
thread_local unsigned char pageOut[kPageLen];
// The page of a read as it came from the file, and the storage slot of each
// entry of its offset table.
thread_local unsigned char pageIn[kPageLen];
thread_local std::uint8_t inTableOrder[256];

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

int ntxCreateArgs(ChrT, FlgT dups, const char *expr) {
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
  out->format = &kNtxClassicFormat;  // the file's arrangement is told apart by its pages
  out->keylen = static_cast<BytT>(keylen);
  out->keytype = 0;
  out->dups = getLE16(hdr + kHdrUnique) == 0;
  return true;
}

}  // namespace tf::ix

extern "C" {

IntT _NTXCRT(ChrP name, BytT keylen, FlgT dups, ChrP expr) {
  int bad = tf::ix::ntxCreateArgs(0, dups, expr);
  if (bad != 0) return tf::fail(bad);
  unsigned maxent = maxKeys(keylen);
  unsigned char hdr[kPageLen] = {};
  tf::putLE16(hdr + kHdrSignature, kSignature);
  tf::putLE16(hdr + kHdrVersion, kVersion);
  tf::putLE32(hdr + kHdrRoot, kPageLen);
  tf::putLE32(hdr + kHdrFreeList, 0);
  tf::putLE16(hdr + kHdrEntLen, static_cast<std::uint16_t>(entryLength(keylen)));
  tf::putLE16(hdr + kHdrKeyLen, keylen);
  tf::putLE16(hdr + kHdrDecimals, 0);
  tf::putLE16(hdr + kHdrMaxKeys, static_cast<std::uint16_t>(maxent));
  tf::putLE16(hdr + kHdrHalf, static_cast<std::uint16_t>(maxent / 2));
  std::memcpy(hdr + kHdrExpr, expr, std::strlen(expr) + 1);
  tf::putLE16(hdr + kHdrUnique, dups == 0 ? 1 : 0);

  return tf::ix::writeNewIndex(name, hdr, kPageLen);
}

IntT _NTXOPN(HdlNdx handle) { return tf::ix::ntxOpen(handle, false); }

}  // extern "C"

IntT tf::ix::ntxOpen(HdlNdx handle, bool classic) {
  SlotT *s = &TfFile[handle];
  s->kind = TF_KIND_NTX;
  s->flags = static_cast<FlgT>(s->flags & ~TF_FLAG_HDRCHANGED);
  unsigned char hdr[kPageLen] = {};
  PosT length = -1;
  if (TFLREAD(s->oshandle, 0, hdr, kPageLen) >= 0) length = TFLFLEN(s->oshandle);
  unsigned keylen = tf::getLE16(hdr + kHdrKeyLen);
  unsigned maxent = tf::getLE16(hdr + kHdrMaxKeys);
  unsigned entlen = tf::getLE16(hdr + kHdrEntLen);
  // A root offset inside a page names no page: read as root 0, refused.
  const std::uint32_t rootOffset = tf::getLE32(hdr + kHdrRoot);
  NNum root = rootOffset % kPageLen == 0 ? static_cast<NNum>(rootOffset / kPageLen) : 0;
  NNum pages = length < 0 ? 0 : static_cast<NNum>(length / static_cast<PosT>(kPageLen));
  bool fits = entlen == keylen + tf::ix::kEntKey && layoutFits(maxent, entlen);
  if (length < 0 ||
      !tf::ix::headerPlausible(keylen, entlen, maxent, fits, root, pages, kMaxPages)) {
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
  if (tf::ix::finishOpen(s, tf::getLE16(hdr + kHdrUnique) == 0, hdr + kHdrExpr,
                         kPageLen - kHdrExpr) != 0)
    return -1;
  switch (tf::ix::ntxArrangement(s)) {
    case tf::ix::NtxArrangement::kClassic:
      classic = true;
      break;
    case tf::ix::NtxArrangement::kOwn:
      classic = false;
      break;
    case tf::ix::NtxArrangement::kUndecided:
      break;
  }
  s->flags = static_cast<FlgT>(classic ? s->flags | TF_FLAG_CLASSIC : s->flags & ~TF_FLAG_CLASSIC);
  return 0;
}

extern "C" {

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
  // The entries in the order of the offset table, each storage slot once.
  const std::size_t table = tableSize(slot->maxent);
  bool seen[256] = {};
  for (std::size_t i = 0; i <= slot->maxent; ++i) {
    std::size_t offset = tf::getLE16(img + kPageOffsets + 2 * i);
    if (offset < table || (offset - table) % slot->entlen != 0) return -1;
    std::size_t storage = (offset - table) / slot->entlen;
    if (storage > slot->maxent || seen[storage]) return -1;
    seen[storage] = true;
    inTableOrder[i] = static_cast<std::uint8_t>(storage);
  }
  bool interior = tf::getLE32(img + table + inTableOrder[0] * slot->entlen + tf::ix::kEntChild) !=
                  0;
  std::size_t stored = storedEntries(slot, n, interior);
  // Entries the page image counts; a leaf's extra stored entry is not one.
  std::size_t counted = interior ? stored : n;
  std::size_t bytes = stored * slot->entlen;
  std::memcpy(pageIn, img, kPageLen);
  for (std::size_t i = 0; i < stored; ++i)
    std::memcpy(img + tf::ix::kImgEntries + i * slot->entlen,
                pageIn + table + inTableOrder[i] * slot->entlen, slot->entlen);
  std::memset(img + tf::ix::kImgEntries + bytes, 0, size - tf::ix::kImgEntries - bytes);
  tf::ix::setCount(img, static_cast<std::uint32_t>(n));
  for (std::size_t i = 1; i <= stored; ++i) {
    unsigned char *e = tf::ix::entryAt(img, slot, static_cast<long>(i));
    std::uint32_t offset = tf::getLE32(e + tf::ix::kEntChild);
    // A child offset that is not a whole page cannot be followed.
    if (offset % kPageLen != 0) {
      if (i <= counted) return -1;
      offset = 0;
    }
    tf::putLE32(e + tf::ix::kEntChild, offset / kPageLen);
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

namespace tf::ix {

// Keys are always character keys: the key type is not stored.
IntT ntxCreate(ChrP name, BytT keylen, ChrT, FlgT dups, ChrP expr) {
  return _NTXCRT(name, keylen, dups, expr);
}

int ntxReadPage(SlotT *s, PosT at, unsigned char *image) {
  return _NTXGETPAGE(s, at, reinterpret_cast<ChrP>(image));
}

int ntxWritePage(SlotT *s, PosT at, unsigned char *image) {
  return _NTXPUTPAGE(s, at, reinterpret_cast<ChrP>(image));
}

// The offset table has room for maxent + 1 entries, whatever the page holds.
bool ntxCountFits(const SlotT *s, const unsigned char *image) {
  return tf::ix::countOf(image) <= s->maxent;
}

}  // namespace tf::ix

namespace tf::ix {

extern const IndexFormat kNtxFormat = {
    .number = TF_INDEX_NTX_OWN,
    .extension = TF_INDEX_NTX,
    .kind = TF_KIND_NTX,
    .arrangement = 0,
    .name = "NTX, this library's arrangement",
    .pageLength = kPageLen,
    .maxPages = kMaxPages,
    .numericKeys = false,
    .separatorsHoldRecords = true,  // its readers check them as entries
    .descentChecksSeparator = true,
    .createArgs = ntxCreateArgs,
    .create = ntxCreate,
    .open = _NTXOPN,
    .writeHeader = _NTXHDR,
    .readPage = ntxReadPage,
    .writePage = ntxWritePage,
    .countFits = ntxCountFits,
    .shape = ntxShape,
    .tree = &kOwnTree,
};

}  // namespace tf::ix
