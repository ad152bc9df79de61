// format.h - an index format as one table of its operations and limits,
// registered once (formats.cpp) and chosen when an index is created or
// opened: by the setting TfIndexType or a name's extension, and for an open
// index by its slot's kind, which the format's open sets.  The layers of
// the tree (insertion, seek, walks, deletion, rebuild) use only what the
// table says; a new format is one file holding its table and one row in
// the registry.
#ifndef FILELIB_INDEX_FORMAT_H
#define FILELIB_INDEX_FORMAT_H

#include <cstddef>

#include "filelib/filelib.h"

namespace tf::ix {

struct IndexShape;

struct IndexFormat {
  BytT number;             // its TfIndexType value, and index of TfIndexExt
  BytT kind;               // the slot kind of an open index of the format
  std::size_t pageLength;  // bytes of the header page and of every page
  // The most pages a file of the format holds, header page included: what
  // its 32-bit page references can address.
  NNum maxPages;
  bool numericKeys;  // whether it has numeric keys besides character keys
  // Whether interior entries carry the record number of their separator's
  // leaf entry (else 0 there, which a descent resolves where keys tie).
  bool separatorsHoldRecords;
  // Whether a descent checks every leaf it reaches against the separator
  // that led to it, as the format's other readers do.
  bool descentChecksSeparator;

  // The creation's argument checks, before any file is touched: 0 or a code.
  int (*createArgs)(ChrT keytype, FlgT dups, const char *expr);
  // Writes the header and an empty root into the created file `name`.
  IntT (*create)(ChrP name, BytT keylen, ChrT keytype, FlgT dups, ChrP expr);
  // Reads the header into the slot of `handle`, whose file is open; closes
  // the file when it fails.
  IntT (*open)(HdlNdx handle);
  // Rewrites the header's root and page count when they moved.
  IntT (*writeHeader)(HdlNdx handle);
  // One page between the file at `at` and a page image (pages.cpp checks
  // what was read); 0 or -1.
  int (*readPage)(SlotT *s, PosT at, unsigned char *image);
  int (*writePage)(SlotT *s, PosT at, unsigned char *image);
  // Whether the count of a page just read fits the page.
  bool (*countFits)(const SlotT *s, const unsigned char *image);
  // What a rebuild needs from `length` bytes of a header page; false when
  // it is not plausible.
  bool (*shape)(const unsigned char *header, std::size_t length, IndexShape *out);
};

// The formats (ndx.cpp, ntx.cpp).
extern const IndexFormat kNdxFormat;
extern const IndexFormat kNtxFormat;

// The format of TfIndexType value `number`, or null.
const IndexFormat *formatNumbered(int number);

// The format of an open index slot (its kind); null for any other slot.
const IndexFormat *formatOfKind(BytT kind);
inline const IndexFormat &formatOf(const SlotT *s) { return *formatOfKind(s->kind); }

}  // namespace tf::ix

#endif  // FILELIB_INDEX_FORMAT_H
