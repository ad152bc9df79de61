// ndx.cpp - the NDX index format: 512-byte pages, page 0 the header, every
// other page one node of the tree, read into a page image unchanged.  This
// file writes a new file (_NDXCRT), reads the header into an open slot
// (_NDXOPN), rewrites its root and page count (_NDXHDR) and writes one page
// (_NDXPUTPAGE).  Pages are read by pages.cpp.
//
// Header (page 0):
//
//   OFFSET  SIZE  DESCRIPTION
//   0       4     root page number, LE
//   4       4     page count including the header = next page to allocate
//   8       4     reserved, 0
//   12      2     key length (8 for numeric keys)
//   14      2     maximum keys in a page: 504 / entry length
//   16      2     key type: 0 character, 1 numeric
//   18      2     entry length: key length rounded up to 4, plus 8
//   20      3     reserved, 0
//   23      1     unique flag: 1 every key unique, 0 duplicates accepted
//   24      129   key expression, NUL-terminated, at most 128 characters
//   153     -     zero
//
// A node page is the page image without its extra room: count at 0, entries
// from 4; an interior page counts only its keys, not its pointer-only entry.
#include <cstring>

#include "filelib/core/core.h"
#include "filelib/index/index.h"
#include "filelib/index/rebuild.h"

namespace {

constexpr std::size_t kHdrRoot = 0;
constexpr std::size_t kHdrPages = 4;
constexpr std::size_t kHdrReserved = 8;
constexpr std::size_t kHdrKeyLen = 12;
constexpr std::size_t kHdrMaxKeys = 14;
constexpr std::size_t kHdrKeyType = 16;
constexpr std::size_t kHdrEntLen = 18;
constexpr std::size_t kHdrReserved2 = 20;
constexpr std::size_t kHdrUnique = 23;
constexpr std::size_t kHdrExpr = 24;
constexpr std::size_t kExprMax = 128;
constexpr std::size_t kPageLen = tf::ix::kNdxPageLen;
constexpr std::size_t kPageRoom = kPageLen - tf::ix::kImgEntries;  // 504
static_assert(kHdrReserved + 4 == kHdrKeyLen && kHdrReserved2 + 3 == kHdrUnique);
static_assert(kHdrExpr + kExprMax + 1 <= kPageLen);

bool numericType(ChrT t) { return t == 'D' || t == 'd' || t == 'N' || t == 'n'; }
bool characterType(ChrT t) { return t == 'C' || t == 'c'; }

}  // namespace

namespace tf::ix {

int ndxCreateArgs(ChrT keytype, FlgT dups, const char *expr) {
  if (!numericType(keytype) && !characterType(keytype)) return TFE_ICREATE_KEYTYPE;
  if (expr == nullptr || std::strlen(expr) > kExprMax) return TFE_ICREATE_EXPR;
  if (dups > 1) return TFE_ICREATE_DUPS;
  return 0;
}

// What a rebuild needs from a header; the page count and root are not
// read, so that an index damaged there can still be rebuilt.
bool ndxShape(const unsigned char *hdr, IndexShape *out) {
  unsigned keylen = getLE16(hdr + kHdrKeyLen);
  bool numeric = hdr[kHdrKeyType] != 0;
  if (keylen < 1 || keylen > static_cast<unsigned>(kMaxKeyLen) || (numeric && keylen != 8))
    return false;
  if (!copyExpression(hdr + kHdrExpr, kExprMax, out->expr)) return false;
  out->format = 0;
  out->keylen = static_cast<BytT>(keylen);
  out->keytype = numeric ? 1 : 0;
  out->dups = hdr[kHdrUnique] == 0;
  return true;
}

}  // namespace tf::ix

extern "C" {

IntT _NDXCRT(ChrP name, BytT keylen, ChrT keytype, FlgT dups, ChrP expr) {
  int bad = tf::ix::ndxCreateArgs(keytype, dups, expr);
  if (bad != 0) return tf::fail(bad);
  bool numeric = numericType(keytype);
  unsigned klen = numeric ? 8u : keylen;
  unsigned entlen = ((klen + 3u) & ~3u) + 8u;

  unsigned char hdr[kPageLen] = {};
  tf::putLE32(hdr + kHdrRoot, 1);
  tf::putLE32(hdr + kHdrPages, 2);
  tf::putLE16(hdr + kHdrKeyLen, static_cast<std::uint16_t>(klen));
  tf::putLE16(hdr + kHdrMaxKeys, static_cast<std::uint16_t>(kPageRoom / entlen));
  tf::putLE16(hdr + kHdrKeyType, numeric ? 1 : 0);
  tf::putLE16(hdr + kHdrEntLen, static_cast<std::uint16_t>(entlen));
  hdr[kHdrUnique] = dups == 0 ? 1 : 0;
  std::memcpy(hdr + kHdrExpr, expr, std::strlen(expr) + 1);

  return tf::ix::writeNewIndex(name, hdr, kPageLen);
}

IntT _NDXOPN(HdlNdx handle) {
  SlotT *s = &TfFile[handle];
  s->kind = TF_KIND_NDX;
  s->flags = static_cast<FlgT>(s->flags & ~TF_FLAG_HDRCHANGED);
  unsigned char hdr[kPageLen] = {};
  if (TFLREAD(s->oshandle, 0, hdr, kPageLen) < 0) {
    TFLCLOSE(s->oshandle);
    return -1;
  }
  unsigned keylen = tf::getLE16(hdr + kHdrKeyLen);
  unsigned maxent = tf::getLE16(hdr + kHdrMaxKeys);
  unsigned entlen = tf::getLE16(hdr + kHdrEntLen);
  NNum root = tf::getLE32s(hdr + kHdrRoot);
  NNum pages = tf::getLE32s(hdr + kHdrPages);
  bool fits = maxent * entlen <= kPageRoom;
  // Numeric keys are compared as 8-byte doubles, so a numeric index with
  // another key length would read past its keys.
  bool numericFits = hdr[kHdrKeyType] == 0 || keylen == 8;
  if (!numericFits || !tf::ix::headerPlausible(keylen, entlen, maxent, fits, root, pages)) {
    TFLCLOSE(s->oshandle);
    return tf::fail(TFE_IOPEN_HEADER);
  }
  s->pagelen = kPageLen;
  s->root = s->hdrroot = root;
  s->pages = s->hdrpages = pages;
  s->keytype = hdr[kHdrKeyType] != 0 ? 1 : 0;
  s->keylen = static_cast<BytT>(keylen);
  s->entlen = static_cast<BytT>(entlen);
  s->maxent = static_cast<BytT>(maxent);
  return tf::ix::finishOpen(s, hdr[kHdrUnique] == 0, hdr + kHdrExpr, kPageLen - kHdrExpr);
}

IntT _NDXHDR(HdlNdx handle) {
  SlotT *s = &TfFile[handle];
  if (s->root == s->hdrroot && s->pages == s->hdrpages) return 0;
  unsigned char hdr[kPageLen] = {};
  if (TFLREAD(s->oshandle, 0, hdr, kPageLen) < 0) return -1;
  tf::putLE32s(hdr + kHdrRoot, s->root);
  tf::putLE32s(hdr + kHdrPages, s->pages);
  if (TFLWRITE(s->oshandle, 0, hdr, kPageLen) != static_cast<LngT>(kPageLen)) return -1;
  return 0;
}

IntT _NDXPUTPAGE(SlotT *slot, PosT position, ChrP image) {
  if (TFLWRITE(slot->oshandle, position, image, slot->pagelen) != slot->pagelen) return -1;
  return 0;
}

}  // extern "C"
