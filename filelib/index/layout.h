// layout.h - where every field of the two index file formats lies, and of
// the page image that both are read into.  The format files (ndx.cpp,
// ntx.cpp, pages.cpp) and the tree code use these names, and so do the
// tests, which name the field they damage.  Internal: not part of the
// public surface, and free of any other header of the library.
//
// All numbers are little-endian.  Both formats are a sequence of pages of a
// fixed length; page 0 is the header, every other page one node of the tree.
#ifndef FILELIB_INDEX_LAYOUT_H
#define FILELIB_INDEX_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <cstdint>

namespace tf::ix {

// Page image: the in-memory form of one node page, the same for both
// formats.  An NDX node page is exactly this (with the on-disk count).
//
//   OFFSET  SIZE              DESCRIPTION
//   0       4                 entry count; an interior page counts its
//                             last, pointer-only entry here (not on disk)
//   4       entlen * count    entries, below
//   rest    -                 left from earlier contents
constexpr std::size_t kImgCount = 0;    // 4 bytes, entry count
constexpr std::size_t kImgEntries = 4;  // entries from here

// An entry, in the page image and (with a byte offset for the child in
// NTX) in both formats' node pages:
//
//   OFFSET    SIZE    DESCRIPTION
//   0         4       child page (NDX: page number; NTX: byte offset);
//                     0 in a leaf
//   4         4       record number
//   8         keylen  key bytes
//   8+keylen  -       NDX: fill up to entlen, zero
constexpr std::size_t kEntChild = 0;   // 4 bytes, child page
constexpr std::size_t kEntRecord = 4;  // 4 bytes, record number
constexpr std::size_t kEntKey = 8;     // keylen bytes
// The four bytes behind the last entry travel with the entries: they are
// the child field of an interior page's pointer-only entry.
constexpr std::size_t kTrail = 4;

namespace ndx {

constexpr std::size_t kPageLen = 512;
// Pages are numbered in 32 bits, and the header counts them in 32 bits:
// at most 2^32 - 1 pages, a file of nearly 2 TiB.
constexpr std::int64_t kMaxPages = 0xFFFFFFFF;

// Header (page 0):
//
//   OFFSET  SIZE  DESCRIPTION
//   0       4     root page number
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
static_assert(kHdrReserved + 4 == kHdrKeyLen && kHdrReserved2 + 3 == kHdrUnique);
static_assert(kHdrExpr + kExprMax + 1 <= kPageLen);

// Node page: the page image, count at kImgCount, entries from
// kImgEntries; an interior page counts only its keys, and of its
// pointer-only entry only the child field is within the page when the page
// is full.
constexpr std::size_t kPageRoom = kPageLen - kImgEntries;  // 504 bytes of entries

constexpr unsigned entryLength(unsigned keylen) { return ((keylen + 3u) & ~3u) + 8u; }
constexpr unsigned maxKeys(unsigned entlen) { return static_cast<unsigned>(kPageRoom / entlen); }
static_assert(entryLength(40) == 48 && maxKeys(48) == 10);

}  // namespace ndx

namespace ntx {

constexpr std::size_t kPageLen = 1024;
// Pages are referred to by their 32-bit byte offset: the last page starts
// below 4 GiB, so a file holds at most 4 GiB.
constexpr std::int64_t kMaxPages = (std::int64_t{1} << 32) / kPageLen;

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

// Node page:
//
//   OFFSET  SIZE              DESCRIPTION
//   0       2                 number of keys in the page
//   2       2 * (max + 1)     offset of entry i + 1: T + i * entry length
//   T       entlen * stored   entries in key order; T = 2 * (max + 2)
//   after   -                 zero
//
// A leaf with n keys stores n + 1 entries while n is below the maximum; an
// interior page stores its n keys and the pointer-only entry, n + 1 always.
constexpr std::size_t kPageCount = 0;    // 2 bytes, number of keys
constexpr std::size_t kPageOffsets = 2;  // the offset table from here

constexpr std::size_t tableSize(unsigned maxent) { return 2u * (maxent + 2u); }
constexpr unsigned entryLength(unsigned keylen) { return keylen + 8u; }
constexpr unsigned maxKeys(unsigned keylen) { return 1022u / (keylen + 10u) - 2u; }
static_assert(maxKeys(40) == 18 && tableSize(18) == 40);

}  // namespace ntx

constexpr std::size_t kNdxPageLen = ndx::kPageLen;
constexpr std::size_t kNtxPageLen = ntx::kPageLen;

}  // namespace tf::ix

#endif  // FILELIB_INDEX_LAYOUT_H
