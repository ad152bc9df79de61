// ndx.cpp - the NDX index format: 512-byte pages, page 0 the header, every
// other page one node of the tree, read into a page image unchanged.  This
// file writes a new file (_NDXCRT), reads the header into an open slot
// (_NDXOPN), rewrites its root and page count (_NDXHDR), reads and writes
// one page (_NDXPUTPAGE), and holds the format's table (kNdxFormat).
//
// The header and page layouts are in layout.h.
#include <cstring>

#include "filelib/core/core.h"
#include "filelib/index/format.h"
#include "filelib/index/index.h"
#include "filelib/index/rebuild.h"

namespace {

using namespace tf::ix::ndx;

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
bool ndxShape(const unsigned char *hdr, std::size_t length, IndexShape *out) {
  if (length != kPageLen) return false;
  unsigned keylen = getLE16(hdr + kHdrKeyLen);
  bool numeric = hdr[kHdrKeyType] != 0;
  if (keylen < 1 || keylen > static_cast<unsigned>(kMaxKeyLen) || (numeric && keylen != 8))
    return false;
  if (!copyExpression(hdr + kHdrExpr, kExprMax, out->expr)) return false;
  out->format = &kNdxFormat;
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
  unsigned entlen = entryLength(klen);

  unsigned char hdr[kPageLen] = {};
  tf::putLE32(hdr + kHdrRoot, 1);
  tf::putLE32(hdr + kHdrPages, 2);
  tf::putLE16(hdr + kHdrKeyLen, static_cast<std::uint16_t>(klen));
  tf::putLE16(hdr + kHdrMaxKeys, static_cast<std::uint16_t>(maxKeys(entlen)));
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
  PosT length = TFLFLEN(s->oshandle);
  unsigned keylen = tf::getLE16(hdr + kHdrKeyLen);
  unsigned maxent = tf::getLE16(hdr + kHdrMaxKeys);
  unsigned entlen = tf::getLE16(hdr + kHdrEntLen);
  NNum root = tf::getLE32n(hdr + kHdrRoot);
  NNum pages = tf::getLE32n(hdr + kHdrPages);
  bool fits = maxent * entlen <= kPageRoom;
  // Numeric keys are compared as 8-byte doubles, so a numeric index with
  // another key length would read past its keys.
  bool numericFits = hdr[kHdrKeyType] == 0 || keylen == 8;
  if (length < 0 || !numericFits ||
      !tf::ix::headerPlausible(keylen, entlen, maxent, fits, root, pages, kMaxPages)) {
    TFLCLOSE(s->oshandle);
    return tf::fail(TFE_IOPEN_HEADER);
  }
  // A file that holds pages at or past the header's count (a writer that
  // died before it rewrote the header, or a damaged count) would have its
  // pages handed out again by splits, overwriting live entries.  New pages
  // are allocated past the end of the file instead.  The slot takes the
  // raised count as the header's own, so the header is rewritten only once
  // a split has moved it, and opening and closing such a file writes
  // nothing.
  NNum onDisk = static_cast<NNum>(length / static_cast<PosT>(kPageLen));
  if (onDisk > pages) pages = onDisk;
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
  tf::putLE32n(hdr + kHdrRoot, s->root);
  tf::putLE32n(hdr + kHdrPages, s->pages);
  if (TFLWRITE(s->oshandle, 0, hdr, kPageLen) != static_cast<LngT>(kPageLen)) return -1;
  return 0;
}

IntT _NDXPUTPAGE(SlotT *slot, PosT position, ChrP image) {
  if (TFLWRITE(slot->oshandle, position, image, slot->pagelen) != slot->pagelen) return -1;
  return 0;
}

}  // extern "C"

namespace {

int ndxReadPage(SlotT *s, PosT at, unsigned char *image) {
  return TFLREAD(s->oshandle, at, image, s->pagelen) == static_cast<LngT>(s->pagelen) ? 0 : -1;
}

int ndxWritePage(SlotT *s, PosT at, unsigned char *image) {
  return _NDXPUTPAGE(s, at, reinterpret_cast<ChrP>(image));
}

// The entries, and for an interior page the child field of its
// pointer-only entry, lie within the page.
bool ndxCountFits(const SlotT *s, const unsigned char *image) {
  std::uint32_t n = tf::ix::countOf(image);
  if (n == 0) return true;
  std::uint64_t used = tf::ix::kImgEntries + static_cast<std::uint64_t>(n) * s->entlen;
  if (tf::ix::isInterior(image)) used += tf::ix::kTrail;
  return used <= s->pagelen;
}

}  // namespace

namespace tf::ix {

extern const IndexFormat kNdxFormat = {
    .number = TF_INDEX_NDX,
    .extension = TF_INDEX_NDX,
    .kind = TF_KIND_NDX,
    .arrangement = 0,
    .name = "NDX",
    .pageLength = kPageLen,
    .maxPages = kMaxPages,
    .numericKeys = true,
    .separatorsHoldRecords = false,  // 0, as other writers store and readers expect
    .descentChecksSeparator = false,
    .createArgs = ndxCreateArgs,
    .create = _NDXCRT,
    .open = _NDXOPN,
    .writeHeader = _NDXHDR,
    .readPage = ndxReadPage,
    .writePage = ndxWritePage,
    .countFits = ndxCountFits,
    .shape = ndxShape,
    .tree = &kOwnTree,
};

}  // namespace tf::ix
