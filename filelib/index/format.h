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
class PairSorter;

// The tree algorithms of a format: how entries lie in its pages.  This
// library's own arrangement (ndx.cpp, ntx.cpp) keeps every entry in a leaf
// and repeats the last leaf entry of each subtree in the interior entry
// above it; the classic NTX arrangement (ntx_classic.cpp) is a B-tree whose
// interior entries are entries of their own.  Each routine is called by the
// public routine of its name after the handle and the arguments are checked.
struct TreeOps {
  // One traversal step from the position (TFNEXTKEY's contract): 0 with the
  // entry in keybuf and *record, 0 with *record untouched at an end, or -1.
  IntT (*next)(HdlNdx handle, ChrP keybuf, RNum *record);
  IntT (*previous)(HdlNdx handle, ChrP keybuf, RNum *record);
  // TFISEEK, TFIPUTKEY and TFIDELKEY past their checks.
  RNum (*seek)(HdlNdx handle, ChrP key, LenT length, ChrP keybuf);
  IntT (*put)(HdlNdx handle, ChrP key, RNum record);
  IntT (*remove)(HdlNdx handle, ChrP key, RNum record);
  // Builds the tree of a rebuild from the sorted pairs (rebuild.h).
  int (*build)(HdlNdx handle, PairSorter *sorter);
};

// The own arrangement's routines (traverse.cpp, seek.cpp, insert.cpp,
// delete.cpp, build.cpp) and the classic arrangement's (classic_*.cpp).
extern const TreeOps kOwnTree;
extern const TreeOps kClassicTree;

struct IndexFormat {
  BytT number;     // its TfIndexType value
  BytT extension;  // the index of its extension in TfIndexExt
  BytT kind;       // the slot kind of an open index of the format
  // The slot flags that tell this format from others of its kind (the
  // arrangement, TF_FLAG_CLASSIC), set by the format's open.
  FlgT arrangement;
  const char *name;        // how a person is told the format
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
  const TreeOps *tree;
};

// The formats (ndx.cpp, ntx.cpp: this library's arrangement of NTX,
// ntx_classic.cpp: the classic one).
extern const IndexFormat kNdxFormat;
extern const IndexFormat kNtxFormat;
extern const IndexFormat kNtxClassicFormat;

// The format of TfIndexType value `number`, or null.
const IndexFormat *formatNumbered(int number);

// The format of an open index slot (its kind and arrangement flags); null
// for any other slot.
const IndexFormat *formatOfSlot(const SlotT *s);
inline const IndexFormat &formatOf(const SlotT *s) { return *formatOfSlot(s); }
// Whether slot kind `kind` is the kind of an index format.
bool isIndexKind(BytT kind);

}  // namespace tf::ix

#endif  // FILELIB_INDEX_FORMAT_H
